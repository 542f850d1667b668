#!/usr/bin/env bash
# The tool's prune of its own logs: beyond the newest 20 the old ones go, but
# a log written within the hour stays whatever its name, since a run started
# earlier in parallel may still be writing it.
# Usage: log_prune.sh SYSTEM-FILE WORK-DIR TOOL...
set -u
system=$1 dir=$2
shift 2
rm -rf "$dir"
logs=$dir/state/brizel_qor
mkdir -p "$logs"
# Three logs of the oldest names, written just now; 25 newer names written
# two hours ago.
for i in 1 2 3; do touch "$logs/brizelctl_20200101_000000_$i.log"; done
for i in $(seq 10 34); do touch -d '2 hours ago' "$logs/brizelctl_20200102_000000_$i.log"; done

PLXSIM_SYSTEM=$system XDG_STATE_HOME=$dir/state "$@" --quiet info >"$dir/out.txt" 2>&1 ||
  { echo "the tool failed:"; cat "$dir/out.txt"; exit 1; }

fail=0
for i in 1 2 3; do
  [ -e "$logs/brizelctl_20200101_000000_$i.log" ] ||
    { echo "removed a log written within the hour: brizelctl_20200101_000000_$i.log"; fail=1; }
done
# Of the 28, the 9 lowest names are beyond the newest 19 that stay besides
# this run's: the 3 recent ones are kept, so 6 old ones go.
for i in $(seq 10 15); do
  [ ! -e "$logs/brizelctl_20200102_000000_$i.log" ] ||
    { echo "kept an old log beyond the newest 20: brizelctl_20200102_000000_$i.log"; fail=1; }
done
for i in $(seq 16 34); do
  [ -e "$logs/brizelctl_20200102_000000_$i.log" ] ||
    { echo "removed one of the newest 20: brizelctl_20200102_000000_$i.log"; fail=1; }
done
total=$(find "$logs" -name 'brizelctl_*.log' | wc -l)
[ "$total" -eq 23 ] || { echo "$total logs left, not 23 (3 recent, 19 newest, this run's)"; fail=1; }
[ $fail -eq 0 ] && echo "prune kept the recent logs and the newest 20"
exit $fail
