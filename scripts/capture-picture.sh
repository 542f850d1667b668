#!/usr/bin/env bash
# Makes the picture of docs/capture.md, "Viewing a capture as a waveform": a
# capture of the demo's board while the tool waits for channel events, turned
# into a VCD by `brizelctl capture vcd`, shown by GTKWave on a virtual X
# server (Xvfb) with its main signals, zoomed to fit, and taken from the
# screen (xwd, then ImageMagick's convert). Run by hand after a change that
# shows in the picture; CI does not run it.
# Installs what it lacks from Debian's packages: xvfb, x11-apps (xwd),
# xdotool (to find and size the window), imagemagick, gtkwave.
# Usage: scripts/capture-picture.sh [OUT.png]   (default docs/capture-gtkwave.png)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
out=$(realpath -m "${1:-docs/capture-gtkwave.png}")
# Debian's convert; a convert earlier on PATH may be another program.
convert=/usr/bin/convert

need=()
for p in xvfb x11-apps xdotool imagemagick gtkwave; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || need+=("$p")
done
if [ "${#need[@]}" -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

tool=$root/build/native/bin/brizelctl
if [ ! -x "$tool" ]; then
  cmake --preset native >/dev/null
  cmake --build build/native -j 6 --target brizelctl
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/capture-picture.XXXXXX")
xvfb_pid="" gtkwave_pid=""
cleanup() {
  [ -z "$gtkwave_pid" ] || kill "$gtkwave_pid" 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

# Channels 0 and 1 raise an event every 100 ms: three waits, each ended by them.
PLXSIM_SYSTEM=$root/tools/demo-system.txt BRIZEL_QOR_CAPTURE=demo.pcapng XDG_STATE_HOME=$work \
  "$tool" --quiet set event-enable 0x3 -- wait --board 0x3 --timeout 2000 \
  -- wait --board 0x1 --timeout 2000 -- wait --board 0x2 --timeout 2000 >/dev/null
"$tool" capture vcd demo.pcapng -o demo.vcd

# The signals, the counts in decimal; the zoom once the window has its size.
cat >signals.tcl <<'EOF'
set b board_01_00_0
gtkwave::addSignalsFromList [list library.calls_in_progress $b.control $b.event_enable \
  $b.event_status $b.event_status_bits.ch0 $b.event_status_bits.ch1 $b.interrupt_enable \
  $b.notification $b.notification_sources $b.pending_waits.ch0 $b.pending_waits.ch1]
gtkwave::highlightSignalsFromList [list library.calls_in_progress $b.pending_waits.ch0 \
  $b.pending_waits.ch1]
gtkwave::/Edit/Data_Format/Decimal
gtkwave::/Edit/UnHighlight_All
EOF
echo 'gtkwave::/Time/Zoom/Zoom_Best_Fit' >zoom.tcl

exec {display_fd}<> <(:)
Xvfb -displayfd "$display_fd" -screen 0 1400x800x24 -nolisten tcp >xvfb.log 2>&1 &
xvfb_pid=$!
read -r -t 30 -u "$display_fd" display || { echo "Xvfb did not start:"; cat xvfb.log; exit 1; }
export DISPLAY=:$display
gtkwave --rcvar 'hide_sst 1' --rcvar 'hier_max_level 2' --rcvar 'splash_disable 1' \
  -S signals.tcl -R zoom.tcl -P 500 demo.vcd >gtkwave.log 2>&1 &
gtkwave_pid=$!
window=$(timeout 60 xdotool search --sync --name '^GTKWave - demo\.vcd' | head -1) ||
  { echo "no GTKWave window:"; cat gtkwave.log; exit 1; }
xdotool windowmove "$window" 0 0 windowsize "$window" 1100 420
sleep 3 # two rounds of the zoom at the new size
xwd -silent -id "$window" | "$convert" xwd:- -strip -colors 64 "png8:$out"
echo "wrote $out ($(stat -c %s "$out") bytes)"
