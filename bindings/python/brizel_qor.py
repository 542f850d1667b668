"""Python binding of brizel_qor through ctypes: no compiled part.

The five functions of the library, its blocks as ctypes structures, its
constants under the header's names without the BRIZEL_ (or BRIZEL_QOR_)
prefix, and helpers that raise BrizelError, which carries the status and its
name, instead of returning a negative status.

The library is loaded on first use: the file named by the environment
variable BRIZEL_QOR_LIBRARY; else on Windows the first brizel_qor.dll of this
Python's bitness from the directories on PATH, then from the package's bin
directory beside its bindings folder; else libbrizel_qor.so.8 from the
loader's path. Windows has a 32-bit and a 64-bit DLL of the same name (the
win32 and win64 packages); a DLL of the other bitness raises OSError naming
the DLL found and the package this Python needs.
"""

import ctypes
import io
import os
import struct
import sys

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


def wait_board_channel(n):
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


class BrizelError(Exception):
    """A call of the library returned a negative status."""

    def __init__(self, function, status):
        self.function = function
        self.status = status
        self.name = status_name(status)
        super().__init__("%s: %d (%s)" % (function, status, self.name))


# ---- the blocks ----
class RegReq(ctypes.Structure):
    """reg_req: the block of the register IOCTLs, 12 bytes."""
    _fields_ = [("reg_def", ctypes.c_uint32), ("value", ctypes.c_uint32),
                ("mask", ctypes.c_uint32)]


class WaitReq(ctypes.Structure):
    """wait_req: the block of the wait IOCTLs, 28 bytes."""
    _fields_ = [("flags", ctypes.c_uint32), ("main_mask", ctypes.c_uint32),
                ("board_mask", ctypes.c_uint32), ("spare_mask_1", ctypes.c_uint32),
                ("spare_mask_2", ctypes.c_uint32), ("timeout_ms", ctypes.c_uint32),
                ("count", ctypes.c_uint32)]


# ---- the library ----
_library = None


# The pointer size of this interpreter, the only one whose libraries it can load.
_HOST_BITS = 8 * ctypes.sizeof(ctypes.c_void_p)

_PE_MACHINE_BITS = {0x014C: 32, 0x8664: 64}  # IMAGE_FILE_MACHINE_I386, _AMD64
_ELF_CLASS_BITS = {1: 32, 2: 64}  # ELFCLASS32, ELFCLASS64
_WINDOWS_PACKAGES = {32: "win32", 64: "win64"}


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
    return OSError("%s is the %d-bit DLL; this %d-bit Python needs the %d-bit one "
                   "(brizel_qor-%s-%s.zip)" % (path, bits, _HOST_BITS, _HOST_BITS,
                                              VERSION_STRING, _WINDOWS_PACKAGES[_HOST_BITS]))


def _dll_candidates():
    # Python does not search PATH for DLLs; loaded by its full path, the DLL
    # finds the PLX API library beside it. The package's own DLL comes last, so
    # PYTHONPATH alone runs the unpacked package and PATH still overrides it.
    dirs = [d for d in os.environ.get("PATH", "").split(os.pathsep) if d]
    here = os.path.dirname(os.path.abspath(__file__))
    dirs.append(os.path.normpath(os.path.join(here, os.pardir, os.pardir, "bin")))
    return [os.path.join(d, "brizel_qor.dll") for d in dirs]


def _library_path():
    named = os.environ.get("BRIZEL_QOR_LIBRARY")
    if named:
        error = _bitness_error(named)
        if error:
            raise error
        return named
    if sys.platform != "win32":
        return "libbrizel_qor.so.8"  # found on the loader's path (LD_LIBRARY_PATH ...)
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
    return "brizel_qor.dll"


