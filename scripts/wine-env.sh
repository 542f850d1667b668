# Sourced by the scripts: the Wine environment every run under Wine uses.
export WINEPREFIX="${BRIZEL_WINEPREFIX:-$HOME/.local/share/brizel_qor/wine32}"
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export TZ=UTC

# Starts the prefix's Wine server and its service processes outside any
# captured pipe: started by a program whose output is captured, they would
# inherit that pipe and keep it open. wine_stop ends them all.
wine_start() {
  wineserver -p >/dev/null 2>&1 </dev/null
  wine cmd /c exit >/dev/null 2>&1 </dev/null || true
}
wine_stop() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
}
