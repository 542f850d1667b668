# Sourced by the scripts: the Wine environment every run under Wine uses.
export WINEPREFIX="${BRIZEL_WINEPREFIX:-$HOME/.local/share/brizel_qor/wine32}"
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export TZ=UTC
