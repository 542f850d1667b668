#!/usr/bin/env python3
"""brizelctl capture vcd on captures made here, record by record, for what a
run of the tool cannot make happen at will: waits of two threads on one
channel, a return whose call the capture lost, notifications closer than a
pulse, accesses to parts of registers and bytes never read, failed PLX calls,
loads whose clocks go back. Each case: the records, then the changes that
signals must show, at their times.

    capture_vcd_cases.py WORK-DIR TOOL...
"""
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vcd_check  # noqa: E402

START = 1_700_000_000_000_000_000  # a load's start, ns since 1970
WAIT_EVENT = 0x061C0F67
REG_READ, REG_WRITE = 1, 2
PLX_OK, PLX_FAILED, PLX_CANCELED = 512, 513, 526
ENABLE, DISABLE, NOTIFY_WAIT, NOTIFY_STATUS, DEVICE_FIND = 8, 9, 11, 12, 1
BOARD = "board_01_00_0"


def block(kind, body):
    body += b"\0" * (-len(body) % 4)
    length = 12 + len(body)
    return struct.pack("<II", kind, length) + body + struct.pack("<I", length)


def option(code, value):
    return struct.pack("<HH", code, len(value)) + value + b"\0" * (-len(value) % 4)


class Load:
    """One section: the library's interface, one per location, and records."""

    def __init__(self, start=START, locations=("01:00.0",)):
        self.start = start
        self.interfaces = ["library"] + list(locations)
        self.records = []  # (interface, time from start, kind, thread, body)

    def add(self, where, time, kind, body, thread=1):
        iface = 0 if where is None else self.interfaces.index(where)
        self.records.append((iface, time, kind, thread, body))
        return self

    def reg(self, time, access, offset, width, value, bar=2, where="01:00.0"):
        return self.add(where, time, 5, struct.pack("<BBBBII", bar, width, access, 0, offset, value))

    def plx(self, time, function, status, a0=0, a1=0, where="01:00.0"):
        body = struct.pack("<BBBBiIIIIII", function, 0, 0, 0, status, 0, a0, a1, 0, 0, 0)
        return self.add(where, time, 4, body)

    def wait(self, time, thread, board_mask, main_mask=0, where="01:00.0"):
        req = struct.pack("<7I", 0, main_mask, board_mask, 0, 0, 1000, 0)
        body = struct.pack("<BBBBiiiI", 4, 0, 0, 0, 0xCF07, WAIT_EVENT, 1, len(req)) + req
        return self.add(where, time, 2, body, thread)

    def call(self, time, thread, call=4, request=0x06040A67, where="01:00.0"):
        return self.add(where, time, 2, struct.pack("<BBBBiiiI", call, 0, 0, 0, 0xCF07, request, 0,
                                                    0), thread)

    def ret(self, time, thread, call=4, where="01:00.0"):
        return self.add(where, time, 3, struct.pack("<BBBBiI", call, 0, 0, 0, 0, 0), thread)

    def end(self, time):
        return self.add(None, time, 6, struct.pack("<B7xQ", 1, 0))

    def bytes(self):
        out = block(0x0A0D0D0A, struct.pack("<IHHq", 0x1A2B3C4D, 1, 0, -1) +
                    option(3, b"Linux") + option(4, b"brizel_qor 8.4.91.0 (64-bit)") +
                    option(0, b""))
        for name in self.interfaces:
            out += block(1, struct.pack("<HHI", 147, 0, 0) + option(2, name.encode()) +
                         option(9, b"\x09") + option(0, b""))
        session = struct.pack("<IHHIBBBBQII", 0x50435142, 1, 0, 4242, 64, 2, 0, 0, self.start, 0,
                              64 << 20) + struct.pack("<H", 8) + b"8.4.91.0" + \
            struct.pack("<H", 12) + b"libplxsim.so"
        records = [(0, 0, 1, 1, session)] + self.records
        # Numbered in the order given, whatever their times.
        for seq, (iface, time, kind, thread, body) in enumerate(records):
            record = struct.pack("<BBHIQ", kind, 0, len(body), thread, seq) + body
            stamp = self.start + time
            out += block(6, struct.pack("<IIIII", iface, stamp >> 32, stamp & 0xFFFFFFFF,
                                        len(record), len(record)) + record)
        return out


