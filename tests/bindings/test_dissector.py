"""The dissector tools/brizel_capture.lua (BRIZEL_DISSECTOR) under tshark (BRIZEL_TSHARK), on
captures that the test makes through the binding (capture_session.py): every record dissected
without an expert note, into the fields that the Python reader reads in it; display filters
that select exactly the records expected; its value strings held to the header's names
(BRIZEL_HEADER_DUMP). tshark runs as root in CI and says so on its error output: that line
is passed over."""
import os
import shutil
import struct
import subprocess

import pytest

import brizel_capture as bc
import brizel_qor as bq
import capture_session as cs

ROOT_WARNING = 'Running as user "root" and group "root". This could be dangerous.'
TSHARK_LIMIT_S = 120


def run(command):
    out = subprocess.run([str(c) for c in command], capture_output=True, text=True,
                         timeout=TSHARK_LIMIT_S)
    complaints = [line for line in out.stderr.splitlines() if line != ROOT_WARNING]
    assert (out.returncode, complaints) == (0, []), out.stderr
    return out.stdout


def tshark(*args):
    return run([os.environ["BRIZEL_TSHARK"], "-n", "-X",
                "lua_script:" + os.environ["BRIZEL_DISSECTOR"], *args])


def frames(path, display_filter):
    """The numbers of the frames that the filter selects."""
    out = tshark("-r", path, "-Y", display_filter, "-T", "fields", "-e", "frame.number")
    return [int(n) for n in out.split()]


@pytest.fixture(scope="module")
def work(tmp_path_factory):
    return tmp_path_factory.mktemp("dissector")


@pytest.fixture(scope="module")
def linear(work):
    path = work / "linear.pcapng"
    cs.make(path)
    capture = bc.read(path)
    # Frames are numbered in the order of the file; records are sorted by sequence number.
    by_frame = sorted(capture.records, key=lambda r: r.file_offset)
    return path, capture, {n: r for n, r in enumerate(by_frame, 1)}


def u32(n):
    return n & 0xFFFFFFFF


def expected_fields(r, frame_of):
    """The dissector's fields that the Python reader's record makes expected, as tshark's
    -T fields prints them: numbers in decimal (hexadecimal fields as 0x%08x)."""
    hex32 = "0x%08x".__mod__
    e = {"brizel.kind": str(r.kind_code), "brizel.seq": str(r.seq), "brizel.thread": str(r.thread)}
    if isinstance(r, (bc.Call, bc.Return)):
        e["brizel.call"] = str(r.call)
        if r.request is not None:
            e["brizel.ioctl"] = hex32(r.request)
        req = r.reg_req
        if req is not None:
            e["brizel.reg_req.def"] = hex32(req.reg_def)
            e["brizel.reg_req.value"] = hex32(req.value)
        if r.wait_req is not None:
            e["brizel.wait_req.flags"] = str(r.wait_req.flags)
            e["brizel.wait_req.board_mask"] = hex32(r.wait_req.board_mask)
    if isinstance(r, bc.Call) and r.ret is not None:
        e["brizel.return_frame"] = str(frame_of[r.ret.seq])
    if isinstance(r, bc.Call) and r.name in ("brizel_qor_close", "brizel_qor_ioctl",
                                             "brizel_qor_read"):
        e["brizel.handle"] = hex32(u32(r.args[0]))
    if isinstance(r, bc.Return):
        e["brizel.status"] = str(r.status)
        e["brizel.status.name"] = bq.status_name(r.status)
        if r.name == "brizel_qor_open" and r.status >= 0:
            e["brizel.handle"] = hex32(r.status)
        if r.call_record is not None:
            e["brizel.call_frame"] = str(frame_of[r.call_record.seq])
    if isinstance(r, bc.Plx):
        e["brizel.plx.function"], e["brizel.plx.status"] = str(r.function), str(r.status)
    if isinstance(r, bc.Reg):
        e.update({"brizel.reg.bar": str(r.bar), "brizel.reg.width": str(r.width),
                  "brizel.reg.access": str(r.body[2]), "brizel.reg.offset": hex32(r.offset),
                  "brizel.reg.value": hex32(r.value)})
        if r.register:
            e["brizel.reg.def"] = hex32(getattr(bq, r.register))
    if isinstance(r, bc.Note):
        e["brizel.note"] = str(r.note)
    if r.kind == "session":
        e["brizel.session.pid"] = str(struct.unpack_from("<I", r.body, 8)[0])
    return e


