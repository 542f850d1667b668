"""Python binding of brizel_qor through ctypes: no compiled part.

    import brizel_qor as bq

    with bq.Board(0) as board:               # init() and open, closed at the end of the block
        board.setting(bq.IOCTL_TIME_US, 300)
        board.setting(bq.IOCTL_EVENT_ENABLE, bq.wait_board_channel(0))
        req = board.wait(board_mask=bq.wait_board_channel(0), timeout_ms=1000)

The library's five functions and helpers over them (init, open, close, ioctl, read, info,
reg_read, ... wait), the Board object built on those helpers, the blocks as ctypes structures,
and the header's constants under their names without the BRIZEL_ (or BRIZEL_QOR_) prefix.

A negative status raises the BrizelError subclass of its name (NoDevice for ENODEV, ...), whose
message names the function and the request; a register request's EINVAL also says why the
library refused the definition, as brizelctl says it. A value that the library would refuse,
that its 32-bit field cannot hold or that is wider than its register, and a channel outside 0
to 23, raise ValueError with the accepted range before any call. A wait runs on a worker
thread, so Ctrl-C (KeyboardInterrupt) cancels it and ends it. list_boards() gives each board's
index, PCI location, IDs and handle, as `brizelctl list` shows them.

The library is loaded on first use: the file named by the environment variable
BRIZEL_QOR_LIBRARY; else the one beside this module, which the wheel installs into the package's
directory; else on Windows the first brizel_qor.dll of this Python's bitness from the
directories on PATH, then from the package's bin directory beside its bindings folder; else on
Linux the installed tree's lib/libbrizel_qor.so.8 (this module being its
share/brizel_qor/bindings/python/brizel_qor.py), then libbrizel_qor.so.8 from the loader's path
(LD_LIBRARY_PATH and the system's). Windows has a 32-bit and a 64-bit
DLL of the same name (the win32 and win64 packages); a DLL of the other bitness raises OSError
naming the DLL found and the package this Python needs. init() checks that the library's
major.minor version is the binding's.
"""

import collections
import ctypes
import io
import operator
import os
import re
import struct
import sys
import threading
import types

# ---- version of the interface this module was written for ----
VERSION_MAJOR = 8
VERSION_MINOR = 4
VERSION_PATCH = 91
VERSION_TWEAK = 0
VERSION_STRING = "8.4.91.0"
VERSION = (VERSION_MAJOR << 24) | (VERSION_MINOR << 16) | (VERSION_PATCH << 8) | VERSION_TWEAK

# ---- devices ----
INFO_INDEX = -1
INFO_HANDLE = 0x8FA7
MAX_BOARDS = 32

# ---- statuses ----
OK = 0
E_NOT_SUPPORTED = -1
E_IO = -5
E_NOMEM = -12
E_FAULT = -14
E_BUSY = -16
E_NODEV = -19
E_INVAL = -22
E_RANGE = -34
E_OPNOTSUPP = -130
E_OVERFLOW = -132
E_TIMEDOUT = -138

# ---- IOCTL codes ----
IOCTL_TYPE = 0x67
IOCTL_OUT = 0x02000000
IOCTL_IN = 0x04000000


def ioctl_code(number, size, direction):
    """BRIZEL_IOCTL_CODE: an IOCTL code from its number, block size and direction bits."""
    return IOCTL_TYPE | (number << 8) | (size << 16) | direction


def ioctl_number(code):
    return (code >> 8) & 0xFF


def ioctl_size(code):
    return (code >> 16) & 0x1FF


IOCTL_REG_READ = 0x060C0067
IOCTL_REG_WRITE = 0x040C0167
IOCTL_REG_MODIFY = 0x040C0267
IOCTL_QUERY = 0x06040367
IOCTL_INITIALIZE = 0x00000467
IOCTL_TIME_COUNT = 0x06040567
IOCTL_REG_14 = 0x06040667
IOCTL_EVENT_STATUS = 0x06040767
IOCTL_TIME_MS = 0x06040867
IOCTL_TIME_US = 0x06040967
IOCTL_EVENT_ENABLE = 0x06040A67
IOCTL_CONTROL_BIT7 = 0x06040B67
IOCTL_REG_04 = 0x02040C67
IOCTL_REG_0C = 0x06040D67
IOCTL_REG_1C = 0x06040E67
IOCTL_WAIT_EVENT = 0x061C0F67
IOCTL_WAIT_CANCEL = 0x061C1067
IOCTL_WAIT_STATUS = 0x061C1167

# ---- register definitions ----
SPACE_PCI_CFG = 6
SPACE_ALT = 7


def space_bar(n):
    return n


def reg_def(space, size, offset):
    """BRIZEL_REG_DEF: space 0..7, size 1..4 bytes, 16-bit offset."""
    return space | ((size - 1) << 3) | (offset << 5)


def reg_def_space(d):
    return d & 0x7


def reg_def_size(d):
    return ((d >> 3) & 0x3) + 1


def reg_def_offset(d):
    return (d >> 5) & 0xFFFF


REG_CONTROL = 0x002
REG_04 = 0x09A
REG_EVENT_STATUS = 0x11A
REG_0C = 0x18A
REG_EVENT_ENABLE = 0x21A
REG_14 = 0x29A
REG_TIME_COUNT = 0x31A
REG_1C = 0x382

CFG_VENDOR_ID = reg_def(6, 2, 0x00)
CFG_DEVICE_ID = reg_def(6, 2, 0x02)
CFG_SUBSYS_VENDOR_ID = reg_def(6, 2, 0x2C)
CFG_SUBSYS_ID = reg_def(6, 2, 0x2E)

CONTROL_EVENT_FLAG = 0x08
CONTROL_EVENT_ENABLE = 0x40
CONTROL_MODE = 0x80

# ---- waits ----
WAIT_CANCELLED = 1
WAIT_DONE = 2
WAIT_TIMEOUT = 4
WAIT_TIMEOUT_MAX = 3600000

WAIT_MAIN_IRQ = 0x01
WAIT_MAIN_DMA0 = 0x02
WAIT_MAIN_DMA1 = 0x04
WAIT_MAIN_BOARD = 0x08
WAIT_MAIN_OTHER = 0x10
WAIT_MAIN_SPURIOUS = 0x20
WAIT_MAIN_ALL = 0x7F


_CHANNELS = 24  # channels 0..23 in bits 0..23; bit 24 is the control event


