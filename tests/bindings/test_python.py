"""The Python binding against the native library and the simulated board.

The simulator starts with its default system (one BRIZEL 9056 board); the
tests act on the board side through its control API in libplxsim.so.
BRIZEL_HEADER_DUMP names the program that prints the header's constants and
status names, BRIZEL_TOOL brizelctl, whose explanations the binding's are held
to."""
import ctypes
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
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


# Each status name of the header, and both ends of each range of statuses, by the class
# they raise.
ERROR_CLASSES = [
    (bq.E_NOT_SUPPORTED, bq.NotSupported), (bq.E_IO, bq.IoError), (bq.E_NOMEM, bq.OutOfMemory),
    (bq.E_FAULT, bq.BadAddress), (bq.E_BUSY, bq.Busy), (bq.E_NODEV, bq.NoDevice),
    (bq.E_INVAL, bq.InvalidArgument), (bq.E_RANGE, bq.ResultOutOfRange),
    (bq.E_OPNOTSUPP, bq.OperationNotSupported), (bq.E_OVERFLOW, bq.Overflow),
    (bq.E_TIMEDOUT, bq.TimedOut), (-512, bq.PlxError), (-539, bq.PlxError),
    (-999, bq.WindowsCallError), (-1002, bq.WindowsCallError), (-2**31, bq.WindowsCallError),
    (-2, bq.UnknownStatus), (-511, bq.UnknownStatus), (-540, bq.UnknownStatus),
    (-998, bq.UnknownStatus),
]


@pytest.mark.parametrize("status, error", ERROR_CLASSES, ids=[str(s) for s, _ in ERROR_CLASSES])
def test_each_status_has_its_class(status, error):
    assert bq.error_class(status) is error and issubclass(error, bq.BrizelError)
    e = error("brizel_qor_ioctl", status, "IOCTL_QUERY")
    assert (e.status, e.name, e.function, e.request) == (
        status, bq.status_name(status), "brizel_qor_ioctl", "IOCTL_QUERY")
    assert str(e) == "brizel_qor_ioctl(IOCTL_QUERY): %d (%s)" % (status, bq.status_name(status))


def test_one_class_per_status_name_of_the_header(header):
    classes = {}
    for status, name in header["status"].items():
        if status < 0:
            classes.setdefault(name, set()).add(bq.error_class(status))
    plx = {n: c for n, c in classes.items() if n.startswith("PLX_STATUS_")}
    others = {n: c for n, c in classes.items() if n not in plx}
    assert set().union(*plx.values()) == {bq.PlxError}
    assert all(len(c) == 1 for c in others.values()), others
    # Names apart, classes apart: no two names share one, none is the PLX class.
    owners = [c for cs in others.values() for c in cs]
    assert len(set(owners)) == len(owners) and bq.PlxError not in owners
    assert all(issubclass(c, bq.BrizelError) and c is not bq.BrizelError for c in owners)


def test_star_import_leaves_open_alone(header):
    names = {}
    exec("from brizel_qor import *", names)
    assert "open" not in names and "open" not in bq.__all__
    assert not [n for n, v in names.items()
                if isinstance(v, types.ModuleType) and not n.startswith("__")]
    wanted = {"Board", "BrizelError", "NoDevice", "VersionMismatch", "init", "close", "ioctl",
              "read", "wait", "RegReq", "WaitReq", "status_name"}
    wanted |= {binding_name(n) for n in header["const"]} | {binding_name(n) for n in
                                                             header["string"]}
    assert sorted(wanted - set(names)) == []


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
    lib.plxsim_board_write_count.argtypes = [ctypes.c_int, ctypes.c_int]
    lib.plxsim_board_write_count.restype = ctypes.c_int
    return lib


@pytest.fixture(scope="module")
def board(sim):
    bq.init()
    handle = bq.open(0, share=1)  # shared, so a Board can open it beside
    yield handle
    bq.close(handle)


@pytest.fixture
def only_opener(board):
    """Board 0 with the module's open closed for the test: the test's opens are the only
    ones, so its last close resets the board."""
    bq.close(board)
    yield
    bq.open(0, share=1)


BOARD_REGS = (0x00, 0x04, 0x08, 0x0C, 0x10, 0x14, 0x18, 0x1C)


def board_regs(sim):
    return [sim.plxsim_board_reg(0, reg) for reg in BOARD_REGS]


def test_info_text(board):
    assert bq.info().split("\n") == ["version: " + bq.VERSION_STRING,
                                     "32-bit support: Yes (Native)", "boards: 1", "models: BRIZEL"]
    # A short buffer gets the start of the text and a NUL.
    assert bq.read(bq.INFO_HANDLE, 8) == "version"
    assert board == 0xCF07


