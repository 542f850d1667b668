#!/usr/bin/env bash
# brizelctl capture vcd on captures the tool made while channels raised
# events: its VCD holds what the runs did (vcd_check.py on the file itself),
# and GTKWave's own tools read it: vcd2fst and back with fst2vcd gives the
# same signals with the same values at the same times. vcd2fst alone says
# nothing: it exits 0 on garbage too. Two loads in one file follow each
# other in time, in either order.
# Usage: capture_vcd.sh SYSTEM-FILE WORK-DIR CHECKER TOOL...
# (TOOL... may start with the judge and the emulator; the captures, the VCD
# and the FST files are then the Windows tool's, the gtkwave tools native.)
set -u
system=$1 dir=$2 checker=$3
shift 3
[ -f "$system" ] && [ -f "$checker" ] && [ "$#" -gt 0 ] ||
  { echo "usage: $0 SYSTEM-FILE WORK-DIR CHECKER TOOL..."; exit 2; }
rm -rf "$dir" && mkdir -p "$dir" && cd "$dir" || exit 1
export PLXSIM_SYSTEM=$system XDG_STATE_HOME=$dir/state
unset BRIZEL_QOR_LOG_FILE BRIZEL_QOR_LOG_DIR BRIZEL_QOR_CAPTURE_MAX BRIZEL_QOR_CAPTURE_RING

fail=0
failed() { echo "FAILED: $*"; fail=1; }
# Runs a step; on failure shows its output.
step() {
  local what=$1
  shift
  "$@" >step.out 2>&1 || { failed "$what (status $?)"; tr -d '\r' <step.out; }
}
check() { step "vcd_check.py $*" python3 "$checker" "$@"; cat step.out; }

# Relative names: the same under Wine, whose current directory is this one.
BRIZEL_QOR_CAPTURE=events.pcapng step "the run with channel events" "$@" \
  set event-enable 0x3 -- reg read reg04 -- wait --board 0x3 --timeout 10000 \
  -- wait --board 0x1 --timeout 10000 -- wait --main 0x8 --timeout 10000
# On the second board, in a scope of its own; a byte of a register written
# alone: the register keeps its other bytes.
BRIZEL_QOR_CAPTURE=settings.pcapng step "the run with settings" "$@" --board-index 1 --quiet \
  set reg14 0x42 -- reg write --space 2 --size 1 --offset 0x15 0xAB -- set reg1c 0x5A
cat events.pcapng settings.pcapng >two.pcapng
cat settings.pcapng events.pcapng >reversed.pcapng

board=board_01_00_0
waits=$board.pending_waits
for name in events two reversed; do
  step "capture vcd $name.pcapng" "$@" capture vcd $name.pcapng -o $name.vcd
  tr -d '\r' <step.out | grep -Eq "^wrote $name\.vcd: 2 boards, [12] loads?, [0-9]+\.[0-9]{3} ms$" ||
    failed "capture vcd $name.pcapng said: $(cat step.out)"
  step "vcd2fst $name.vcd" vcd2fst $name.vcd $name.fst
  fst2vcd $name.fst >$name.back.vcd 2>fst2vcd.err || failed "fst2vcd $name.fst: $(cat fst2vcd.err)"
done

# What the first run did, by the values the signals take: enables and
# event flags as the library wrote and read them, each wait counted on its
# channels from its entry to its return, the interrupts that ended them.
check events.vcd events.back.vcd \
  --has $board.event_enable=3 --has $board.event_enable_bits.ch1=1 \
  --final $board.event_enable_bits.ch2=0 --has $board.event_status=3 \
  --has $board.reg04=0xABCDEF12 --values $board.reg14=x,0 \
  --values $waits.ch0=0,1,0,1,0 --values $waits.ch1=0,1,0 --values $waits.ch2=0 \
  --values $waits.main_board=0,1,0 --values $waits.control=0 \
  --has $board.notification=1 --final $board.notification=0 \
  --has $board.notification_sources=4 --has $board.interrupt_enable=7 \
  --final $board.interrupt_enable=0 \
  --values library.load=1,0 --has library.calls_in_progress=1 --final library.calls_in_progress=0
# Two loads, one after the other whichever came first in the file.
second=board_02_00_0
check two.vcd two.back.vcd --values library.load=1,0,2,0 --values $board.reg14=x,0 \
  --values $waits.ch1=0,1,0 --values $second.reg14=x,0,0x42,0xAB42,0 \
  --values $second.reg1c=x,0,0x5A,0 --values $second.pending_waits.ch0=0
check reversed.vcd reversed.back.vcd --values library.load=1,0,2,0 --has $second.reg14=0x42

# The same capture gives the same file.
step "capture vcd again" "$@" capture vcd events.pcapng -o again.vcd
cmp -s events.vcd again.vcd || failed "a second conversion of events.pcapng differs"

# An output that cannot be written: exit code 2, the reason, no file.
"$@" capture vcd events.pcapng -o no/such/dir/out.vcd >out.txt 2>err.txt
rc=$?
[ "$rc" -eq 2 ] || failed "an output in a missing directory: exit code $rc, expected 2"
tr -d '\r' <err.txt | grep -Eq '^brizelctl: capture vcd: no/such/dir/out\.vcd: cannot be written$' ||
  failed "an output in a missing directory: stderr: $(cat err.txt)"

[ "$fail" -eq 0 ] && echo "capture vcd: every check held"
exit "$fail"
