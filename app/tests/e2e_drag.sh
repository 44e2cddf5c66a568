#!/usr/bin/env bash
# The real program under Xvfb: a picture added through the file dialog is dragged with
# a real pointer and snaps to the stage's top edge.
source "$(dirname "$0")/e2e_common.sh"
program=$1
e2e_setup
e2e_display

/usr/bin/python3 - "$E2E_WORK/red.png" <<'PY'
import sys
from PIL import Image
Image.new("RGB", (100, 50), (255, 0, 0)).save(sys.argv[1])
PY
e2e_start "$program" "$E2E_WORK"

# "Añadir Imagen..." at (528, 529), 120 x 24; the dialog opens in the program's folder.
xdotool mousemove 588 541 click 1
dialog=$(e2e_wait_window '^Elija una imagen\.\.\.$')
xdotool windowfocus --sync "$dialog" || true
xdotool type --delay 20 red.png
xdotool key Return
e2e_wait_gone '^Elija una imagen\.\.\.$'

# Centred on the stage: stage (270, 214) is screen (278, 222).
e2e_expect_soon added "rect:278,222,100,50=255,0,0" "277,222=0,0,0" "378,222=0,0,0" "278,221=0,0,0"

# Grab it at (50, 25) of itself and drag it to stage (100, 6): within 10 of the top edge.
xdotool mousemove --sync 328 247 mousedown 1
for step in "300 200" "250 150" "200 100" "158 60" "158 39"; do
    xdotool mousemove --sync $step
done
xdotool mouseup 1

e2e_expect_soon dragged "rect:108,8,100,50=255,0,0" "107,20=0,0,0" "208,20=0,0,0" "150,58=0,0,0" \
    "rect:278,222,100,50=0,0,0"
e2e_home_untouched
echo "dragged and snapped to the top edge; nothing written into the home"
