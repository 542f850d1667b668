"""The Python binding against the native library and the simulated board.

The simulator starts with its default system (one BRIZEL 9056 board); the
tests act on the board side through its control API in libplxsim.so.
BRIZEL_HEADER_DUMP names the program that prints the header's constants and
status names."""
import ctypes
import os
import shutil
import struct
import subprocess
import threading
import time
import types

import pytest

import brizel_qor as bq

POLL_LIMIT_S = 60


def binding_name(header_name):
    for prefix in ("BRIZEL_QOR_", "BRIZEL_"):
        if header_name.startswith(prefix):
            return header_name[len(prefix):]
    raise AssertionError(header_name)


@pytest.fixture(scope="module")
def header():
    out = subprocess.run([os.environ["BRIZEL_HEADER_DUMP"]], check=True,
                         capture_output=True, text=True).stdout
    dump = {"const": {}, "string": {}, "status": {}}
    for line in out.splitlines():
        kind, key, value = line.split(" ", 2)
        if kind == "status":
            dump[kind][int(key)] = value
        elif kind == "const":
            dump[kind][key] = int(value)
        else:
            dump[kind][key] = value
    return dump


def test_constants_are_the_headers(header):
    assert len(header["const"]) > 70 and header["string"], "the dump lacks the header's constants"
    expected = dict(header["const"], **header["string"])
    missing = sorted(n for n in expected if not hasattr(bq, binding_name(n)))
    wrong = sorted((n, getattr(bq, binding_name(n)), v) for n, v in expected.items()
                   if hasattr(bq, binding_name(n)) and getattr(bq, binding_name(n)) != v)
    assert missing == [] and wrong == []


def test_status_names_are_the_headers(header):
    statuses = header["status"]
    assert len(statuses) > 1200
    wrong = [(s, bq.status_name(s), name) for s, name in sorted(statuses.items())
             if bq.status_name(s) != name]
    assert wrong == []


def test_helpers_rebuild_the_headers_codes_and_definitions(header):
    for name, code in header["const"].items():
        if name.startswith("BRIZEL_IOCTL_") and code & 0xFF == bq.IOCTL_TYPE:
            direction = code & (bq.IOCTL_IN | bq.IOCTL_OUT)
            assert bq.ioctl_code(bq.ioctl_number(code), bq.ioctl_size(code), direction) == code, name
        if name.startswith(("BRIZEL_REG_", "BRIZEL_CFG_")):
            d = code
            assert bq.reg_def(bq.reg_def_space(d), bq.reg_def_size(d), bq.reg_def_offset(d)) == d, name
    assert bq.reg_def(bq.space_bar(2), 4, 0x08) == bq.REG_EVENT_STATUS
    assert sum(bq.wait_board_channel(n) for n in range(24)) == bq.WAIT_BOARD_CHANNELS
    assert ctypes.sizeof(bq.RegReq) == 12 and ctypes.sizeof(bq.WaitReq) == 28


@pytest.fixture(scope="module")
def sim():
    bq.library()  # the simulator is then the instance the library loaded
    lib = ctypes.CDLL("libplxsim.so")
    lib.plxsim_board_reg.argtypes = [ctypes.c_int, ctypes.c_uint]
    lib.plxsim_board_reg.restype = ctypes.c_uint32
    lib.plxsim_channel_event.argtypes = [ctypes.c_int, ctypes.c_uint32]
    lib.plxsim_channel_event.restype = None
    return lib


@pytest.fixture(scope="module")
def board(sim):
    bq.init()
    handle = bq.open(0)
    yield handle
    bq.close(handle)


def test_info_text(board):
    assert bq.info().split("\n") == ["version: " + bq.VERSION_STRING,
                                     "32-bit support: Yes (Native)", "boards: 1", "models: BRIZEL"]
    # A short buffer gets the start of the text and a NUL.
    assert bq.read(bq.INFO_HANDLE, 8) == "version"
    assert board == 0xCF07


