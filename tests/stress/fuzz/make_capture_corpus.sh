#!/usr/bin/env bash
# Writes the seed inputs of corpus/capture: small captures that brizelctl
# makes on the simulator, and a few made from them that a run would make
# only by its end (a limit reached, a last block cut, two sections). Rerun
# after a change of the format; libFuzzer grows the corpus from these.
# Usage: make_capture_corpus.sh BRIZELCTL (a native build's)
set -eu
tool=$(realpath "$1")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
systems=$here/../../tool
out=$here/corpus/capture
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
unset BRIZEL_QOR_LOG_FILE BRIZEL_QOR_LOG_DIR BRIZEL_QOR_CAPTURE_MAX BRIZEL_QOR_CAPTURE_RING
export XDG_STATE_HOME=$work/state

capture() { # NAME SYSTEM ARGS...: the capture of one run, whatever its exit code
  local name=$1 system=$2
  shift 2
  (cd "$work" && PLXSIM_SYSTEM=$systems/$system BRIZEL_QOR_CAPTURE=$work/$name \
    "$tool" "$@" >/dev/null 2>&1) || true
  [ -s "$work/$name" ] || { echo "no capture from brizelctl $*"; exit 1; }
  cp "$work/$name" "$out/$name"
}

capture info one-board.txt info
capture no_boards no-boards.txt info
capture wait_and_refusal quiet-board.txt set event-enable 0x1 -- wait --board 0x1 --timeout 1 \
  -- reg write reg14 0x123 -- reg read --space 3 --size 4 --offset 0
BRIZEL_QOR_CAPTURE_RING=1 capture ring quiet-board.txt reg read control
capture foreign_first bad-board.txt info

size=$(wc -c <"$out/no_boards")
# The end note (the last block, 64 bytes) made the limit's, with records dropped.
cp "$out/no_boards" "$out/limit_reached"
printf '\x02' | dd of="$out/limit_reached" bs=1 seek=$((size - 20)) conv=notrunc status=none
printf '\x07' | dd of="$out/limit_reached" bs=1 seek=$((size - 12)) conv=notrunc status=none
head -c $((size - 10)) "$out/no_boards" >"$out/last_block_cut"
cat "$out/no_boards" "$out/info" >"$out/two_sections"
# A ring section cut inside its kept start.
head -c $(($(wc -c <"$out/ring") - 400)) "$out/ring" >"$out/ring_cut"
ls -l "$out"
