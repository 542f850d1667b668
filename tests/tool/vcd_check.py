#!/usr/bin/env python3
"""Checks a Value Change Dump (IEEE 1364) and compares two by meaning.

    vcd_check.py FILE [OTHER] [--has NAME=V] [--final NAME=V] [--values NAME=V,V,...]

FILE alone: its header and every value change are well formed: each value of
an identifier that a $var declares, of at most its width, at times that only
grow, and every signal has a value at the first time. With OTHER: the same
time scale, the same signals (hierarchical name and width) and the same values
at the same times, compared as numbers (a reader may write leading digits
that a writer left out, or the header in its own words). --has: NAME takes V
at some time; --final: its last value is V; --values: the values it takes in
turn, from the first time on. V is a number (decimal or 0x...) or x, all bits
unknown. Exit status 0 when everything holds, 1 when not, 2 on a usage error.
"""
import re
import sys

VAR_TYPES = {"event", "integer", "parameter", "real", "realtime", "reg", "supply0", "supply1",
             "time", "tri", "triand", "trior", "trireg", "tri0", "tri1", "wand", "wire", "wor",
             "string"}
TEXT_SECTIONS = {"$date", "$version", "$comment", "$timescale"}
DUMP_KEYWORDS = {"$dumpvars", "$dumpall", "$dumpon", "$dumpoff", "$end"}


class Bad(Exception):
    pass


class Dump:
    def __init__(self, path):
        self.path = path
        self.timescale = None
        self.signals = {}  # hierarchical name: width
        self.ids = {}  # identifier: [names]
        self.changes = {}  # name: [(time, bits)], each a change
        self.first_time = None
        self.last_time = None


def tokens(text):
    for number, line in enumerate(text.splitlines(), 1):
        for word in line.split():
            yield number, word


def widen(bits, width):
    """The value as all its bits, the way a reader extends a shorter one."""
    bits = bits.lower()
    if len(bits) < width:
        pad = bits[0] if bits[0] in "xz" else "0"
        bits = pad * (width - len(bits)) + bits
    return bits


def read(path):
    d = Dump(path)
    try:
        with open(path, encoding="ascii", errors="strict") as f:
            text = f.read()
    except (OSError, UnicodeDecodeError) as e:
        raise Bad(f"{path}: cannot be read: {e}")
    it = tokens(text)
    line = 0

    def fail(why):
        raise Bad(f"{path}: line {line}: {why}")

    def until_end():
        nonlocal line
        words = []
        for line, word in it:
            if word == "$end":
                return words
            words.append(word)
        fail("the file ends inside a section, before its $end")

    scope = []
    for line, word in it:
        if word in TEXT_SECTIONS:
            words = until_end()
            if word == "$timescale":
                d.timescale = "".join(words)
                if not re.fullmatch(r"(1|10|100)(s|ms|us|ns|ps|fs)", d.timescale):
                    fail(f"time scale '{' '.join(words)}' is none that VCD knows")
        elif word == "$scope":
            words = until_end()
            if len(words) != 2:
                fail(f"$scope needs a type and a name, not {words}")
            scope.append(words[1])
        elif word == "$upscope":
            if until_end() or not scope:
                fail("$upscope without an open $scope")
            scope.pop()
        elif word == "$var":
            words = until_end()
            if len(words) not in (4, 5) or words[0] not in VAR_TYPES:
                fail(f"$var needs a type, a width, an identifier and a name, not {words}")
            kind, width, ident, name = words[:4]
            if not width.isdigit() or int(width) < 1:
                fail(f"$var {name} has width '{width}'")
            if len(words) == 5:
                m = re.fullmatch(r"\[(\d+)(?::(\d+))?\]", words[4])
                if not m or abs(int(m.group(1)) - int(m.group(2) or m.group(1))) + 1 != int(width):
                    fail(f"$var {name}: range {words[4]} does not match width {width}")
            full = ".".join(scope + [name])
            if full in d.signals:
                fail(f"{full} is declared twice")
            d.signals[full] = int(width)
            d.ids.setdefault(ident, []).append(full)
            d.changes[full] = []
        elif word == "$enddefinitions":
            until_end()
            if scope:
                fail(f"$enddefinitions inside the scope {'.'.join(scope)}")
            break
        else:
            fail(f"'{word}' where the header expects a section")
    else:
        raise Bad(f"{path}: no $enddefinitions")
    if d.timescale is None:
        raise Bad(f"{path}: no $timescale")
    if not d.signals:
        raise Bad(f"{path}: declares no signal")

    time = None

    def change(ident, bits):
        if ident not in d.ids:
            fail(f"value change of identifier '{ident}', which no $var declares")
        if time is None:
            fail("a value change before the first time")
        for name in d.ids[ident]:
            width = d.signals[name]
            if len(bits) > width:
                fail(f"a value of {len(bits)} bits for {name}, which is {width} wide")
            value = widen(bits, width)
            history = d.changes[name]
            if history and history[-1][0] == time:
                history.pop()
            if not history or history[-1][1] != value:
                history.append((time, value))

    for line, word in it:
        if word.startswith("#"):
            if not word[1:].isdigit():
                fail(f"time '{word}' is not a number")
            t = int(word[1:])
            if time is not None and t <= time:
                fail(f"time {t} after time {time}: times must grow")
            time = t
            if d.first_time is None:
                d.first_time = t
            d.last_time = t
        elif word in DUMP_KEYWORDS:
            pass
        elif word == "$comment":
            until_end()
        elif word[0] in "01xXzZ":
            if len(word) < 2:
                fail(f"value '{word}' without an identifier")
            ident = word[1:]
            if ident in d.ids and any(d.signals[n] > 1 for n in d.ids[ident]):
                fail(f"a one-bit value for {d.ids[ident][0]}, which is "
                     f"{d.signals[d.ids[ident][0]]} wide")
            change(ident, word[0])
        elif word[0] in "bB":
            bits = word[1:]
            if not re.fullmatch(r"[01xXzZ]+", bits):
                fail(f"vector value '{word}' is not binary")
            try:
                line, ident = next(it)
            except StopIteration:
                fail(f"vector value '{word}' without an identifier")
            change(ident, bits)
        elif word[0] in "rR":
            fail(f"real value '{word}': no signal here is real")
        else:
            fail(f"'{word}' is neither a time nor a value change")
    if time is None:
        raise Bad(f"{path}: no time and no value")
    for name, history in d.changes.items():
        if not history or history[0][0] != d.first_time:
            raise Bad(f"{path}: {name} has no value at the first time, {d.first_time}")
    return d