def wait_board_channel(n):
    """The board mask bit of channel n, 0 to 23; the control event is WAIT_BOARD_CONTROL."""
    try:
        n = operator.index(n)
    except TypeError:
        raise TypeError("channel must be an integer, not %s" % type(n).__name__) from None
    if not 0 <= n < _CHANNELS:
        raise ValueError("channel %d is out of range: takes 0 to %d" % (n, _CHANNELS - 1))
    return 1 << n


WAIT_BOARD_CHANNELS = 0x00FFFFFF
WAIT_BOARD_CONTROL = 0x01000000
WAIT_BOARD_ALL = 0x01FFFFFF

# ---- queries and settings ----
QUERY_ITEMS = 0
QUERY_BOARD_TYPE = 1
BOARD_TYPE = 0x1A
GET = -1

# ---- status names, as brizel_status_name() in the header gives them ----
_ERRNO_NAMES = {
    -1: "NOT_SUPPORTED",
    -5: "EIO",
    -12: "ENOMEM",
    -14: "EFAULT",
    -16: "EBUSY",
    -19: "ENODEV",
    -22: "EINVAL",
    -34: "ERANGE",
    -130: "EOPNOTSUPP",
    -132: "EOVERFLOW",
    -138: "ETIMEDOUT",
}

_PLX_NAMES = (
    "PLX_STATUS_OK", "PLX_STATUS_FAILED", "PLX_STATUS_NULL_PARAM", "PLX_STATUS_UNSUPPORTED",
    "PLX_STATUS_NO_DRIVER", "PLX_STATUS_INVALID_OBJECT", "PLX_STATUS_VER_MISMATCH",
    "PLX_STATUS_INVALID_OFFSET", "PLX_STATUS_INVALID_DATA", "PLX_STATUS_INVALID_SIZE",
    "PLX_STATUS_INVALID_ADDR", "PLX_STATUS_INVALID_ACCESS", "PLX_STATUS_INSUFFICIENT_RES",
    "PLX_STATUS_TIMEOUT", "PLX_STATUS_CANCELED", "PLX_STATUS_COMPLETE", "PLX_STATUS_PAUSED",
    "PLX_STATUS_IN_PROGRESS", "PLX_STATUS_PAGE_GET_ERROR", "PLX_STATUS_PAGE_LOCK_ERROR",
    "PLX_STATUS_LOW_POWER", "PLX_STATUS_IN_USE", "PLX_STATUS_DISABLED", "PLX_STATUS_PENDING",
    "PLX_STATUS_NOT_FOUND", "PLX_STATUS_INVALID_STATE", "PLX_STATUS_BUFF_TOO_SMALL",
    "PLX_STATUS_RSVD_LAST_ERROR",
)


def status_name(status):
    """The name of a status: "OK" for 0 and positive results, "EINVAL", "PLX_STATUS_...",
    "WINDOWS_ERROR" for -999 and below, "UNKNOWN" for any other negative value."""
    if status in _ERRNO_NAMES:
        return _ERRNO_NAMES[status]
    if status >= 0:
        return "OK"
    if -539 <= status <= -512:
        return _PLX_NAMES[-status - 512]
    if status <= -999:
        return "WINDOWS_ERROR"
    return "UNKNOWN"


def request_name(request):
    """The header's name of an IOCTL code without BRIZEL_ (IOCTL_TIME_MS), else its hex."""
    code = request & 0xFFFFFFFF
    return _REQUEST_NAMES.get(code, "request 0x%08X" % code)


_REQUEST_NAMES = {code: name for name, code in list(globals().items())
                  if name.startswith("IOCTL_") and isinstance(code, int)
                  and name not in ("IOCTL_TYPE", "IOCTL_OUT", "IOCTL_IN")}


def reg_name(definition):
    """The header's name of a register definition without BRIZEL_ (REG_0C, CFG_VENDOR_ID), else
    the definition in hexadecimal (reg_def 0x05A)."""
    return _REG_NAMES.get(definition, "reg_def 0x%03X" % definition)


_REG_NAMES = {d: name for name, d in list(globals().items())
              if name.startswith(("REG_", "CFG_")) and isinstance(d, int)}


# ---- exceptions: BrizelError and one subclass per status name ----
class BrizelError(Exception):
    """A call of the library returned a negative status: `status`, its `name`, the library's
    `function` and the `request` (the IOCTL's name, or the index or handle the call took)."""

    def __init__(self, function, status, request=None, hint=None):
        self.function = function
        self.status = status
        self.name = status_name(status)
        self.request = request
        call = function if request is None else "%s(%s)" % (function, request)
        message = "%s: %d (%s)" % (call, status, self.name)
        super().__init__(message if hint is None else "%s; %s" % (message, hint))


class NotSupported(BrizelError):
    """NOT_SUPPORTED (-1): no such operation for this kind of device."""


class IoError(BrizelError):
    """EIO (-5): the library's IOCTL list is inconsistent."""


class OutOfMemory(BrizelError):
    """ENOMEM (-12): out of memory starting the board's interrupt thread."""


class BadAddress(BrizelError):
    """EFAULT (-14): a required pointer or argument is missing or zero."""


class Busy(BrizelError):
    """EBUSY (-16): the board is open and cannot be shared."""


class NoDevice(BrizelError):
    """ENODEV (-19): no such board, an empty slot, or no board loaded."""


class InvalidArgument(BrizelError):
    """EINVAL (-22): an invalid handle, index, IOCTL code, register definition, value or wait
    record."""


class ResultOutOfRange(BrizelError):
    """ERANGE (-34): the timer resolution could not be released."""


class OperationNotSupported(BrizelError):
    """EOPNOTSUPP (-130): the board's PLX bridge is not supported."""


class Overflow(BrizelError):
    """EOVERFLOW (-132): the information text does not fit its buffer."""


class TimedOut(BrizelError):
    """ETIMEDOUT (-138): the interrupt thread did not confirm its start in time."""


class PlxError(BrizelError):
    """PLX_STATUS_... (-512 to -539): a PLX API call failed; `name` tells which status."""


class WindowsCallError(BrizelError):
    """WINDOWS_ERROR (-999 and below): a Windows call failed, its code e as -(e + 1000)."""


class UnknownStatus(BrizelError):
    """UNKNOWN: any other negative status, minus a C runtime errno from starting a thread."""