FIELDS = ["brizel.kind", "brizel.seq", "brizel.thread", "brizel.call", "brizel.ioctl",
          "brizel.handle", "brizel.status", "brizel.status.name", "brizel.call_frame",
          "brizel.return_frame",
          "brizel.reg_req.def", "brizel.reg_req.value", "brizel.wait_req.flags",
          "brizel.wait_req.board_mask", "brizel.plx.function", "brizel.plx.status",
          "brizel.reg.bar", "brizel.reg.width", "brizel.reg.access", "brizel.reg.offset",
          "brizel.reg.value", "brizel.reg.def", "brizel.note", "brizel.session.pid"]


def test_every_record_is_dissected_whole(linear):
    path, capture, _ = linear
    assert frames(path, "brizel") == list(range(1, len(capture.records) + 1))
    assert frames(path, "_ws.expert || _ws.malformed || !brizel") == []


def test_the_fields_are_the_python_readers(linear):
    path, capture, by_frame = linear
    frame_of = {r.seq: n for n, r in by_frame.items()}
    # Two passes: a call's return is known only after it.
    out = tshark("-2", "-r", path, "-T", "fields", "-E", "occurrence=a", "-E", "aggregator=;",
                 *[a for f in ["frame.number"] + FIELDS for a in ("-e", f)])
    got = {}
    for line in out.splitlines():
        values = line.split("\t")
        got[int(values[0])] = {f: v for f, v in zip(FIELDS, values[1:]) if v}
    wrong = [(n, got.get(n), expected_fields(r, frame_of)) for n, r in by_frame.items()
             if got.get(n) != expected_fields(r, frame_of)]
    assert wrong == [] and len(got) == len(by_frame)
    # Each of the calls and kinds is there to be checked.
    kinds = {r.kind for r in capture.records}
    assert kinds == {"session", "call", "return", "plx", "reg", "note"}


def is_plx(r, status=None):
    return isinstance(r, bc.Plx) and (status is None or r.status != status)


# A display filter and the records it must select, by the Python reader.
FILTERS = [
    ("brizel.plx.status != 512", lambda r: is_plx(r, 512)),
    ('brizel.plx.status != "PLX_STATUS_OK"', lambda r: is_plx(r, 512)),
    ('brizel.plx.function == "PlxPci_NotificationWait"',
     lambda r: is_plx(r) and r.name == "PlxPci_NotificationWait"),
    ('brizel.reg.access == "write" && brizel.reg.def == "BRIZEL_REG_14"',
     lambda r: isinstance(r, bc.Reg) and r.access == "write" and r.register == "REG_14"),
    ("brizel.reg.bar == 2 && brizel.reg.offset == 0x14 && brizel.reg.value == 0x%x"
     % cs.REG14_VALUE,
     lambda r: isinstance(r, bc.Reg) and (r.bar, r.offset, r.value) == (2, 0x14,
                                                                         cs.REG14_VALUE)),
    ("brizel.status < 0", lambda r: isinstance(r, bc.Return) and r.status < 0),
    ('brizel.ioctl == "BRIZEL_IOCTL_WAIT_EVENT"',
     lambda r: getattr(r, "request", None) == bq.IOCTL_WAIT_EVENT),
    ('brizel.reg_req.def == "BRIZEL_REG_14"',
     lambda r: getattr(r, "reg_req", None) is not None and r.reg_req.reg_def == bq.REG_14),
    ('brizel.call == "brizel_qor_open" && brizel.kind == "return"',
     lambda r: isinstance(r, bc.Return) and r.name == "brizel_qor_open"),
    ('brizel.wait_req.flags == "TIMEOUT"',
     lambda r: getattr(r, "wait_req", None) is not None and r.wait_req.flags == bq.WAIT_TIMEOUT),
    ('brizel.wait_req.flags == "CANCELLED"',
     lambda r: getattr(r, "wait_req", None) is not None
     and r.wait_req.flags == bq.WAIT_CANCELLED),
]


@pytest.mark.parametrize("display_filter, selects", FILTERS, ids=[f for f, _ in FILTERS])
def test_a_filter_selects_the_records_expected(linear, display_filter, selects):
    path, _, by_frame = linear
    expected = [n for n, r in sorted(by_frame.items()) if selects(r)]
    assert expected and frames(path, display_filter) == expected