# The library's refusals: the class of each status, the message naming the call.
@pytest.mark.parametrize("call, error, message", [
    (lambda b: bq.open(5), bq.NoDevice, "brizel_qor_open(index 5): -19 (ENODEV)"),
    (lambda b: bq.open(0, open_ref=0), bq.BadAddress, "brizel_qor_open(index 0): -14 (EFAULT)"),
    (lambda b: bq.open(-2), bq.InvalidArgument, "brizel_qor_open(index -2): -22 (EINVAL)"),
    (lambda b: bq.open(0), bq.Busy, "brizel_qor_open(index 0): -16 (EBUSY)"),  # unshared
    (lambda b: bq.close(b + 1), bq.InvalidArgument,
     "brizel_qor_close(handle 0xCF08): -22 (EINVAL)"),
    (lambda b: bq.read(b), bq.NotSupported,
     "brizel_qor_read(handle 0xCF07): -1 (NOT_SUPPORTED)"),
    (lambda b: bq.setting(bq.INFO_HANDLE, bq.IOCTL_QUERY, 0), bq.NotSupported,
     "brizel_qor_ioctl(IOCTL_QUERY): -1 (NOT_SUPPORTED)"),
    (lambda b: bq.reg_write(b, bq.CFG_VENDOR_ID, 0), bq.InvalidArgument,
     "brizel_qor_ioctl(IOCTL_REG_WRITE): -22 (EINVAL); CFG_VENDOR_ID: configuration space is "
     "read only"),
    (lambda b: bq.reg_read(b, 1 << 21), bq.InvalidArgument,
     "brizel_qor_ioctl(IOCTL_REG_READ): -22 (EINVAL); reg_def 0x200000: bits 21..31 of a "
     "register definition must be 0"),
    # No handle of a board: the -22 is the handle's, not the definition's.
    (lambda b: bq.reg_read(b + 1, bq.REG_14), bq.InvalidArgument,
     "brizel_qor_ioctl(IOCTL_REG_READ): -22 (EINVAL); REG_14"),
    (lambda b: bq.wait(b), bq.InvalidArgument,  # no event named; raised from the worker
     "brizel_qor_ioctl(IOCTL_WAIT_EVENT): -22 (EINVAL)"),
    (lambda b: bq.setting(b, bq.ioctl_code(18, 4, bq.IOCTL_IN | bq.IOCTL_OUT)),
     bq.InvalidArgument, "brizel_qor_ioctl(request 0x06041267): -22 (EINVAL)"),
], ids=["no-board", "open-ref-0", "index-below-info", "busy", "bad-handle", "read-board",
        "ioctl-info", "write-cfg", "reg-def-bit-21", "reg-no-board", "wait-no-event",
        "unknown-request"])
def test_failures_raise_the_class_of_their_status(board, call, error, message):
    with pytest.raises(error) as caught:
        call(board)
    assert str(caught.value) == message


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


# Values the binding refuses before any call, each with the range it accepts: Python's integers
# would reach the library cut to 32 bits (2**32 + 100 ms as 100 ms), or be refused there
# with a bare EINVAL.
def refused(call, what, value, accepted):
    shown = "%d (0x%X)" % (value, value) if value > 9 else "%d" % value
    return "%s: %s %s is out of range; accepted: %s" % (call, what, shown, accepted)


GET_OR = "-1 (GET) or 0 to "
INT32 = "-0x80000000 to 0x7FFFFFFF (32 bits, signed)"
UINT32 = "0 to 0xFFFFFFFF (32 bits)"
TIME_MS = "brizel_qor_ioctl(IOCTL_TIME_MS)"
WAIT = "brizel_qor_ioctl(IOCTL_WAIT_EVENT)"