_ERRNO_ERRORS = {
    E_NOT_SUPPORTED: NotSupported,
    E_IO: IoError,
    E_NOMEM: OutOfMemory,
    E_FAULT: BadAddress,
    E_BUSY: Busy,
    E_NODEV: NoDevice,
    E_INVAL: InvalidArgument,
    E_RANGE: ResultOutOfRange,
    E_OPNOTSUPP: OperationNotSupported,
    E_OVERFLOW: Overflow,
    E_TIMEDOUT: TimedOut,
}


def error_class(status):
    """The BrizelError subclass that a negative status raises."""
    if status in _ERRNO_ERRORS:
        return _ERRNO_ERRORS[status]
    if -539 <= status <= -512:
        return PlxError
    if status <= -999:
        return WindowsCallError
    return UnknownStatus


class VersionMismatch(RuntimeError):
    """The loaded library's major.minor version is not the binding's: `library` (the file
    loaded) and its `version` (None when its information text names none)."""

    def __init__(self, library, version):
        self.library = library
        self.version = version
        found = "reports no version" if version is None else "is version %s" % version
        super().__init__(
            "%s %s; this binding is %s and needs a library %d.%d: use the binding of the "
            "library's package, or point BRIZEL_QOR_LIBRARY at a library %d.%d"
            % (library, found, VERSION_STRING, VERSION_MAJOR, VERSION_MINOR, VERSION_MAJOR,
               VERSION_MINOR))


# ---- what the binding accepts, checked before any call ----
class _Accepted:
    """An inclusive range of integers and how the refusal says it. Python's integers have no
    width and ctypes cuts them to 32 bits silently: 2**32 + 100 would reach the library as
    100, so every value is held to its range before it is converted."""

    def __init__(self, low, high, text):
        self.low = low
        self.high = high
        self.text = text

    def check(self, call, what, value):
        try:
            value = operator.index(value)
        except TypeError:
            raise TypeError("%s: %s must be an integer, not %s"
                            % (call, what, type(value).__name__)) from None
        if not self.low <= value <= self.high:
            shown = "%d (0x%X)" % (value, value) if value > 9 else "%d" % value
            raise ValueError("%s: %s %s is out of range; accepted: %s"
                             % (call, what, shown, self.text))
        return value


_INT32 = _Accepted(-0x80000000, 0x7FFFFFFF, "-0x80000000 to 0x7FFFFFFF (32 bits, signed)")
_UINT32 = _Accepted(0, 0xFFFFFFFF, "0 to 0xFFFFFFFF (32 bits)")
# A code reads the same signed or unsigned: 0x80000067 and -0x7FFFFF99 are one code.
_CODE = _Accepted(-0x80000000, 0xFFFFFFFF, "a 32-bit code, -0x80000000 to 0xFFFFFFFF")
_READ_SIZE = _Accepted(0, 0x0FFFFFFF, "0 to 0xFFFFFFF bytes")


def _get_or_up_to(high, shown):
    # GET (-1) and 0 to high make one range.
    return _Accepted(GET, high, "-1 (GET) or 0 to %s" % shown)


# The values each 4-byte service accepts; a code not named here takes any 32-bit value.
_SETTING_VALUES = {
    IOCTL_QUERY: _Accepted(-0x80000000, 0x7FFFFFFF, "any item, -0x80000000 to 0x7FFFFFFF"),
    IOCTL_TIME_COUNT: _get_or_up_to(0xFFFFFF, "0xFFFFFF"),
    IOCTL_REG_14: _get_or_up_to(0xFFFFFF, "0xFFFFFF"),
    IOCTL_EVENT_STATUS: _get_or_up_to(0xFFFFFF, "0xFFFFFF"),
    IOCTL_TIME_MS: _get_or_up_to(2000, "2000"),
    IOCTL_TIME_US: _get_or_up_to(2000000, "2000000"),
    IOCTL_EVENT_ENABLE: _get_or_up_to(WAIT_BOARD_ALL, "0x1FFFFFF"),
    IOCTL_CONTROL_BIT7: _get_or_up_to(1, "1"),
    IOCTL_REG_04: _Accepted(GET, GET, "only -1 (GET): the service is output only"),
    IOCTL_REG_0C: _get_or_up_to(0xFFFF, "0xFFFF"),
    IOCTL_REG_1C: _get_or_up_to(0xFF, "0xFF"),
}

_WAIT_MAIN = _Accepted(0, WAIT_MAIN_ALL, "0 to 0x7F (WAIT_MAIN_ALL)")
_WAIT_BOARD = _Accepted(0, WAIT_BOARD_ALL, "0 to 0x1FFFFFF (WAIT_BOARD_ALL)")
_WAIT_TIMEOUT = _Accepted(0, WAIT_TIMEOUT_MAX, "0 (no time-out) to 3600000 (WAIT_TIMEOUT_MAX)")


def _register_value(call, definition, what, value):
    """A value or mask held to the width that the definition's size field gives its register:
    the library writes only the register's low bytes and would drop the rest silently."""
    try:
        value = operator.index(value)
    except TypeError:
        raise TypeError("%s: %s must be an integer, not %s"
                        % (call, what, type(value).__name__)) from None
    bits = 8 * reg_def_size(definition)
    top = (1 << bits) - 1
    if not 0 <= value <= top:
        shown = "0x%X" % value if value >= 0 else "%d" % value
        raise ValueError("%s %s does not fit %s (%d bits): takes 0 to 0x%X"
                         % (what, shown, reg_name(definition), bits, top))
    return value


# ---- the blocks ----
class _Block(ctypes.Structure):
    """A block of uint32 fields that refuses a value its field cannot hold instead of
    keeping its low 32 bits (the constructor sets fields through here too)."""

    def __setattr__(self, name, value):
        if any(name == field[0] for field in type(self)._fields_):
            value = _UINT32.check(type(self).__name__, name, value)
        super().__setattr__(name, value)


class RegReq(_Block):
    """reg_req: the block of the register IOCTLs, 12 bytes."""
    _fields_ = [("reg_def", ctypes.c_uint32), ("value", ctypes.c_uint32),
                ("mask", ctypes.c_uint32)]


class WaitReq(_Block):
    """wait_req: the block of the wait IOCTLs, 28 bytes."""
    _fields_ = [("flags", ctypes.c_uint32), ("main_mask", ctypes.c_uint32),
                ("board_mask", ctypes.c_uint32), ("spare_mask_1", ctypes.c_uint32),
                ("spare_mask_2", ctypes.c_uint32), ("timeout_ms", ctypes.c_uint32),
                ("count", ctypes.c_uint32)]