@pytest.mark.parametrize("call, status, name", [
    (lambda b: bq.open(5), bq.E_NODEV, "ENODEV"),
    (lambda b: bq.open(0, open_ref=0), bq.E_FAULT, "EFAULT"),
    (lambda b: bq.open(-2), bq.E_INVAL, "EINVAL"),
    (lambda b: bq.open(0), bq.E_BUSY, "EBUSY"),  # opened without sharing
    (lambda b: bq.close(b + 1), bq.E_INVAL, "EINVAL"),
    (lambda b: bq.read(b), bq.E_NOT_SUPPORTED, "NOT_SUPPORTED"),
    (lambda b: bq.setting(bq.INFO_HANDLE, bq.IOCTL_QUERY, 0), bq.E_NOT_SUPPORTED, "NOT_SUPPORTED"),
    (lambda b: bq.setting(b, bq.IOCTL_TIME_MS, 2001), bq.E_INVAL, "EINVAL"),
    (lambda b: bq.reg_write(b, bq.CFG_VENDOR_ID, 0), bq.E_INVAL, "EINVAL"),
    (lambda b: bq.wait(b), bq.E_INVAL, "EINVAL"),  # no event named
], ids=["no-board", "open-ref-0", "index-below-info", "busy", "bad-handle", "read-board",
        "ioctl-info", "time-ms-range", "write-cfg", "wait-no-event"])
def test_failures_raise_with_the_status_name(board, call, status, name):
    with pytest.raises(bq.BrizelError) as caught:
        call(board)
    assert (caught.value.status, caught.value.name) == (status, name)
    assert "(%s)" % name in str(caught.value)


def test_register_round_trip(board, sim):
    bq.reg_write(board, bq.REG_14, 0x123456)
    assert bq.reg_read(board, bq.REG_14) == 0x123456
    assert sim.plxsim_board_reg(0, 0x14) == 0x123456
    bq.reg_write(board, bq.REG_0C, 0xABCD)
    bq.reg_modify(board, bq.REG_0C, 0x00F0, 0x00FF)
    assert sim.plxsim_board_reg(0, 0x0C) & 0xFFFF == 0xABF0
    assert bq.reg_read(board, bq.CFG_VENDOR_ID) == 0x10B5
    assert bq.reg_read(board, bq.CFG_DEVICE_ID) == 0x9056


@pytest.mark.parametrize("request_, value, readback, reg, reg_value", [
    (bq.IOCTL_TIME_US, 300, 300, 0x18, 999),
    (bq.IOCTL_TIME_MS, 1, 1, 0x18, 3332),
    (bq.IOCTL_REG_1C, 0x5A, 0x5A, 0x1C, 0x5A),
    (bq.IOCTL_EVENT_ENABLE, 0x1000001, 0x1000001, 0x10, 0x1),
], ids=["time-us", "time-ms", "reg-1c", "event-enable"])
def test_settings(board, sim, request_, value, readback, reg, reg_value):
    assert bq.setting(board, request_, value) == value
    assert bq.setting(board, request_) == readback
    assert sim.plxsim_board_reg(0, reg) == reg_value


def test_query_and_initialize(board, sim):
    assert bq.setting(board, bq.IOCTL_QUERY, bq.QUERY_BOARD_TYPE) == bq.BOARD_TYPE
    bq.setting(board, bq.IOCTL_TIME_US, 300)
    bq.ioctl(board, bq.IOCTL_INITIALIZE)  # no block
    assert sim.plxsim_board_reg(0, 0x18) == 0


def wait_in_thread(board, **masks):
    result = {}

    def run():
        try:
            result["req"] = bq.wait(board, **masks)
        except bq.BrizelError as e:
            result["error"] = e

    t = threading.Thread(target=run, daemon=True)  # a hung wait must not hold the process
    t.start()
    deadline = time.monotonic() + POLL_LIMIT_S
    while bq.wait_status(board, board_mask=masks["board_mask"]) == 0:
        assert time.monotonic() < deadline and t.is_alive(), "the wait never became pending"
        time.sleep(0.005)
    return t, result


def finish(t, result):
    t.join(POLL_LIMIT_S)
    assert not t.is_alive()
    assert "error" not in result
    return result["req"]


def test_wait_ended_by_a_simulated_event(board, sim):
    bq.setting(board, bq.IOCTL_EVENT_ENABLE, bq.wait_board_channel(0) | bq.wait_board_channel(2))
    t, result = wait_in_thread(board, board_mask=0x5, timeout_ms=bq.WAIT_TIMEOUT_MAX)
    sim.plxsim_channel_event(0, 0x1)
    req = finish(t, result)
    assert (req.flags, req.board_mask, req.main_mask) == (bq.WAIT_DONE, 0x1, 0)


def test_wait_cancelled(board):
    t, result = wait_in_thread(board, board_mask=bq.WAIT_BOARD_CONTROL, timeout_ms=0)
    assert bq.wait_cancel(board, board_mask=bq.WAIT_BOARD_ALL) == 1
    req = finish(t, result)
    assert (req.flags, req.board_mask) == (bq.WAIT_CANCELLED, bq.WAIT_BOARD_CONTROL)


