"""Checks that every text file of a package tree ends its lines one way: all with CRLF or
all with LF. A file that mixes them shows run together in an editor that takes only one
(old Notepad takes only CRLF). The files named after --crlf must end every line with CRLF.

    check_line_ends.py TREE [--crlf RELATIVE_PATH...]

A file with a NUL byte is binary and not looked at."""
import os
import sys


def main():
    tree = sys.argv[1]
    crlf = set(sys.argv[3:]) if sys.argv[2:3] == ["--crlf"] else set()
    faults, checked = [], 0
    for directory, _, names in os.walk(tree):
        for name in names:
            path = os.path.join(directory, name)
            relative = os.path.relpath(path, tree).replace(os.sep, "/")
            with open(path, "rb") as f:
                data = f.read()
            if b"\0" in data:
                continue
            checked += 1
            lines = data.count(b"\n")
            with_cr = data.count(b"\r\n")
            bare_cr = data.count(b"\r") - with_cr
            if relative in crlf and (with_cr != lines or bare_cr):
                faults.append("%s: %d of %d lines end without CRLF" % (relative, lines - with_cr,
                                                                        lines))
            elif with_cr not in (0, lines) or bare_cr:
                faults.append("%s: %d of %d lines end with CRLF, the others with LF"
                              % (relative, with_cr, lines))
    missing = sorted(p for p in crlf if not os.path.isfile(os.path.join(tree, p)))
    if missing:
        faults.append("no such file: %s" % ", ".join(missing))
    if faults:
        print("check_line_ends: %s:\n  %s" % (tree, "\n  ".join(faults)))
        sys.exit(1)
    print("%d text files, each with one line end%s" % (
        checked, "; CRLF in " + ", ".join(sorted(crlf)) if crlf else ""))


if __name__ == "__main__":
    main()
