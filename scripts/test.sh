#!/usr/bin/env bash
# Builds and runs every test suite: native, native with ASan/UBSan, native with
# TSan, native with Clang, the fuzz targets under libFuzzer, and the Windows
# builds under Wine, the 32-bit DLL in a 32-bit prefix and the 64-bit DLL in a
# 64-bit one; then the end-to-end suite of the library bound to a stand-in kit
# library, natively and (__stdcall) under Wine; then the package of the
# library bound to a bare-board kit of our own (native-kit, windows-kit and
# windows64-kit, scripts/kit-test.sh), which are no CMake presets.
# Usage: scripts/test.sh [preset...]
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(native native-asan native-tsan native-clang native-fuzz windows
  windows64 native-standin windows-standin native-kit windows-kit windows64-kit)
# What the presets named need, and nothing more.
bash scripts/setup.sh "${presets[@]}" || exit 1
. scripts/wine-env.sh

# One persistent Wine server per prefix for the whole run, started outside any
# captured pipe and ended on the way out, so no process outlives the run.
trap wine_stop EXIT
for p in "${presets[@]}"; do
  arch=$(wine_arch_of "$p")
  [ -z "$arch" ] || wine_start "$arch"
done

failed=()
for p in "${presets[@]}"; do
  echo "=== $p ==="
  case "$p" in
  *-kit) run=(bash scripts/kit-test.sh "${p%-kit}") ;;
  *) run=(cmake --workflow --preset "$p") ;;
  esac
  if ! "${run[@]}"; then failed+=("$p"); fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED presets: ${failed[*]}"
  exit 1
fi
echo "All presets passed: ${presets[*]}"
