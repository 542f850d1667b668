#!/usr/bin/env python3
"""Writes the seed inputs of corpus/api: each a small simulated system and a
call sequence in the byte layout that fuzz_api.cpp reads. Rerun after a
change of that layout; libFuzzer grows the corpus from these in every run."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
INIT, OPEN, CLOSE, READ, BOARD, IOCTL = 0, 1, 2, 3, 4, 5
B9056, B906E, FOREIGN, BAR2_IO = 0, 3, 5, 8
INFO = 5  # handle choice: the information device; 0..4 are slots 0..4

CODES = ["REG_READ", "REG_WRITE", "REG_MODIFY", "QUERY", "INITIALIZE", "TIME_COUNT", "REG_14",
         "EVENT_STATUS", "TIME_MS", "TIME_US", "EVENT_ENABLE", "CONTROL_BIT7", "REG_04", "REG_0C",
         "REG_1C", "WAIT_EVENT", "WAIT_CANCEL", "WAIT_STATUS"]


def u32(*values):
    return b"".join(struct.pack("<I", v & 0xFFFFFFFF) for v in values)


def system(*kinds):
    return bytes([len(kinds), *kinds])


def init():
    return bytes([INIT])


def open_(index, share=1):
    return bytes([OPEN, index + 2, share & 0xFF, 1]) + u32(1)


def close(slot=0):
    return bytes([CLOSE, slot])


def ioctl(name, block=b"", slot=0, how=0, bend=b""):
    """how: the bits that bend the code, each followed by its bytes in bend."""
    return bytes([IOCTL, slot, CODES.index(name), how]) + bend + block


def read(length, slot=INFO):
    return bytes([READ, slot, 1]) + bytes([length & 0xFF, (length >> 8) & 7])


def reg(defn, value=0, mask=0):
    return u32(defn, value, mask)


def wait(main=0, board=0, timeout=1, flags=0):
    return u32(flags, main, board, 0, 0, timeout, 0)


def setting(name, value, slot=0):
    return ioctl(name, u32(value), slot)


SEEDS = {
    "registers": system(B9056) + init() + open_(0) + ioctl("REG_READ", reg(0x002))
    + ioctl("REG_READ", reg(0x11A)) + ioctl("REG_WRITE", reg(0x18A, 0x1234))
    + ioctl("REG_MODIFY", reg(0x382, 0xFF, 0x0F)) + ioctl("REG_READ", reg(0x5E))
    + ioctl("REG_READ", reg(0x06 | 1 << 3 | 0x2C << 5)) + ioctl("REG_WRITE", reg(0x1A, 1))
    + close(),
    "services": system(B906E) + init() + open_(0)
    + b"".join(setting(n, v) for n, v in [("QUERY", 0), ("QUERY", 1), ("TIME_COUNT", -1),
                                           ("TIME_COUNT", 999), ("REG_14", 0xABCDEF),
                                           ("EVENT_STATUS", 0xFFFFFF), ("TIME_MS", 1),
                                           ("TIME_US", 300), ("EVENT_ENABLE", 0x1000001),
                                           ("CONTROL_BIT7", 1), ("REG_04", 0), ("REG_0C", -1),
                                           ("REG_1C", 0x100), ("TIME_MS", 2001)])
    + ioctl("INITIALIZE") + close(),
    "waits": system(B9056) + init() + open_(0) + setting("EVENT_ENABLE", 0x1000003)
    + bytes([BOARD, 0, 0]) + u32(1) + ioctl("WAIT_EVENT", wait(board=0x3, timeout=2))
    + ioctl("WAIT_EVENT", wait(main=0x7F, timeout=1)) + ioctl("WAIT_STATUS", wait(main=0x7F))
    + ioctl("WAIT_CANCEL", wait(main=0x7F, board=0x1FFFFFF))
    + ioctl("WAIT_EVENT", wait(main=0x80, timeout=1)) + bytes([BOARD, 0, 1]) + close(),
    "reads": system(B9056) + read(16) + read(0) + init() + read(1) + read(8) + read(1023)
    + read(2047) + read(40, slot=0) + bytes([READ, INFO, 2, 0x10, 16]),
    "no_boards": system() + init() + open_(0) + open_(-1) + read(64) + close(INFO)
    + ioctl("QUERY", u32(0), slot=INFO) + open_(-2) + open_(32),
    "sharing": system(B9056, FOREIGN, B906E) + init() + open_(0, 0) + open_(0, 1) + open_(1, 1)
    + open_(1, 1) + close(1) + close(1) + close(0) + close(0) + ioctl("QUERY", u32(1), slot=1),
    # Without the in bit the service sees zeros and refuses them: the caller's
    # block must come back as it was.
    "refused_out": system(B9056) + init() + open_(0)
    + ioctl("REG_MODIFY", reg(0x18A, 0x1234, 0xFFFF), how=0x03)
    + ioctl("WAIT_EVENT", wait(board=1, timeout=1), how=0x01)
    + ioctl("TIME_MS", u32(2001)) + close(),
    "bent_codes": system(B9056, BAR2_IO) + init() + open_(0)
    + ioctl("REG_READ", reg(0x002), how=0x01) + ioctl("REG_READ", reg(0x002), how=0x03)
    + ioctl("REG_READ", reg(0x002), how=0x04, bend=b"\xF8")
    + ioctl("INITIALIZE", how=0x42) + ioctl("QUERY", u32(0, 0), how=0x08, bend=b"\x08\x00")
    + ioctl("QUERY", u32(0), how=0x10, bend=b"\x12")
    + ioctl("QUERY", u32(0), how=0x20, bend=b"\x66") + close(),
}

for name, data in SEEDS.items():
    with open(os.path.join(HERE, "corpus", "api", name), "wb") as f:
        f.write(data)