@pytest.mark.parametrize("call, error, message", [
    (lambda b: bq.setting(b, bq.IOCTL_TIME_MS, 2**32 + 100), ValueError,
     refused(TIME_MS, "value", 2**32 + 100, GET_OR + "2000")),
    (lambda b: bq.setting(b, bq.IOCTL_TIME_MS, 2001), ValueError,
     refused(TIME_MS, "value", 2001, GET_OR + "2000")),
    (lambda b: bq.setting(b, bq.IOCTL_TIME_MS, -2), ValueError,
     refused(TIME_MS, "value", -2, GET_OR + "2000")),
    (lambda b: bq.setting(b, bq.IOCTL_TIME_US, 2000001), ValueError,
     refused("brizel_qor_ioctl(IOCTL_TIME_US)", "value", 2000001, GET_OR + "2000000")),
    (lambda b: bq.setting(b, bq.IOCTL_EVENT_ENABLE, 0xFFFFFFFF), ValueError,
     refused("brizel_qor_ioctl(IOCTL_EVENT_ENABLE)", "value", 0xFFFFFFFF, GET_OR + "0x1FFFFFF")),
    (lambda b: bq.setting(b, bq.IOCTL_CONTROL_BIT7, 2), ValueError,
     refused("brizel_qor_ioctl(IOCTL_CONTROL_BIT7)", "value", 2, GET_OR + "1")),
    (lambda b: bq.setting(b, bq.IOCTL_REG_0C, 0x10000), ValueError,
     refused("brizel_qor_ioctl(IOCTL_REG_0C)", "value", 0x10000, GET_OR + "0xFFFF")),
    (lambda b: bq.setting(b, bq.IOCTL_REG_1C, 0x100), ValueError,
     refused("brizel_qor_ioctl(IOCTL_REG_1C)", "value", 0x100, GET_OR + "0xFF")),
    (lambda b: bq.setting(b, bq.IOCTL_TIME_COUNT, 0x1000000), ValueError,
     refused("brizel_qor_ioctl(IOCTL_TIME_COUNT)", "value", 0x1000000, GET_OR + "0xFFFFFF")),
    (lambda b: bq.setting(b, bq.IOCTL_REG_04, 0), ValueError,
     refused("brizel_qor_ioctl(IOCTL_REG_04)", "value", 0,
             "only -1 (GET): the service is output only")),
    (lambda b: bq.setting(b, bq.IOCTL_QUERY, 2**31), ValueError,
     refused("brizel_qor_ioctl(IOCTL_QUERY)", "value", 2**31,
             "any item, -0x80000000 to 0x7FFFFFFF")),
    (lambda b: bq.setting(b, bq.IOCTL_TIME_MS, 1.5), TypeError,
     TIME_MS + ": value must be an integer, not float"),
    (lambda b: bq.setting(b, bq.IOCTL_WAIT_STATUS), ValueError,
     "brizel_qor_ioctl(IOCTL_WAIT_STATUS): not a 4-byte service; its block has 28 bytes"),
    # Cut to 32 bits, this handle is board 0's.
    (lambda b: bq.setting(b + 2**32, bq.IOCTL_TIME_MS, 1), ValueError,
     refused(TIME_MS, "handle", 2**32 + 0xCF07, INT32)),
    (lambda b: bq.open(2**32), ValueError, refused("brizel_qor_open", "index", 2**32, INT32)),
    (lambda b: bq.ioctl(b, 2**32 + bq.IOCTL_TIME_MS, ctypes.c_int32(1)), ValueError,
     refused("brizel_qor_ioctl", "request", 2**32 + bq.IOCTL_TIME_MS,
             "a 32-bit code, -0x80000000 to 0xFFFFFFFF")),
    (lambda b: bq.ioctl(b, bq.IOCTL_WAIT_EVENT, ctypes.c_int32(0)), ValueError,
     WAIT + ": the block has 4 bytes; the request takes 28"),
    (lambda b: bq.wait(b, board_mask=1, timeout_ms=2**32 + 50), ValueError,
     refused(WAIT, "timeout_ms", 2**32 + 50,
             "0 (no time-out) to 3600000 (WAIT_TIMEOUT_MAX)")),
    (lambda b: bq.wait(b, board_mask=1, timeout_ms=bq.WAIT_TIMEOUT_MAX + 1), ValueError,
     refused(WAIT, "timeout_ms", bq.WAIT_TIMEOUT_MAX + 1,
             "0 (no time-out) to 3600000 (WAIT_TIMEOUT_MAX)")),
    (lambda b: bq.wait(b, main_mask=0x80), ValueError,
     refused(WAIT, "main_mask", 0x80, "0 to 0x7F (WAIT_MAIN_ALL)")),
    (lambda b: bq.wait(b, board_mask=0x2000000), ValueError,
     refused(WAIT, "board_mask", 0x2000000, "0 to 0x1FFFFFF (WAIT_BOARD_ALL)")),
    (lambda b: bq.wait_cancel(b, board_mask=2**32 + 1), ValueError,
     refused("brizel_qor_ioctl(IOCTL_WAIT_CANCEL)", "board_mask", 2**32 + 1, UINT32)),
    (lambda b: bq.reg_write(b, bq.REG_14, 2**32), ValueError,
     "value 0x100000000 does not fit REG_14 (32 bits): takes 0 to 0xFFFFFFFF"),
    (lambda b: bq.reg_write(b, bq.REG_14, -1), ValueError,
     "value -1 does not fit REG_14 (32 bits): takes 0 to 0xFFFFFFFF"),
    (lambda b: bq.reg_modify(b, bq.REG_0C, 0, 2**32), ValueError,
     "mask 0x100000000 does not fit REG_0C (16 bits): takes 0 to 0xFFFF"),
    (lambda b: bq.reg_write(b, bq.REG_14, 1.0), TypeError,
     "brizel_qor_ioctl(IOCTL_REG_WRITE): value must be an integer, not float"),
    (lambda b: bq.reg_read(b, 2**32 + bq.REG_14), ValueError,
     refused("brizel_qor_ioctl(IOCTL_REG_READ)", "definition", 2**32 + bq.REG_14, UINT32)),
    (lambda b: bq.read(bq.INFO_HANDLE, 2**28), ValueError,
     refused("brizel_qor_read", "size", 2**28, "0 to 0xFFFFFFF bytes")),
    (lambda b: bq.WaitReq(board_mask=1, timeout_ms=2**32 + 50), ValueError,
     refused("WaitReq", "timeout_ms", 2**32 + 50, UINT32)),
], ids=["time-ms-2**32+100", "time-ms-2001", "time-ms-below-get", "time-us", "event-enable-all",
        "control-bit7", "reg-0c", "reg-1c", "time-count", "reg-04-output-only", "query-item",
        "float", "not-a-setting", "handle-2**32", "index-2**32", "request-2**32",
        "block-too-small", "timeout-2**32+50", "timeout-max", "main-mask", "board-mask",
        "cancel-mask", "reg-value-2**32", "reg-value-negative", "reg-mask", "reg-value-float",
        "reg-def",
        "read-size", "wait-req-field"])
def test_out_of_range_values_are_refused_before_any_call(board, sim, call, error, message):
    bq.setting(board, bq.IOCTL_TIME_US, 300)
    before = board_regs(sim)
    with pytest.raises(error) as caught:
        call(board)
    assert str(caught.value) == message
    assert board_regs(sim) == before
    assert bq.wait_status(board, bq.WAIT_MAIN_ALL, bq.WAIT_BOARD_ALL) == 0


