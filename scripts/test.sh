#!/usr/bin/env bash
# Builds and runs every test suite: native, native with ASan/UBSan, native with
# TSan, native with Clang, the fuzz targets under libFuzzer, and the Windows
# build under Wine; then the end-to-end suite of the library bound to a
# stand-in kit library, natively and (__stdcall) under Wine; then the package
# of the library bound to a bare-board kit of our own (native-kit and
# windows-kit, scripts/kit-test.sh), which are no CMake presets.
# Usage: scripts/test.sh [preset...]
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/setup.sh || exit 1
. scripts/wine-env.sh

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(native native-asan native-tsan native-clang native-fuzz windows
  native-standin windows-standin native-kit windows-kit)

# One persistent Wine server for the whole run, started outside any captured
# pipe and ended on the way out, so no process outlives the run.
trap wine_stop EXIT
for p in "${presets[@]}"; do
  if [ "${p#windows}" != "$p" ]; then
    wine_start
    break
  fi
done

failed=()
for p in "${presets[@]}"; do
  echo "=== $p ==="
  case "$p" in
  native-kit | windows-kit) run=(bash scripts/kit-test.sh "${p%-kit}") ;;
  *) run=(cmake --workflow --preset "$p") ;;
  esac
  if ! "${run[@]}"; then failed+=("$p"); fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED presets: ${failed[*]}"
  exit 1
fi
echo "All presets passed: ${presets[*]}"
