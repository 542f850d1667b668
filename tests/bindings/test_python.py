"""The Python binding against the native library and the simulated board.

The simulator starts with its default system (one BRIZEL 9056 board); the
tests act on the board side through its control API in libplxsim.so.
BRIZEL_HEADER_DUMP names the program that prints the header's constants and
status names."""
import ctypes
import os
import subprocess
import threading
import time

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
