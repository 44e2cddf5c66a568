#!/usr/bin/env bash
# The real program under Xvfb: choosing "2k" makes the client area 337 x 320 with a black
# 320 x 239 stage, and re-centres the window on its old centre.
source "$(dirname "$0")/e2e_common.sh"
program=$1
e2e_setup
e2e_display
e2e_start "$program"

# The "2k" item is the first of the Maker group at (528, 493), below its caption.
xdotool mousemove 545 513 click 1

geometry() {
    xwininfo -id "$E2E_WINDOW" | awk '/Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4}
        /Width:/ {w=$2} /Height:/ {h=$2} END {print x "," y "," w "x" h}'
}
# No window manager: the client area is the whole window. From 657 x 560 at 0, 0 the
# centre is (328, 280), so the 337 x 320 window lands at (160, 120).
for i in $(seq 50); do
    [ "$(geometry)" = "160,120,337x320" ] && break
    sleep 0.1
done
[ "$(geometry)" = "160,120,337x320" ] || { echo "window is $(geometry), not 160,120,337x320" >&2; exit 1; }

e2e_expect_soon maker2k "rect:168,128,320,239=0,0,0" \
    "167,128!=0,0,0" "168,127!=0,0,0" "488,200!=0,0,0" "200,367!=0,0,0"
e2e_home_untouched
echo "2k: client 337 x 320, stage 320 x 239"
