"""Reading a capture of brizel_qor (docs/capture.md) in Python, standard library only.

    import brizel_capture

    capture = brizel_capture.read("brizel-4242.pcapng")      # CaptureError when it is none
    for session in capture.sessions:                         # one per load of the library
        for r in session.records:                            # in the order they were made
            if isinstance(r, brizel_capture.Reg) and r.access == "write":
                print(r.location, "BAR%d 0x%02X <- 0x%X" % (r.bar, r.offset, r.value))

Each record has interface, location ("01:00.0", None for the library's), time_ns (since 1970),
seq, thread, kind ("session", "call", "return", "plx", "reg", "note") and body, and is of the
class of its kind (Call, Return, Plx, Reg, Note) with that kind's fields decoded; a record of a
kind this reader does not know, or too short for its kind, is a plain Record. A ring that its
process left as it was is read as brizelctl capture reads it. python3 -m brizel_capture FILE
prints a summary.
"""

import re
import struct
import sys
import time

import brizel_qor as _bq

__all__ = ["CaptureError", "Capture", "Session", "Record", "Call", "Return", "Plx", "Reg", "Note",
           "read", "parse", "summary", "plx_status_name", "CALL_NAMES", "PLX_NAMES",
           "REGISTERS"]

# ---- the format's numbers (os/os_capture_format.h) ----
_SHB = 0x0A0D0D0A
_IDB = 0x00000001
_EPB = 0x00000006
_BYTE_ORDER = 0x1A2B3C4D
_OPT_END = 0
_SHB_OS = 3
_SHB_USERAPPL = 4
_IF_NAME = 2
_EPB_HEADER = 28
_MIN_BLOCK = 12
_RECORD_HEADER = 16
_MAGIC = 0x50435142
FORMAT_MAJOR = 1

_U16 = struct.Struct("<H")
_U32 = struct.Struct("<I")
_BLOCK_HEAD = struct.Struct("<II")
_EPB_FIELDS = struct.Struct("<IIII")        # interface, time high, time low, captured length
_RECORD = struct.Struct("<BBHIQ")           # kind, flags, length, thread, seq
_SESSION = struct.Struct("<IHHIBBBBQII")    # 32 bytes
_CALL = struct.Struct("<B3xiiiI")           # 20 bytes
_RETURN = struct.Struct("<B3xiI")           # 12 bytes
_PLX = struct.Struct("<B3xiIIIIII")         # 32 bytes
_REG = struct.Struct("<BBBxII")             # 12 bytes
_NOTE = struct.Struct("<B7xQ")              # 16 bytes

KINDS = {1: "session", 2: "call", 3: "return", 4: "plx", 5: "reg", 6: "note"}
FORMS = {0: "linear", 1: "ring", 2: "unrolled"}
PLATFORMS = {1: "Windows", 2: "Linux"}
CALL_NAMES = {1: "brizel_qor_init", 2: "brizel_qor_open", 3: "brizel_qor_close",
              4: "brizel_qor_ioctl", 5: "brizel_qor_read"}
PLX_NAMES = (
    "PlxPci_ApiVersion", "PlxPci_DeviceFind", "PlxPci_DeviceOpen", "PlxPci_DeviceClose",
    "PlxPci_PciRegisterRead", "PlxPci_PciBarProperties", "PlxPci_PciBarMap",
    "PlxPci_PciBarUnmap", "PlxPci_InterruptEnable", "PlxPci_InterruptDisable",
    "PlxPci_NotificationRegisterFor", "PlxPci_NotificationWait", "PlxPci_NotificationStatus",
    "PlxPci_NotificationCancel",
)
NOTES = {1: "end", 2: "limit"}
ACCESSES = {1: "read", 2: "write"}