# ---- the library ----
_library = None
_library_file = None  # what the loader was given, for messages
_load_lock = threading.Lock()

# The pointer size of this interpreter, the only one whose libraries it can load.
_HOST_BITS = 8 * ctypes.sizeof(ctypes.c_void_p)

_SONAME = "libbrizel_qor.so.8"
_DLL_NAME = "brizel_qor.dll"
_PE_MACHINE_BITS = {0x014C: 32, 0x8664: 64}  # IMAGE_FILE_MACHINE_I386, _AMD64
_ELF_CLASS_BITS = {1: 32, 2: 64}  # ELFCLASS32, ELFCLASS64
_WINDOWS_PACKAGES = {32: "win32", 64: "win64"}


def _windows_package():
    return "brizel_qor-%s-%s.zip" % (VERSION_STRING, _WINDOWS_PACKAGES[_HOST_BITS])


def _image_bits(path):
    """("PE" or "ELF", the pointer size the image is built for, or None for a machine of
    neither size), read from its header without loading it; (None, None) for any other
    file. Other faults are the loader's to report."""
    try:
        with io.open(path, "rb") as f:
            head = f.read(0x40)
            if head[:4] == b"\x7fELF" and len(head) > 4:
                return "ELF", _ELF_CLASS_BITS.get(head[4])
            if head[:2] == b"MZ" and len(head) == 0x40:
                f.seek(struct.unpack_from("<I", head, 0x3C)[0])
                pe = f.read(6)
                if len(pe) == 6 and pe[:4] == b"PE\0\0":
                    return "PE", _PE_MACHINE_BITS.get(struct.unpack_from("<H", pe, 4)[0])
    except OSError:
        pass
    return None, None


def _bitness_error(path):
    """The OSError for a library of the other pointer size, or None when this Python may
    load it (its bitness, or nothing known of it)."""
    host_image = "PE" if sys.platform == "win32" else "ELF"
    image, bits = _image_bits(path)
    if image != host_image or bits in (None, _HOST_BITS):
        return None
    if image == "ELF":
        return OSError("%s is a %d-bit library; this %d-bit Python needs a %d-bit one"
                       % (path, bits, _HOST_BITS, _HOST_BITS))
    return OSError("%s is the %d-bit DLL; this %d-bit Python needs the %d-bit one (%s)"
                   % (path, bits, _HOST_BITS, _HOST_BITS, _windows_package()))


def _here():
    return os.path.dirname(os.path.abspath(__file__))


def _package_bin():
    # bindings\python in the Windows packages, the DLL in bin.
    return os.path.normpath(os.path.join(_here(), os.pardir, os.pardir, "bin"))


def _tree_library():
    # share/brizel_qor/bindings/python in the installed Linux tree, the library in its lib
    # (lib/x86_64-linux-gnu under /usr, where the loader looks anyway).
    prefix = os.path.join(_here(), os.pardir, os.pardir, os.pardir, os.pardir)
    return os.path.normpath(os.path.join(prefix, "lib", _SONAME))


def _own_library():
    """The library that a wheel brought: beside this module, in its package's directory."""
    path = os.path.join(_here(), _DLL_NAME if sys.platform == "win32" else _SONAME)
    return path if os.path.isfile(path) else None


def _dll_candidates():
    # Python does not search PATH for DLLs; loaded by its full path, the DLL
    # finds the PLX API library beside it. The package's own DLL comes last, so
    # PYTHONPATH alone runs the unpacked package and PATH still overrides it.
    dirs = [d for d in os.environ.get("PATH", "").split(os.pathsep) if d]
    dirs.append(_package_bin())
    return [os.path.join(d, _DLL_NAME) for d in dirs]


def _library_path():
    named = os.environ.get("BRIZEL_QOR_LIBRARY")
    if named:
        error = _bitness_error(named)
        if error:
            raise error
        return named
    own = _own_library()
    if own:
        error = _bitness_error(own)
        if error:
            raise error
        return own
    if sys.platform != "win32":
        # The installed tree's own library before one the loader finds elsewhere, which may
        # be of another version.
        tree = _tree_library()
        return tree if os.path.isfile(tree) else _SONAME
    # Both packages' bin directories may be on PATH: each Python takes its own DLL.
    refused = []
    for candidate in _dll_candidates():
        if os.path.isfile(candidate):
            error = _bitness_error(candidate)
            if error is None:
                return candidate
            refused.append(error)
    if refused:
        raise refused[0]
    return _DLL_NAME


def _load_failure(path, error):
    """The OSError for a library the loader refused: the file tried, where it came from, the
    loader's words and how to point the binding at the right one."""
    if os.environ.get("BRIZEL_QOR_LIBRARY"):
        tried = "%s (named by BRIZEL_QOR_LIBRARY)" % path
    elif path == _SONAME:
        tried = "%s from the loader's path (LD_LIBRARY_PATH and the system's)" % path
    elif path == _DLL_NAME:
        tried = "%s (none on PATH or in %s; then the loader's search)" % (path, _package_bin())
    else:
        tried = path
    if sys.platform == "win32":
        how = ("set BRIZEL_QOR_LIBRARY to the DLL's full path or put its directory on PATH; "
               "this %d-bit Python needs the %d-bit DLL (%s), with the PLX API library of the "
               "same bitness beside it" % (_HOST_BITS, _HOST_BITS, _windows_package()))
    else:
        how = ("set BRIZEL_QOR_LIBRARY to the library's full path or put its directory on "
               "LD_LIBRARY_PATH; this %d-bit Python needs a %d-bit library"
               % (_HOST_BITS, _HOST_BITS))
    return OSError("cannot load %s: %s; %s" % (tried, error, how))


def library():
    """The loaded library (ctypes.CDLL: cdecl, as the DLL exports its functions)."""
    global _library, _library_file
    with _load_lock:
        if _library is None:
            path = _library_path()
            try:
                lib = ctypes.CDLL(path)
            except OSError as e:
                raise _load_failure(path, e) from e
            for name, args in (
                    ("brizel_qor_init", []),
                    ("brizel_qor_open", [ctypes.c_int, ctypes.c_int, ctypes.c_int]),
                    ("brizel_qor_close", [ctypes.c_int]),
                    ("brizel_qor_ioctl", [ctypes.c_int, ctypes.c_int, ctypes.c_void_p]),
                    ("brizel_qor_read", [ctypes.c_int, ctypes.c_void_p, ctypes.c_int])):
                f = getattr(lib, name)
                f.argtypes = args
                f.restype = ctypes.c_int
            _library, _library_file = lib, path
        return _library


