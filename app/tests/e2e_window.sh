#!/usr/bin/env bash
# The real program under Xvfb: the window appears with a 657 x 560 client area and a
# black 640 x 479 stage at (8, 8), its own icon, and the picture threads made at start.
source "$(dirname "$0")/e2e_common.sh"
program=$1
e2e_setup
e2e_display
e2e_start "$program"

size=$(xwininfo -id "$E2E_WINDOW" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
[ "$size" = "657x560" ] || { echo "client size is $size, not 657x560" >&2; exit 1; }
name=$(xdotool getwindowname "$E2E_WINDOW")
[ "$name" = "Quillane (Español)" ] || { echo "title is '$name'" >&2; exit 1; }
# The window's own icon, which task bars show: a width, a height and their pixels.
icon=$(xprop -notype -id "$E2E_WINDOW" -f _NET_WM_ICON 32c ' = $0 x $1\n' _NET_WM_ICON)
grep -Eq '^_NET_WM_ICON = [1-9][0-9]* x [1-9][0-9]*$' <<<"$icon" || { echo "no window icon: $icon" >&2; exit 1; }

# Qt's pool, which decodes pictures, got all its threads at start-up, while memory is
# plentiful (Linux names them by their object name, cut to 15 characters).
pooled=$(cat /proc/"$E2E_PROGRAM"/task/*/comm 2>/dev/null | grep -c '^Thread (pooled)$' || true)
[ "$pooled" -ge "$(nproc)" ] || { echo "$pooled pool threads at start-up, not $(nproc)" >&2; exit 1; }

e2e_expect_soon window "rect:8,8,640,479=0,0,0" \
    "7,8!=0,0,0" "8,7!=0,0,0" "648,486!=0,0,0" "647,487!=0,0,0"
e2e_home_untouched
echo "window and stage as laid out"
