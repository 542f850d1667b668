"""brizel_capture.py, the Python reader of captures, on captures that the tests make through
the binding on the simulated board (capture_session.py): the records against what the session
did, the ring as a killed process leaves it and as an ended one puts it in order, files that
are no capture, and agreement with the tool's reader, whose reading capture_dump prints
(BRIZEL_CAPTURE_DUMP)."""
import ctypes
import os
import random
import re
import struct
import subprocess
import sys

import pytest

import brizel_capture as bc
import brizel_qor as bq
import capture_session as cs

BITS = 8 * ctypes.sizeof(ctypes.c_void_p)
LOCATION = re.compile(r"[0-9A-F]{2}:[0-9A-F]{2}\.[0-7]")


@pytest.fixture(scope="module")
def work(tmp_path_factory):
    return tmp_path_factory.mktemp("captures")


@pytest.fixture(scope="module")
def linear(work):
    path = work / "linear.pcapng"
    did = cs.make(path)
    return path, bc.read(path), did


@pytest.fixture(scope="module", params=["killed", "ended"])
def ring(request, work):
    path = work / ("ring-%s.pcapng" % request.param)
    status = -9 if request.param == "killed" else 0
    did = cs.make(path, cs.RING, [request.param, str(cs.RING_WRITES)], status,
                  BRIZEL_QOR_CAPTURE_RING="1")
    return request.param, path, bc.read(path), did


def tool_dump(path):
    """What the tool's reader reads in the file, a line per fact."""
    out = subprocess.run([os.environ["BRIZEL_CAPTURE_DUMP"], str(path)], capture_output=True,
                         text=True, timeout=60)
    assert out.returncode in (0, 1) and out.stderr == "", out.stderr
    return out.stdout.splitlines()


def hexed(data):
    return data.hex() if data else "-"


def python_dump(capture):
    """The Python reader's reading in capture_dump's lines."""
    lines = []
    for s in capture.sessions:
        lines.append("session %s|%s|%s|%s pid %d bits %d platform %d form %d start %d head %d "
                     "ring %d ended %d full %d dropped %d"
                     % (s.os_name, s.application, s.version, s.plx_file, s.pid, s.pointer_bits,
                        s.platform, s.form, s.start_ns, s.head_bytes, s.ring_bytes, s.ended,
                        s.full, s.dropped))
        lines += ["interface %d %s" % (i, name) for i, name in enumerate(s.interfaces)]
        for r in s.records:
            head = "record %d kind %d interface %d %s thread %d time %d " % (
                r.seq, r.kind_code, r.interface, r.location or "library", r.thread, r.time_ns)
            if isinstance(r, bc.Call):
                tail = "call %s %d %d %d %s" % ((r.name,) + r.args + (hexed(r.block),))
            elif isinstance(r, bc.Return):
                tail = "return %s %d %s" % (r.name, r.status, hexed(r.block))
            elif isinstance(r, bc.Plx):
                tail = "plx %s %d %d %d %d %d %d %s" % (
                    (r.name, r.status, r.duration_ns) + r.fields + (hexed(r.data),))
            elif isinstance(r, bc.Reg):
                tail = "reg %d %d %d 0x%x 0x%x" % (r.bar, r.width, r.body[2], r.offset, r.value)
            elif isinstance(r, bc.Note):
                tail = "note %d %d" % (r.note, r.dropped)
            else:
                tail = "body %s" % hexed(r.body)
            lines.append(head + tail)
    if capture.stopped:
        lines.append("stopped " + capture.stopped)
    return lines


def between(session, call):
    """The register accesses of the call's thread from the call to its return."""
    return [(r.bar, r.offset, r.width, r.access, r.value, r.register) for r in session.records
            if isinstance(r, bc.Reg) and r.thread == call.thread
            and call.seq < r.seq < call.ret.seq]


