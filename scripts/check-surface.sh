#!/usr/bin/env bash
# Checks what the built library shows the outside: exactly the five exports
# (with their ordinals on Windows), the allowed imports and the version resource.
# Usage: check-surface.sh <library file> <objdump or nm>
set -euo pipefail
lib=$1
tool=$2
fail() { echo "FAIL: $*"; exit 1; }

case "$lib" in
*.dll)
  dump=$("$tool" -p "$lib")
  exports=$(printf '%s\n' "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -E '^\s+\[' | awk '{print $NF}')
  expected=$'brizel_qor_close\nbrizel_qor_init\nbrizel_qor_ioctl\nbrizel_qor_open\nbrizel_qor_read'
  [ "$exports" = "$expected" ] || fail "exports are: $exports"
  # Ordinal base 1 and the names in ordinal order: close 1, init 2, ioctl 3, open 4, read 5.
  grep -Eq 'Ordinal Base\s+1$' <<<"$dump" || fail "ordinal base"
  ords=$(printf '%s\n' "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -E '^\s+\[' | sed -E 's/^\s+\[\s*([0-9]+)\].*/\1/' | tr '\n' ' ')
  [ "$ords" = "0 1 2 3 4 " ] || fail "ordinals: $ords"
  imports=$(printf '%s\n' "$dump" | awk '/DLL Name:/ {print tolower($3)}' | sort -u | tr '\n' ' ')
  for dll in $imports; do
    case "$dll" in kernel32.dll|winmm.dll|msvcrt.dll|plxsim.dll) ;; *) fail "unexpected import $dll";; esac
  done
  # The version resource's strings are UTF-16.
  wide=$(strings -el "$lib")
  grep -qx '8.4.91.0' <<<"$wide" || fail "no version 8.4.91.0 in the version resource"
  grep -qx 'BRIZEL Driver Interface Library' <<<"$wide" || fail "no file description"
  grep -qx 'brizel_qor' <<<"$wide" || fail "no product name"
  grep -q "Resource Directory" <<<"$dump" || fail "no resource directory"
  ;;
*)
  exports=$("$tool" -D --defined-only "$lib" | awk '$2 ~ /[TtWw]/ {print $3}' | sort | tr '\n' ' ')
  [ "$exports" = "brizel_qor_close brizel_qor_init brizel_qor_ioctl brizel_qor_open brizel_qor_read " ] \
    || fail "exports are: $exports"
  ;;
esac
echo "surface of $(basename "$lib"): ok"
