#!/usr/bin/env bash
# Builds the native flavour with Google Benchmark and runs the benchmarks.
# Usage: scripts/bench.sh [benchmark options], e.g. --benchmark_filter=Wait
#        scripts/bench.sh ratio [reg] [backend] [scale] [wait] [log] [--rounds N] [--threads N]
#        scripts/bench.sh wine-ratio [reg] [wait] [log] [--rounds N]
#        scripts/bench.sh rack|wine-rack [scale] [storm] [--runs N] [--rate N] [--samples N]
# `ratio` runs the library against its floors natively, `wine-ratio` the
# Windows DLL under Wine (in BRIZEL_WINEPREFIX); no figure named: all.
# `rack` and `wine-rack` run the simulated rack of 32 boards likewise.
# BRIZEL_BENCH_BUILD_DIR sets the build directory (default: the preset's).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# The flavour it builds, and nothing more.
flavour=native
case "${1:-}" in wine-ratio|wine-rack) flavour=windows ;; esac
bash scripts/setup.sh "$flavour"

if [ "${1:-}" = rack ] || [ "${1:-}" = wine-rack ]; then
  mode=$1; shift
  preset=native
  [ "$mode" = wine-rack ] && preset=windows
  build="${BRIZEL_BENCH_BUILD_DIR:-build/$preset}"
  case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
  cmake --preset "$preset" -B "$build" >/dev/null
  cmake --build "$build" --target brizel_rack >/dev/null
  logs=$(mktemp -d)
  trap 'rm -rf "$logs"' EXIT
  echo "machine: $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg), $(uname -sr)"
  run=(); exe=""; dir="$logs"
  if [ "$mode" = wine-rack ]; then
    . scripts/wine-env.sh
    wine_start
    trap 'wine_stop; rm -rf "$logs"' EXIT
    run=(wine); exe=.exe; dir="Z:${logs//\//\\}"
  fi
  BRIZEL_QOR_LOG_FILE="$dir/lib.log" "${run[@]}" "$build/bin/brizel_rack$exe" "$@" </dev/null
  echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
  exit 0
fi

if [ "${1:-}" = ratio ] || [ "${1:-}" = wine-ratio ]; then
  mode=$1; shift
  figures=(); rest=(); rounds=()
  while [ $# -gt 0 ]; do
    case "$1" in
      reg|backend|scale|wait|log) figures+=("$1") ;;
      --rounds) rounds=(--rounds "$2"); rest+=("$1" "$2"); shift ;;
      *) rest+=("$1") ;;
    esac
    shift
  done
  if [ ${#figures[@]} -eq 0 ]; then
    figures=(reg backend scale wait log)
    [ "$mode" = wine-ratio ] && figures=(reg wait log)
  fi
  has() { printf '%s\n' "${figures[@]}" | grep -qx "$1"; }
  preset=native
  [ "$mode" = wine-ratio ] && preset=windows
  build="${BRIZEL_BENCH_BUILD_DIR:-build/$preset}"
  case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
  cmake --preset "$preset" -B "$build" >/dev/null
  targets=(brizel_ratio brizel_log_ratio)
  [ "$mode" = ratio ] && targets+=(brizel_backend_ratio)
  cmake --build "$build" --target "${targets[@]}" >/dev/null
  logs=$(mktemp -d)
  trap 'rm -rf "$logs"' EXIT
  echo "machine: $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg), $(uname -sr)"
  run=()
  exe=""
  dir="$logs"
  if [ "$mode" = wine-ratio ]; then
    . scripts/wine-env.sh
    wine_start
    trap 'wine_stop; rm -rf "$logs"' EXIT
    run=(wine); exe=.exe; dir="Z:${logs//\//\\}"
  fi
  lib_figs=()
  has reg && lib_figs+=(reg)
  has scale && [ "$mode" = ratio ] && lib_figs+=(scale)
  threads=(); [ "$mode" = wine-ratio ] && threads=(--threads 1)
  if [ ${#lib_figs[@]} -gt 0 ]; then
    BRIZEL_QOR_LOG_FILE="$dir/lib.log" "${run[@]}" "$build/bin/brizel_ratio$exe" \
      "${lib_figs[@]}" "${rest[@]}" "${threads[@]}" </dev/null
  fi
  # The wake figure with every board open: each board's interrupt thread
  # sleeps on its own queue in the simulator, so the others stay asleep.
  if has wait; then
    BRIZEL_QOR_LOG_FILE="$dir/lib.log" "${run[@]}" "$build/bin/brizel_ratio$exe" wait \
      "${rest[@]}" "${threads[@]}" </dev/null
  fi
  # The register read against the backend's own calls (natively only: under
  # Windows the backend's calls are the platform's).
  if has backend && [ "$mode" = ratio ]; then
    BRIZEL_QOR_LOG_FILE="$dir/lib.log" "$build/bin/brizel_backend_ratio" "${rounds[@]}" </dev/null
  fi
  if has log; then
    "${run[@]}" "$build/bin/brizel_log_ratio$exe" --dir "$dir" "${rounds[@]}" </dev/null
  fi
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
if ! dpkg-query -W -f='${Status}' libbenchmark-dev 2>/dev/null | grep -q "ok installed"; then
  echo "bench: installing libbenchmark-dev"
  log=$(mktemp)
  export DEBIAN_FRONTEND=noninteractive
  if ! { $SUDO apt-get update -qq && \
         $SUDO apt-get install -y -qq --no-install-recommends libbenchmark-dev; } >"$log" 2>&1; then
    cat "$log"; rm -f "$log"; echo "bench: package installation failed"; exit 1
  fi
  rm -f "$log"
fi

build="${BRIZEL_BENCH_BUILD_DIR:-build/native}"
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
cmake --preset native -B "$build" >/dev/null
if ! cmake --build "$build" --target help | grep -q '^brizel_bench:'; then
  echo "bench: no benchmark target in $build (Google Benchmark not found by CMake)"; exit 1
fi
# Only the benchmark and what it links: the tests need not be built for it.
cmake --build "$build" --target brizel_bench
BRIZEL_QOR_LOG_FILE="$build/brizel_bench.log" BRIZEL_QOR_LOG_DIR="" \
  exec "$build/bin/brizel_bench" "$@"