# ---- what the session did ----
def test_the_section_is_the_sessions(linear):
    _, capture, did = linear
    assert capture.stopped is None and len(capture.sessions) == 1
    s = capture.sessions[0]
    assert (s.os_name, s.application, s.version, s.pid, s.pointer_bits, s.platform_name,
            s.form_name, s.head_bytes, s.ring_bytes) == (
        "Linux", "brizel_qor %s (%d-bit)" % (bq.VERSION_STRING, BITS), bq.VERSION_STRING,
        did["pid"], BITS, "Linux", "linear", 0, 64 * 1024 * 1024)
    assert "plxsim" in os.path.basename(s.plx_file)
    assert (s.ended, s.full, s.dropped) == (True, False, 0)
    assert s.interfaces[0] == "library" and len(s.interfaces) == 2
    assert LOCATION.fullmatch(s.interfaces[1])
    assert [r.seq for r in s.records] == list(range(len(s.records)))
    assert s.records[0].kind == "session" and s.records[0].location is None
    assert (s.records[-1].kind, s.records[-1].name) == ("note", "end")
    assert all(r.time_ns >= s.start_ns for r in s.records)


def test_the_five_calls_are_the_sessions(linear):
    _, capture, did = linear
    s = capture.sessions[0]
    board = s.interfaces[1]
    main = [r for r in s.records if isinstance(r, bc.Call) and r.thread == did["thread"]]
    h = did["handle"]
    signed = lambda code: code - (1 << 32) if code > 0x7FFFFFFF else code  # noqa: E731
    # init, the information text that init reads, then the board's calls.
    assert [(c.name, c.args, c.location) for c in main] == [
        ("brizel_qor_init", (0, 0, 0), None),
        ("brizel_qor_open", (bq.INFO_INDEX, 0, 1), None),
        ("brizel_qor_read", (bq.INFO_HANDLE, 1024, 1), None),
        ("brizel_qor_close", (bq.INFO_HANDLE, 0, 0), None),
        ("brizel_qor_open", (0, 0, 1), board),
        ("brizel_qor_ioctl", (h, bq.IOCTL_REG_WRITE, 1), board),
        ("brizel_qor_ioctl", (h, bq.IOCTL_REG_READ, 1), board),
        ("brizel_qor_ioctl", (h, bq.IOCTL_TIME_US, 1), board),
        ("brizel_qor_ioctl", (h, signed(cs.REFUSED), 0), board),
    ] + [("brizel_qor_ioctl", (h, bq.IOCTL_WAIT_STATUS, 1), board)] * did["polls"] + [
        ("brizel_qor_ioctl", (h, bq.IOCTL_WAIT_CANCEL, 1), board),
        ("brizel_qor_close", (h, 0, 0), board),
    ]
    returns = [c.ret for c in main]
    assert all(r is not None and r.call_record is c and (r.thread, r.interface, r.name) ==
               (c.thread, c.interface, c.name) for c, r in zip(main, returns))
    statuses = [r.status for r in returns]
    assert statuses[:2] == [0, bq.INFO_HANDLE] and statuses[3:] == [
        0, h, 0, 0, 0, did["refused"]] + [0] * (did["polls"] + 2)
    assert statuses[2] > 0 and returns[2].block.rstrip(b"\0").decode().startswith(
        "version: " + bq.VERSION_STRING)
    assert (did["refused"], returns[8].status_name) == (bq.E_INVAL, "EINVAL")
    assert returns[8].block == b"" and main[8].block == b"" and main[8].request_name == (
        "request 0x%08X" % cs.REFUSED)
    # Blocks in and out, decoded by the call's request.
    write, read, time_us = main[5:8]
    assert (write.request_name, read.ret.request_name) == ("IOCTL_REG_WRITE", "IOCTL_REG_READ")
    assert (write.reg_req.reg_def, write.reg_req.value) == (bq.REG_14, cs.REG14_VALUE)
    assert (read.reg_req.reg_def, read.reg_req.value) == (bq.REG_14, 0)
    assert (read.ret.reg_req.reg_def, read.ret.reg_req.value) == (bq.REG_14, did["value"])
    assert did["value"] == cs.REG14_VALUE
    assert (write.wait_req, write.ret.block) == (None, b"")  # REG_WRITE copies nothing out
    assert struct.unpack("<i", time_us.block) == (300,)
    assert struct.unpack("<i", time_us.ret.block) == (did["time_us"],)
    # The register accesses each request made.
    assert (2, 0x14, 4, "write", cs.REG14_VALUE, "REG_14") in between(s, write)
    assert (2, 0x14, 4, "read", cs.REG14_VALUE, "REG_14") in between(s, read)
    assert {a[3] for a in between(s, read)} == {"read"}


