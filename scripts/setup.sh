#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test both flavours.
# Idempotent: nothing is downloaded or installed when everything is already present.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

need_pkgs=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "ok installed"; }

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
  added_arch=1
fi

for p in cmake ninja-build g++ g++-mingw-w64-i686-posix binutils-mingw-w64-i686 \
         wine wine32:i386 googletest libgtest-dev libcli11-dev llvm-14 \
         clang-14 lld-14 mono-mcs mono-runtime python3-pytest pkg-config; do
  have_pkg "$p" || need_pkgs+=("$p")
done

if [ "${#need_pkgs[@]}" -gt 0 ] || [ -n "${added_arch:-}" ]; then
  echo "setup: installing ${need_pkgs[*]}"
  log=$(mktemp)
  export DEBIAN_FRONTEND=noninteractive
  if ! { $SUDO apt-get update -qq && \
         { [ "${#need_pkgs[@]}" -eq 0 ] || \
           $SUDO apt-get install -y -qq --no-install-recommends "${need_pkgs[@]}"; }; } >"$log" 2>&1; then
    cat "$log"; rm -f "$log"; echo "setup: package installation failed"; exit 1
  fi
  rm -f "$log"
fi

# A win32 prefix of our own, created without any prompt.
. "$(dirname "$0")/wine-env.sh"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i </dev/null >/dev/null 2>&1 || true
  wineserver -w || true
fi
