#!/usr/bin/env python3
"""Breaks a capture on purpose, for the tests of brizelctl capture replay.

    edit_capture.py IN OUT reset-value       the first write of the control
                                             register's reset (0x1F) made 0x1E
    edit_capture.py IN OUT service-status    the first return of a board
                                             service that returned 0 made -22
    edit_capture.py IN OUT extra-plx-call    a configuration read of offset
                                             0x08 that the library never made,
                                             after the first PlxPci_DeviceOpen

Each prints the sequence number of the record it changed or added: where the
replay must say it diverged. The records' layout is docs/capture.md's.
"""
import struct
import sys

SHB, EPB = 0x0A0D0D0A, 0x00000006
CALL, RETURN, PLX, REG = 2, 3, 4, 5
IOCTL = 4
PLX_DEVICE_OPEN, PLX_REGISTER_READ = 2, 4
REG_WRITE = 2
CONTROL_RESET = 0x1F
EPB_HEADER, RECORD_HEADER = 28, 16


def blocks(data):
    """(offset, type, length) of every block, in file order."""
    at = 0
    while at + 12 <= len(data):
        kind, length = struct.unpack_from("<II", data, at)
        if length < 12 or at + length > len(data):
            break
        yield at, kind, length
        at += length


def records(data):
    """(block offset, record header fields) of every record, in file order."""
    for at, kind, length in blocks(data):
        if kind != EPB:
            continue
        rec = at + EPB_HEADER
        kind_, flags, body, thread, seq = struct.unpack_from("<BBHIQ", data, rec)
        yield at, dict(kind=kind_, length=body, thread=thread, seq=seq, body=rec + RECORD_HEADER)


def reset_value(data):
    for _, r in records(data):
        if r["kind"] != REG:
            continue
        bar, width, access, _, offset, value = struct.unpack_from("<BBBBII", data, r["body"])
        if (bar, width, access, offset, value) == (2, 1, REG_WRITE, 0, CONTROL_RESET):
            struct.pack_into("<I", data, r["body"] + 8, CONTROL_RESET - 1)
            return r["seq"]
    raise SystemExit("no write of the control register's reset")


def service_status(data):
    calls = {}  # by thread: its last call record's body
    for _, r in records(data):
        if r["kind"] == CALL:
            calls[r["thread"]] = r["body"]
        elif r["kind"] == RETURN and r["thread"] in calls:
            call, = struct.unpack_from("<B", data, calls[r["thread"]])
            status, = struct.unpack_from("<i", data, r["body"] + 4)
            if call == IOCTL and status == 0:
                struct.pack_into("<i", data, r["body"] + 4, -22)
                return r["seq"]
    raise SystemExit("no service that returned 0")


def extra_plx_call(data):
    after = None
    for at, r in records(data):
        if r["kind"] == PLX and data[r["body"]] == PLX_DEVICE_OPEN:
            after = (at, r)
            break
    if after is None:
        raise SystemExit("no PlxPci_DeviceOpen")
    at, r = after
    interface, hi, lo = struct.unpack_from("<III", data, at + 8)
    seq = r["seq"] + 1
    # Every later record of the section one further on.
    for rat, rr in records(data):
        if rr["seq"] >= seq and rat > at:
            struct.pack_into("<Q", data, rat + EPB_HEADER + 8, rr["seq"] + 1)
    body = struct.pack("<B3xiI4II", PLX_REGISTER_READ, 512, 0, 0x08, 0x068000AB, 0, 0, 0)
    record = struct.pack("<BBHIQ", PLX, 0, len(body), r["thread"], seq) + body
    padded = record + b"\0" * (-len(record) % 4)
    total = EPB_HEADER + len(padded) + 4
    block = struct.pack("<IIIIIII", EPB, total, interface, hi, lo, len(record), len(record))
    block += padded + struct.pack("<I", total)
    end = at + struct.unpack_from("<I", data, at + 4)[0]
    data[end:end] = block
    return seq


EDITS = {"reset-value": reset_value, "service-status": service_status,
         "extra-plx-call": extra_plx_call}


def main(argv):
    if len(argv) != 4 or argv[3] not in EDITS:
        raise SystemExit(__doc__)
    data = bytearray(open(argv[1], "rb").read())
    seq = EDITS[argv[3]](data)
    open(argv[2], "wb").write(data)
    print(seq)


if __name__ == "__main__":
    main(sys.argv)