def test_each_wait_is_its_workers(linear):
    _, capture, did = linear
    s = capture.sessions[0]

    def calls(request):
        return [r for r in s.records if isinstance(r, bc.Call) and r.request == request]
    timed, cancelled = calls(bq.IOCTL_WAIT_EVENT)
    assert len({did["thread"], timed.thread, cancelled.thread}) == 3
    assert (timed.ret.thread, cancelled.ret.thread) == (timed.thread, cancelled.thread)
    assert [(w.wait_req.board_mask, w.wait_req.timeout_ms) for w in (timed, cancelled)] == [
        (bq.wait_board_channel(cs.WAIT_CHANNEL), cs.WAIT_TIMEOUT_MS),
        (bq.wait_board_channel(cs.CANCELLED_CHANNEL), 0)]
    assert [(w.ret.status, w.ret.wait_req.flags) for w in (timed, cancelled)] == [
        (0, did["wait"]), (0, did["cancelled"])]
    assert (did["wait"], did["cancelled"]) == (bq.WAIT_TIMEOUT, bq.WAIT_CANCELLED)
    # The main thread's calls went on while the wait was pending.
    status, cancel = calls(bq.IOCTL_WAIT_STATUS)[-1], calls(bq.IOCTL_WAIT_CANCEL)[0]
    assert cancelled.seq < status.ret.seq < cancel.seq < cancelled.ret.seq
    assert (status.ret.wait_req.count, cancel.ret.wait_req.count, did["cancel_count"]) == (
        1, 1, 1)


def test_the_plx_calls_name_the_api_and_the_board(linear):
    _, capture, _ = linear
    s = capture.sessions[0]
    plx = [r for r in s.records if isinstance(r, bc.Plx)]
    first = plx[0]
    assert (first.name, first.status_name, first.location, first.fields[0]) == (
        "PlxPci_ApiVersion", "PLX_STATUS_OK", None, 7 << 16 | 2 << 8 | 5)
    found = [r for r in plx if r.name == "PlxPci_DeviceFind" and r.location is not None]
    bus, slot, function = (int(part, 16) for part in re.split("[:.]", s.interfaces[1]))
    assert found and all(tuple(r.data[5:8]) == (bus, slot, function) for r in found)
    # The find past the last board finds nothing, on the library's interface.
    assert [r.status_name for r in plx if r.name == "PlxPci_DeviceFind" and r.location is None]
    mapped = [r.fields[0] for r in plx if r.name == "PlxPci_PciBarMap"]
    unmapped = [r.fields[0] for r in plx if r.name == "PlxPci_PciBarUnmap"]
    assert 2 in mapped and sorted(mapped) == sorted(unmapped)


# ---- rings ----
def runs(seqs):
    """The contiguous runs of sequence numbers, as (first, last)."""
    out = []
    for n in seqs:
        if out and n == out[-1][1] + 1:
            out[-1][1] = n
        else:
            out.append([n, n])
    return [tuple(r) for r in out]


def test_a_ring_keeps_its_start_and_its_newest_records(ring):
    how, path, capture, did = ring
    assert capture.stopped is None and len(capture.sessions) == 1
    s = capture.sessions[0]
    assert (s.pid, s.form_name, s.ended) == (did["pid"], "ring" if how == "killed" else
                                             "unrolled", how == "ended")
    assert s.head_bytes + s.ring_bytes == 1024 * 1024
    # The kept start from the session record, then the newest records: one gap between.
    head, newest = runs([r.seq for r in s.records])
    assert head[0] == 0 and newest[0] > head[1] + 1
    starts = [r for r in s.records if r.seq <= head[1]]
    assert [c.name for c in starts if isinstance(c, bc.Call)][:2] == ["brizel_qor_init",
                                                                    "brizel_qor_open"]
    values = [r.value for r in s.records if isinstance(r, bc.Reg) and r.seq >= newest[0]
              and r.register == "REG_14" and r.access == "write"]
    if how == "ended":
        # The close's reset writes the register last, with 0.
        assert values[-1] == 0
        values = values[:-1]
    assert values[-1] == cs.RING_WRITES - 1 and values == list(range(values[0], values[-1] + 1))
    assert values[0] > 0  # the ring went round
    if how == "killed":
        last = s.records[-1]
        assert isinstance(last, bc.Return) and last.request_name == "IOCTL_REG_WRITE"
        assert last.call_record is not None and last.call_record.reg_req.value == values[-1]
    else:
        # The close, the unload's calls, then the note that ends the session.
        assert (s.records[-1].kind, s.records[-1].name) == ("note", "end")
        assert ("return", "brizel_qor_close") in [(r.kind, getattr(r, "name", None))
                                                  for r in s.records[-12:]]


