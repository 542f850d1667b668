#!/usr/bin/env bash
# Runs the reliability suites long, in the presets named (default: native,
# native-tsan, windows, windows64 and native-fuzz), each suite at the sizes
# below; native-fuzz runs the fuzz targets. CI runs the same suites short.
# Usage: scripts/soak.sh [--minutes N] [--many-boards] [preset...]
#   --minutes N     the storm's length and each fuzz target's (default 10)
#   --many-boards   a test rack instead (default presets native and windows):
#                   the storm alone on 32 boards with 64 threads, a fresh load
#                   of the library each minute, 4 boards pulled in each and 2
#                   of them put back
# The other sizes follow from the environment when set:
#   BRIZEL_UNLOAD_CYCLES (default 1000 natively, 200 under Wine),
#   BRIZEL_SOAK_SWEEPS (whole fault sweeps, default 10),
#   BRIZEL_LOG_STRESS_ROUNDS (default 20000), BRIZEL_STORM_THREADS (16).
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

minutes=10
many_boards=0
presets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --minutes) minutes=${2:?--minutes needs a number}; shift ;;
    --many-boards) many_boards=1 ;;
    -h|--help) sed -n "2,14p" "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "soak: unknown option $1" >&2; exit 2 ;;
    *) presets+=("$1") ;;
  esac
  shift
done
case "$minutes" in ''|*[!0-9]*) echo "soak: --minutes wants a whole number" >&2; exit 2 ;; esac
if [ ${#presets[@]} -eq 0 ]; then
  presets=(native native-tsan windows windows64 native-fuzz)
  [ $many_boards -eq 0 ] || presets=(native windows)
fi

bash scripts/setup.sh "${presets[@]}" || exit 1
. scripts/wine-env.sh

failed=()
run() { # name, command...
  local name=$1; shift
  echo "--- $name: $*"
  local start=$SECONDS
  if "$@"; then echo "--- $name: passed in $((SECONDS - start)) s"
  else echo "--- $name: FAILED after $((SECONDS - start)) s"; failed+=("$name"); fi
}

for p in "${presets[@]}"; do
  echo "=== $p ==="
  if [ "$p" = native-fuzz ]; then
    run "fuzz" env BRIZEL_FUZZ_SECONDS=$((minutes * 60)) cmake --workflow --preset native-fuzz
    continue
  fi
  cmake --preset "$p" >/dev/null && cmake --build --preset "$p" || { failed+=("$p build"); continue; }
  bin=build/$p/bin
  exe=""; launch=()
  cycles=1000
  arch=$(wine_arch_of "$p")
  if [ -n "$arch" ]; then
    exe=.exe; cycles=200
    launch=(bash scripts/wine-run.sh)
    [ "$arch" = win32 ] || launch=(bash scripts/wine64-run.sh)
    wine_start "$arch"
  fi
  log_dir=$(mktemp -d)
  export BRIZEL_QOR_LOG_DIR=$log_dir
  if [ $many_boards -eq 1 ]; then
    run "$p many-board storm" env BRIZEL_STORM_SECONDS=$((minutes * 60)) BRIZEL_STORM_ROUNDS=$minutes \
      BRIZEL_STORM_BOARDS=32 BRIZEL_STORM_THREADS=64 BRIZEL_STORM_REMOVALS=4 \
      "${launch[@]}" "$bin/stress_storm$exe"
  else
    run "$p storm" env BRIZEL_STORM_SECONDS=$((minutes * 60)) \
      BRIZEL_STORM_THREADS="${BRIZEL_STORM_THREADS:-16}" "${launch[@]}" "$bin/stress_storm$exe"
    run "$p sweep" env GTEST_REPEAT="${BRIZEL_SOAK_SWEEPS:-10}" "${launch[@]}" "$bin/stress_sweep$exe"
    run "$p unload" env BRIZEL_UNLOAD_CYCLES="${BRIZEL_UNLOAD_CYCLES:-$cycles}" \
      "${launch[@]}" "$bin/stress_unload$exe"
    for t in stress_log_reports stress_log_exports; do
      run "$p $t" env BRIZEL_LOG_STRESS_ROUNDS="${BRIZEL_LOG_STRESS_ROUNDS:-20000}" \
        BRIZEL_LOG_STRESS_EXPORT_ROUNDS="${BRIZEL_LOG_STRESS_EXPORT_ROUNDS:-5000}" \
        "${launch[@]}" "$bin/$t$exe"
    done
  fi
  unset BRIZEL_QOR_LOG_DIR
  rm -rf "$log_dir"
  [ -z "$arch" ] || wine_stop "$arch"
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "soak FAILED: ${failed[*]}"
  exit 1
fi
if [ $many_boards -eq 1 ]; then
  echo "soak passed: ${presets[*]}, $minutes minutes of the many-board storm"
else
  echo "soak passed: ${presets[*]}, $minutes minutes of storm and of each fuzz target"
fi