# ---- values no wider than their register, channels 0 to 23 ----
def does_not_fit(what, value, name, bits):
    shown = "0x%X" % value if value >= 0 else "%d" % value
    return "%s %s does not fit %s (%d bits): takes 0 to 0x%X" % (what, shown, name, bits,
                                                                  (1 << bits) - 1)


def map_registers(header):
    return sorted((binding_name(n), d) for n, d in header["const"].items()
                  if n.startswith(("BRIZEL_REG_", "BRIZEL_CFG_")))


def test_every_register_of_the_map_takes_what_its_width_holds(header, board, sim):
    """The library keeps a value's low bytes; the binding refuses the rest by the width in the
    definition's size field, before any call, and passes on the top of the width."""
    registers = map_registers(header)
    assert len(registers) == 12
    for name, d in registers:
        bits = 8 * bq.reg_def_size(d)
        top = (1 << bits) - 1
        assert bq.reg_name(d) == name
        refusals = [
            (lambda: bq.reg_write(board, d, top + 1), does_not_fit("value", top + 1, name, bits)),
            (lambda: bq.reg_write(board, d, -1), does_not_fit("value", -1, name, bits)),
            (lambda: bq.reg_modify(board, d, top + 1, 0),
             does_not_fit("value", top + 1, name, bits)),
            (lambda: bq.reg_modify(board, d, 0, top + 1),
             does_not_fit("mask", top + 1, name, bits)),
        ]
        before = board_regs(sim)
        sim.plxsim_board_write_count(0, 1)
        for call, message in refusals:
            with pytest.raises(ValueError) as caught:
                call()
            assert str(caught.value) == message
        assert (board_regs(sim), sim.plxsim_board_write_count(0, 0)) == (before, 0), name
        # A mask of 0 leaves the register as it was; configuration space takes no write.
        if bq.reg_def_space(d) == bq.SPACE_PCI_CFG:
            with pytest.raises(bq.InvalidArgument, match=name + ": configuration space is read "
                                                            "only$"):
                bq.reg_modify(board, d, top, 0)
        else:
            bq.reg_modify(board, d, top, 0)
            assert (board_regs(sim), sim.plxsim_board_write_count(0, 0)) == (before, 1), name


# Definitions users build: their width is their size field's.
@pytest.mark.parametrize("definition, value, message", [
    (bq.reg_def(6, 3, 0x02), 0x1000000,
     "value 0x1000000 does not fit reg_def 0x056 (24 bits): takes 0 to 0xFFFFFF"),
    (bq.reg_def(2, 1, 0x10), 0x100,
     "value 0x100 does not fit reg_def 0x202 (8 bits): takes 0 to 0xFF"),
    (bq.reg_def(2, 2, 0x14), 0x10000,
     "value 0x10000 does not fit reg_def 0x28A (16 bits): takes 0 to 0xFFFF"),
], ids=["cfg-3-bytes", "bar2-1-byte", "bar2-2-bytes"])
def test_a_built_definition_takes_what_its_size_holds(board, sim, definition, value, message):
    before = board_regs(sim)
    with pytest.raises(ValueError) as caught:
        bq.reg_write(board, definition, value)
    assert str(caught.value) == message
    assert board_regs(sim) == before


@pytest.mark.parametrize("channel, error, message", [
    (24, ValueError, "channel 24 is out of range: takes 0 to 23"),
    (-1, ValueError, "channel -1 is out of range: takes 0 to 23"),
    (2**32, ValueError, "channel 4294967296 is out of range: takes 0 to 23"),
    (1.0, TypeError, "channel must be an integer, not float"),
], ids=["24", "-1", "2**32", "float"])
def test_channels_are_0_to_23(channel, error, message):
    with pytest.raises(error) as caught:
        bq.wait_board_channel(channel)
    assert str(caught.value) == message
    assert [bq.wait_board_channel(n) for n in (0, 23)] == [0x1, 0x800000]


# ---- a -22 of a register request, explained as brizelctl explains it ----
ARGS = {"read": [], "write": [0], "modify": [0, 0]}
REFUSAL_RUN = r"""
import json
import brizel_qor as bq
results = []
with bq.Board(0) as board:
    for action, definition in %r:
        try:
            getattr(board, "reg_" + action)(definition, *%r[action])
            results.append("ok")
        except bq.InvalidArgument as e:
            results.append(str(e))
print(json.dumps(results))
"""
DEFAULT_BOARD = "board 9056\n"
# BAR2 of 64 bytes, an I/O BAR5: the sizes are the board's, not the usual ones.
WIDE_BAR2 = ("device 10B5:9056 10B5:3471 bar0=mem:512@0xF8000000 bar2=mem:64@0xF8001000 "
             "bar5=io:64@0xD000\n")
