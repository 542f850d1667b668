#!/usr/bin/env bash
# capture show --thread and --from/--to on a real capture, whose thread
# numbers and times only the capture knows: the selection must give exactly
# the lines of the whole show that it names, each whole.
# Usage: capture_select.sh CAPTURE WORK-DIR TOOL...
set -u
capture=$1 dir=$2
shift 2
[ -f "$capture" ] && [ "$#" -gt 0 ] || { echo "usage: $0 CAPTURE WORK-DIR TOOL..."; exit 2; }
rm -rf "$dir" && mkdir -p "$dir" && cd "$dir" || exit 1

fail=0
show() { # NAME ARGS...: the show's record lines, without the two header lines
  local name=$1
  shift
  "$@" >"$name.raw" 2>"$name.err"
  local rc=$?
  tr -d '\r' <"$name.raw" | grep -Ev '^(==|   boards:)' >"$name.txt"
  if [ "$rc" -ne 0 ] || [ -s "$name.err" ]; then
    echo "$name: exit code $rc, error output:"
    cat "$name.err"
    fail=1
  fi
}
# Field N of the first line matching a pattern.
field() { grep -E -m1 "$2" "$1" | awk -v n="$3" '{ print $n }'; }
# NAME WHAT: the lines shown are those expected.
same() {
  cmp -s "$1.txt" "$1.expected" && return
  echo "$2: not the lines expected (< expected, > shown):"
  diff "$1.expected" "$1.txt"
  fail=1
}
# WHAT LINES PATTERN: a line the lines hold.
holds() {
  grep -Eq "$3" <<<"$2" && return
  echo "$1: no line matching $3"
  fail=1
}

show all "$@" capture show "$capture"
main=$(field all.txt 'library  brizel_qor_init\(\)$' 2)
irq=$(field all.txt '  PlxPci_NotificationWait ' 2)
if [ -z "$main" ] || [ -z "$irq" ] || [ "$main" = "$irq" ]; then
  echo "no init and interrupt wait on two threads in the capture (main '$main', irq '$irq')"
  exit 1
fi

# --thread: the interrupt thread's lines, none of the five calls.
show irq "$@" capture show "$capture" --thread "$irq"
awk -v t="$irq" '$2 == t' all.txt >irq.expected
same irq "--thread $irq"
holds "--thread $irq" "$(cat irq.txt)" 'PlxPci_NotificationStatus'
if grep -q 'brizel_qor_' irq.txt; then
  echo "--thread $irq shows a call of the main thread"
  fail=1
fi

# --from/--to, at the times of the first wait's call and its return, as the
# lines give them: both ends belong.
from=$(field all.txt 'BRIZEL_IOCTL_WAIT_EVENT, wait_req' 1)
to=$(field all.txt 'BRIZEL_IOCTL_WAIT_EVENT returns' 1)
show span "$@" capture show "$capture" --from "$from" --to "$to"
awk -v a="$from" -v b="$to" '$1 + 0 >= a + 0 && $1 + 0 <= b + 0' all.txt >span.expected
same span "--from $from --to $to"
holds "--from $from: the first line" "$(head -1 span.txt)" 'BRIZEL_IOCTL_WAIT_EVENT, wait_req'
holds "--to $to: the last line" "$(tail -1 span.txt)" 'BRIZEL_IOCTL_WAIT_EVENT returns'

# Both at once: the main thread's lines in the span alone.
show both "$@" capture show "$capture" --from "$from" --to "$to" --thread "$main"
awk -v t="$main" '$2 == t' span.expected >both.expected
same both "--thread $main --from $from --to $to"

[ "$fail" -eq 0 ] && echo "capture show selects: $(wc -l <irq.txt) and $(wc -l <span.txt) lines"
exit "$fail"
