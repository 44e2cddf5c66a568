#!/usr/bin/env bash
# The real program under Xvfb: a background loaded through Qt's file dialog is drawn at
# its own size from the stage's corner, then stretched and centred through its menu.
source "$(dirname "$0")/e2e_common.sh"
program=$1
e2e_setup
e2e_display

/usr/bin/python3 - "$E2E_WORK/fondo.png" <<'PY'
import sys
from PIL import Image
Image.new("RGB", (200, 100), (255, 128, 0)).save(sys.argv[1])
PY
e2e_start "$program" "$E2E_WORK"

# A double-click on the empty stage opens the background command.
xdotool mousemove 300 200 click --repeat 2 --delay 80 1
dialog=$(e2e_wait_window '^Elija un fondo\.\.\.$')
xdotool windowfocus --sync "$dialog" || true
xdotool type --delay 20 fondo.png
xdotool key Return
e2e_wait_gone '^Elija un fondo\.\.\.$'

orange=255,128,0
# Own size at the stage's top-left corner, the stage at (8, 8).
e2e_expect_soon loaded "rect:8,8,200,100=$orange" "208,8=0,0,0" "8,108=0,0,0" "647,486=0,0,0"

# The menu's items by their access keys: "&Extender fondo", then "&Centrar fondo".
menu_key() {
    xdotool mousemove 600 400 click 3
    e2e_wait_popup
    xdotool key "$1"
}
# Stretched: 640 x 320 (640 / A with A = 2) at the corner.
menu_key e
e2e_expect_soon stretched "rect:8,8,640,320=$orange" "8,328=0,0,0" "647,486=0,0,0"
# Centred: moved down by (479 - 320) div 2 = 79.
menu_key c
e2e_expect_soon centred "rect:8,87,640,320=$orange" "8,86=0,0,0" "647,86=0,0,0" "8,407=0,0,0"
e2e_home_untouched
echo "background drawn where the rule puts it; nothing written into the home"
