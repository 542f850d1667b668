"""Writes the Python binding's platform wheel with the standard library alone, so that a build
needs neither setuptools nor wheel nor the network. A wheel is a zip of a fixed layout: the
files at the paths they are installed to, and NAME-VERSION.dist-info/ with METADATA, WHEEL (its
Tag names the platform pip installs it on) and RECORD (each file's sha256 and size).

    make_wheel.py --out DIR --version 8.4.91.0 --tag py3-none-linux_x86_64 \
        --package bindings/python/brizel_qor.py --module bindings/python/brizel_capture.py \
        --package-file lib/libbrizel_qor.so.8.4.91.0=libbrizel_qor.so.8 ...

The binding becomes the package brizel_qor (its __init__.py), each --package-file a file of
that package under the name after "=" (the libraries, found by the binding beside itself), each
--module a module beside the package. The same inputs give the same bytes: the entries are
sorted and dated 1980-01-01."""
import argparse
import base64
import hashlib
import os
import zipfile

NAME = "brizel_qor"
SUMMARY = ("Python binding (ctypes) of the brizel_qor driver interface library, with the "
           "library itself, and a reader of its captures")
# From 3.8 ctypes loads a DLL by its full path with the DLL's own directory searched for what it
# imports, so the DLL finds the simulator beside it in the wheel.
REQUIRES_PYTHON = ">=3.8"
DATE = (1980, 1, 1, 0, 0, 0)  # the earliest a zip can hold


def record_line(path, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d\n" % (path, digest, len(data))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", required=True, help="directory the wheel is written to")
    parser.add_argument("--version", required=True)
    parser.add_argument("--tag", required=True, help="python-abi-platform, py3-none-win32")
    parser.add_argument("--package", required=True, help="the binding, as the package's __init__")
    parser.add_argument("--module", action="append", default=[], help="a module beside it")
    parser.add_argument("--package-file", action="append", default=[], metavar="FILE=NAME",
                        help="a file of the package, under NAME")
    args = parser.parse_args()

    files = [(NAME + "/__init__.py", args.package, False)]
    files += [(os.path.basename(m), m, False) for m in args.module]
    for entry in args.package_file:
        source, _, name = entry.rpartition("=")
        files.append((NAME + "/" + name, source, True))
    dist_info = "%s-%s.dist-info" % (NAME, args.version)
    metadata = ("Metadata-Version: 2.1\nName: %s\nVersion: %s\nSummary: %s\n"
                "Requires-Python: %s\n" % (NAME, args.version, SUMMARY, REQUIRES_PYTHON))
    # Not purelib: it holds libraries of one platform.
    wheel = ("Wheel-Version: 1.0\nGenerator: brizel_qor cmake/make_wheel.py\n"
             "Root-Is-Purelib: false\nTag: %s\n" % args.tag)

    contents = []
    for path, source, executable in files:
        with open(source, "rb") as f:
            contents.append((path, f.read(), executable))
    contents.sort()
    contents.append((dist_info + "/METADATA", metadata.encode(), False))
    contents.append((dist_info + "/WHEEL", wheel.encode(), False))
    record = "".join(record_line(path, data) for path, data, _ in contents)
    record += dist_info + "/RECORD,,\n"
    contents.append((dist_info + "/RECORD", record.encode(), False))

    os.makedirs(args.out, exist_ok=True)
    target = os.path.join(args.out, "%s-%s-%s.whl" % (NAME, args.version, args.tag))
    partial = target + ".part"
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED) as z:
        for path, data, executable in contents:
            info = zipfile.ZipInfo(path, DATE)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = (0o100755 if executable else 0o100644) << 16
            z.writestr(info, data)
    os.replace(partial, target)


if __name__ == "__main__":
    main()
