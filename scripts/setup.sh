#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test the flavours
# named: native, windows (the 32-bit DLL), windows64 (the 64-bit DLL), or all
# three when none is named; a preset's name asks for its flavour
# (windows64-kit: windows64). Each Windows flavour has a Wine prefix of its
# own, created here. One line per step; a failing step shows its command's
# output. Idempotent: nothing is downloaded or installed when everything is
# already present.
# Usage: scripts/setup.sh [native|windows|windows64|PRESET...]
set -euo pipefail
step_name=setup
. "$(dirname "$0")/step.sh"

windows=0
windows64=0
[ "$#" -gt 0 ] || set -- native windows windows64
for f in "$@"; do
  case "$f" in
    native*) ;;
    windows64*) windows64=1 ;;
    windows*) windows=1 ;;
    *) echo "setup: unknown flavour '$f' (native, windows, windows64 or one of their presets)" >&2
       exit 2 ;;
  esac
done

# What every flavour needs, then what each Windows flavour needs besides.
pkgs=(cmake ninja-build g++ googletest libgtest-dev libcli11-dev libedit-dev clang-14
      libclang-rt-14-dev lld-14 mono-mcs mono-runtime python3-pytest python3-pip python3-venv
      pkg-config tshark gtkwave tmux)
if [ "$windows" -eq 1 ]; then
  pkgs+=(g++-mingw-w64-i686-posix g++-mingw-w64-i686-win32 gcc-mingw-w64-i686-win32
         binutils-mingw-w64-i686 wine wine32:i386 llvm-14)
fi
if [ "$windows64" -eq 1 ]; then
  pkgs+=(g++-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-win32 gcc-mingw-w64-x86-64-win32
         binutils-mingw-w64-x86-64 wine wine64 llvm-14)
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

need_pkgs=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "ok installed"; }

if [ "$windows" -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  step "adding the i386 architecture (for Wine)" $SUDO dpkg --add-architecture i386
  added_arch=1
fi

for p in "${pkgs[@]}"; do
  [[ " ${need_pkgs[*]} " == *" $p "* ]] || have_pkg "$p" || need_pkgs+=("$p")
done

if [ "${#need_pkgs[@]}" -gt 0 ] || [ -n "${added_arch:-}" ]; then
  step "updating the package lists" $SUDO apt-get update -qq
  if [ "${#need_pkgs[@]}" -gt 0 ]; then
    step "installing ${need_pkgs[*]} (may take minutes)" \
      $SUDO apt-get install -y -qq --no-install-recommends "${need_pkgs[@]}"
  fi
fi

# A prefix of our own per architecture, created without any prompt.
. "$(dirname "$0")/wine-env.sh"
wine_prefix() {
  mkdir -p "$WINEPREFIX"
  "$wine_loader" wineboot -i || true
  wineserver -w || true
  [ -f "$WINEPREFIX/system.reg" ] || { echo "no system.reg in $WINEPREFIX"; return 1; }
}
make_prefix() {
  wine_env "$1"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    step "creating the $1 Wine prefix $WINEPREFIX (about a minute)" wine_prefix
  fi
}
[ "$windows" -eq 0 ] || make_prefix win32
[ "$windows64" -eq 0 ] || make_prefix win64
