#!/usr/bin/env bash
# Builds the native flavour and runs the demo: brizelctl driving the simulated
# board, whose system file raises channel events 0 and 1 every 100 ms (or the
# system file that PLXSIM_SYSTEM names).
# The native flavour only: nothing of Wine is prepared for it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/setup.sh native
step_name=demo
. scripts/step.sh
step "configuring the native build (cmake --preset native)" cmake --preset native
step "building brizelctl" cmake --build --preset native --target brizelctl
PLXSIM_SYSTEM="${PLXSIM_SYSTEM:-$PWD/tools/demo-system.txt}" \
  exec build/native/bin/brizelctl --log "$PWD/build/native/brizel_qor_demo.log" demo "$@"