def test_wait_times_out(board):
    req = bq.wait(board, board_mask=bq.wait_board_channel(1), timeout_ms=50)
    # A timed-out wait returns its masks as 0: the block was copied back.
    assert (req.flags, req.board_mask, req.main_mask) == (bq.WAIT_TIMEOUT, 0, 0)


# ---- the library of the interpreter's bitness ----
I386, AMD64, ARM64 = 0x014C, 0x8664, 0xAA64
ELFCLASS32, ELFCLASS64 = 1, 2


def pe_image(machine, nt_offset=0x80):
    """The start of a PE file: the DOS header ('MZ', e_lfanew at 0x3C), then at e_lfanew
    the NT signature and the machine field."""
    dos = bytearray(nt_offset)
    dos[0:2] = b"MZ"
    struct.pack_into("<I", dos, 0x3C, nt_offset)
    return bytes(dos) + b"PE\0\0" + struct.pack("<H", machine) + bytes(18)


def elf_image(elf_class):
    return b"\x7fELF" + bytes([elf_class, 1, 1]) + bytes(57)


def dll_refusal(path, dll_bits, host_bits):
    package = "brizel_qor-%s-win%d.zip" % (bq.VERSION_STRING, host_bits)
    return "%s is the %d-bit DLL; this %d-bit Python needs the %d-bit one (%s)" % (
        path, dll_bits, host_bits, host_bits, package)


def elf_refusal(path, library_bits, host_bits):
    return "%s is a %d-bit library; this %d-bit Python needs a %d-bit one" % (
        path, library_bits, host_bits, host_bits)


@pytest.fixture
def packaged(tmp_path, monkeypatch):
    """A fresh copy of the binding in the packages' layout (bindings/python beside bin), so
    that it loads its library anew and finds the package's own DLL in tmp_path."""
    python_dir = tmp_path / "package" / "bindings" / "python"
    python_dir.mkdir(parents=True)
    (tmp_path / "package" / "bin").mkdir()
    source = str(python_dir / "brizel_qor.py")
    shutil.copy(bq.__file__, source)
    module = types.ModuleType("brizel_qor_packaged")
    module.__file__ = source
    with open(source) as f:
        exec(compile(f.read(), source, "exec"), module.__dict__)
    monkeypatch.delenv("BRIZEL_QOR_LIBRARY", raising=False)
    return module


def run_as(monkeypatch, module, platform, host_bits):
    monkeypatch.setattr(module, "sys", types.SimpleNamespace(platform=platform))
    monkeypatch.setattr(module, "_HOST_BITS", host_bits)


@pytest.mark.parametrize("content, expected", [
    (pe_image(I386), ("PE", 32)),
    (pe_image(AMD64), ("PE", 64)),
    (pe_image(AMD64, nt_offset=0x40), ("PE", 64)),  # NT headers right after the DOS header
    (pe_image(ARM64), ("PE", None)),
    (pe_image(I386)[:0x40], (None, None)),  # e_lfanew past the end of the file
    (pe_image(I386)[:0x80 + 5], (None, None)),  # the machine field cut short
    (pe_image(I386)[:0x3E], (None, None)),  # the DOS header cut short
    (pe_image(I386).replace(b"PE\0\0", b"NE\0\0"), (None, None)),
    (elf_image(ELFCLASS32), ("ELF", 32)),
    (elf_image(ELFCLASS64), ("ELF", 64)),
    (elf_image(3), ("ELF", None)),
    (b"\x7fELF", (None, None)),
    (b"", (None, None)),
], ids=["i386", "x86-64", "nt-at-0x40", "arm64", "no-nt-headers", "short-machine", "short-dos",
        "not-pe", "elf32", "elf64", "elf-bad-class", "short-elf", "empty"])
def test_image_bits_from_the_header(tmp_path, content, expected):
    image = tmp_path / "image"
    image.write_bytes(content)
    assert bq._image_bits(str(image)) == expected


def test_image_bits_of_the_built_libraries():
    native = os.environ["BRIZEL_NATIVE_LIBRARY"]
    assert bq._image_bits(native) == ("ELF", 8 * ctypes.sizeof(ctypes.c_void_p))
    assert bq._image_bits(os.path.dirname(native)) == (None, None)  # a directory


