#!/usr/bin/env bash
# Runs a test program with a tmpfs of 64 KiB mounted for it alone, which the
# program's tests fill; its mount point is in BRIZEL_TEST_TMPFS, as a Z: path
# with --windows (Wine maps Z: to /). Only root can mount one: elsewhere, or
# when the mount fails, the program runs without it, BRIZEL_TEST_TMPFS_SKIP
# saying why, and its tests skip.
# Usage: with_tmpfs.sh [--windows] program [args...]
set -uo pipefail
windows=0
if [ "${1:-}" = --windows ]; then
  windows=1
  shift
fi
unset BRIZEL_TEST_TMPFS BRIZEL_TEST_TMPFS_SKIP
dir=$(mktemp -d "${TMPDIR:-/tmp}/brizel_tmpfs_XXXXXX") || exit 1
mounted=0
cleanup() {
  if [ "$mounted" -eq 1 ]; then umount "$dir" && mounted=0; fi
  rmdir "$dir" 2>/dev/null
}
trap cleanup EXIT
trap 'exit 143' TERM INT

if [ "$(id -u)" -ne 0 ]; then
  export BRIZEL_TEST_TMPFS_SKIP="not run as root, which mounting the test's tmpfs needs"
elif ! err=$(mount -t tmpfs -o size=64k brizel_test "$dir" 2>&1); then
  export BRIZEL_TEST_TMPFS_SKIP="mount -t tmpfs failed: $err"
else
  mounted=1
  if [ "$windows" -eq 1 ]; then
    export BRIZEL_TEST_TMPFS="Z:${dir//\//\\}"
  else
    export BRIZEL_TEST_TMPFS="$dir"
  fi
fi
"$@"
