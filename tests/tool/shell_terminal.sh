#!/usr/bin/env bash
# Runs brizelctl shell on a terminal, the pseudo-terminal of script(1), and
# types at its prompt: a line, a line dropped by Ctrl-C, a line recalled from
# the history with the up arrow, and Ctrl-D, which leaves with the last
# line's exit code.
# Usage: shell_terminal.sh SYSTEM-FILE WORK-DIR TOOL
set -u
system=$1 dir=$2 tool=$3
[ -f "$system" ] || { echo "usage: $0 SYSTEM-FILE WORK-DIR TOOL"; exit 2; }
rm -rf "$dir" && mkdir -p "$dir" && cd "$dir" || exit 1
# The history file goes to the state directory, here the work directory's.
export PLXSIM_SYSTEM=$system TERM=vt100 XDG_STATE_HOME=$dir/state
unset BRIZEL_QOR_LOG_FILE BRIZEL_QOR_LOG_DIR

mkfifo keys
script -qfec "$(printf '%q' "$tool") shell" screen.txt <keys >/dev/null 2>&1 &
pid=$!
exec 3>keys

# Waits until the screen shows a text n times, while the shell runs.
until_shown() {
  for _ in $(seq 600); do
    [ "$(grep -aoF -- "$1" screen.txt 2>/dev/null | wc -l)" -ge "$2" ] && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "the screen does not show $2 times: $1"
  return 1
}

fail=0
step() { "$@" || fail=1; }
step until_shown 'brizelctl> ' 1
printf 'set reg14 0x42\r' >&3
step until_shown 'reads back 0x000042' 1
# Ctrl-C once the editor echoes the line, so that it reads it: what is left
# of it, "c", runs alone.
printf 'get reg1' >&3
step until_shown 'get reg1' 1
printf '\003' >&3
step until_shown 'brizelctl> ' 3
printf 'c\r' >&3
step until_shown "unknown command 'c'" 1
# Up twice: the line before "c".
printf '\033[A\033[A\r' >&3
step until_shown 'reads back 0x000042' 2
printf '\004' >&3
exec 3>&-
for _ in $(seq 600); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  echo "the shell did not end at Ctrl-D"
  kill "$pid"
  fail=1
fi
wait "$pid"
rc=$?
[ "$rc" -eq 0 ] || { echo "exit code $rc, expected 0"; fail=1; }
[ "$fail" -eq 0 ] || { echo "--- screen"; cat -v screen.txt; }
exit "$fail"