REG_REFUSALS = [
    (DEFAULT_BOARD, "read", bq.reg_def(2, 1, 0x20)),
    (DEFAULT_BOARD, "read", bq.reg_def(2, 4, 0x1E)),
    (DEFAULT_BOARD, "read", bq.reg_def(2, 2, 0x01)),
    (DEFAULT_BOARD, "read", bq.reg_def(2, 4, 0x06)),
    (DEFAULT_BOARD, "write", bq.reg_def(2, 3, 0x00)),
    (DEFAULT_BOARD, "read", bq.reg_def(0, 4, 0x200)),
    (DEFAULT_BOARD, "read", bq.reg_def(0, 4, 0x1FC)),
    (DEFAULT_BOARD, "write", bq.reg_def(0, 4, 0x00)),
    (DEFAULT_BOARD, "modify", bq.reg_def(0, 1, 0x0C)),
    (DEFAULT_BOARD, "read", bq.reg_def(1, 1, 0x00)),
    (DEFAULT_BOARD, "read", bq.reg_def(3, 1, 0x04)),
    (DEFAULT_BOARD, "read", bq.reg_def(7, 1, 0x00)),
    (DEFAULT_BOARD, "read", bq.REG_14 | 1 << 21),
    (DEFAULT_BOARD, "write", bq.CFG_VENDOR_ID),
    (DEFAULT_BOARD, "read", bq.reg_def(6, 4, 0x100)),
    (DEFAULT_BOARD, "read", bq.reg_def(6, 3, 0xFA)),
    (DEFAULT_BOARD, "read", bq.reg_def(6, 3, 0xFC)),
    (DEFAULT_BOARD, "write", bq.reg_def(6, 3, 0xFA)),
    (WIDE_BAR2, "read", bq.reg_def(2, 1, 0x3F)),
    (WIDE_BAR2, "read", bq.reg_def(2, 1, 0x40)),
    (WIDE_BAR2, "write", bq.reg_def(2, 4, 0x3E)),
    (WIDE_BAR2, "read", bq.reg_def(5, 1, 0x00)),
]


def tool_reason(system, action, definition, log):
    """What brizelctl says of the same request on the same board: "ok", or its reason."""
    words = ["reg", action, "0x%X" % definition] + [str(a) for a in ARGS[action]]
    result = subprocess.run([os.environ["BRIZEL_TOOL"], "--log", str(log)] + words,
                            env=dict(os.environ, PLXSIM_SYSTEM=str(system)),
                            capture_output=True, text=True, timeout=POLL_LIMIT_S)
    if result.returncode == 0:
        return "ok"
    prefix = "brizelctl: %s: " % " ".join(words)
    last = result.stderr.splitlines()[-1]
    assert last.startswith(prefix), result.stderr
    return last[len(prefix):]


def test_register_refusals_are_explained_as_the_tool_explains_them(tmp_path):
    for n, system_text in enumerate(dict.fromkeys(s for s, _, _ in REG_REFUSALS)):
        system = tmp_path / ("system%d.txt" % n)
        system.write_text(system_text)
        cases = [(a, d) for s, a, d in REG_REFUSALS if s == system_text]
        result = run_python(REFUSAL_RUN % (cases, ARGS), PLXSIM_SYSTEM=str(system))
        assert result.stderr == "", result.stderr
        got = json.loads(result.stdout)
        for (action, d), message in zip(cases, got):
            reason = tool_reason(system, action, d, tmp_path / "tool.log")
            if reason == "ok":
                assert message == "ok", (system_text, action, hex(d))
                continue
            assert reason != "", (action, hex(d))  # the tool has words for every case here
            assert message == "brizel_qor_ioctl(IOCTL_REG_%s): -22 (EINVAL); %s: %s" % (
                action.upper(), bq.reg_name(d), reason), (system_text, action, hex(d))
    assert "ok" in got  # the 64-byte BAR2 takes an offset past 0x1F


# ---- the boards, listed ----
LIST_RUN = r"""
import json
import brizel_qor as bq
print(json.dumps([b._asdict() for b in bq.list_boards()]))
"""


def listed(system_text, tmp_path, code=LIST_RUN):
    system = tmp_path / "list-system.txt"
    system.write_text(system_text)
    result = run_python(code, PLXSIM_SYSTEM=str(system))
    assert result.stderr == "", result.stderr
    return json.loads(result.stdout)


def entry(index, location, device_id, subsystem_id, unknown=None):
    return {"index": index, "location": location, "vendor_id": 0x10B5, "device_id": device_id,
            "subsystem_vendor_id": 0x10B5, "subsystem_id": subsystem_id,
            "handle": 0xCF07 + 16 * index, "board_type": bq.BOARD_TYPE, "busy": False,
            "location_unknown": unknown}


BOARD_AT = "device 10B5:%s 10B5:%s at=%s bar0=mem:512@0x%X bar2=mem:32@0x%X\n"


@pytest.mark.parametrize("system, boards", [
    # Behind a foreign PLX device, at places of their own: index is not the PLX index.
    ("foreign\n" + BOARD_AT % ("9056", "3471", "0A:03.1", 0xF8000000, 0xF8001000)
     + BOARD_AT % ("906E", "9080", "0B:00.0", 0xF8010000, 0xF8011000),
     [entry(0, "0A:03.1", 0x9056, 0x3471), entry(1, "0B:00.0", 0x906E, 0x9080)]),
    # Two boards whose IDs and BARs read alike: the place is not guessed from the order.
    (BOARD_AT % ("9056", "3471", "05:00.0", 0xF8000000, 0xF8001000)
     + BOARD_AT % ("9056", "3471", "06:00.0", 0xF8000000, 0xF8001000),
     [entry(i, None, 0x9056, 0x3471, "05:00.0 and 06:00.0 read the same IDs and BARs")
      for i in (0, 1)]),
], ids=["behind-foreign", "alike"])
def test_list_boards_gives_each_boards_place_ids_and_handle(tmp_path, system, boards):
    assert listed(system, tmp_path) == boards


