#!/usr/bin/env bash
# Runs one test program, under the emulator that comes first in COMMAND if
# any, and judges the run for ctest. Under Wine the exit status alone does not
# tell: a program that crashed can end with status 0 (64-bit Wine often
# does), and the loader swallows a fault in a DLL's detach at exit without a
# word. So the run has Wine's exception channel on, and it fails on a crash
# that Wine reports anywhere in its output, to the end: a crash at exit comes
# after everything the program printed.
# Usage: judge-run.sh --gtest | --line TEXT [--line TEXT...] | --status -- COMMAND...
#   --gtest   passes with status 0, GoogleTest's summary of a passed run
#             ("[  PASSED  ] 3 tests.") and no "[  FAILED  ]" line
#   --line    passes with status 0 and each TEXT as a whole line
#   --status  hands the program's status and its two streams, without the
#             exception channel's lines, to the caller, which judges them; a
#             crash makes the status 70, which no program of ours ends with
set -u
mode="" lines=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  case "$1" in
  --gtest | --status) mode=${1#--} ;;
  --line)
    mode=line
    lines+=("${2?--line needs a TEXT}")
    shift
    ;;
  *) break ;;
  esac
  shift
done
if [ -z "$mode" ] || [ "${1:-}" != -- ] || [ $# -lt 2 ]; then
  sed -n '9,15p' "${BASH_SOURCE[0]}" >&2
  exit 2
fi
shift

# What Wine prints when a program crashes, whatever ended it: the crashing
# process's own line ("wine: Unhandled page fault on write access to ..."),
# the debugger's report, a lost server, an error of the exception channel,
# and a fault raised at all (an error or warning status; C++ exceptions,
# Ctrl-C and debug strings are none), since the detach's is caught by the
# loader.
crash='wine: Unhandled |Unhandled exception: |wine client error|:err:seh:'
crash+='|:warn:seh:dispatch_exception [A-Za-z0-9_]+ exception \(code=[89a-f][0-9a-f]{7}\) raised'
channel_line='^[0-9a-f]+:(err|warn):seh:'
export BRIZEL_WINEDEBUG=-all,err+seh,warn+seh # scripts/wine-env.sh

work=$(mktemp -d "${TMPDIR:-/tmp}/judge-run.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT
status=0
if [ "$mode" = status ]; then
  "$@" >"$work/out" 2>"$work/err" || status=$?
  cat "$work/out"
  grep -Ev "$channel_line" "$work/err" >&2
else
  "$@" >"$work/out" 2>&1 || status=$?
  cat "$work/out"
fi
# Windows programs end their lines with CR LF.
cat "$work/out" "$work/err" 2>/dev/null | tr -d '\r' >"$work/text"

say() { echo "judge-run: $*" >&2; }
fail=0
while IFS= read -r line; do
  say "Wine reported a crash: $line"
  fail=1
done < <(grep -Em5 "$crash" "$work/text")
if [ "$mode" = status ]; then
  [ "$fail" -eq 0 ] || exit 70
  exit "$status"
fi
if [ "$status" -ne 0 ]; then
  say "exit status $status"
  fail=1
fi
if [ "$mode" = gtest ]; then
  if grep -q '^\[  FAILED  \]' "$work/text"; then
    say "a test failed: $(grep -m1 '^\[  FAILED  \]' "$work/text")"
    fail=1
  elif ! grep -Eq '^\[  PASSED  \] [0-9]+ tests?\.$' "$work/text"; then
    say 'no "[  PASSED  ] N tests." line: GoogleTest did not end a passed run'
    fail=1
  fi
fi
for line in "${lines[@]}"; do
  if ! grep -qxF -- "$line" "$work/text"; then
    say "no line \"$line\""
    fail=1
  fi
done
[ "$fail" -eq 0 ] || exit $((status != 0 ? status : 1))
