#!/usr/bin/env python3
"""vcd_check.py held to a table of dumps: each broken one fails with its
reason, and dumps that mean the same compare equal however they are written."""
import contextlib
import io
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vcd_check  # noqa: E402

HEAD = """$date today $end
$timescale 1 ns $end
$scope module board_01_00_0 $end
$var wire 8 ! control $end
$var wire 1 " notification $end
$scope module pending_waits $end
$var integer 32 # ch0 $end
$upscope $end
$upscope $end
$enddefinitions $end
"""
GOOD = HEAD + """#0
$dumpvars
bx !
0"
b0 #
$end
#10
b101 !
1"
b1 #
#11
0"
#20
b0 #
"""
# GOOD as a reader writes it back: its own header, every bit of each vector.
GOOD_WIDENED = """$date
\tanother day
$end
$version
\tsomething else
$end
$timescale
\t1ns
$end
$scope module board_01_00_0 $end
$var wire 8 A control [7:0] $end
$var wire 1 B notification $end
$scope module pending_waits $end
$var integer 32 C ch0 $end
$upscope $end
$upscope $end
$enddefinitions $end
#0
$dumpvars
bxxxxxxxx A
b00000000000000000000000000000000 C
0B
$end
#10
b00000101 A
1B
b00000000000000000000000000000001 C
#11
0B
#20
b00000000000000000000000000000000 C
"""

# name, dump, the reason it fails
BROKEN = [
    ("undeclared identifier", GOOD + "#30\n1?\n", "identifier '?', which no $var declares"),
    ("vector wider than its signal", GOOD + "#30\nb100000000 !\n",
     "a value of 9 bits for board_01_00_0.control, which is 8 wide"),
    ("one-bit value for a vector", GOOD + "#30\n1!\n", "a one-bit value for board_01_00_0.control"),
    ("time going back", GOOD + "#15\n1\"\n", "time 15 after time 20"),
    ("the same time twice", GOOD + "#20\n1\"\n", "time 20 after time 20"),
    ("value before any time", HEAD + "b1 !\n#0\n", "a value change before the first time"),
    ("signal without a first value", HEAD + "#0\nb1 !\n0\"\n",
     "board_01_00_0.pending_waits.ch0 has no value at the first time"),
    ("vector of other digits", GOOD + "#30\nb102 !\n", "vector value 'b102' is not binary"),
    ("vector without identifier", GOOD + "#30\nb1", "without an identifier"),
    ("garbage in the body", GOOD + "#30\nhello\n", "'hello' is neither a time nor a value change"),
    ("no time scale", GOOD.replace("$timescale 1 ns $end\n", ""), "no $timescale"),
    ("unknown time scale", GOOD.replace("1 ns", "3 ns"), "time scale '3 ns'"),
    ("range against width", GOOD.replace("8 ! control", "8 ! control [3:0]"),
     "range [3:0] does not match width 8"),
    ("unclosed scope", GOOD.replace("$upscope $end\n$enddefinitions", "$enddefinitions"),
     "$enddefinitions inside the scope board_01_00_0"),
    ("no definitions end", HEAD.replace("$enddefinitions $end\n", ""), "no $enddefinitions"),
    ("a name twice", GOOD.replace("1 \" notification", "1 \" control"),
     "board_01_00_0.control is declared twice"),
    ("not text", "\x00\xff", "cannot be read"),
]