def compare(a, b):
    why = []
    if a.timescale != b.timescale:
        why.append(f"time scale {a.timescale} against {b.timescale}")
    for name in sorted(set(a.signals) - set(b.signals)):
        why.append(f"{name} is only in {a.path}")
    for name in sorted(set(b.signals) - set(a.signals)):
        why.append(f"{name} is only in {b.path}")
    for name in sorted(set(a.signals) & set(b.signals)):
        if a.signals[name] != b.signals[name]:
            why.append(f"{name} is {a.signals[name]} bits wide in {a.path}, "
                       f"{b.signals[name]} in {b.path}")
            continue
        ha, hb = a.changes[name], b.changes[name]
        if ha == hb:
            continue
        for (ta, va), (tb, vb) in zip(ha + [(None, None)], hb + [(None, None)]):
            if (ta, va) != (tb, vb):
                why.append(f"{name}: {a.path} has {shown(va)} at {ta}, "
                           f"{b.path} has {shown(vb)} at {tb}")
                break
    return why


def shown(bits):
    if bits is None:
        return "no more changes"
    if re.fullmatch(r"[01]+", bits):
        return hex(int(bits, 2))
    return "b" + bits


def matches(bits, wanted):
    if wanted == "x":
        return set(bits) == {"x"}
    return re.fullmatch(r"[01]+", bits) is not None and int(bits, 2) == wanted


def expectation(text, many):
    name, sep, value = text.partition("=")
    if not sep:
        raise ValueError(text)
    values = [v if v == "x" else int(v, 0) for v in value.split(",")] if value else []
    if not many and len(values) != 1:
        raise ValueError(text)
    return name, values


def expect(d, kind, name, values):
    if name not in d.signals:
        return f"{name}: no such signal"
    history = [v for _, v in d.changes[name]]
    if kind == "--has" and not any(matches(v, values[0]) for v in history):
        return f"{name} never takes {values[0]}: {', '.join(map(shown, history[:12]))}"
    if kind == "--final" and not matches(history[-1], values[0]):
        return f"{name} ends with {shown(history[-1])}, not {values[0]}"
    if kind == "--values" and (len(history) != len(values) or
                               not all(matches(v, w) for v, w in zip(history, values))):
        return f"{name} takes {', '.join(map(shown, history[:20]))}, not {values}"
    return None


def main(argv):
    files, checks = [], []
    args = iter(argv)
    try:
        for arg in args:
            if arg in ("--has", "--final", "--values"):
                checks.append((arg,) + expectation(next(args), arg == "--values"))
            elif arg.startswith("-"):
                raise ValueError(arg)
            else:
                files.append(arg)
        if len(files) not in (1, 2):
            raise ValueError("one or two files")
    except (ValueError, StopIteration):
        print("usage: " + __doc__.splitlines()[2].strip(), file=sys.stderr)
        return 2
    try:
        dumps = [read(f) for f in files]
    except Bad as e:
        print(f"vcd_check: {e}")
        return 1
    why = compare(dumps[0], dumps[1]) if len(dumps) == 2 else []
    for kind, name, values in checks:
        for d in dumps:
            problem = expect(d, kind, name, values)
            if problem:
                why.append(f"{d.path}: {problem}")
    if why:
        for w in why[:20]:
            print(f"vcd_check: {w}")
        return 1
    d = dumps[0]
    changes = sum(len(h) for h in d.changes.values())
    print(f"vcd_check: {d.path}: {len(d.signals)} signals, {changes} values, "
          f"times {d.first_time}..{d.last_time}" +
          (f"; {dumps[1].path} has the same" if len(dumps) == 2 else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
