#!/usr/bin/env bash
# Runs brizelctl shell in tmux panes and types at its prompt: Tab completes
# a command, an option, a register name and a setting, and lists the
# candidates where they part. Natively also: a line typed in one shell is
# recalled with the up arrow in the next, from the history file in the state
# directory, and BRIZELCTL_HISTORY=off keeps none (a Windows console keeps
# its history for the window's life only).
# Usage: shell_tmux.sh native|windows SYSTEM-FILE WORK-DIR TOOL...
#   TOOL... runs brizelctl, under Wine tests/tool/wine_stdin.sh and its wrapper first
set -u
flavour=$1 system=$2 dir=$3
shift 3
[ -f "$system" ] && [ $# -gt 0 ] || { echo "usage: $0 native|windows SYSTEM-FILE WORK-DIR TOOL..."; exit 2; }
tool=$(printf '%q ' "$@")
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
    "env PLXSIM_SYSTEM='$system' XDG_STATE_HOME='$dir/state' TERM=xterm $* $tool shell; echo \"shell ended: \$?\"; sleep 600"
}
screen() { tmx capture-pane -p -J -t "$pane"; }
# Waits until the pane shows a line matching the extended regular expression
# (or that many lines); the steps after one that failed would only time out in turn.
until_shown() {
  for _ in $(seq 300); do
    [ "$(screen | grep -cE -- "$1")" -ge "${2:-1}" ] && return 0
    sleep 0.1
  done
  echo "$pane: the screen shows no line (or fewer than ${2:-1}) matching: $1"
  echo "--- $pane"
  screen
  exit 1
}
keys() { tmx send-keys -t "$pane" "$@"; }

start first
until_shown '^brizelctl> *$'
keys mon Tab
until_shown '^brizelctl> monitor *$'
keys -- '--sec' Tab
until_shown '^brizelctl> monitor --seconds *$'
keys 1 Enter
until_shown '^1\.[0-9]+ s, [0-9]+ waits: '
keys 'reg read ev' Tab
until_shown '^brizelctl> reg read event- *$'
# Where the names part, a second Tab lists them. (A Windows console does not
# show the blank that ends a completed word; the next word shows it.)
keys Tab
until_shown '^event-enable +event-status *$'
until_shown '^brizelctl> reg read event- *$' 2
keys e Tab
until_shown '^brizelctl> reg read event-enable *$'
keys Enter
until_shown '^event-enable \(0x0000021A: BAR2, offset 0x10, 4 bytes\) = '
keys 'get ti' Tab
until_shown '^brizelctl> get time- *$'
keys ms Enter
until_shown '^time-ms = 0 ms$'
keys 'set reg14 0x42' Enter
until_shown '^reg14 set to 66, reads back 0x000042$'
# The end of the input, which leaves no line in the history.
if [ "$flavour" = native ]; then keys C-d; else keys exit Enter; fi
until_shown '^shell ended: 0$'
[ "$flavour" = native ] || exit "$fail"
[ -s "$dir/state/brizel_qor/shell_history" ] || { echo "no history file in the state directory"; fail=1; }

# A new shell: the up arrow recalls the previous one's last line.
start second
until_shown '^brizelctl> *$'
keys Up
until_shown '^brizelctl> set reg14 0x42 *$'
keys Enter
until_shown '^reg14 set to 66, reads back 0x000042$'
keys C-d
until_shown '^shell ended: 0$'

# With the history turned off, nothing is recalled and nothing is written.
rm -rf "$dir/state"
start third BRIZELCTL_HISTORY=off
until_shown '^brizelctl> *$'
keys 'get mode' Enter
until_shown '^mode = 0$'
keys C-d
until_shown '^shell ended: 0$'
start fourth BRIZELCTL_HISTORY=off
until_shown '^brizelctl> *$'
keys Up Enter
until_shown '^brizelctl> *$'
keys C-d
until_shown '^shell ended: 0$'
if screen | grep -q 'mode = 0'; then
  echo "fourth: a line was recalled with the history off"
  fail=1
fi
[ ! -e "$dir/state/brizel_qor/shell_history" ] || { echo "a history file with the history off"; fail=1; }
exit "$fail"