# ---- the five functions ----
_init_lock = threading.Lock()
_initialised = False  # init() succeeded in this process


def _check(function, status, request=None):
    if status >= 0:
        return status
    hint = None
    if status == E_NODEV and not _initialised:
        hint = "brizel_qor.init() has not succeeded in this process: call it first"
    raise error_class(status)(function, status, request, hint)


def _library_version():
    """The loaded library's version, its major and its minor from the first line of its
    information text ("version: 8.4.91.0"), or None when the text names no version."""
    match = re.match(r"version: ((\d+)\.(\d+)\.\d+\.\d+)$", info().split("\n", 1)[0])
    return match and (match.group(1), int(match.group(2)), int(match.group(3)))


def init():
    """brizel_qor_init: loads every board, then checks that the library's major.minor version
    is the binding's (VersionMismatch). Raises NoDevice when no board was kept."""
    global _initialised
    with _init_lock:
        status = library().brizel_qor_init()
        if status < 0:
            hint = ("no board was kept (none found, the PLX driver absent or of another "
                    "version): the library's log says why" if status == E_NODEV else None)
            raise error_class(status)("brizel_qor_init", status, None, hint)
        # The information text names the version only once a load succeeded.
        version = _library_version()
        if not version or version[1:] != (VERSION_MAJOR, VERSION_MINOR):
            raise VersionMismatch(_library_file, version and version[0])
        _initialised = True


def open(index, share=0, open_ref=1):  # noqa: A001 - the library's own name
    """brizel_qor_open: the handle of board `index`, or of the information device
    (INFO_INDEX). open_ref must not be 0."""
    call = "brizel_qor_open"
    index = _INT32.check(call, "index", index)
    share = _INT32.check(call, "share", share)
    open_ref = _INT32.check(call, "open_ref", open_ref)
    return _check(call, library().brizel_qor_open(index, share, open_ref), "index %d" % index)


def close(handle):
    handle = _INT32.check("brizel_qor_close", "handle", handle)
    _check("brizel_qor_close", library().brizel_qor_close(handle), "handle 0x%X" % handle)


def ioctl(handle, request, block=None):
    """brizel_qor_ioctl with a RegReq, a WaitReq, a ctypes.c_int32 or None as the block. The
    block goes as it is (the helpers below check values); it must hold the request's size."""
    request = _CODE.check("brizel_qor_ioctl", "request", request)
    name = request_name(request)
    call = "brizel_qor_ioctl(%s)" % name
    handle = _INT32.check(call, "handle", handle)
    arg = None
    if block is not None:
        if ctypes.sizeof(block) < ioctl_size(request):
            raise ValueError("%s: the block has %d bytes; the request takes %d"
                             % (call, ctypes.sizeof(block), ioctl_size(request)))
        arg = ctypes.addressof(block)
    code = request - (1 << 32) if request > 0x7FFFFFFF else request
    return _check("brizel_qor_ioctl", library().brizel_qor_ioctl(handle, code, arg), name)


def read(handle, size=1024):
    """brizel_qor_read into a buffer of `size` bytes; the text without its final NUL."""
    handle = _INT32.check("brizel_qor_read", "handle", handle)
    size = _READ_SIZE.check("brizel_qor_read", "size", size)
    buf = ctypes.create_string_buffer(size)
    _check("brizel_qor_read", library().brizel_qor_read(handle, buf, size),
           "handle 0x%X" % handle)
    return buf.value.decode("ascii", "replace")


# ---- helpers over the functions ----
def info():
    """The information device's text: version, 32-bit support, boards, models."""
    handle = open(INFO_INDEX)
    try:
        return read(handle)
    finally:
        close(handle)


def _reg_request(handle, request, req, store):
    """A register IOCTL whose -22 says why the library refused the definition, as far as the
    board's place and BARs tell (_reg_refusal)."""
    name = request_name(request)
    handle = _INT32.check("brizel_qor_ioctl(%s)" % name, "handle", handle)
    status = library().brizel_qor_ioctl(handle, request, ctypes.byref(req))
    if status == E_INVAL:
        why = _reg_refusal(handle, req.reg_def, store)
        hint = reg_name(req.reg_def) if why is None else "%s: %s" % (reg_name(req.reg_def), why)
        raise InvalidArgument("brizel_qor_ioctl", status, name, hint)
    _check("brizel_qor_ioctl", status, name)


def reg_read(handle, definition):
    call = "brizel_qor_ioctl(IOCTL_REG_READ)"
    req = RegReq(_UINT32.check(call, "definition", definition), 0, 0)
    _reg_request(handle, IOCTL_REG_READ, req, False)
    return req.value


def reg_write(handle, definition, value):
    """Writes a register; a value wider than its register (the definition's size) is refused."""
    call = "brizel_qor_ioctl(IOCTL_REG_WRITE)"
    definition = _UINT32.check(call, "definition", definition)
    value = _register_value(call, definition, "value", value)
    _reg_request(handle, IOCTL_REG_WRITE, RegReq(definition, value, 0), True)


def reg_modify(handle, definition, value, mask):
    """The 1 bits of mask take their value from value; both no wider than the register."""
    call = "brizel_qor_ioctl(IOCTL_REG_MODIFY)"
    definition = _UINT32.check(call, "definition", definition)
    value = _register_value(call, definition, "value", value)
    mask = _register_value(call, definition, "mask", mask)
    _reg_request(handle, IOCTL_REG_MODIFY, RegReq(definition, value, mask), True)


def setting(handle, request, value=GET):
    """A get-or-set service (IOCTL_TIME_US, IOCTL_EVENT_ENABLE ...): GET reads the
    setting, any accepted value sets it; returns what the block holds afterwards."""
    request = _CODE.check("brizel_qor_ioctl", "request", request)
    call = "brizel_qor_ioctl(%s)" % request_name(request)
    if ioctl_size(request) != 4:
        raise ValueError("%s: not a 4-byte service; its block has %d bytes"
                         % (call, ioctl_size(request)))
    block = ctypes.c_int32(_SETTING_VALUES.get(request, _INT32).check(call, "value", value))
    ioctl(handle, request, block)
    return block.value


# How long the caller sleeps between two looks at the worker: Python raises
# KeyboardInterrupt between two sleeps, and on Windows not within one.
_POLL_SLICE_S = 0.1