def test_list_boards_shows_a_board_held_without_sharing_as_busy(tmp_path):
    code = ("import json\nimport brizel_qor as bq\nwith bq.Board(1):\n"
            "    print(json.dumps([b._asdict() for b in bq.list_boards()]))\n")
    busy = dict.fromkeys(entry(1, None, 0, 0), None)
    busy.update(index=1, busy=True, location_unknown="open without sharing, so not read")
    assert listed(DEFAULT_BOARD * 2, tmp_path, code) == [entry(0, "01:00.0", 0x9056, 0x3471),
                                                         busy]


def test_list_boards_runs_init_and_says_when_no_board_was_kept(tmp_path):
    code = ("import brizel_qor as bq\ntry:\n    bq.list_boards()\n"
            "except bq.NoDevice as e:\n    print(e)\n")
    system = tmp_path / "none.txt"
    system.write_text("driver present\n")
    result = run_python(code, PLXSIM_SYSTEM=str(system))
    assert result.stdout.startswith("brizel_qor_init: -19 (ENODEV); no board was kept")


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


# ---- the Board object ----
def test_board_closes_at_the_end_of_its_with_block(only_opener, sim):
    with bq.Board(0) as b:
        assert b.setting(bq.IOCTL_TIME_US, 300) == 300
        assert sim.plxsim_board_reg(0, 0x18) == 999
        with pytest.raises(bq.Busy):
            bq.open(0, share=1)  # the Board holds it unshared
    assert b.closed
    assert sim.plxsim_board_reg(0, 0x18) == 0  # the last close reset the board
    with pytest.raises(KeyError):
        with bq.Board(0) as b:
            raise KeyError("in the block")
    assert b.closed
    bq.close(bq.open(0))  # neither Board holds it


def test_board_closed_twice_closes_once(board, sim):
    bq.setting(board, bq.IOCTL_TIME_US, 300)
    b = bq.Board(0, share=True)
    assert (b.handle, repr(b)) == (board, "<brizel_qor.Board 0, handle 0xCF07>")
    b.close()
    b.close()
    # The module's open still counts, so no last close reset the board.
    assert sim.plxsim_board_reg(0, 0x18) == 999
    with pytest.raises(ValueError, match="^board 0 is closed$"):
        b.setting(bq.IOCTL_TIME_US)


def test_board_methods_reach_its_board(board, sim):
    with bq.Board(0, share=True) as b:
        b.reg_write(bq.REG_14, 0x123456)
        b.reg_modify(bq.REG_0C, 0x00F0, 0x00FF)
        assert (b.reg_read(bq.REG_14), sim.plxsim_board_reg(0, 0x0C) & 0xFF) == (0x123456, 0xF0)
        assert b.query(bq.QUERY_BOARD_TYPE) == bq.BOARD_TYPE
        assert b.setting(bq.IOCTL_EVENT_ENABLE, bq.wait_board_channel(3)) == 0x8
        b.initialize()
        assert sim.plxsim_board_reg(0, 0x10) == 0
        req = b.wait(board_mask=bq.wait_board_channel(1), timeout_ms=20)
        assert req.flags == bq.WAIT_TIMEOUT
        t, result = wait_in_thread(board, board_mask=bq.WAIT_BOARD_CONTROL)
        assert b.wait_status(board_mask=bq.WAIT_BOARD_ALL) == 1
        assert b.wait_cancel(board_mask=bq.WAIT_BOARD_CONTROL) == 1
        assert finish(t, result).flags == bq.WAIT_CANCELLED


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
    (tmp_path / "package" / "bin").mkdir(parents=True)
    monkeypatch.delenv("BRIZEL_QOR_LIBRARY", raising=False)
    return binding_copy(tmp_path / "package" / "bindings" / "python" / "brizel_qor.py")


def binding_copy(source):
    """A fresh copy of the binding at source, loaded as its own module."""
    source.parent.mkdir(parents=True, exist_ok=True)
    shutil.copy(bq.__file__, source)
    module = types.ModuleType("brizel_qor_copy")
    module.__file__ = str(source)
    with open(source) as f:
        exec(compile(f.read(), str(source), "exec"), module.__dict__)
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


# ---- Ctrl-C ----
# A wait with neither time-out nor event, interrupted, and what it leaves behind.
INTERRUPTED_WAIT = r"""
import signal, threading, time
import brizel_qor as bq

# Python turns SIGINT into KeyboardInterrupt only where it was not ignored at its start.
signal.signal(signal.SIGINT, signal.default_int_handler)
with bq.Board(0) as board:
    def announce():
        while board.wait_status(board_mask=bq.WAIT_BOARD_CONTROL) == 0:
            time.sleep(0.01)
        print("pending", flush=True)

    threading.Thread(target=announce, daemon=True).start()
    try:
        board.wait(board_mask=bq.WAIT_BOARD_CONTROL)
    except KeyboardInterrupt:
        workers = [t.name for t in threading.enumerate() if t.name == "brizel_qor wait"]
        print("interrupted: %d pending, workers %s"
              % (board.wait_status(bq.WAIT_MAIN_ALL, bq.WAIT_BOARD_ALL), workers), flush=True)
"""