def test_a_ring_killed_before_it_went_round_holds_every_record(tmp_path):
    path = tmp_path / "short-ring.pcapng"
    did = cs.make(path, cs.RING, ["killed", str(cs.RING_WRITES_NOT_ROUND)], -9,
                  BRIZEL_QOR_CAPTURE_RING="1")
    capture = bc.read(path)
    s = capture.sessions[0]
    assert (s.pid, s.form_name, s.ended, capture.stopped) == (did["pid"], "ring", False, None)
    assert [r.seq for r in s.records] == list(range(len(s.records)))
    # Past the kept start: some records are in the ring, the rest of it never written.
    assert s.records[-1].file_offset > s.head_bytes
    assert path.stat().st_size > s.records[-1].file_offset + 64 * 1024
    values = [r.value for r in s.records if isinstance(r, bc.Reg) and r.register == "REG_14"
              and r.access == "write"]
    assert values == [0] + list(range(cs.RING_WRITES_NOT_ROUND))  # the open's reset first
    assert python_dump(capture) == tool_dump(path)


def test_the_tool_reads_a_ring_as_python_does(ring):
    _, path, capture, _ = ring
    assert python_dump(capture) == tool_dump(path)


# ---- agreement with the tool's reader ----
def test_the_tool_reads_the_session_as_python_does(linear):
    path, capture, _ = linear
    assert python_dump(capture) == tool_dump(path)


def test_the_names_are_the_tools():
    out = subprocess.run([os.environ["BRIZEL_CAPTURE_DUMP"], "--names"], capture_output=True,
                         text=True, check=True).stdout.split("\n")
    tool = [tuple(line.split(" ", 2)) for line in out if line]
    ours = [("call", str(n), bc.CALL_NAMES.get(n, "?")) for n in range(8)]
    ours += [("plx", str(n), bc.PLX_NAMES[n] if n < len(bc.PLX_NAMES) else "PlxPci_?")
             for n in range(16)]
    assert tool == ours


def block_at(data, at):
    return struct.unpack_from("<II", data, at)


def damaged(data, at, fmt, value):
    data = bytearray(data)
    struct.pack_into(fmt, data, at, value)
    return bytes(data)


def bad_files(data, first):
    """(name, bytes, reason) of files that are no capture, made from a good one whose first
    packet block (the session record's) is at `first`."""
    shb = block_at(data, 0)[1]
    record = first + 28
    session = record + 16
    return [
        ("empty", b"", "the file is empty"),
        ("random-bytes", random.Random(7).randbytes(4096),
         "not a pcapng file: it does not begin with a section header"),
        ("text", b"not a capture\n" * 20,
         "not a pcapng file: it does not begin with a section header"),
        ("cut-in-section-header", data[:20], "the file ends inside its section header"),
        ("cut-in-session-record", data[:first + 40], "the section holds no session record"),
        ("no-records", data[:first], "the section holds no session record"),
        ("byte-order", damaged(data, 8, "<I", 0x4D3C2B1A),
         "the section header at byte 0 is damaged or big-endian"),
        ("other-major", damaged(data, session + 4, "<H", 2),
         "format version 2.0: this reader takes 1.x"),
        ("other-library", damaged(data, session, "<I", 0x12345678),
         "the first record is no session record of this library"),
        ("no-session-first", damaged(data, record, "<B", 2),
         "the section does not begin with a session record"),
        ("record-past-block", damaged(data, record + 2, "<H", 0xFFFF),
         "a record at byte %d is longer than its block" % first),
        ("captured-past-block", damaged(data, first + 20, "<I", 0xFFFF),
         "a packet block at byte %d is damaged" % first),
        ("short-packet", data[:shb] + struct.pack("<IIII", 6, 16, 0, 16),
         "a packet block at byte %d is too short" % shb),
    ]


