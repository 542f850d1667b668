#!/usr/bin/env bash
# The library bound to a bare-board PLX kit of our own (tests/kit): builds the
# kit, binds the library to it with the commands of docs/hardware.md (configure
# with BRIZEL_PLX_LIBRARY, build, cpack), unpacks the package, installs the kit
# beside it as a user would, and runs the kit suite through the packaged
# library, then the packaged tools, then the suite again on a variant of the
# kit that has some of the simulator's bus names.
# Usage: scripts/kit-test.sh native|windows|windows64
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
case "${1:-}" in
native | windows | windows64) flavour=$1 ;;
*)
  echo "usage: $0 native|windows|windows64" >&2
  exit 2
  ;;
esac
start=$SECONDS

kit=$root/build/kit-$flavour # the kit's own project
lib=$root/build/$flavour-kit # the library bound to it
out=$lib/kit-test            # what this script unpacks, runs and logs
# The 32-bit kit is __stdcall, as kits often are; the 64-bit one has the one
# convention of x64, the compiler's default.
case "$flavour" in
windows)
  windows=1
  kit_config=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake")
  bind=(-DBRIZEL_PLX_LIBRARY="$kit/kit/barekit.lib" -DBRIZEL_PLX_CALL=__stdcall)
  wine_run=scripts/wine-run.sh
  objdump=i686-w64-mingw32-objdump
  package_arch=win32
  ;;
windows64)
  windows=1
  kit_config=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-x86_64.cmake")
  bind=(-DBRIZEL_PLX_LIBRARY="$kit/kit/barekit.lib")
  wine_run=scripts/wine64-run.sh
  objdump=x86_64-w64-mingw32-objdump
  package_arch=win64
  ;;
*)
  windows=0
  kit_config=()
  bind=(-DBRIZEL_PLX_LIBRARY="$kit/kit/libbarekit.so")
  ;;
esac

step() { echo "--- kit-test $flavour: $*"; }
fail() {
  echo "FAIL: kit-test $flavour: $*"
  exit 1
}
# Runs a program of the package, judged as ctest judges a test program
# (scripts/judge-run.sh): with --status its status, which a crash under Wine
# makes 70; with --gtest the kit suite, which must also end with all its
# tests passed. Its output goes through a file, so that a Wine server it
# starts cannot hold a pipe of ours open.
run() {
  local judge=$1 log=$out/run.log status=0
  shift
  local emulator=()
  [ "$windows" -eq 0 ] || emulator=("$wine_run")
  bash scripts/judge-run.sh "$judge" -- "${emulator[@]}" "$@" >"$log" 2>&1 </dev/null || status=$?
  tr -d '\r' <"$log"
  return $status
}
run_suite() { run --gtest "$@"; }
# The Windows name of a file of ours, through Wine's drive Z:.
win_path() { printf 'Z:%s' "${1//\//\\}"; }

step "the kit (tests/kit)"
cmake -S tests/kit -B "$kit" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${kit_config[@]}" \
  >/dev/null
cmake --build "$kit"

step "the library bound to the kit: configure, build, cpack"
cmake --preset "$flavour" -B "$lib" "${bind[@]}"
cmake --build "$lib"
(cd "$lib" && cpack --config "$lib/CPackConfig.cmake")

step "the package unpacked, the kit installed beside it"
rm -rf "$out"
mkdir -p "$out/logs"
if [ "$windows" -eq 1 ]; then
  package=$(ls "$lib"/brizel_qor-*-"$package_arch".zip)
else
  package=$(ls "$lib"/brizel_qor-*-Linux.tar.gz)
fi
(cd "$out" && cmake -E tar xf "$package")
top=$(ls -d "$out"/brizel_qor-*)
[ -z "$(find "$top" -iname '*plxsim*')" ] || fail "the package holds the simulator"
if [ "$windows" -eq 1 ]; then
  ! grep -qi 'simulat' "$top/README.txt" || fail "README.txt speaks of a simulator"
  cp "$kit/kit/barekit.dll" "$top/bin/"
  library=$top/bin/brizel_qor.dll
  bash scripts/check-surface.sh "$lib/bin/brizel_qor.dll" "$objdump" barekit.dll
else
  # Under its SONAME, as the library and the tools record it; their run
  # path ($ORIGIN, $ORIGIN/../lib) finds it there.
  cp "$kit/kit/libbarekit.so.7.2.5" "$top/lib/libbarekit.so.7"
  library=$(ls "$top"/lib/libbrizel_qor.so.8)
  bash scripts/check-surface.sh "$lib/bin/libbrizel_qor.so" nm libbarekit.so.7