# The fault is a wait that never ends; the bound only has to tell that apart.
SIGINT_LIMIT_S = 20


def test_ctrl_c_ends_a_wait_without_time_out(capsys):
    child = subprocess.Popen([sys.executable, "-c", INTERRUPTED_WAIT], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        watchdog = threading.Timer(POLL_LIMIT_S, child.kill)
        watchdog.start()
        line = child.stdout.readline()
        watchdog.cancel()
        assert line == "pending\n", line or child.stderr.read()
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        try:
            out, err = child.communicate(timeout=SIGINT_LIMIT_S)
        except subprocess.TimeoutExpired:
            pytest.fail("the wait was still blocked %d s after SIGINT" % SIGINT_LIMIT_S)
        with capsys.disabled():
            print("\nthe wait ended %.3f s after SIGINT" % (time.monotonic() - sent))
        assert (out, err, child.returncode) == ("interrupted: 0 pending, workers []\n", "", 0)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()


# Interrupts at moments from before the worker starts to after the wait is pending: every
# one must leave no wait behind, or the next interrupted wait of the loop never ends.
INTERRUPTS_AT_ANY_MOMENT = r"""
import os, signal, threading, time
import brizel_qor as bq

signal.signal(signal.SIGINT, signal.default_int_handler)
interrupted = 0
with bq.Board(0) as board:
    for i in range(100):
        try:
            threading.Timer((i % 20) * 0.0002, os.kill, (os.getpid(), signal.SIGINT)).start()
            board.wait(board_mask=bq.WAIT_BOARD_CONTROL)
        except KeyboardInterrupt:
            interrupted += 1
        try:
            time.sleep(0.01)  # where an interrupt that came after the wait lands
        except KeyboardInterrupt:
            pass
        assert board.wait_status(bq.WAIT_MAIN_ALL, bq.WAIT_BOARD_ALL) == 0, i
workers = [t.name for t in threading.enumerate() if t.name == "brizel_qor wait"]
print("interrupted %d of 100, workers %s" % (interrupted, workers))
"""


def test_ctrl_c_at_any_moment_of_a_wait_leaves_none_pending():
    result = run_python(INTERRUPTS_AT_ANY_MOMENT)
    assert (result.stdout, result.stderr) == ("interrupted 100 of 100, workers []\n", "")


# ---- hints ----
def run_python(code, **env_changes):
    env = dict(os.environ)
    for name, value in env_changes.items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True,
                          text=True, timeout=POLL_LIMIT_S)


def linux_how(bits):
    return ("set BRIZEL_QOR_LIBRARY to the library's full path or put its directory on "
            "LD_LIBRARY_PATH; this %d-bit Python needs a %d-bit library" % (bits, bits))


def windows_how(bits):
    return ("set BRIZEL_QOR_LIBRARY to the DLL's full path or put its directory on PATH; this "
            "%d-bit Python needs the %d-bit DLL (brizel_qor-%s-win%d.zip), with the PLX API "
            "library of the same bitness beside it" % (bits, bits, bq.VERSION_STRING, bits))


def test_no_library_on_the_loaders_path_is_explained():
    result = run_python("import brizel_qor as bq\ntry:\n    bq.init()\n"
                        "except OSError as e:\n    print(e)\n", LD_LIBRARY_PATH=None)
    bits = 8 * ctypes.sizeof(ctypes.c_void_p)
    tried = ("cannot load libbrizel_qor.so.8 from the loader's path (LD_LIBRARY_PATH and the "
             "system's): ")
    assert result.stdout.startswith(tried), result.stdout + result.stderr
    assert result.stdout.endswith("; %s\n" % linux_how(bits))


# A load that fails: the file tried, where it came from, then the loader's own words, then how
# to point at the right one.
@pytest.mark.parametrize("platform, host_bits, named, tried", [
    ("linux", 64, "missing/libbrizel_qor.so.8", "{named} (named by BRIZEL_QOR_LIBRARY)"),
    ("win32", 64, "missing/brizel_qor.dll", "{named} (named by BRIZEL_QOR_LIBRARY)"),
    ("win32", 64, None, "brizel_qor.dll (none on PATH or in {bin}; then the loader's search)"),
    ("win32", 32, None, "brizel_qor.dll (none on PATH or in {bin}; then the loader's search)"),
], ids=["named-linux", "named-windows", "none-found-64", "none-found-32"])
def test_a_failed_load_names_the_file_and_how_to_point_at_it(packaged, monkeypatch, tmp_path,
                                                             platform, host_bits, named, tried):
    run_as(monkeypatch, packaged, platform, host_bits)
    monkeypatch.setenv("PATH", str(tmp_path))  # no DLL there
    if named:
        named = str(tmp_path / named)
        monkeypatch.setenv("BRIZEL_QOR_LIBRARY", named)
    tried = tried.format(named=named, bin=tmp_path / "package" / "bin")
    with pytest.raises(OSError) as caught:
        packaged.init()
    how = (windows_how if platform == "win32" else linux_how)(host_bits)
    message = str(caught.value)
    assert message.startswith("cannot load %s: " % tried) and message.endswith("; " + how)
    assert len(message) > len("cannot load %s: ; %s" % (tried, how))  # the loader's words