def test_files_that_are_no_capture_say_why(linear, tmp_path):
    path, capture, _ = linear
    data = path.read_bytes()
    for name, content, reason in bad_files(data, capture.records[0].file_offset):
        bad = tmp_path / (name + ".pcapng")
        bad.write_bytes(content)
        with pytest.raises(bc.CaptureError) as caught:
            bc.read(bad)
        tool = tool_dump(bad)
        assert (caught.value.reason, str(caught.value), tool) == (reason, reason,
                                                                  ["error " + reason]), name


def test_a_missing_file_cannot_be_read(tmp_path):
    with pytest.raises(bc.CaptureError) as caught:
        bc.read(tmp_path / "missing.pcapng")
    assert caught.value.reason == "cannot be read (No such file or directory)"


def test_a_block_half_written_ends_the_reading(linear, tmp_path):
    path, capture, _ = linear
    data = path.read_bytes()
    last = capture.records[-1].file_offset
    for cut in (len(data) - 4, last + 30, last + 4):
        cut_file = tmp_path / "cut.pcapng"
        cut_file.write_bytes(data[:cut])
        read = bc.read(cut_file)
        assert read.stopped == ("a block at byte %d is not whole (written by a process that "
                                "ended in its middle?): read up to it" % last)
        s = read.sessions[0]
        assert [r.seq for r in s.records] == [r.seq for r in capture.records[:-1]]
        assert not s.ended
        assert python_dump(read) == tool_dump(cut_file)


def test_a_record_too_short_for_its_kind_is_a_plain_record(linear, tmp_path):
    path, capture, _ = linear
    reg = next(r for r in capture.records if isinstance(r, bc.Reg))
    call = next(r for r in capture.records if isinstance(r, bc.Call) and r.block)
    data = damaged(path.read_bytes(), reg.file_offset + 28 + 2, "<H", 8)
    # A block length past the record's end.
    data = damaged(data, call.file_offset + 28 + 16 + 16, "<I", 0xFFFF)
    short = tmp_path / "short.pcapng"
    short.write_bytes(data)
    read = bc.read(short)
    by_seq = {r.seq: r for r in read.records}
    for r in (by_seq[reg.seq], by_seq[call.seq]):
        assert type(r) is bc.Record and r.kind in ("reg", "call")
    assert python_dump(read) == tool_dump(short)


# ---- python3 -m brizel_capture ----
def run_main(*args):
    return subprocess.run([sys.executable, "-m", "brizel_capture", *map(str, args)],
                          capture_output=True, text=True, timeout=60)


def test_main_prints_a_summary(linear):
    path, capture, did = linear
    s = capture.sessions[0]
    out = run_main(path)
    assert (out.returncode, out.stderr) == (0, "")
    counts = {}
    for r in s.records:
        counts[r.kind] = counts.get(r.kind, 0) + 1
    lines = out.stdout.splitlines()
    assert re.fullmatch(r"session 0: Linux, brizel_qor %s \(%d-bit\), pid %d, linear, started "
                        r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{9} UTC, ended"
                        % (re.escape(bq.VERSION_STRING), BITS, did["pid"]), lines[0])
    assert lines[1:] == [
        "  interfaces: library, " + s.interfaces[1],
        "  records: %d (session 1, call %d, return %d, plx %d, reg %d, note 1)"
        % (len(s.records), counts["call"], counts["return"], counts["plx"], counts["reg"]),
        "  failed calls: 1",
    ]


def test_main_refuses_what_is_no_capture(tmp_path):
    empty = tmp_path / "empty.pcapng"
    empty.write_bytes(b"")
    out = run_main(empty)
    assert (out.returncode, out.stdout, out.stderr) == (
        2, "", "brizel_capture: %s: not a readable capture: the file is empty\n" % empty)
    out = run_main()
    assert (out.returncode, out.stdout, out.stderr) == (
        2, "", "usage: python3 -m brizel_capture FILE\n")