# The named library is the one loaded or refused: a DLL of the host's bitness on PATH
# does not stand in for it.
@pytest.mark.parametrize("platform, host_bits, content, refused_bits", [
    ("win32", 64, pe_image(I386), 32),
    ("win32", 32, pe_image(AMD64), 64),
    ("win32", 64, pe_image(AMD64), None),
    ("win32", 32, pe_image(I386), None),
    ("win32", 64, pe_image(ARM64), None),  # neither size: the loader's to report
    ("win32", 64, elf_image(ELFCLASS32), None),  # not a DLL: the loader's to report
    ("linux", 64, elf_image(ELFCLASS32), 32),
    ("linux", 32, elf_image(ELFCLASS64), 64),
    ("linux", 64, elf_image(ELFCLASS64), None),
    ("linux", 64, pe_image(I386), None),
], ids=["dll32-in-64", "dll64-in-32", "dll64-in-64", "dll32-in-32", "dll-arm64", "elf-on-windows",
        "elf32-in-64", "elf64-in-32", "elf64-in-64", "dll-on-linux"])
def test_named_library_is_taken_or_refused_by_its_bitness(packaged, monkeypatch, tmp_path,
                                                          platform, host_bits, content,
                                                          refused_bits):
    run_as(monkeypatch, packaged, platform, host_bits)
    on_path = tmp_path / "on_path"
    on_path.mkdir()
    (on_path / "brizel_qor.dll").write_bytes(pe_image(AMD64 if host_bits == 64 else I386))
    monkeypatch.setenv("PATH", str(on_path))
    named = tmp_path / "named" / "brizel_qor.dll"
    named.parent.mkdir()
    named.write_bytes(content)
    monkeypatch.setenv("BRIZEL_QOR_LIBRARY", str(named))
    if refused_bits is None:
        assert packaged._library_path() == str(named)
        return
    with pytest.raises(OSError) as caught:
        packaged.init()
    refusal = dll_refusal if platform == "win32" else elf_refusal
    assert str(caught.value) == refusal(named, refused_bits, host_bits)


# On Windows: the machine of the brizel_qor.dll in each PATH directory (None: a directory
# without one) and in the package's bin directory; the DLL taken, "path N" or "package", or
# the one refused when none fits.
@pytest.mark.parametrize("host_bits, path_dlls, package_dll, taken, refused", [
    (64, [AMD64, I386], AMD64, "path 0", None),
    (64, [None, I386, AMD64], AMD64, "path 2", None),
    (64, [I386], AMD64, "package", None),
    (32, [None, I386], I386, "path 1", None),
    (32, [AMD64, AMD64], I386, "package", None),
    (64, [ARM64, AMD64], AMD64, "path 0", None),  # neither size: the loader's to report
    (64, [None], None, "brizel_qor.dll", None),  # the loader's own search
    (64, [None, I386, I386], None, None, "path 1"),
    (64, [], I386, None, "package"),
    (32, [AMD64], AMD64, None, "path 0"),
], ids=["first-fits", "skips-32-bit", "package-after-path", "32-bit-host", "32-bit-in-package",
        "unknown-machine", "none-found", "only-32-bit", "package-32-bit", "only-64-bit"])
def test_windows_takes_the_first_dll_of_the_pythons_bitness(packaged, monkeypatch, tmp_path,
                                                            host_bits, path_dlls, package_dll,
                                                            taken, refused):
    run_as(monkeypatch, packaged, "win32", host_bits)
    dlls = {"package": tmp_path / "package" / "bin" / "brizel_qor.dll"}
    if package_dll is not None:
        dlls["package"].write_bytes(pe_image(package_dll))
    # An empty PATH entry names no directory: the current one's DLL is not taken.
    cwd = tmp_path / "cwd"
    cwd.mkdir()
    (cwd / "brizel_qor.dll").write_bytes(pe_image(AMD64 if host_bits == 64 else I386))
    monkeypatch.chdir(cwd)
    entries = [""]
    for n, machine in enumerate(path_dlls):
        directory = tmp_path / ("path%d" % n)
        directory.mkdir()
        dlls["path %d" % n] = directory / "brizel_qor.dll"
        if machine is not None:
            dlls["path %d" % n].write_bytes(pe_image(machine))
        entries.append(str(directory))
    monkeypatch.setenv("PATH", os.pathsep.join(entries))
    if refused is None:
        assert packaged._library_path() == str(dlls.get(taken, taken))
        return
    with pytest.raises(OSError) as caught:
        packaged.init()
    other_bits = 32 if host_bits == 64 else 64
    assert str(caught.value) == dll_refusal(dlls[refused], other_bits, host_bits)


def test_named_native_library_loads(packaged, monkeypatch):
    monkeypatch.setenv("BRIZEL_QOR_LIBRARY", os.environ["BRIZEL_NATIVE_LIBRARY"])
    assert packaged.info().startswith("version: " + bq.VERSION_STRING + "\n")