_ZEROS = bytes(8)
_NONZERO = re.compile(b"[^\x00]")
_CALL_IOCTL = 4
_LOCATION = re.compile(r"[0-9A-Fa-f]{2}:[0-9A-Fa-f]{2}\.[0-9A-Fa-f]")
_REG_REQUESTS = (_bq.IOCTL_REG_READ, _bq.IOCTL_REG_WRITE, _bq.IOCTL_REG_MODIFY)
_WAIT_REQUESTS = (_bq.IOCTL_WAIT_EVENT, _bq.IOCTL_WAIT_CANCEL, _bq.IOCTL_WAIT_STATUS)
# The board's registers by (BAR, offset), as the header's map names them.
REGISTERS = {(_bq.reg_def_space(d), _bq.reg_def_offset(d)): name
             for name, d in sorted(vars(_bq).items())
             if name.startswith("REG_") and isinstance(d, int) and _bq.reg_def_space(d) <= 5}


def plx_status_name(status):
    """PLX_STATUS_OK for 512 ... PLX_STATUS_RSVD_LAST_ERROR for 539, else "UNKNOWN"."""
    return _bq.status_name(-status) if 512 <= status <= 539 else "UNKNOWN"


class CaptureError(Exception):
    """The file is no capture this reader can read; `reason` says why."""

    def __init__(self, reason):
        super().__init__(reason)
        self.reason = reason


# ---- records ----
class Record:
    """A record: its block's interface and time stamp, its header, its body, and where its
    block is in the file (file_offset)."""

    def __init__(self, session, interface, time_ns, code, thread, seq, body, file_offset):
        self.interface = interface
        self.location = session.location(interface)
        self.time_ns = time_ns
        self.kind_code = code
        self.kind = KINDS.get(code, "unknown")
        self.thread = thread
        self.seq = seq
        self.body = body
        self.file_offset = file_offset  # of its block

    def _describe(self):
        return ""

    def __repr__(self):
        where = self.location or "library"
        return "<%s #%d %s thread %d%s>" % (self.kind, self.seq, where, self.thread,
                                            self._describe())


def _block(body, head):
    """The length-prefixed block after a head of `head` bytes, None when it is cut short."""
    n = _U32.unpack_from(body, head - 4)[0]
    return body[head:head + n] if len(body) - head >= n else None


def _request_blocks(record, request, block):
    record.request = request
    record.request_name = None if request is None else _bq.request_name(request)
    record.reg_req = record.wait_req = None
    if request in _REG_REQUESTS and len(block) >= 12:
        record.reg_req = _bq.RegReq.from_buffer_copy(block[:12])
    elif request in _WAIT_REQUESTS and len(block) >= 28:
        record.wait_req = _bq.WaitReq.from_buffer_copy(block[:28])


class Call(Record):
    """One of the five calls at its entry: call, name, args, block; for an IOCTL its request,
    request_name and the block decoded (reg_req or wait_req, else None); ret, its Return."""

    def _decode(self):
        self.call, a0, a1, a2, _ = _CALL.unpack_from(self.body)
        self.name = CALL_NAMES.get(self.call, "?")
        self.args = (a0, a1, a2)
        self.block = _block(self.body, _CALL.size)
        if self.block is None:
            return False
        self.ret = None
        request = a1 & 0xFFFFFFFF if self.call == _CALL_IOCTL else None
        _request_blocks(self, request, self.block)
        return True

    def _describe(self):
        return " %s%s" % (self.name, " " + self.request_name if self.request_name else "")


class Return(Record):
    """A call's return: call, name, status, status_name, block, and from its Call (call_record,
    None when the capture lost it) the request, request_name, reg_req and wait_req."""

    def _decode(self):
        self.call, self.status, _ = _RETURN.unpack_from(self.body)
        self.name = CALL_NAMES.get(self.call, "?")
        self.status_name = _bq.status_name(self.status)
        self.block = _block(self.body, _RETURN.size)
        self.call_record = None
        _request_blocks(self, None, b"")
        return self.block is not None

    def _pair(self, call):
        self.call_record = call
        call.ret = self
        _request_blocks(self, call.request, self.block)

    def _describe(self):
        return " %s %d %s" % (self.name, self.status, self.status_name)


