#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test the flavours
# named: native, windows, or both when none is named. One line per step; a
# failing step shows its command's output. Idempotent: nothing is downloaded
# or installed when everything is already present.
# Usage: scripts/setup.sh [native] [windows]
set -euo pipefail
step_name=setup
. "$(dirname "$0")/step.sh"

windows=0
[ "$#" -gt 0 ] || windows=1
for f in "$@"; do
  case "$f" in
    native) ;;
    windows) windows=1 ;;
    *) echo "setup: unknown flavour '$f' (native or windows)" >&2; exit 2 ;;
  esac
done
# Packages only the Windows flavour needs.
windows_only=" g++-mingw-w64-i686-posix g++-mingw-w64-i686-win32 gcc-mingw-w64-i686-win32"
windows_only+=" binutils-mingw-w64-i686 wine wine32:i386 llvm-14 "

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

need_pkgs=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "ok installed"; }

if [ "$windows" -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  step "adding the i386 architecture (for Wine)" $SUDO dpkg --add-architecture i386
  added_arch=1
fi

for p in cmake ninja-build g++ g++-mingw-w64-i686-posix g++-mingw-w64-i686-win32 \
         gcc-mingw-w64-i686-win32 binutils-mingw-w64-i686 \
         wine wine32:i386 googletest libgtest-dev libcli11-dev llvm-14 \
         clang-14 libclang-rt-14-dev lld-14 mono-mcs mono-runtime python3-pytest pkg-config; do
  [ "$windows" -eq 1 ] || [[ "$windows_only" != *" $p "* ]] || continue
  have_pkg "$p" || need_pkgs+=("$p")
done

if [ "${#need_pkgs[@]}" -gt 0 ] || [ -n "${added_arch:-}" ]; then
  step "updating the package lists" $SUDO apt-get update -qq
  if [ "${#need_pkgs[@]}" -gt 0 ]; then
    step "installing ${need_pkgs[*]} (may take minutes)" \
      $SUDO apt-get install -y -qq --no-install-recommends "${need_pkgs[@]}"
  fi
fi

[ "$windows" -eq 1 ] || exit 0

# A win32 prefix of our own, created without any prompt.
. "$(dirname "$0")/wine-env.sh"
wine_prefix() {
  mkdir -p "$WINEPREFIX"
  wineboot -i || true
  wineserver -w || true
  [ -f "$WINEPREFIX/system.reg" ] || { echo "no system.reg in $WINEPREFIX"; return 1; }
}
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  step "creating the Wine prefix $WINEPREFIX (about a minute)" wine_prefix
fi