def library():
    """The loaded library (ctypes.CDLL: cdecl, as the DLL exports its functions)."""
    global _library
    if _library is None:
        lib = ctypes.CDLL(_library_path())
        for name, args in (("brizel_qor_init", []),
                           ("brizel_qor_open", [ctypes.c_int, ctypes.c_int, ctypes.c_int]),
                           ("brizel_qor_close", [ctypes.c_int]),
                           ("brizel_qor_ioctl", [ctypes.c_int, ctypes.c_int, ctypes.c_void_p]),
                           ("brizel_qor_read", [ctypes.c_int, ctypes.c_void_p, ctypes.c_int])):
            f = getattr(lib, name)
            f.argtypes = args
            f.restype = ctypes.c_int
        _library = lib
    return _library


def _check(function, status):
    if status < 0:
        raise BrizelError(function, status)
    return status


def init():
    """brizel_qor_init: loads every board; raises BrizelError (ENODEV) when none is found."""
    _check("brizel_qor_init", library().brizel_qor_init())


def open(index, share=0, open_ref=1):  # noqa: A001 - the library's own name
    """brizel_qor_open: the handle of board `index`, or of the information device
    (INFO_INDEX). open_ref must not be 0."""
    return _check("brizel_qor_open", library().brizel_qor_open(index, share, open_ref))


def close(handle):
    _check("brizel_qor_close", library().brizel_qor_close(handle))


def ioctl(handle, request, block=None):
    """brizel_qor_ioctl with a RegReq, a WaitReq, a ctypes.c_int32 or None as the block."""
    arg = None if block is None else ctypes.addressof(block)
    return _check("brizel_qor_ioctl", library().brizel_qor_ioctl(handle, request, arg))


def read(handle, size=1024):
    """brizel_qor_read into a buffer of `size` bytes; the text without its final NUL."""
    buf = ctypes.create_string_buffer(size)
    _check("brizel_qor_read", library().brizel_qor_read(handle, buf, size))
    return buf.value.decode("ascii", "replace")


def info():
    """The information device's text: version, 32-bit support, boards, models."""
    handle = open(INFO_INDEX)
    try:
        return read(handle)
    finally:
        close(handle)


def reg_read(handle, definition):
    req = RegReq(definition, 0, 0)
    ioctl(handle, IOCTL_REG_READ, req)
    return req.value


def reg_write(handle, definition, value):
    ioctl(handle, IOCTL_REG_WRITE, RegReq(definition, value, 0))


def reg_modify(handle, definition, value, mask):
    ioctl(handle, IOCTL_REG_MODIFY, RegReq(definition, value, mask))


def setting(handle, request, value=GET):
    """A get-or-set service (IOCTL_TIME_US, IOCTL_EVENT_ENABLE ...): GET reads the
    setting, any accepted value sets it; returns what the block holds afterwards."""
    block = ctypes.c_int32(value)
    ioctl(handle, request, block)
    return block.value


def wait(handle, main_mask=0, board_mask=0, timeout_ms=0):
    """IOCTL_WAIT_EVENT: blocks until an event of the masks, the time-out (0: none) or a
    cancel; the returned WaitReq tells which in `flags` (WAIT_DONE, WAIT_TIMEOUT,
    WAIT_CANCELLED), the events in the masks and the elapsed time in `timeout_ms`."""
    req = WaitReq(0, main_mask, board_mask, 0, 0, timeout_ms, 0)
    ioctl(handle, IOCTL_WAIT_EVENT, req)
    return req


def wait_cancel(handle, main_mask=0, board_mask=0):
    """IOCTL_WAIT_CANCEL: ends the pending waits whose masks meet these; their number."""
    req = WaitReq(0, main_mask, board_mask, 0, 0, 0, 0)
    ioctl(handle, IOCTL_WAIT_CANCEL, req)
    return req.count


def wait_status(handle, main_mask=0, board_mask=0):
    """IOCTL_WAIT_STATUS: the number of pending waits these masks select."""
    req = WaitReq(0, main_mask, board_mask, 0, 0, 0, 0)
    ioctl(handle, IOCTL_WAIT_STATUS, req)
    return req.count


def completion_name(flags):
    return {WAIT_CANCELLED: "CANCELLED", WAIT_DONE: "DONE", WAIT_TIMEOUT: "TIMEOUT"}.get(
        flags, "unknown")
