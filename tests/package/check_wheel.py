"""Checks a package's Python wheel as pip reads it: its name and the Tag of its WHEEL file, the
package's files and nothing else, a RECORD whose every line holds the file's sha256 and size,
METADATA naming the project and version, and each file the same bytes as the one of the
installed tree it was made from.

    check_wheel.py WHEEL TAG VERSION ENTRY=FILE...

Prints what it checked; exits with 1 and the first fault found otherwise."""
import base64
import hashlib
import os
import sys
import zipfile

NAME = "brizel_qor"


def fail(text):
    print("check_wheel: %s: %s" % (sys.argv[1], text))
    sys.exit(1)


def digest(data):
    encoded = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=")
    return "sha256=" + encoded.decode()


def main():
    wheel, tag, version = sys.argv[1:4]
    same = dict(pair.split("=", 1) for pair in sys.argv[4:])
    expected_name = "%s-%s-%s.whl" % (NAME, version, tag)
    if os.path.basename(wheel) != expected_name:
        fail("not named %s" % expected_name)
    dist_info = "%s-%s.dist-info/" % (NAME, version)
    meta = {dist_info + name for name in ("METADATA", "WHEEL", "RECORD")}
    with zipfile.ZipFile(wheel) as z:
        names = z.namelist()
        if sorted(names) != sorted(set(same) | meta):
            fail("holds %s, not %s" % (sorted(names), sorted(set(same) | meta)))
        data = {name: z.read(name) for name in names}
    wheel_lines = data[dist_info + "WHEEL"].decode().splitlines()
    for line in ("Wheel-Version: 1.0", "Root-Is-Purelib: false", "Tag: " + tag):
        if line not in wheel_lines:
            fail("its WHEEL lacks %r: %s" % (line, wheel_lines))
    metadata = data[dist_info + "METADATA"].decode().splitlines()
    for line in ("Name: " + NAME, "Version: " + version):
        if line not in metadata:
            fail("its METADATA lacks %r: %s" % (line, metadata))
    record = {}
    for line in data[dist_info + "RECORD"].decode().splitlines():
        path, hashed, size = line.rsplit(",", 2)
        if path in record:
            fail("RECORD names %s twice" % path)
        record[path] = (hashed, size)
    if set(record) != set(names):
        fail("RECORD names %s, the wheel holds %s" % (sorted(record), sorted(names)))
    for name in names:
        want = ("", "") if name == dist_info + "RECORD" else (digest(data[name]),
                                                              str(len(data[name])))
        if record[name] != want:
            fail("RECORD gives %s for %s, which has %s" % (record[name], name, want))
    for name, path in same.items():
        with open(path, "rb") as f:
            if f.read() != data[name]:
                fail("%s differs from %s" % (name, path))
    print("%s: tag %s, %d files as installed, RECORD holds their hashes"
          % (os.path.basename(wheel), tag, len(same)))


if __name__ == "__main__":
    main()
