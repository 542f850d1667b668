#!/usr/bin/env bash
# Makes the captures that the capture show cases read: real ones, made by
# brizelctl itself with BRIZEL_QOR_CAPTURE set, and bad ones cut and bent
# from them.
# Usage: capture_files.sh SYSTEM-DIR WORK-DIR TOOL...
# (TOOL... may start with an emulator that passes the standard input on;
# a Windows tool gets a Z: path.)
#   one.pcapng      one board: two waits (one done, one timed out), a refused
#                   register read (exit 1)
#   behind.pcapng   boards-behind-foreign.txt: a PLX device of another kind,
#                   then boards 0 and 1; board 1 opened by index
#   info.pcapng     one-board.txt: brizelctl info, the information device read
#   two.pcapng      both, as two sections
#   limit.pcapng    a shell's register reads past a limit of 1 MiB
#   stopped.pcapng  one.pcapng without the end of its last block
#   cut-header, damaged-header, version-2, no-records, random, empty: no captures
set -u
systems=$1 dir=$2
shift 2
[ -d "$systems" ] && [ "$#" -gt 0 ] || { echo "usage: $0 SYSTEM-DIR WORK-DIR TOOL..."; exit 2; }
rm -rf "$dir" && mkdir -p "$dir" && cd "$dir" || exit 1
unset BRIZEL_QOR_LOG_FILE BRIZEL_QOR_LOG_DIR BRIZEL_QOR_CAPTURE_MAX BRIZEL_QOR_CAPTURE_RING
export XDG_STATE_HOME=$dir/state

capture_path() {
  case "${tool[-1]}" in
  *.exe) echo "Z:${dir//\//\\}\\$1" ;;
  *) echo "$dir/$1" ;;
  esac
}

# capture NAME SYSTEM EXPECTED-EXIT ARGS...: on the standard input $input.
input=/dev/null
capture() {
  local name=$1 system=$2 expect=$3
  shift 3
  PLXSIM_SYSTEM=$systems/$system BRIZEL_QOR_CAPTURE=$(capture_path "$name") \
    "${tool[@]}" "$@" <"$input" >"$name.out" 2>"$name.err"
  local rc=$?
  if [ "$rc" -ne "$expect" ] || [ ! -s "$name" ]; then
    echo "brizelctl $* on $system: exit code $rc (expected $expect), capture $name:"
    ls -l "$name" 2>&1
    cat "$name.out" "$name.err"
    exit 1
  fi
}
tool=("$@")

capture one.pcapng one-board.txt 1 set event-enable 0x3 -- wait --board 0x3 --timeout 2000 \
  -- wait --board 0x4 --timeout 1 -- reg read --space 3 --size 4 --offset 0
capture behind.pcapng boards-behind-foreign.txt 0 --board-index 1 init -- reg read control
capture info.pcapng one-board.txt 0 info
cat one.pcapng behind.pcapng >two.pcapng
# A capture of 1 MiB that a shell's register reads fill.
for _ in $(seq 8000); do echo "reg read control"; done >limit.in
input=limit.in BRIZEL_QOR_CAPTURE_MAX=1 capture limit.pcapng quiet-board.txt 0 shell

# The little-endian 32-bit word at a byte offset.
u32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
size=$(wc -c <one.pcapng)
shb=$(u32 one.pcapng 4)          # the section header's length
idb=$(u32 one.pcapng $((shb + 4))) # the library's interface
# The session record's major version: its packet block's header, the
# record's header, then the magic.
major=$((shb + idb + 28 + 16 + 4))

head -c $((size - 6)) one.pcapng >stopped.pcapng
head -c 20 one.pcapng >cut-header.pcapng
cp one.pcapng damaged-header.pcapng
printf '\x4e' | dd of=damaged-header.pcapng bs=1 seek=8 conv=notrunc status=none
cp one.pcapng version-2.pcapng
printf '\x02\x00' | dd of=version-2.pcapng bs=1 seek="$major" conv=notrunc status=none
head -c $((shb + idb)) one.pcapng >no-records.pcapng
# The same bytes each run.
LC_ALL=C awk 'BEGIN { x = 20270104; for (i = 0; i < 4096; i++) {
  x = (x * 1103515245 + 12345) % 2147483648; printf "%c", int(x / 65536) % 256 } }' >random.pcapng
: >empty.pcapng
[ "$(wc -c <random.pcapng)" -eq 4096 ] || { echo "random.pcapng is not 4096 bytes"; exit 1; }
echo "capture files made in $dir"
