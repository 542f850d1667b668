#!/usr/bin/env bash
# Runs brizelctl shell in tmux panes and types at its prompt: Tab completes
# a command, an option and a register name, and lists the candidates where
# they part; a line typed in one shell is recalled with the up arrow in the
# next, from the history file in the state directory; BRIZELCTL_HISTORY=off
# keeps none.
# Usage: shell_tmux.sh SYSTEM-FILE WORK-DIR TOOL
set -u
system=$1 dir=$2 tool=$3
[ -f "$system" ] || { echo "usage: $0 SYSTEM-FILE WORK-DIR TOOL"; exit 2; }
command -v tmux >/dev/null || { echo "tmux is not installed (scripts/setup.sh installs it)"; exit 1; }
rm -rf "$dir" && mkdir -p "$dir" && cd "$dir" || exit 1
sock=$dir/tmux.sock
tmx() { tmux -S "$sock" -f /dev/null "$@"; }
trap 'tmx kill-server 2>/dev/null' EXIT

fail=0
pane=""
# A shell in a pane of its own, which stays to be read once the shell ended.
start() {
  pane=$1
  shift
  tmx new-session -d -s "$pane" -x 160 -y 50 \
    "env PLXSIM_SYSTEM='$system' XDG_STATE_HOME='$dir/state' TERM=xterm $* '$tool' shell; echo \"shell ended: \$?\"; sleep 600"
}
screen() { tmx capture-pane -p -J -t "$pane"; }
# Waits until the pane shows a line matching the extended regular expression.
until_shown() {
  for _ in $(seq 300); do
    screen | grep -qE -- "$1" && return 0
    sleep 0.1
  done
  echo "$pane: the screen shows no line matching: $1"
  echo "--- $pane"
  screen
  fail=1
  return 1
}
keys() { tmx send-keys -t "$pane" "$@"; }

start first
until_shown '^brizelctl>  *$'
keys mon Tab
until_shown '^brizelctl> monitor  *$'
keys -- '--sec' Tab
until_shown '^brizelctl> monitor --seconds  *$'
keys C-u 'reg read ev' Tab
until_shown '^brizelctl> reg read event- *$'
# Where the names part, a second Tab lists them.
keys Tab
until_shown '^event-enable +event-status *$'
keys e Tab
until_shown '^brizelctl> reg read event-enable  *$'
keys Enter
until_shown '^event-enable \(0x0000021A: BAR2, offset 0x10, 4 bytes\) = '
keys 'get ti' Tab
until_shown '^brizelctl> get time- *$'
keys C-u 'set reg14 0x42' Enter
until_shown '^reg14 set to 66, reads back 0x000042$'
keys C-d
until_shown '^shell ended: 0$'
[ -s "$dir/state/brizel_qor/shell_history" ] || { echo "no history file in the state directory"; fail=1; }

# A new shell: the up arrow recalls the previous one's last line.
start second
until_shown '^brizelctl>  *$'
keys Up
until_shown '^brizelctl> set reg14 0x42 *$'
keys Enter
until_shown '^reg14 set to 66, reads back 0x000042$'
keys C-d
until_shown '^shell ended: 0$'

# With the history turned off, nothing is recalled and nothing is written.
rm -rf "$dir/state"
start third BRIZELCTL_HISTORY=off
until_shown '^brizelctl>  *$'
keys 'get mode' Enter
until_shown '^mode = 0$'
keys C-d
until_shown '^shell ended: 0$'
start fourth BRIZELCTL_HISTORY=off
until_shown '^brizelctl>  *$'
keys Up Enter
until_shown '^brizelctl>  *$'
keys C-d
until_shown '^shell ended: 0$'
if screen | grep -q 'mode = 0'; then
  echo "fourth: a line was recalled with the history off"
  fail=1
fi
[ ! -e "$dir/state/brizel_qor/shell_history" ] || { echo "a history file with the history off"; fail=1; }
exit "$fail"