def two_threads():
    # Thread 2's call comes later in sequence but is stamped earlier: the clock decides.
    load = Load().wait(200, 1, 0x1).wait(150, 2, 0x1 | 0x1000000, main_mask=0x09) \
        .ret(300, 1).ret(400, 2).end(500)
    return [load.bytes()], {
        "pending_waits.ch0": [(0, 0), (150, 1), (200, 2), (300, 1), (400, 0)],
        "pending_waits.control": [(0, 0), (150, 1), (400, 0)],
        "pending_waits.main_irq": [(0, 0), (150, 1), (400, 0)],
        "pending_waits.main_board": [(0, 0), (150, 1), (400, 0)],
        "pending_waits.ch1": [(0, 0)],
        "library.calls_in_progress": [(0, 0), (150, 1), (200, 2), (300, 1), (400, 0)],
    }


def lost_call():
    # A return without its call, a wait without its block, a call without its return.
    load = Load().ret(100, 7).call(200, 8, request=WAIT_EVENT).ret(300, 8) \
        .wait(400, 9, 0x2).wait(500, 9, 0x4).ret(600, 9)
    return [load.bytes()], {
        "library.calls_in_progress": [(0, 0), (200, 1), (300, 0), (400, 1), (600, 0)],
        "pending_waits.ch1": [(0, 0), (400, 1), (500, 0)],
        "pending_waits.ch2": [(0, 0), (500, 1), (600, 0)],
    }


def pulses():
    load = Load().plx(1000, NOTIFY_WAIT, PLX_OK).plx(1600, NOTIFY_WAIT, PLX_OK) \
        .plx(1601, NOTIFY_WAIT, PLX_OK).plx(5000, NOTIFY_WAIT, PLX_OK) \
        .plx(5002, NOTIFY_STATUS, PLX_OK, a0=0x04).plx(8000, NOTIFY_WAIT, PLX_CANCELED) \
        .plx(9000, NOTIFY_STATUS, PLX_FAILED, a0=0x10)
    return [load.bytes()], {
        "notification": [(0, 0), (1000, 1), (1300, 0), (1600, 1), (2601, 0), (5000, 1),
                         (6000, 0)],
        "notification_sources": [(0, "x"), (5002, 0x04)],
    }


def register_bytes():
    load = Load().reg(100, REG_WRITE, 0x15, 1, 0xAB).reg(200, REG_READ, 0x0C, 4, 0x12345678) \
        .reg(300, REG_READ, 0x0A, 2, 0x00AB).reg(400, REG_READ, 0x00, 4, 0xFFFFFF48) \
        .reg(500, REG_WRITE, 0x00, 1, 0x40).reg(600, REG_READ, 0x08, 4, 0x0F, bar=0) \
        .reg(700, REG_WRITE, 0x1C, 1, 0x11).reg(700, REG_WRITE, 0x1C, 1, 0x22) \
        .reg(800, REG_READ, 0x1D, 2, 0xFFFF)
    return [load.bytes()], {
        "reg14": [(0, "x"), (100, "b" + "x" * 16 + "10101011" + "x" * 8)],
        "reg0c": [(0, "x"), (200, 0x5678)],
        "event_status": [(0, "x"), (300, "b00000000" + "10101011" + "x" * 16)],
        "event_status_bits.ch16": [(0, "x"), (300, 1)],
        "event_status_bits.ch18": [(0, "x"), (300, 0)],
        "event_status_bits.ch0": [(0, "x")],
        "control": [(0, "x"), (400, 0x48), (500, 0x40)],
        "control_event": [(0, "x"), (400, 1), (500, 0)],
        "reg1c": [(0, "x"), (700, 0x22)],
    }


