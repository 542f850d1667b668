#!/usr/bin/env bash
# A capture of a process killed in the middle: the process dies by a kill
# (no unload, no end of the session), and its capture still reads, up to
# its last whole record.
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
exit 0
