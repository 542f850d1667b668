#!/usr/bin/env bash
# Starts the Wine server of a prefix, unless one runs already, with its
# service processes, detached from the caller's output: a direct ctest run
# calls it when it reads the tests (tests/CMakeLists.txt). The first test
# would otherwise start them inside ctest's captured pipe, which they keep
# open until they end, and each program of a run could meet a server that
# is just going away after its 3 s of idle time. This one stays until
# SECONDS pass with no program of the prefix running, then ends by itself
# with its services.
# Usage: scripts/wine-serve.sh [win32|win64] [SECONDS]
. "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"
wine_env "${1:-win32}" || exit
seconds=${2:-60}
exec </dev/null >/dev/null 2>&1
# Refuses at once when the prefix has a server, persistent or not.
wineserver -p"$seconds" || exit 0
"$wine_loader" cmd /c exit || true
