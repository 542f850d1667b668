#!/usr/bin/env bash
# Builds the native flavour with Google Benchmark and runs the benchmarks.
# Usage: scripts/bench.sh [benchmark options], e.g. --benchmark_filter=Wait
# BRIZEL_BENCH_BUILD_DIR sets the build directory (default: the preset's).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/setup.sh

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