class Plx(Record):
    """A PLX call once it returned: function, name, status, status_name, duration_ns, the
    four fields and data."""

    def _decode(self):
        (self.function, self.status, self.duration_ns, f0, f1, f2, f3,
         _) = _PLX.unpack_from(self.body)
        self.name = PLX_NAMES[self.function] if self.function < len(PLX_NAMES) else "PlxPci_?"
        self.status_name = plx_status_name(self.status)
        self.fields = (f0, f1, f2, f3)
        self.data = _block(self.body, _PLX.size)
        return self.data is not None

    def _describe(self):
        return " %s %s" % (self.name, self.status_name)


class Reg(Record):
    """A register access: bar, width (bytes), access ("read" or "write"), offset, value and
    register, the header's name of the board's register there (REG_CONTROL) or None."""

    def _decode(self):
        self.bar, self.width, code, self.offset, self.value = _REG.unpack_from(self.body)
        self.access = ACCESSES.get(code, "unknown")
        self.register = REGISTERS.get((self.bar, self.offset))
        return True

    def _describe(self):
        return " BAR%d 0x%X %s 0x%X" % (self.bar, self.offset, self.access, self.value)


class Note(Record):
    """A note: note (1 end, 2 limit), name ("end", "limit") and dropped, the records not
    written because the capture was full."""

    def _decode(self):
        self.note, self.dropped = _NOTE.unpack_from(self.body)
        self.name = NOTES.get(self.note, "unknown")
        return True


_CLASSES = {2: (Call, _CALL.size), 3: (Return, _RETURN.size), 4: (Plx, _PLX.size),
            5: (Reg, _REG.size), 6: (Note, _NOTE.size)}


def _record(session, interface, time_ns, code, thread, seq, body, file_offset):
    cls, head = _CLASSES.get(code, (Record, 0))
    if len(body) < head:
        cls = Record
    r = cls(session, interface, time_ns, code, thread, seq, body, file_offset)
    if cls is not Record and not r._decode():
        r = Record(session, interface, time_ns, code, thread, seq, body, file_offset)
    return r


# ---- sections ----
class Session:
    """A section, one load: the section header's os_name and application, the session
    record's fields, interfaces (names by number), records (by sequence number), ended (its
    end note was read), full (it reached its limit) and dropped."""

    def __init__(self):
        self.os_name = self.application = ""
        self.magic = self.major = self.minor = self.pid = self.pointer_bits = 0
        self.platform = self.form = self.start_ns = self.head_bytes = self.ring_bytes = 0
        self.version = self.plx_file = ""
        self.interfaces = []
        self.records = []
        self.ended = self.full = False
        self.dropped = 0

    @property
    def platform_name(self):
        return PLATFORMS.get(self.platform, "unknown")

    @property
    def form_name(self):
        return FORMS.get(self.form, "unknown")

    def location(self, interface):
        """The PCI location an interface is named by ("01:00.0"), None for the library's."""
        if interface == 0 or interface >= len(self.interfaces):
            return None
        name = self.interfaces[interface]
        return name if _LOCATION.fullmatch(name) else None

    def _session_record(self, body):
        if len(body) < _SESSION.size:
            raise CaptureError("the session record is cut short")
        (self.magic, self.major, self.minor, self.pid, self.pointer_bits, self.platform,
         self.form, _, self.start_ns, self.head_bytes, self.ring_bytes) = _SESSION.unpack_from(body)
        if self.magic != _MAGIC:
            raise CaptureError("the first record is no session record of this library")
        if self.major != FORMAT_MAJOR:
            raise CaptureError("format version %d.%d: this reader takes %d.x"
                               % (self.major, self.minor, FORMAT_MAJOR))
        at = _SESSION.size
        texts = []
        for _ in range(2):
            if len(body) - at < 2:
                break
            n = _U16.unpack_from(body, at)[0]
            if len(body) - at - 2 < n:
                break
            texts.append(body[at + 2:at + 2 + n].decode("utf-8", "replace"))
            at += 2 + n
        texts += [""] * (2 - len(texts))
        self.version, self.plx_file = texts

    def _finish(self):
        self.records.sort(key=lambda r: r.seq)
        pending = {}
        for r in self.records:
            if isinstance(r, Call):
                pending[r.thread] = r
            elif isinstance(r, Return):
                call = pending.pop(r.thread, None)
                if call is not None and call.call == r.call:
                    r._pair(call)