# name, first, second, the difference it reports ("" when they mean the same)
PAIRS = [
    ("leading digits and the header's words", GOOD, GOOD_WIDENED, ""),
    ("a repeated value is no change", GOOD, GOOD + "#30\nb0 #\n", ""),
    ("x extends as x", GOOD.replace("bx !", "bx1 !"), GOOD_WIDENED.replace("bxxxxxxxx", "bxxxxxxx1"),
     ""),
    ("a value differs", GOOD, GOOD.replace("b101 !", "b100 !"),
     "board_01_00_0.control: a.vcd has 0x5 at 10, b.vcd has 0x4 at 10"),
    ("a value comes later", GOOD, GOOD.replace("#11\n0\"", "#12\n0\""),
     "board_01_00_0.notification: a.vcd has 0x0 at 11, b.vcd has 0x0 at 12"),
    ("x is no 0", GOOD, GOOD.replace("bx !", "b0 !"),
     "board_01_00_0.control: a.vcd has bxxxxxxxx at 0, b.vcd has 0x0 at 0"),
    ("0 before x is no x", GOOD.replace("bx !", "bx1 !"), GOOD.replace("bx !", "b0x1 !"),
     "a.vcd has bxxxxxxx1 at 0, b.vcd has b000000x1 at 0"),
    ("a change missing", GOOD, GOOD.replace("#20\nb0 #\n", "#20\n"),
     "board_01_00_0.pending_waits.ch0: a.vcd has 0x0 at 20, b.vcd has no more changes"),
    ("another width", GOOD, GOOD.replace("8 ! control", "16 ! control"),
     "board_01_00_0.control is 8 bits wide in a.vcd, 16 in b.vcd"),
    ("a signal missing", GOOD,
     GOOD.replace("$var wire 1 \" notification $end\n", "").replace("0\"\n", "").replace("1\"\n", ""),
     "board_01_00_0.notification is only in a.vcd"),
    ("another time scale", GOOD, GOOD.replace("1 ns", "1 us"), "time scale 1ns against 1us"),
]

# name, arguments after the file, the reason it fails ("" when it holds)
EXPECTATIONS = [
    ("a value taken", ["--has", "board_01_00_0.control=5"], ""),
    ("a value taken, in hex", ["--has", "board_01_00_0.control=0x5"], ""),
    ("a value never taken", ["--has", "board_01_00_0.control=6"], "control never takes 6"),
    ("the last value", ["--final", "board_01_00_0.pending_waits.ch0=0"], ""),
    ("another last value", ["--final", "board_01_00_0.notification=1"],
     "notification ends with 0x0, not 1"),
    ("the values in turn", ["--values", "board_01_00_0.notification=0,1,0"], ""),
    ("unknown, then a value", ["--values", "board_01_00_0.control=x,5"], ""),
    ("values in another order", ["--values", "board_01_00_0.notification=1,0"],
     "notification takes 0x0, 0x1, 0x0, not [1, 0]"),
    ("no such signal", ["--has", "board_01_00_0.reg99=1"], "board_01_00_0.reg99: no such signal"),
]


def run(files, args=()):
    out = io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(out):
        status = vcd_check.main(list(files) + list(args))
    return status, out.getvalue()


class VcdCheck(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        os.chdir(self.dir.name)

    def write(self, name, text):
        with open(name, "w", encoding="latin-1", newline="") as f:
            f.write(text)
        return name

    def test_a_good_dump_passes(self):
        status, out = run([self.write("good.vcd", GOOD)])
        self.assertEqual(status, 0, out)
        self.assertIn("3 signals, 8 values, times 0..20", out)

    def test_each_broken_dump_fails_with_its_reason(self):
        for name, text, reason in BROKEN:
            with self.subTest(name):
                status, out = run([self.write("broken.vcd", text)])
                self.assertEqual(status, 1, out)
                self.assertIn(reason, out)

    def test_a_broken_second_dump_fails_the_comparison(self):
        status, out = run([self.write("a.vcd", GOOD), self.write("b.vcd", GOOD + "#30\n1?\n")])
        self.assertEqual(status, 1, out)
        self.assertIn("b.vcd: line 26: value change of identifier '?'", out)

    def test_pairs_compare_by_meaning(self):
        for name, first, second, difference in PAIRS:
            with self.subTest(name):
                status, out = run([self.write("a.vcd", first), self.write("b.vcd", second)])
                self.assertEqual(status, 1 if difference else 0, out)
                if difference:
                    self.assertIn(difference, out)

    def test_expectations(self):
        for name, args, reason in EXPECTATIONS:
            with self.subTest(name):
                status, out = run([self.write("good.vcd", GOOD)], args)
                self.assertEqual(status, 1 if reason else 0, out)
                if reason:
                    self.assertIn(reason, out)

    def test_usage_errors(self):
        for args in ([], ["a", "b", "c"], ["good.vcd", "--has"], ["good.vcd", "--has", "x"],
                     ["good.vcd", "--final", "n=1,2"], ["good.vcd", "--frob"]):
            with self.subTest(args):
                self.write("good.vcd", GOOD)
                status, out = run(args)
                self.assertEqual(status, 2, out)
                self.assertIn("usage: vcd_check.py FILE", out)


if __name__ == "__main__":
    unittest.main()
