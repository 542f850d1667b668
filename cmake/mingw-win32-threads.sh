#!/bin/sh
# Compiler and linker launcher for the targets that make up the DLL: runs the
# win32-thread-model twin of the -posix MinGW-w64 compiler that CMake passes.
compiler=$1
shift
case "$compiler" in
  *-posix) exec "${compiler%-posix}-win32" "$@" ;;
  *-win32) exec "$compiler" "$@" ;;
  *) echo "mingw-win32-threads.sh: not a -posix or -win32 compiler: $compiler" >&2; exit 2 ;;
esac
