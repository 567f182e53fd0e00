#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Makes docs/decoder-pulseview.png: PulseView, under Xvfb, showing the
# cartlink decoder on a cartsim trace of one block read (4 bytes of the
# cartridge ROM through the real link library).
#   scripts/decoder_screenshot.sh
# Environment: BUILD_DIR (default build/default, must hold cartsim and the
# cartsim test client), OUT (default docs/decoder-pulseview.png).
# Needs: pulseview, xvfb, xdotool, imagemagick (scripts/setup.sh installs
# them when run with those names).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/default}
out=${OUT:-$root/docs/decoder-pulseview.png}
"$root/scripts/setup.sh" pulseview xvfb xdotool imagemagick

cmake --build "$build" --target cartsim cartsim_test_client >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/decoder-shot.XXXXXX")
xvfb_pid= pulseview_pid=
cleanup() {
  [ -n "$pulseview_pid" ] && kill "$pulseview_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$build/sim/cartsim" run --trace "$work/read.vcd" -- \
  "$build/tests/sim/cartsim_test_client" connect read 9f000000 4 >/dev/null

# A PulseView setup file: the decoder on the trace's channels, by name.
{
  printf '[General]\ndecode_signals=1\nviews=0\nmeta_objs=0\n\n[decode_signal0]\n'
  printf 'name=cartlink\ndecoders=1\ndecoder0\\id=cartlink\ndecoder0\\visible=true\n'
  printf 'decoder0\\options=0\nchannels=10\n'
  i=0
  for name in D0 D1 D2 D3 D4_strobe nError_handshake Select_reply0 PaperEnd_reply1 \
              nAck_reply2 Busy_reply3; do
    printf 'channel%d\\name=%s\nchannel%d\\assigned_signal_name=%s\n' $i $name $i $name
    printf 'channel%d\\initial_pin_state=0\n' $i
    i=$((i + 1))
  done
} >"$work/read.pvs"

width=1800 height=780
# Xvfb picks a free display and writes its number to fd 3.
Xvfb -displayfd 3 -screen 0 ${width}x${height}x24 -nolisten tcp 3>"$work/display" \
  >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=:$(cat "$work/display")

# A fresh home, so no saved session of the user's is restored.
HOME=$work/home XDG_CONFIG_HOME=$work/home/.config \
  SIGROKDECODE_DIR=$root/contrib/sigrok \
  pulseview -c -i "$work/read.vcd" -I vcd -s "$work/read.pvs" >"$work/pulseview.log" 2>&1 &
pulseview_pid=$!

window=
for _ in $(seq 100); do
  window=$(xdotool search --onlyvisible --name 'PulseView' 2>/dev/null | head -1) && [ -n "$window" ] && break
  sleep 0.2
done
[ -n "$window" ] || { echo "PulseView did not open a window" >&2; cat "$work/pulseview.log" >&2; exit 1; }
xdotool windowmove "$window" 0 0 windowsize "$window" $width $height
sleep 0.5
# F: zoom to fit (and keep fitting). PulseView decodes in the background;
# wait until the picture stops changing.
xdotool mousemove --window "$window" 700 300 click 1 key f mousemove 0 $((height - 1))
previous=
for _ in $(seq 40); do
  sleep 0.5
  import -window root "$work/shot.png"
  sum=$(md5sum <"$work/shot.png")
  [ "$sum" = "$previous" ] && break
  previous=$sum
done
convert "$work/shot.png" -colors 32 -strip "PNG8:$out"
echo "wrote $out ($(stat -c %s "$out") bytes)"
