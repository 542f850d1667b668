#!/usr/bin/env bash
# Sends SIGINT to a brizelctl shell twice, each time while a line waits, and
# checks that each ends that line only: its wait reports the cancel and the
# next line runs. Then, with read-ends, a third SIGINT while the shell waits
# for its input ends it with 130; without, the end of the input does, with
# the last line's code.
# Usage: shell_interrupt.sh read-ends|read-goes-on SYSTEM-FILE WORK-DIR TOOL...
# (TOOL... may start with the emulator; Wine turns SIGINT into a Ctrl-C.)
set -u
mode=$1 system=$2 dir=$3
shift 3
[ -f "$system" ] && [ "$#" -gt 0 ] || {
  echo "usage: $0 read-ends|read-goes-on SYSTEM-FILE WORK-DIR TOOL..."; exit 2; }
rm -rf "$dir" && mkdir -p "$dir" && cd "$dir" || exit 1
export PLXSIM_SYSTEM=$system
unset BRIZEL_QOR_LOG_FILE BRIZEL_QOR_LOG_DIR

mkfifo input
"$@" shell <input >out.txt 2>err.txt &
pid=$!
exec 3>input

# Waits for the n-th line matching a pattern, while the shell runs; Windows
# programs end their lines with CR LF.
until_lines() {
  for _ in $(seq 600); do
    [ "$(tr -d '\r' <out.txt | grep -Ec "$1")" -ge "$2" ] && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "no line $2 matching: $1"
  return 1
}

fail=0
# Channel 2, enabled, never fires: only the interrupt ends these waits. Each
# wait is on the line that printed what is waited for, so the signal comes
# while it runs.
echo "set event-enable 0x4 -- info -- wait --board 0x4" >&3
until_lines '^models:' 1 || fail=1
sleep 0.3
kill -INT "$pid"
until_lines '^wait: cancelled, [0-9]+ ms$' 1 || fail=1
echo "get mode -- wait --board 0x4" >&3
until_lines '^mode = 0$' 1 || fail=1
sleep 0.3
kill -INT "$pid"
until_lines '^wait: cancelled, [0-9]+ ms$' 2 || fail=1
echo "get reg14" >&3
until_lines '^reg14 = 0x000000$' 1 || fail=1
if [ "$mode" = read-ends ]; then
  # Once it blocks in read(2) on its input: no line is running then.
  for _ in $(seq 600); do
    read -r call fd _ <"/proc/$pid/syscall" && [ "$call" = 0 ] && [ "$fd" = 0x0 ] && break
    sleep 0.1
  done
  kill -INT "$pid"
  expect=130
  for _ in $(seq 600); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && { echo "the shell still waits for its input"; fail=1; }
  exec 3>&-
else
  exec 3>&-
  expect=0
fi
wait "$pid"
rc=$?

[ "$rc" -eq "$expect" ] || { echo "exit code $rc, expected $expect"; fail=1; }
[ ! -s err.txt ] || { echo "unexpected messages on stderr"; fail=1; }
if [ "$fail" -ne 0 ]; then
  kill "$pid" 2>/dev/null
  echo "--- stdout"; cat out.txt; echo "--- stderr"; cat err.txt
fi
exit "$fail"
