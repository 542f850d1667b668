#!/usr/bin/env bash
# Counts the Windows programs that crash or hang at exit under load: with
# every core kept busy, runs each program RUNS times, PARALLEL at once, in
# each build named, and prints per program and build the runs, the crashes
# (a non-zero exit or a Wine crash signature on the error output) and the
# hangs (still running after BOUND seconds). The builds take turns in
# chunks, so that they meet the same load.
#   sim_test_board   the simulator's board suite (no library)
#   info-periodic    brizelctl --quiet info, on a board with a periodic source
#   info-log         brizelctl --log FILE info, on the same system
# Usage: scripts/exit-rates.sh [--runs N] [--parallel P] [--bound S] [--keep DIR]
#                              [--arch win32|win64] LABEL=BUILD_DIR...
#   e.g. scripts/exit-rates.sh --runs 1500 before=/work/old/build/windows after=build/windows
#   --arch win64 runs 64-bit builds (windows64) in the 64-bit prefix
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

runs=1500 parallel=15 bound=60 keep= arch=win32
while [ $# -gt 0 ]; do
  case "$1" in
  --runs) runs=$2; shift 2 ;;
  --parallel) parallel=$2; shift 2 ;;
  --bound) bound=$2; shift 2 ;;
  --keep) keep=$2; shift 2 ;;
  --arch) arch=$2; shift 2 ;;
  --) shift; break ;;
  -*) echo "exit-rates: unknown option $1" >&2; exit 2 ;;
  *) break ;;
  esac
done
[ $# -gt 0 ] || { sed -n '2,14p' "${BASH_SOURCE[0]}" >&2; exit 2; }
case "$arch" in
win32) wrapper=wine-run.sh ;;
win64) wrapper=wine64-run.sh ;;
*) echo "exit-rates: --arch win32 or win64, not '$arch'" >&2; exit 2 ;;
esac
labels=() dirs=()
for arg in "$@"; do
  [[ "$arg" == *=* ]] || { echo "exit-rates: LABEL=BUILD_DIR, not '$arg'" >&2; exit 2; }
  labels+=("${arg%%=*}")
  dirs+=("$(cd "${arg#*=}" && pwd)") || exit 2
done

. "$here/wine-env.sh"
work=${keep:-$(mktemp -d)}
mkdir -p "$work"
printf 'board 9056\nperiodic 0 3 1\n' >"$work/periodic-system.txt"
export PLXSIM_SYSTEM="$work/periodic-system.txt"

busy=()
stop_busy() {
  local pid
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null; done
  busy=()
}
trap 'stop_busy; [ -n "$keep" ] || rm -rf "$work"' EXIT
bash "$here/wine-serve.sh" "$arch" 120

# One run: its exit status, and its output kept only when it failed.
run_one() {
  local out=$1 rc
  shift
  timeout -k 5 "$bound" "$here/$wrapper" "$@" >"$out.out" 2>"$out.err"
  rc=$?
  if [ $rc -eq 0 ] && ! grep -qE "$crash_signature" "$out.err"; then
    rm -f "$out.out" "$out.err"
  else
    echo "$rc" >"$out.rc"
  fi
}
crash_signature='wine client error|Unhandled (page fault|exception)|[Ss]egmentation fault|err:seh'
export -f run_one
export bound here crash_signature wrapper

command_of() { # program build_dir run_dir: the command line, one word a line
  case "$1" in
  sim_test_board) echo "$2/bin/sim_test_board.exe" ;;
  info-periodic) printf '%s\n' "$2/bin/brizelctl.exe" --quiet info ;;
  info-log) printf '%s\n' "$2/bin/brizelctl.exe" --log "$3/log-RUN.txt" info ;;
  esac
}

for _ in $(seq "$(nproc)"); do
  (while :; do :; done) &
  busy+=($!)
done

programs=(sim_test_board info-periodic info-log)
chunk=$(( runs < 300 ? runs : 300 ))
for prog in "${programs[@]}"; do
  for i in "${!labels[@]}"; do mkdir -p "$work/${labels[$i]}/$prog"; done
  for ((start = 0; start < runs; start += chunk)); do
    end=$(( start + chunk < runs ? start + chunk : runs ))
    for i in "${!labels[@]}"; do
      rundir="$work/${labels[$i]}/$prog"
      mapfile -t cmd < <(command_of "$prog" "${dirs[$i]}" "$rundir")
      seq "$start" $(( end - 1 )) | xargs -P "$parallel" -I RUN \
        bash -c 'run_one "$@"' _ "$rundir/RUN" "${cmd[@]}"
    done
  done
done
stop_busy

printf '%-16s %-10s %6s %8s %6s\n' program build runs crashes hangs
for prog in "${programs[@]}"; do
  for i in "${!labels[@]}"; do
    rundir="$work/${labels[$i]}/$prog"
    crashes=0 hangs=0
    for f in "$rundir"/*.rc; do
      [ -e "$f" ] || continue
      case "$(cat "$f")" in
      124 | 137) hangs=$((hangs + 1)) ;;
      *) crashes=$((crashes + 1)) ;;
      esac
    done
    printf '%-16s %-10s %6d %8d %6d\n' "$prog" "${labels[$i]}" "$runs" "$crashes" "$hangs"
  done
done
[ -z "$keep" ] || echo "failed runs' output: $work/<build>/<program>/<run>.{out,err,rc}"
