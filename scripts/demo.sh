#!/usr/bin/env bash
# Builds the native flavour and runs the demo against the simulated board.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/setup.sh >/dev/null
cmake --preset native >/dev/null
cmake --build --preset native --target plx_list >/dev/null
exec build/native/bin/plx_list "$@"
