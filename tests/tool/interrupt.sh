#!/usr/bin/env bash
# Sends SIGINT to a brizelctl that waits (wait) or watches (monitor) and
# checks that it ends the pending wait, reports, and exits with 130.
# Usage: interrupt.sh SYSTEM-FILE WORK-DIR wait|monitor TOOL...
# (TOOL... may start with the emulator; Wine turns SIGINT into a Ctrl-C.)
set -u
system=$1 dir=$2 what=$3
shift 3
[ -f "$system" ] && [ "$#" -gt 0 ] || { echo "usage: $0 SYSTEM-FILE WORK-DIR wait|monitor TOOL..."; exit 2; }
rm -rf "$dir" && mkdir -p "$dir" && cd "$dir" || exit 1
export PLXSIM_SYSTEM=$system
unset BRIZEL_QOR_LOG_FILE BRIZEL_QOR_LOG_DIR

if [ "$what" = wait ]; then
  # Channel 2 is enabled but never fires: only the interrupt can end this wait.
  "$@" info -- set event-enable 0x4 -- wait --board 0x4 >out.txt 2>err.txt &
  ready='^models:'
  # How it ended and when; the masks of a wait that no event ended say nothing.
  expect='^wait: cancelled, [0-9]+ ms$'
else
  "$@" monitor --board 0x3 >out.txt 2>err.txt &
  ready='^monitor:'
  expect='^total +[0-9]+ '
fi
pid=$!

# The handler is in place once the first line is out.
for _ in $(seq 600); do
  grep -Eq "$ready" out.txt && break
  sleep 0.1
done
sleep 0.3
kill -INT "$pid"
wait "$pid"
rc=$?

fail=0
[ "$rc" -eq 130 ] || { echo "exit code $rc, expected 130"; fail=1; }
tr -d '\r' <out.txt >out.unix && mv out.unix out.txt
grep -Eq "$expect" out.txt || { echo "no line matching: $expect"; fail=1; }
[ ! -s err.txt ] || { echo "unexpected messages on stderr"; fail=1; }
if [ "$fail" -ne 0 ]; then
  echo "--- stdout"; cat out.txt; echo "--- stderr"; cat err.txt
fi
exit "$fail"
