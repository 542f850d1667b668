#!/usr/bin/env bash
# Checks what the built library shows the outside: exactly the five exports
# (with their ordinals on Windows), the allowed imports and the version resource;
# on Windows also the image's architecture, which the cross tools' name gives
# (i686-*: PE32 i386, x86_64-*: PE32+ x86-64), and the runtimes it must not
# carry.
# From the PLX library only PlxPci_* is imported, and nothing of the simulator's
# own interface; a library bound to another PLX library has no plxsim at all.
# Usage: check-surface.sh <library file> <objdump or nm> <PLX library file name>
set -euo pipefail
lib=$1
tool=$2
plx=$(tr '[:upper:]' '[:lower:]' <<<"$3")
fail() { echo "FAIL: $*"; exit 1; }

case "$lib" in
*.dll)
  dump=$("$tool" -p "$lib")
  case "$(basename "$tool")" in
  i686-*) format=pei-i386 magic='010b	(PE32)' ;;
  x86_64-*) format=pei-x86-64 magic='020b	(PE32+)' ;;
  *) fail "no architecture known for the tools $tool" ;;
  esac
  grep -q "file format $format\$" <<<"$dump" || fail "not a $format image: $(grep -m1 'file format' <<<"$dump")"
  grep -qF "$magic" <<<"$dump" || fail "no optional header magic $magic"
  exports=$(printf '%s\n' "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -E '^\s+\[' | awk '{print $NF}')
  expected=$'brizel_qor_close\nbrizel_qor_init\nbrizel_qor_ioctl\nbrizel_qor_open\nbrizel_qor_read'
  [ "$exports" = "$expected" ] || fail "exports are: $exports"
  # Ordinal base 1 and the names in ordinal order: close 1, init 2, ioctl 3, open 4, read 5.
  grep -Eq 'Ordinal Base\s+1$' <<<"$dump" || fail "ordinal base"
  ords=$(printf '%s\n' "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -E '^\s+\[' | sed -E 's/^\s+\[\s*([0-9]+)\].*/\1/' | tr '\n' ' ')
  [ "$ords" = "0 1 2 3 4 " ] || fail "ordinals: $ords"
  imports=$(printf '%s\n' "$dump" | awk '/DLL Name:/ {print tolower($3)}' | sort -u | tr '\n' ' ')
  for dll in $imports; do
    [ "$dll" = "$plx" ] && continue
    case "$dll" in kernel32.dll|winmm.dll|msvcrt.dll) ;; *) fail "unexpected import $dll";; esac
  done
  grep -qw "$plx" <<<"$imports" || fail "no import from $plx: $imports"
  # "DLL Name:" opens a block of "vma hint name" rows, up to a blank line.
  from_plx=$(printf '%s\n' "$dump" | awk -v dll="$plx" '
    /DLL Name:/ { on = (tolower($3) == dll); next }
    on && NF == 0 { on = 0 }
    on && $1 ~ /^[0-9a-f]+$/ && NF >= 3 { print $3 }' | sort)
  [ -n "$from_plx" ] || fail "no function imported from $plx"
  other=$(grep -v '^PlxPci_' <<<"$from_plx" || true)
  [ -z "$other" ] || fail "imports from $plx other than PlxPci_*: $other"
  grep -qx 'PlxPci_DeviceOpen' <<<"$from_plx" || fail "PlxPci_DeviceOpen not imported from $plx"
  # The version resource's strings are UTF-16.
  wide=$(strings -el "$lib")
  grep -qx '8.4.91.0' <<<"$wide" || fail "no version 8.4.91.0 in the version resource"
  grep -qx 'BRIZEL Driver Interface Library' <<<"$wide" || fail "no file description"
  grep -qx 'brizel_qor' <<<"$wide" || fail "no product name"
  grep -q "Resource Directory" <<<"$dump" || fail "no resource directory"
  # No POSIX-thread runtime and no exception runtime linked in: each keeps
  # kernel handles that an unload never closes, so every load leaks some.
  symbols=$("${tool%objdump}nm" "$lib" | awk '{print $NF}')
  [ -n "$symbols" ] || fail "no symbol table to look for runtimes in"
  pthread=$(grep -i 'pthread' <<<"$symbols" | head -3 | tr '\n' ' ' || true)
  [ -z "$pthread" ] || fail "the POSIX-thread runtime is linked in: $pthread..."
  eh=$(grep -E '^_*(gxx_personality|cxa_throw|cxa_allocate_exception)' <<<"$symbols" | tr '\n' ' ' || true)
  [ -z "$eh" ] || fail "the exception runtime is linked in: $eh"
  ;;
*)
  exports=$("$tool" -D --defined-only "$lib" | awk '$2 ~ /[TtWw]/ {print $3}' | sort | tr '\n' ' ')
  [ "$exports" = "brizel_qor_close brizel_qor_init brizel_qor_ioctl brizel_qor_open brizel_qor_read " ] \
    || fail "exports are: $exports"
  needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '[:upper:]' '[:lower:]')
  grep -qx "$plx" <<<"$needed" || fail "$plx is not needed: $needed"
  undefined=$("$tool" -D --undefined-only "$lib" | awk '{print $NF}')
  grep -qx 'PlxPci_DeviceOpen' <<<"$undefined" || fail "PlxPci_DeviceOpen is not imported"
  ! grep -q '^plxsim_' <<<"$undefined" || fail "imports of the simulator: $(grep '^plxsim_' <<<"$undefined")"
  imports=$needed
  ;;
esac
if [ "${plx#plxsim.}" = "$plx" ] && [ "${plx#libplxsim.}" = "$plx" ]; then
  ! grep -qi 'plxsim' <<<"$imports" || fail "bound to $plx, yet imports the simulator: $imports"
fi
echo "surface of $(basename "$lib"): ok, PLX library $plx"