def test_nodev_says_why(tmp_path):
    no_board = tmp_path / "no-board.txt"
    no_board.write_text("driver present\n")
    show = "import brizel_qor as bq\ntry:\n    %s\nexcept bq.NoDevice as e:\n    print(e)\n"
    before_init = run_python(show % "bq.open(0)")
    assert (before_init.stdout, before_init.stderr) == (
        "brizel_qor_open(index 0): -19 (ENODEV); brizel_qor.init() has not succeeded in this "
        "process: call it first\n", "")
    no_board_kept = run_python(show % "bq.init()", PLXSIM_SYSTEM=str(no_board))
    assert (no_board_kept.stdout, no_board_kept.stderr) == (
        "brizel_qor_init: -19 (ENODEV); no board was kept (none found, the PLX driver absent or "
        "of another version): the library's log says why\n", "")


# ---- the library's version ----
@pytest.mark.parametrize("binding_version, refused", [
    ("8.4.0.0", False), ("8.4.92.7", False), ("8.5.91.0", True), ("8.3.91.0", True),
    ("9.4.91.0", True), ("7.4.91.0", True),
])
def test_init_holds_the_library_to_the_bindings_major_minor(board, packaged, monkeypatch,
                                                            binding_version, refused):
    major, minor = (int(part) for part in binding_version.split(".")[:2])
    monkeypatch.setattr(packaged, "VERSION_MAJOR", major)
    monkeypatch.setattr(packaged, "VERSION_MINOR", minor)
    monkeypatch.setattr(packaged, "VERSION_STRING", binding_version)
    if not refused:
        packaged.init()
        return
    with pytest.raises(packaged.VersionMismatch) as caught:
        packaged.init()
    assert str(caught.value) == (
        "libbrizel_qor.so.8 is version %s; this binding is %s and needs a library %d.%d: use the "
        "binding of the library's package, or point BRIZEL_QOR_LIBRARY at a library %d.%d"
        % (bq.VERSION_STRING, binding_version, major, minor, major, minor))
    assert (caught.value.library, caught.value.version) == ("libbrizel_qor.so.8",
                                                            bq.VERSION_STRING)


# ---- the library a wheel brought, the installed tree's ----
SITE_PACKAGE = "site-packages/brizel_qor/__init__.py"  # where pip puts the wheel's binding
TREE_BINDING = "share/brizel_qor/bindings/python/brizel_qor.py"  # the installed Linux tree's


# The binding's place, the libraries beside it ("own": in its directory, "tree": the tree's
# lib/, "named": BRIZEL_QOR_LIBRARY, "path": a directory on PATH), and the one taken.
@pytest.mark.parametrize("platform, binding, libraries, taken", [
    ("linux", SITE_PACKAGE, {"own": elf_image(ELFCLASS64)}, "own"),
    ("linux", SITE_PACKAGE, {"own": elf_image(ELFCLASS64), "named": elf_image(ELFCLASS64)},
     "named"),
    ("linux", TREE_BINDING, {"tree": elf_image(ELFCLASS64)}, "tree"),
    ("linux", TREE_BINDING, {}, "libbrizel_qor.so.8"),  # then the loader's search
    ("linux", SITE_PACKAGE, {"own": elf_image(ELFCLASS32), "tree": elf_image(ELFCLASS64)},
     "refused"),
    ("win32", SITE_PACKAGE, {"own": pe_image(AMD64), "path": pe_image(AMD64)}, "own"),
    ("win32", SITE_PACKAGE, {"own": pe_image(I386), "path": pe_image(AMD64)}, "refused"),
], ids=["wheel", "named-over-wheel", "tree", "tree-without-lib", "wheel-32-bit", "wheel-dll",
        "wheel-dll-32-bit"])
def test_the_library_beside_the_binding_comes_first(monkeypatch, tmp_path, platform, binding,
                                                   libraries, taken):
    module = binding_copy(tmp_path / binding)
    run_as(monkeypatch, module, platform, 64)
    name = "brizel_qor.dll" if platform == "win32" else "libbrizel_qor.so.8"
    places = {"own": (tmp_path / binding).parent / name, "tree": tmp_path / "lib" / name,
              "named": tmp_path / "named" / name, "path": tmp_path / "path" / name}
    for where, image in libraries.items():
        places[where].parent.mkdir(parents=True, exist_ok=True)
        places[where].write_bytes(image)
    monkeypatch.setenv("PATH", str(places["path"].parent))
    if "named" in libraries:
        monkeypatch.setenv("BRIZEL_QOR_LIBRARY", str(places["named"]))
    else:
        monkeypatch.delenv("BRIZEL_QOR_LIBRARY", raising=False)
    if taken != "refused":
        assert module._library_path() == str(places.get(taken, taken))
        return
    with pytest.raises(OSError) as caught:
        module._library_path()
    refusal = dll_refusal if platform == "win32" else elf_refusal
    assert str(caught.value) == refusal(places["own"], 32, 64)