class _WaitWorker:
    """One IOCTL_WAIT_EVENT on a thread of its own, which the caller may give up at any
    point: a worker that has not begun the wait never begins it, a wait begun is cancelled
    until the worker is back. The worker's state moves under its lock from "new" to
    "waiting", or to "abandoned" when the caller gave up first."""

    def __init__(self, handle, req):
        self._handle = handle
        self._req = req
        self._lock = threading.Lock()
        self._state = "new"
        self._failure = None
        # Not Thread.join: interrupted, it can mark a thread still running as
        # stopped (CPython 3.11), so the worker says itself when it is done.
        self._ended = threading.Event()
        self._thread = threading.Thread(target=self._run, name="brizel_qor wait", daemon=True)

    def _run(self):
        try:
            with self._lock:
                if self._state == "abandoned":
                    return
                self._state = "waiting"
            ioctl(self._handle, IOCTL_WAIT_EVENT, self._req)
        except BaseException as e:  # noqa: B902 - handed to the caller's thread
            self._failure = e
        finally:
            self._ended.set()

    def run(self):
        """Starts the worker and sleeps until it is back; the block, or its exception."""
        self._thread.start()
        while not self._ended.wait(_POLL_SLICE_S):
            pass
        self._thread.join()  # past _ended.set(): only its return is left
        if self._failure is not None:
            raise self._failure
        return self._req

    def give_up(self, main_mask, board_mask):
        """Ends the wait with IOCTL_WAIT_CANCEL for its masks, or keeps it from beginning.
        Further interrupts meanwhile are the same request to stop."""
        while True:
            try:
                with self._lock:
                    began = self._state == "waiting"
                    self._state = "abandoned"
                break
            except KeyboardInterrupt:
                pass
        # A cancel ends only waits already pending: repeat it until the worker is back.
        while began and not self._ended.is_set():
            try:
                wait_cancel(self._handle, main_mask, board_mask)
                self._ended.wait(_POLL_SLICE_S)
            except KeyboardInterrupt:
                pass
        if began:
            self._thread.join()


def wait(handle, main_mask=0, board_mask=0, timeout_ms=0):
    """IOCTL_WAIT_EVENT: blocks until an event of the masks, the time-out (0: none) or a
    cancel; the returned WaitReq tells which in `flags` (WAIT_DONE, WAIT_TIMEOUT,
    WAIT_CANCELLED), the events in the masks and the elapsed time in `timeout_ms`.

    The call runs on a worker thread while this one waits for it, so that a
    KeyboardInterrupt (Ctrl-C), or any other exception raised here meanwhile, ends the wait
    with IOCTL_WAIT_CANCEL for the same masks (which ends every pending wait of the board
    that they meet) and is raised once the worker is back."""
    call = "brizel_qor_ioctl(IOCTL_WAIT_EVENT)"
    main_mask = _WAIT_MAIN.check(call, "main_mask", main_mask)
    board_mask = _WAIT_BOARD.check(call, "board_mask", board_mask)
    timeout_ms = _WAIT_TIMEOUT.check(call, "timeout_ms", timeout_ms)
    handle = _INT32.check(call, "handle", handle)
    worker = _WaitWorker(handle, WaitReq(0, main_mask, board_mask, 0, 0, timeout_ms, 0))
    try:
        return worker.run()
    except BaseException:
        worker.give_up(main_mask, board_mask)
        raise


def wait_cancel(handle, main_mask=0, board_mask=0):
    """IOCTL_WAIT_CANCEL: ends the pending waits whose masks meet these; their number."""
    call = "brizel_qor_ioctl(IOCTL_WAIT_CANCEL)"
    req = WaitReq(0, _UINT32.check(call, "main_mask", main_mask),
                  _UINT32.check(call, "board_mask", board_mask), 0, 0, 0, 0)
    ioctl(handle, IOCTL_WAIT_CANCEL, req)
    return req.count


def wait_status(handle, main_mask=0, board_mask=0):
    """IOCTL_WAIT_STATUS: the number of pending waits these masks select."""
    call = "brizel_qor_ioctl(IOCTL_WAIT_STATUS)"
    req = WaitReq(0, _UINT32.check(call, "main_mask", main_mask),
                  _UINT32.check(call, "board_mask", board_mask), 0, 0, 0, 0)
    ioctl(handle, IOCTL_WAIT_STATUS, req)
    return req.count


def completion_name(flags):
    return {WAIT_CANCELLED: "CANCELLED", WAIT_DONE: "DONE", WAIT_TIMEOUT: "TIMEOUT"}.get(
        flags, "unknown")


# ---- the PCI devices that the PLX API library reports, and a board's place among them ----
# As brizelctl finds them: the library's exports give no PCI location, so a board's place is the
# one device whose configuration registers (IDs, BARs, subsystem) read as the board's do through
# the library; assigned BARs hold bus addresses that no two devices share.
_PLX_OK = 512
_PLX_NO_DRIVER = 516
_PLX_INVALID_OBJECT = 517  # no device at this index: the end of a walk
_PLX_VER_MISMATCH = 518
_PLX_API = (7, 2, 5)  # the one version the library takes; another may lay its records out otherwise
_PCI_CONFIG_OFFSETS = (0x00, 0x10, 0x14, 0x18, 0x1C, 0x20, 0x24, 0x2C)  # IDs, BAR0..5, subsystem
_PCI_BARS = 6


class _PlxKey(ctypes.Structure):
    # The PLX device key, 40 bytes: the PCI location in bytes 5 to 7, the rest the kit's.
    _fields_ = [("kit0", ctypes.c_uint8 * 5), ("bus", ctypes.c_uint8), ("slot", ctypes.c_uint8),
                ("function", ctypes.c_uint8), ("kit1", ctypes.c_uint8 * 32)]


class _PlxDevice(ctypes.Structure):
    # Opaque to us; it holds the kit's pointers, so it grows with them.
    _fields_ = [("kit", ctypes.c_void_p * 16)]


class _PlxBarProp(ctypes.Structure):
    _fields_ = [("kit0", ctypes.c_uint8 * 16), ("size", ctypes.c_uint32),
                ("kit1", ctypes.c_uint8 * 8)]


_PciDevice = collections.namedtuple("_PciDevice", "index bus slot function config read_status")