fi
export BRIZEL_QOR_LOG_DIR=$out/logs
unset BRIZEL_QOR_LOG_FILE PLXSIM_SYSTEM LD_LIBRARY_PATH

step "the kit suite through the packaged library"
if [ "$windows" -eq 1 ]; then
  # An application beside the library, where the loader finds the kit.
  cp "$kit/suite/kit_suite.exe" "$top/bin/"
  BAREKIT_LIBRARY=$(win_path "$library") run_suite "$top/bin/kit_suite.exe" ||
    fail "the kit suite"
else
  BAREKIT_LIBRARY=$library run_suite "$kit/suite/kit_suite" || fail "the kit suite"
fi

exe=""
[ "$windows" -eq 1 ] && exe=.exe
# A file of ours as the program run names it: under Wine through drive Z:.
arg_path() { if [ "$windows" -eq 1 ]; then win_path "$1"; else printf '%s' "$1"; fi; }

step "a session captured on the kit, replayed on the simulator"
# The capture is made through the package on the kit's plain-memory path,
# copied out of this directory, and replayed by the simulator-bound tool of
# the $flavour preset's build (docs/capture.md, "Replaying a capture").
player=$root/build/$flavour/bin/brizelctl$exe
[ -f "$player" ] || fail "no $player: build the $flavour preset first"
capture=$out/kit-capture.pcapng
replayed=$lib/kit-capture.pcapng
rm -f "$replayed"
if [ "$windows" -eq 1 ]; then
  BRIZEL_QOR_CAPTURE=$(win_path "$capture") BAREKIT_LIBRARY=$(win_path "$library") \
    run_suite "$top/bin/kit_suite.exe" --gtest_filter='CaptureTest.*' || fail "the captured session"
else
  BRIZEL_QOR_CAPTURE=$capture BAREKIT_LIBRARY=$library \
    run_suite "$kit/suite/kit_suite" --gtest_filter='CaptureTest.*' || fail "the captured session"
fi
cp "$capture" "$replayed"
said=$(run --status "$player" capture replay "$(arg_path "$replayed")") ||
  fail "the replay of $replayed: $said"
printf '%s\n' "$said"
grep -qE ": the replay matched the capture, [0-9]+ records" <<<"$said" ||
  fail "the replay of $replayed did not match it whole"

step "the packaged tools beside the kit"
check_tool() {
  local text=$1
  shift
  local said
  said=$(run --status "$@") || fail "$* failed: $said"
  printf '%s\n' "$said"
  grep -qF -- "$text" <<<"$said" || fail "$* did not say '$text'"
  ! grep -qi 'simulat' <<<"$said" || fail "$* speaks of a simulated platform"
}
check_tool "boards: 1" "$top/bin/brizelctl$exe" info
check_tool "0xCF07" "$top/bin/brizelctl$exe" list
check_tool "= 0x9056" "$top/bin/brizelctl$exe" reg read device-id
check_tool "10B5:9056  10B5:3471" "$top/bin/plx_list$exe"
# Bound to a kit, the tool has no simulator to replay a capture on.
status=0
said=$(run --status "$top/bin/brizelctl$exe" capture replay "$(arg_path "$replayed")") || status=$?
printf '%s\n' "$said"
[ "$status" -eq 2 ] || fail "the packaged tool's replay ended with $status, not 2"
grep -qF "replay needs the simulated PLX platform" <<<"$said" ||
  fail "the packaged tool's replay did not say it needs the simulated platform"

step "the kit suite on the variant with five of the six bus names"
if [ "$windows" -eq 1 ]; then
  # The loader looks in the application's directory first.
  mkdir -p "$out/partial"
  cp "$kit/partial/barekit.dll" "$kit/suite/kit_suite.exe" "$out/partial/"
  BAREKIT_BUS_NAMES=5 BAREKIT_LIBRARY=$(win_path "$library") \
    run_suite "$out/partial/kit_suite.exe" || fail "the kit suite on the variant"
else
  LD_LIBRARY_PATH=$kit/partial BAREKIT_BUS_NAMES=5 BAREKIT_LIBRARY=$library \
    run_suite "$kit/suite/kit_suite" || fail "the kit suite on the variant"
fi

echo "kit-test $flavour: passed in $((SECONDS - start)) s"
