#!/usr/bin/env bash
# quillane.exe under Wine on Xvfb, as a Windows user meets it: the window's title and
# size at 150 % and 100 % scaling, the stage where the layout puts it, a picture added through the (Windows) open
# dialog, placed by a real drag that snaps to the top edge, and coordinates typed into X
# and Y placing it where they do on Linux. The layout is the Linux one to the pixel.
source "$(dirname "$0")/e2e_common.sh"
program=$1
wine=${QUILLANE_WINE:-/usr/lib/wine/wine64}
[ -x "$wine" ] || { echo "SKIP: wine64 is not installed" >&2; exit 77; }
e2e_setup
e2e_display

/usr/bin/python3 - "$E2E_WORK/red.png" <<'PY'
import sys
from PIL import Image
Image.new("RGB", (100, 50), (255, 0, 0)).save(sys.argv[1])
PY

# A prefix of its own: Wine's desktop process binds to the display of the session's first
# program, so the session must start here, on this Xvfb, and end with the test (the other
# tests' session runs without a display).
export QUILLANE_WINEPREFIX=${QUILLANE_WINEPREFIX:?}-e2e
export WINEPREFIX=$QUILLANE_WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineserver=$(dirname "$wine")/wineserver
"$wineserver" -k 2>/dev/null || true
# The prefix's server and services must not hold this script's output (see wine_run.sh).
bash "$QUILLANE_SOURCE_DIR/scripts/wine_run.sh" "$(dirname "$program")/app/quillane-convert.exe" \
    --version >/dev/null
# The program runs with Qt's defaults, as a Windows user starts it (Wine passes no QT_*
# variable on to Windows programs anyway).
# The display's scaling, as Windows' display settings set it (dots per inch; 96 is 100 %).
wine_dpi() {
    "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f \
        </dev/null >/dev/null 2>&1
}
# wine_start EXPECTED_SIZE: starts the program and waits for its window of that size.
wine_start() {
    (cd "$E2E_WORK" && exec "$wine" "$program") >"$E2E_WORK/program.log" 2>&1 &
    E2E_PROGRAM=$!
    E2E_PIDS+=($E2E_PROGRAM)
    E2E_WINDOW=$(e2e_find_window '^Quillane \(Español\)$') || e2e_no_window "the window did not appear"
    local size
    size=$(xwininfo -id "$E2E_WINDOW" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
    [ "$size" = "$1" ] || { echo "client size is $size, not $1" >&2; exit 1; }
    xdotool windowmove --sync "$E2E_WINDOW" 0 0
}

# 150 %: the whole layout 1.5 times larger, the stage 960 x 718 at (12, 12).
trap 'wine_dpi 96; e2e_stop; "$wineserver" -k 2>/dev/null || true' EXIT
wine_dpi 144
wine_start 986x840
e2e_expect_soon scaled "rect:12,12,960,718=0,0,0" "11,12!=0,0,0" "12,11!=0,0,0" "972,300!=0,0,0"
kill "$E2E_PROGRAM"
wait "$E2E_PROGRAM" 2>/dev/null || true
wine_dpi 96

# 100 %: the Linux layout.
wine_start 657x560

# The window shows the program's own icon (from the executable's resources), pixel for
# pixel the 32 x 32 picture it was packed from.
xprop -id "$E2E_WINDOW" -notype 32c _NET_WM_ICON >"$E2E_WORK/icon.txt"
/usr/bin/python3 - "$E2E_WORK/icon.txt" "$QUILLANE_SOURCE_DIR/packaging/icons/quillane-32.png" <<'PY'
import sys
from PIL import Image
text = open(sys.argv[1]).read()
if "=" not in text:
    sys.exit("the window has no icon")
values = [int(v) for v in text.split("=", 1)[1].replace(",", " ").split()]
icons, i = {}, 0
while i + 2 <= len(values):
    w, h = values[i], values[i + 1]
    icons[(w, h)] = values[i + 2:i + 2 + w * h]
    i += 2 + w * h
if (32, 32) not in icons:
    sys.exit(f"no 32 x 32 icon among {sorted(icons)}")
reference = Image.open(sys.argv[2]).convert("RGBA")
for n, argb in enumerate(icons[(32, 32)]):
    shown = ((argb >> 16) & 255, (argb >> 8) & 255, argb & 255, (argb >> 24) & 255)
    expected = reference.getpixel((n % 32, n // 32))
    if shown != expected and not (shown[3] == 0 and expected[3] == 0):
        sys.exit(f"icon pixel {n % 32},{n // 32} is {shown}, not {expected}")
PY
e2e_expect_soon window "rect:8,8,640,479=0,0,0" \
    "7,8!=0,0,0" "8,7!=0,0,0" "648,486!=0,0,0" "647,487!=0,0,0"

# "Añadir Imagen..." at (528, 529), 120 x 24; the dialog opens in the program's folder.
xdotool mousemove 588 541 click 1
dialog=$(e2e_wait_window '^Elija una imagen\.\.\.$')
xdotool windowfocus --sync "$dialog" || true
xdotool type --delay 20 red.png
xdotool key Return
e2e_wait_gone '^Elija una imagen\.\.\.$'
e2e_expect_soon added "rect:278,222,100,50=255,0,0" "277,222=0,0,0" "378,222=0,0,0" "278,221=0,0,0"

# Grab it at (50, 25) of itself and drag it to stage (100, 6): within 10 of the top edge.
xdotool mousemove --sync 328 247 mousedown 1
for step in "300 200" "250 150" "200 100" "158 60" "158 39"; do
    xdotool mousemove --sync $step
    sleep 0.1
done
xdotool mouseup 1
e2e_expect_soon dragged "rect:108,8,100,50=255,0,0" "107,20=0,0,0" "208,20=0,0,0" "150,58=0,0,0" \
    "rect:278,222,100,50=0,0,0"

# Centred coordinates typed in: X 300, Y 200 put the picture's corner at stage (250, 175).
xdotool mousemove 58 519 click 1
xdotool key ctrl+a
xdotool type --delay 20 300
xdotool key Tab
xdotool mousemove 145 519 click 1
xdotool key ctrl+a
xdotool type --delay 20 200
xdotool key Tab
e2e_expect_soon typed "rect:258,183,100,50=255,0,0" "257,183=0,0,0" "358,183=0,0,0" \
    "258,182=0,0,0" "258,233=0,0,0" "rect:108,8,100,50=0,0,0"
echo "quillane.exe under Wine: window at 150 % and 100 %, icon, dialog, drag and typed coordinates as on Linux"
