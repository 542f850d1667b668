#!/usr/bin/env bash
# Runs a Windows program as the Wine wrapper named first (scripts/wine-run.sh
# or wine64-run.sh) does, but on the standard input it is given: the wrappers
# run programs on /dev/null, and the shell's tests pipe their lines in.
# Usage: wine_stdin.sh WRAPPER PROGRAM [ARGS...]
wrapper=$1
shift
. "$(dirname "$wrapper")/wine-env.sh"
case "$(basename "$wrapper")" in
  wine64-run.sh) wine_env win64 ;;
esac
exec "$wine_loader" "$@"
