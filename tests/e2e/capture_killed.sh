#!/usr/bin/env bash
# A capture of a process killed in the middle: the process dies by a kill
# (no unload, no end of the session), and its capture still reads, up to
# its last whole record, and replays up to there.
# Usage: capture_killed.sh WORK_DIR [EMULATOR...] -- PROGRAM BRIZELCTL
set -u
work=$1; shift
emulator=()
while [ "$1" != -- ]; do emulator+=("$1"); shift; done
shift
program=$1 brizelctl=$2
rm -rf "$work"; mkdir -p "$work"; cd "$work" || exit 1
export BRIZEL_QOR_CAPTURE=killed.pcapng BRIZEL_QOR_LOG_FILE=killed.log
"${emulator[@]}" "$program" >program.out 2>&1
status=$?
if [ "$status" -eq 0 ] || ! grep -q "killing itself" program.out; then
  echo "the program was not killed (status $status):"; cat program.out; exit 1
fi
unset BRIZEL_QOR_CAPTURE
"${emulator[@]}" "$brizelctl" capture show --summary killed.pcapng >show.out 2>show.err
status=$?
if [ "$status" -ne 0 ]; then
  echo "capture show of the killed process's capture exited $status:"; cat show.out show.err
  exit 1
fi
echo "capture show --summary of a killed process's capture:"; cat show.out show.err
# The replay plays what the capture holds and says where it stops.
"${emulator[@]}" "$brizelctl" capture replay killed.pcapng >replay.out 2>replay.err
status=$?
echo "capture replay of it (exit $status):"; cat replay.out replay.err
if [ "$status" -ne 0 ] ||
  ! tr -d '\r' <replay.out | grep -Eq ": the replay matched the capture up to its last whole record, [0-9]+ records: the session stops at record [0-9]+, without its end$"; then
  echo "the replay of the killed process's capture did not match it up to its last whole record"
  exit 1
fi
exit 0
