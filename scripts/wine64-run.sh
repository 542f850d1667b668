#!/usr/bin/env bash
# Runs one 64-bit Windows program under Wine in the project's 64-bit prefix.
. "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"
wine_env win64
exec "$wine_loader" "$@" </dev/null