def _plx_module():
    """The PLX API library that the loaded library is bound to, or None: on Linux the library's
    own handle, whose lookups search the libraries it links; on Windows the module of this
    process that exports the PLX API (the DLL imports it from there)."""
    lib = library()
    if sys.platform != "win32":
        return lib
    kernel32 = ctypes.WinDLL("kernel32")
    enum = kernel32.K32EnumProcessModules
    enum.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p), ctypes.c_uint32,
                     ctypes.POINTER(ctypes.c_uint32)]
    kernel32.GetCurrentProcess.restype = ctypes.c_void_p
    kernel32.GetProcAddress.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
    kernel32.GetProcAddress.restype = ctypes.c_void_p
    modules = (ctypes.c_void_p * 1024)()
    needed = ctypes.c_uint32()
    if not enum(kernel32.GetCurrentProcess(), modules, ctypes.sizeof(modules),
                ctypes.byref(needed)):
        return None
    for module in modules[:needed.value // ctypes.sizeof(ctypes.c_void_p)]:
        if module and kernel32.GetProcAddress(module, b"PlxPci_DeviceFind"):
            return ctypes.CDLL("the PLX API library", handle=module)
    return None


def _plx_functions():
    """The PLX API calls that a walk of the devices and their BAR sizes take, or None."""
    module = _plx_module()
    if module is None:
        return None
    u8 = ctypes.POINTER(ctypes.c_uint8)
    key, dev = ctypes.POINTER(_PlxKey), ctypes.POINTER(_PlxDevice)
    status = ctypes.c_int32
    prototypes = {
        "ApiVersion": (status, u8, u8, u8),
        "DeviceFind": (status, key, ctypes.c_uint16),
        "DeviceOpen": (status, key, dev),
        "DeviceClose": (status, dev),
        "PciBarProperties": (status, dev, ctypes.c_uint8, ctypes.POINTER(_PlxBarProp)),
        "PciRegisterRead": (ctypes.c_uint32, ctypes.c_uint8, ctypes.c_uint8, ctypes.c_uint8,
                            ctypes.c_uint16, ctypes.POINTER(ctypes.c_int32)),
    }
    try:
        return types.SimpleNamespace(**{
            name: ctypes.CFUNCTYPE(*types_)(("PlxPci_" + name, module))
            for name, types_ in prototypes.items()})
    except AttributeError:  # a library without one of them
        return None


def _pci_config_read(read):
    """The configuration registers that tell devices apart, read by read(offset) -> (value,
    status) in the one order both readers use: (the values, 0), or (None, the first failure)."""
    config = []
    for offset in _PCI_CONFIG_OFFSETS:
        value, status = read(offset)
        if status:
            return None, status
        config.append(value)
    return tuple(config), 0


def _any_key():
    key = _PlxKey()
    ctypes.memset(ctypes.byref(key), 0xFF, ctypes.sizeof(key))  # all 0xFF finds any device
    return key


def _pci_scan(plx):
    """Every device that the PLX driver reports, as the library's load walks them: (the
    devices, 0), or (None, the PLX status) when the walk is not complete. The devices are asked
    for only of the one API version the library takes."""
    version = [ctypes.c_uint8() for _ in range(3)]
    status = plx.ApiVersion(*(ctypes.byref(v) for v in version))
    if status != _PLX_OK:
        return None, status
    if tuple(v.value for v in version) != _PLX_API:
        return None, _PLX_VER_MISMATCH
    devices = []
    for index in range(0x10000):
        key = _any_key()
        status = plx.DeviceFind(ctypes.byref(key), index)
        if status == _PLX_INVALID_OBJECT:
            break
        if status != _PLX_OK:
            return None, status

        def read(offset, key=key):
            st = ctypes.c_int32(0)
            value = plx.PciRegisterRead(key.bus, key.slot, key.function, offset, ctypes.byref(st))
            return value, 0 if st.value == _PLX_OK else st.value

        config, read_status = _pci_config_read(read)
        devices.append(_PciDevice(index, key.bus, key.slot, key.function, config, read_status))
    return devices, 0


def _pci_location(device):
    return "%02X:%02X.%X" % (device.bus, device.slot, device.function)  # as lspci prints it


def _board_config(handle):
    """The board's configuration registers through the library's register IOCTL."""
    def read(offset):
        req = RegReq(reg_def(SPACE_PCI_CFG, 4, offset), 0, 0)
        status = library().brizel_qor_ioctl(handle, IOCTL_REG_READ, ctypes.byref(req))
        return req.value, min(status, 0)

    return _pci_config_read(read)


def _board_place(devices, config):
    """(the one device that reads as the board does, or None, and then why it is not known)."""
    alike = [d for d in devices if d.read_status == 0 and d.config == config]
    if len(alike) == 1:
        return alike[0], None
    if not alike:
        return None, "no PCI device that the PLX driver reports reads its IDs and BARs"
    places = [_pci_location(d) for d in alike]
    return None, "%s and %s read the same IDs and BARs" % (", ".join(places[:-1]), places[-1])


def _bar_sizes(plx, device):
    """The six BAR sizes that the PLX API library gives the library, or None."""
    key = _any_key()
    dev = _PlxDevice()
    status = plx.DeviceFind(ctypes.byref(key), device.index)
    if status == _PLX_OK:
        status = plx.DeviceOpen(ctypes.byref(key), ctypes.byref(dev))
    if status != _PLX_OK:
        return None
    sizes = []
    for bar in range(_PCI_BARS):
        prop = _PlxBarProp()
        status = plx.PciBarProperties(ctypes.byref(dev), bar, ctypes.byref(prop))
        if status != _PLX_OK:
            break
        sizes.append(prop.size)
    closed = plx.DeviceClose(ctypes.byref(dev))
    return sizes if status == _PLX_OK and closed == _PLX_OK else None


# The library maps BAR0 (the bridge's registers) and BAR2 (the board's), and writes only BAR2.
_MAPPED_BARS = (0, 2)
_WRITABLE_BAR = 2
_PCI_CONFIG_SIZE = 256


def _region(handle, space, config):
    """(name, size in bytes, I/O BAR) of a register space, or None where its size is not
    known: a BAR's is the PLX API library's, read at the board's place."""
    if space == SPACE_PCI_CFG:
        return "configuration space", _PCI_CONFIG_SIZE, False
    plx = _plx_functions()
    devices = plx and _pci_scan(plx)[0]
    device = devices and _board_place(devices, config)[0]
    sizes = device and _bar_sizes(plx, device)
    if not sizes:
        return None
    return "BAR%d" % space, sizes[space], bool(config[1 + space] & 1)


def _reg_refusal(handle, definition, store):
    """Why the library refused a register definition with -22, in the words and the order of
    brizelctl's explanation (the order of the library's own checks, so that the reason given
    is the one that applied); None when that cannot be told, or when the board's configuration
    space does not read through the handle either, so that the handle may be what was refused."""
    space, size = reg_def_space(definition), reg_def_size(definition)
    offset = reg_def_offset(definition)
    config = _board_config(handle)[0]
    if config is None:
        return None
    if space == SPACE_ALT:
        return "this board has no alternate space (space 7)"
    if definition & 0xFFE00000:
        return "bits 21..31 of a register definition must be 0"
    if space != SPACE_PCI_CFG and space not in _MAPPED_BARS and offset != 0:
        return ("the library maps only BAR0 and BAR2, so BAR%d has no register beyond offset 0"
                % space)
    region = _region(handle, space, config)
    if region is None:
        return None
    name, region_size, io_bar = region
    if region_size == 0:
        return "%s is not there: its size is 0" % name
    end = " the end of %s, which is %d bytes (offsets 0x00..0x%02X)" % (name, region_size,
                                                                         region_size - 1)
    if offset >= region_size:
        return "offset 0x%02X lies beyond%s" % (offset, end)
    if offset + size > region_size:
        return "the %d bytes at offset 0x%02X reach beyond%s" % (size, offset, end)
    if (size == 2 and offset & 1) or (size == 4 and offset & 3):
        return ("a %d-byte register must lie at an offset that is a multiple of %d, and 0x%02X "
                "is not" % (size, size, offset))
    if store and space == SPACE_PCI_CFG:
        return "configuration space is read only"
    if store and space != _WRITABLE_BAR:
        return "%s%s is read only" % (name, ", the bridge's registers," if space == 0 else "")
    if io_bar:
        return "%s is an I/O BAR, which the library does not access" % name
    if size == 3 and space != SPACE_PCI_CFG:
        return "a register in a BAR is 1, 2 or 4 bytes wide"
    if size == 3:
        return "a 3-byte read of configuration space works at offsets up to 0xF9 and at 0xFC"
    return None


BoardListing = collections.namedtuple("BoardListing", [
    "index", "location", "vendor_id", "device_id", "subsystem_vendor_id", "subsystem_id",
    "handle", "board_type", "busy", "location_unknown"])
BoardListing.__doc__ = """One board of list_boards(): its `index` for open(), its PCI `location`
("01:00.0", bus:slot.function as lspci prints it; None when not known, and `location_unknown`
says why), its IDs from its configuration space, the `handle` that its opens give, its
`board_type` (BOARD_TYPE); a board that this process holds open without sharing is `busy`, with
nothing read but its index."""


def list_boards():
    """The boards that init() kept, in index order, each a BoardListing with its index, PCI
    location, IDs, handle and type, as `brizelctl list` shows them. Runs init() first, as Board
    does; each board is opened shared for its entry and closed again."""
    init()
    plx = _plx_functions()
    devices, status = _pci_scan(plx) if plx else (None, None)
    if devices is not None:
        unknown = None
    elif status is None:
        unknown = "the PLX API library that the library is bound to is not found in this process"
    else:
        unknown = "the PLX driver did not list its devices (status %d)" % status
    listing = []
    for index in range(MAX_BOARDS):
        handle = library().brizel_qor_open(index, 1, 1)
        if handle == E_NODEV:
            break  # boards fill the registry from slot 0 without gaps
        if handle == E_BUSY:
            listing.append(BoardListing(index, None, None, None, None, None, None, None, True,
                                        "open without sharing, so not read"))
            continue
        _check("brizel_qor_open", handle, "index %d" % index)
        try:
            config, status = _board_config(handle)
            _check("brizel_qor_ioctl", status, "IOCTL_REG_READ")
            board_type = setting(handle, IOCTL_QUERY, QUERY_BOARD_TYPE)
            device, why = _board_place(devices, config) if devices is not None else (None,
                                                                                      unknown)
        finally:
            close(handle)
        ids, subsystem = config[0], config[-1]
        listing.append(BoardListing(
            index, device and _pci_location(device), ids & 0xFFFF, ids >> 16,
            subsystem & 0xFFFF, subsystem >> 16, handle, board_type, False, why))
    return listing


# ---- the Board object ----
class Board:
    """An open board: Board(index) runs init() and opens the board, close() (or the end of a
    `with` block) closes it. share=True opens it shared, as the library's `share` argument.
    Its methods are the helpers above for its handle."""

    def __init__(self, index, share=False):
        init()
        self.index = index
        self.handle = open(index, 1 if share else 0)

    def close(self):
        """Closes the board once: a second close would take another opener's count."""
        handle, self.handle = self.handle, None
        if handle is not None:
            close(handle)

    @property
    def closed(self):
        return self.handle is None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __repr__(self):
        state = "closed" if self.closed else "handle 0x%X" % self.handle
        return "<brizel_qor.Board %d, %s>" % (self.index, state)

    def _open_handle(self):
        if self.handle is None:
            raise ValueError("board %d is closed" % self.index)
        return self.handle

    def reg_read(self, definition):
        return reg_read(self._open_handle(), definition)

    def reg_write(self, definition, value):
        reg_write(self._open_handle(), definition, value)

    def reg_modify(self, definition, value, mask):
        reg_modify(self._open_handle(), definition, value, mask)

    def setting(self, request, value=GET):
        return setting(self._open_handle(), request, value)

    def query(self, item):
        """IOCTL_QUERY: QUERY_ITEMS or QUERY_BOARD_TYPE; -1 for any other item."""
        return setting(self._open_handle(), IOCTL_QUERY, item)

    def initialize(self):
        """IOCTL_INITIALIZE: resets the board's registers."""
        ioctl(self._open_handle(), IOCTL_INITIALIZE)

    def wait(self, main_mask=0, board_mask=0, timeout_ms=0):
        return wait(self._open_handle(), main_mask, board_mask, timeout_ms)

    def wait_cancel(self, main_mask=0, board_mask=0):
        return wait_cancel(self._open_handle(), main_mask, board_mask)

    def wait_status(self, main_mask=0, board_mask=0):
        return wait_status(self._open_handle(), main_mask, board_mask)


# Everything public but open(), which a star import would put over the built-in
# (brizel_qor.open stays).
__all__ = sorted(name for name, value in globals().items()
                 if not name.startswith("_") and name != "open"
                 and not isinstance(value, types.ModuleType))