def test_a_record_cut_short_is_flagged(linear, tmp_path):
    path, _, by_frame = linear
    n, reg = next((n, r) for n, r in sorted(by_frame.items()) if isinstance(r, bc.Reg))
    data = bytearray(path.read_bytes())
    struct.pack_into("<H", data, reg.file_offset + 28 + 2, 8)  # a 12-byte body said to be 8
    short = tmp_path / "short.pcapng"
    short.write_bytes(bytes(data))
    assert frames(short, "brizel.short") == [n]
    assert frames(short, "_ws.expert") == [n]


def test_merged_captures_of_two_processes_are_dissected(linear, work):
    path, capture, _ = linear
    other = work / "other.pcapng"
    cs.make(other)
    merged = work / "merged.pcapng"
    run([shutil.which("mergecap"), "-I", "none", "-w", merged, path, other])
    total = len(capture.records) + len(bc.read(other).records)
    assert len(frames(merged, "brizel")) == total
    assert frames(merged, "_ws.expert || _ws.malformed || !brizel") == []
    # Each return found its own call, in its own process's capture.
    returns = sum(isinstance(r, bc.Return) and r.call_record is not None
                  for c in (capture, bc.read(other)) for r in c.records)
    assert len(tshark("-2", "-r", merged, "-Y", "brizel.call_frame", "-T", "fields", "-e",
                      "frame.number").split()) == returns


# ---- the names, held to the header ----
@pytest.fixture(scope="module")
def header():
    out = run([os.environ["BRIZEL_HEADER_DUMP"]])
    consts, statuses = {}, {}
    for line in out.splitlines():
        kind, key, value = line.split(" ", 2)
        if kind == "const":
            consts[key] = int(value)
        elif kind == "status":
            statuses[int(key)] = value
    return consts, statuses


@pytest.fixture(scope="module")
def value_strings():
    out = run([os.environ["BRIZEL_TSHARK"], "-G", "values", "-X",
               "lua_script:" + os.environ["BRIZEL_DISSECTOR"]])
    tables = {}
    for line in out.splitlines():
        parts = line.split("\t")
        if parts[0] == "V" and parts[1].startswith("brizel."):
            tables.setdefault(parts[1], {})[int(parts[2], 0)] = parts[3]
    return tables


def signed(n):
    return n - (1 << 32) if n > 0x7FFFFFFF else n


def test_the_enumerations_carry_the_headers_names(header, value_strings):
    consts, statuses = header
    ioctls = {v: n for n, v in consts.items() if n.startswith("BRIZEL_IOCTL_")
              and n not in ("BRIZEL_IOCTL_TYPE", "BRIZEL_IOCTL_OUT", "BRIZEL_IOCTL_IN")}
    registers = {v: n for n, v in consts.items() if n.startswith(("BRIZEL_REG_", "BRIZEL_CFG_"))}
    completions = {consts["BRIZEL_WAIT_" + n]: n for n in ("CANCELLED", "DONE", "TIMEOUT")}
    assert len(ioctls) == 18 and len(registers) == 12 and len(completions) == 3
    status_names = {s: n for s, n in statuses.items()
                    if s <= 0 and n not in ("UNKNOWN", "WINDOWS_ERROR")}
    assert len(status_names) == 1 + 11 + 28
    got = dict(value_strings)
    got["brizel.status"] = {signed(v): n for v, n in got.get("brizel.status", {}).items()}
    assert {name: got.get(name) for name in [
        "brizel.ioctl", "brizel.reg_req.def", "brizel.reg.def", "brizel.wait_req.flags",
        "brizel.status", "brizel.plx.status", "brizel.call", "brizel.plx.function",
        "brizel.kind"]} == {
        "brizel.ioctl": ioctls,
        "brizel.reg_req.def": registers,
        "brizel.reg.def": registers,
        "brizel.wait_req.flags": completions,
        "brizel.status": status_names,
        "brizel.plx.status": {-s: n for s, n in status_names.items() if -539 <= s <= -512},
        "brizel.call": bc.CALL_NAMES,
        "brizel.plx.function": dict(enumerate(bc.PLX_NAMES)),
        "brizel.kind": bc.KINDS,
    }