class Capture:
    """A capture file: sessions, and stopped, None when the file ends at a whole block, else
    why reading stopped early (a block half written, as a killed process leaves its last)."""

    def __init__(self):
        self.sessions = []
        self.stopped = None

    @property
    def records(self):
        """Every section's records, one section after the other."""
        return [r for s in self.sessions for r in s.records]


def _options(data, at, end, take):
    while end - at >= 4:
        code, length = struct.unpack_from("<HH", data, at)
        if code == _OPT_END or end - at - 4 < length:
            return
        take(code, data[at + 4:at + 4 + length].decode("utf-8", "replace"))
        at += 4 + ((length + 3) & ~3)


class _Reader:
    def __init__(self, data):
        self.data = data
        self.out = Capture()
        self.section = None
        self.session_seen = False
        self.origin = 0

    def whole_block(self, at, size):
        """(type, length) of a whole block at `at`, both lengths agreeing; else None."""
        if size - at < _MIN_BLOCK:
            return None
        kind, length = _BLOCK_HEAD.unpack_from(self.data, at)
        if length < _MIN_BLOCK or length % 4 or length > size - at:
            return None
        if _U32.unpack_from(self.data, at + length - 4)[0] != length:
            return None
        return kind, length

    def section_header(self, at, length):
        if length < 28 or _U32.unpack_from(self.data, at + 8)[0] != _BYTE_ORDER:
            raise CaptureError("the section header at byte %d is damaged or big-endian" % at)
        s = Session()
        self.out.sessions.append(s)
        self.section = s
        self.session_seen = False

        def take(code, value):
            if code == _SHB_OS:
                s.os_name = value
            elif code == _SHB_USERAPPL:
                s.application = value
        _options(self.data, at + 24, at + length - 4, take)

    def interface(self, at, length):
        names = []
        if length >= 20:
            _options(self.data, at + 16, at + length - 4,
                     lambda code, value: names.append(value) if code == _IF_NAME else None)
        self.section.interfaces.append(names[-1] if names else "")

    def packet(self, at, length):
        if length < _EPB_HEADER + 4 + _RECORD_HEADER:
            raise CaptureError("a packet block at byte %d is too short" % at)
        interface, high, low, captured = _EPB_FIELDS.unpack_from(self.data, at + 8)
        if captured < _RECORD_HEADER or captured > length - _EPB_HEADER - 4:
            raise CaptureError("a packet block at byte %d is damaged" % at)
        rec = at + _EPB_HEADER
        code, _, body_length, thread, seq = _RECORD.unpack_from(self.data, rec)
        if body_length > captured - _RECORD_HEADER:
            raise CaptureError("a record at byte %d is longer than its block" % at)
        body = self.data[rec + _RECORD_HEADER:rec + _RECORD_HEADER + body_length]
        if not self.session_seen:
            if code != 1:
                raise CaptureError("the section does not begin with a session record")
            self.section._session_record(body)
            self.session_seen = True
        r = _record(self.section, interface, high << 32 | low, code, thread, seq, body, at)
        if isinstance(r, Note):
            self.section.ended |= r.note == 1
            self.section.full |= r.note == 2
            self.section.dropped = r.dropped
        self.section.records.append(r)

    def block(self, at, kind, length):
        if kind == _SHB:
            self.section_header(at, length)
            return
        if self.section is None:
            raise CaptureError("not a pcapng file: it does not begin with a section header")
        if kind == _IDB:
            self.interface(at, length)
        elif kind == _EPB:
            self.packet(at, length)
        # padding and blocks of other kinds are skipped

    def in_ring(self):
        return self.section is not None and self.session_seen and self.section.form == 1

    def ring(self):
        """A ring left as it was: after its kept start, blocks in ring order, found by scanning
        past the one its last lap cut."""
        start = self.origin + self.section.head_bytes
        end = min(len(self.data), start + self.section.ring_bytes)
        at = start
        while at < end:
            found = self.whole_block(at, end)
            if found is None:
                at = self.past_zeros(at, end) if self.data[at:at + 8] == _ZEROS else at + 4
                continue
            if found[0] == _EPB:
                self.packet(at, found[1])
            at += found[1]

    def past_zeros(self, at, end):
        """The first place after `at`, in steps of 4, where a block could begin: one whose 8
        bytes are all zero cannot, so a ring's unwritten room is passed at once."""
        nonzero = _NONZERO.search(self.data, at, end)
        b = nonzero.start() if nonzero else end
        return at + 4 * max(1, (b - 7 - at + 3) // 4)

    def run(self):
        size = len(self.data)
        if size == 0:
            raise CaptureError("the file is empty")
        at = 0
        while at < size:
            # A ring as its process left it ends the file: the rest is its ring.
            if self.in_ring() and at >= self.origin + self.section.head_bytes:
                self.ring()
                break
            found = self.whole_block(at, size)
            if found is None:
                if (self.section is None and size - at >= 4
                        and struct.unpack_from("<I", self.data, at)[0] == _SHB):
                    raise CaptureError("the file ends inside its section header")
                if self.section is None:
                    raise CaptureError(
                        "not a pcapng file: it does not begin with a section header")
                if self.in_ring():
                    self.ring()
                    break
                self.out.stopped = ("a block at byte %d is not whole (written by a process that "
                                    "ended in its middle?): read up to it" % at)
                break
            kind, length = found
            if kind == _SHB:
                self.origin = at
            self.block(at, kind, length)
            at += length
        return self.finish()

    def finish(self):
        if not self.out.sessions:
            raise CaptureError("the file holds no section")
        if not self.session_seen:
            raise CaptureError("the section holds no session record")
        for s in self.out.sessions:
            s._finish()
        if not any(s.records for s in self.out.sessions):
            raise CaptureError("the file holds no records")
        return self.out


def parse(data):
    """The Capture that the bytes hold; CaptureError when they are none."""
    return _Reader(bytes(data)).run()


def read(path):
    """The Capture in the file at `path`; CaptureError when it is none or cannot be read."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise CaptureError("cannot be read (%s)" % (e.strerror or e)) from None
    return parse(data)


# ---- python3 -m brizel_capture FILE ----
def _utc(ns):
    return "%s.%09d UTC" % (time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(ns // 10**9)),
                            ns % 10**9)


def summary(capture):
    """A few lines on each session: where and when it ran, its interfaces, its records."""
    lines = []
    for n, s in enumerate(capture.sessions):
        end = "ended" if s.ended else "full" if s.full else "not ended"
        lines.append("session %d: %s, %s, pid %d, %s, started %s, %s"
                     % (n, s.os_name or s.platform_name, s.application or s.version, s.pid,
                        s.form_name, _utc(s.start_ns), end))
        lines.append("  interfaces: %s" % ", ".join(s.interfaces))
        counts = {}
        for r in s.records:
            counts[r.kind] = counts.get(r.kind, 0) + 1
        kinds = [k for k in list(KINDS.values()) + ["unknown"] if k in counts]
        lines.append("  records: %d (%s)" % (len(s.records),
                                            ", ".join("%s %d" % (k, counts[k]) for k in kinds)))
        failed = [r for r in s.records if isinstance(r, Return) and r.status < 0]
        if failed:
            lines.append("  failed calls: %d" % len(failed))
        if s.dropped:
            lines.append("  records dropped when full: %d" % s.dropped)
    if capture.stopped:
        lines.append("stopped: " + capture.stopped)
    return "\n".join(lines)


def main(argv):
    if len(argv) != 2 or argv[1].startswith("-"):
        print("usage: python3 -m brizel_capture FILE", file=sys.stderr)
        return 2
    try:
        capture = read(argv[1])
    except CaptureError as e:
        print("brizel_capture: %s: not a readable capture: %s" % (argv[1], e.reason),
              file=sys.stderr)
        return 2
    print(summary(capture))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