def interrupt_enables():
    load = Load().plx(100, ENABLE, PLX_OK, a0=0x04).plx(200, DISABLE, PLX_OK, a0=0xFF, a1=1) \
        .plx(300, ENABLE, PLX_OK, a0=0x07).plx(400, ENABLE, PLX_FAILED, a0=0x10) \
        .plx(500, DISABLE, PLX_OK, a0=0x04)
    return [load.bytes()], {
        "interrupt_enable": [(0, "x"), (100, "bxxxxx1xx"), (200, 0), (300, 7), (500, 3)],
    }


def loads_in_time():
    # Each load after the one before: the second's clock starts within the
    # first's run, the third's behind it, the fourth's 1 ms after the first.
    # A wait still open at a load's end no longer counts.
    first = Load().wait(100, 1, 0x1).end(1000)
    second = Load(start=START + 500).wait(50, 1, 0x2).ret(60, 1).end(100)
    third = Load(start=START - 5_000_000_000).end(10)
    fourth = Load(start=START + 1_000_000).reg(10, REG_READ, 0x14, 4, 0x42)
    return [first.bytes(), second.bytes(), third.bytes(), fourth.bytes()], {
        "library.load": [(0, 1), (1000, 0), (1001, 2), (1101, 0), (1102, 3), (1112, 0),
                         (1_000_000, 4)],
        "pending_waits.ch0": [(0, 0), (100, 1), (1001, 0)],
        "pending_waits.ch1": [(0, 0), (1051, 1), (1061, 0)],
        "reg14": [(0, "x"), (1_000_010, 0x42)],
    }


def only_boards():
    # A device the library found but never used has no scope.
    load = Load(locations=("01:00.0", "02:00.0")).plx(10, DEVICE_FIND, PLX_OK, where="02:00.0") \
        .reg(20, REG_READ, 0x14, 4, 1)
    return [load.bytes()], {"reg14": [(0, "x"), (20, 1)], "!board_02_00_0": []}


CASES = [two_threads, lost_call, pulses, register_bytes, interrupt_enables, loads_in_time,
         only_boards]


def as_bits(value, width):
    if value == "x":
        return "x" * width
    if isinstance(value, str):
        return vcd_check.widen(value[1:], width)
    return format(value, f"0{width}b")


def check(case, dump):
    why = []
    for name, expected in case.items():
        if name.startswith("!"):
            if any(s.startswith(name[1:] + ".") for s in dump.signals):
                why.append(f"a scope {name[1:]}, which should not be there")
            continue
        full = name if name.startswith("library.") else f"{BOARD}.{name}"
        if full not in dump.signals:
            why.append(f"no signal {full}")
            continue
        width = dump.signals[full]
        want = [(t, as_bits(v, width)) for t, v in expected]
        if dump.changes[full] != want:
            got = ", ".join(f"{t}: {vcd_check.shown(v)}" for t, v in dump.changes[full])
            why.append(f"{full}: {got}; expected "
                       + ", ".join(f"{t}: {vcd_check.shown(v)}" for t, v in want))
    return why


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip().splitlines()[-1].strip())
        return 2
    work, tool = argv[0], argv[1:]
    os.makedirs(work, exist_ok=True)
    os.chdir(work)
    failed = 0
    for make in CASES:
        sections, expected = make()
        name = make.__name__
        with open(f"{name}.pcapng", "wb") as f:
            f.write(b"".join(sections))
        run = subprocess.run(tool + ["capture", "vcd", f"{name}.pcapng", "-o", f"{name}.vcd"],
                             capture_output=True, text=True)
        why = []
        if run.returncode != 0:
            why.append(f"exit code {run.returncode}: {run.stdout}{run.stderr}")
        else:
            try:
                why = check(expected, vcd_check.read(f"{name}.vcd"))
            except vcd_check.Bad as e:
                why = [str(e)]
        print(f"{'FAILED' if why else 'passed'}: {name}")
        for w in why:
            print(f"  {w}")
        failed += bool(why)
    print(f"{len(CASES) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
