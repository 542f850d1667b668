# Sourced by the scripts: the Wine environment every run under Wine uses.
# Each architecture has a prefix of its own, with its own Wine server: the
# 32-bit one for the windows presets, selected on sourcing, and the 64-bit
# one for the windows64 presets (wine_env win64).
brizel_wine_prefix_win32="${BRIZEL_WINEPREFIX:-$HOME/.local/share/brizel_qor/wine32}"
brizel_wine_prefix_win64="${BRIZEL_WINE64PREFIX:-$HOME/.local/share/brizel_qor/wine64}"
# Wine's debug channels stay quiet; scripts/judge-run.sh asks for the
# exception channel through BRIZEL_WINEDEBUG.
export WINEDEBUG=${BRIZEL_WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="
export TZ=UTC

# wine_env win32|win64: the prefix that what follows runs in, and the loader
# that runs its programs (wine_loader). A 64-bit program takes the 64-bit
# loader itself: through `wine` it would run as a child of start.exe, out of
# reach of the signals sent to the process started. Debian keeps that loader
# off PATH.
wine_env() {
  case "$1" in
  win32)
    export WINEPREFIX=$brizel_wine_prefix_win32 WINEARCH=win32
    wine_loader=wine
    ;;
  win64)
    export WINEPREFIX=$brizel_wine_prefix_win64 WINEARCH=win64
    wine_loader=$(command -v wine64 || echo /usr/lib/wine/wine64)
    ;;
  *)
    echo "wine_env: win32 or win64, not '$1'" >&2
    return 2
    ;;
  esac
}
wine_env win32

# The prefix's architecture that a preset's programs run in; nothing for a
# preset that runs no Windows program.
wine_arch_of() {
  case "$1" in
  windows64*) echo win64 ;;
  windows*) echo win32 ;;
  esac
}

# wine_start [win32|win64...] starts the Wine server and the service
# processes of each prefix named (default win32) that it has not started yet,
# outside any captured pipe: started by a program whose output is captured,
# they would inherit that pipe and keep it open. wine_stop [ARCH...] ends
# those of the prefixes named, by default of every prefix that wine_start
# started.
wine_started=()
wine_start() {
  local arch
  for arch in "${@:-win32}"; do
    [[ " ${wine_started[*]} " != *" $arch "* ]] || continue
    (
      wine_env "$arch" || exit
      wineserver -p >/dev/null 2>&1 </dev/null
      "$wine_loader" cmd /c exit >/dev/null 2>&1 </dev/null || true
    ) || return
    wine_started+=("$arch")
  done
}
wine_stop() {
  local arch stopped=("$@") left=()
  [ $# -gt 0 ] || stopped=("${wine_started[@]}")
  for arch in "${stopped[@]}"; do
    (
      wine_env "$arch" || exit
      wineserver -k >/dev/null 2>&1 || true
      wineserver -w >/dev/null 2>&1 || true
    )
  done
  for arch in "${wine_started[@]}"; do
    [[ " ${stopped[*]} " == *" $arch "* ]] || left+=("$arch")
  done
  wine_started=("${left[@]}")
}
