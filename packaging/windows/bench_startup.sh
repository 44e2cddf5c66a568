#!/usr/bin/env bash
# bench_startup.sh LINUX_QUILLANE WINDOWS_QUILLANE.exe [ROUNDS]
# Start-up of the window, the Linux build against the Windows build under Wine, in
# interleaved rounds on one Xvfb display: the time from the start until the window is
# mapped, and the resident memory of the program's process once the stage is drawn.
# Prints the medians and the ratios Wine / Linux. Not a test: times depend on the machine.
set -euo pipefail
linux=$1 windows=$2 rounds=${3:-5}
wine=${QUILLANE_WINE:-/usr/lib/wine/wine64}
work=$(mktemp -d)
Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp -noreset 9>"$work/display" 2>/dev/null &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
for i in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
export WINEPREFIX=${QUILLANE_WINEPREFIX:?the Wine prefix, e.g. build-win/wineprefix}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine's server and services are started once, before timing (as on a desktop session),
# on this display: a session left from elsewhere would have its desktop on another one.
"$(dirname "$wine")/wineserver" -k 2>/dev/null || true
converter=$(dirname "$windows")/quillane-convert.exe
[ -f "$converter" ] || converter=$(dirname "$windows")/app/quillane-convert.exe
bash "$(dirname "$0")/../../scripts/wine_run.sh" "$converter" --version >/dev/null

one() { # one KIND: prints "seconds KiB"
    local start pid id rss
    start=$(date +%s.%N)
    if [ "$1" = linux ]; then
        QT_QPA_PLATFORM=xcb "$linux" >/dev/null 2>&1 &
    else
        "$wine" "$windows" >/dev/null 2>&1 &
    fi
    pid=$!
    # Polled rather than --sync: a short-lived window of Wine's that goes while xdotool
    # asks about it ends xdotool with an X error.
    id=
    for _ in $(seq 6000); do
        id=$(xdotool search --onlyvisible --name '^Quillane \(Español\)$' 2>/dev/null | head -n1) || true
        [ -n "$id" ] && break
        sleep 0.01
    done
    local now
    now=$(date +%s.%N)
    sleep 1 # drawn and settled
    rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    echo "$(echo "$now - $start" | bc) $rss"
    [ -n "$id" ]
}
for r in $(seq "$rounds"); do
    one linux >>"$work/linux"
    one windows >>"$work/windows"
done
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }
lt=$(cut -d' ' -f1 "$work/linux" | median) wt=$(cut -d' ' -f1 "$work/windows" | median)
lm=$(cut -d' ' -f2 "$work/linux" | median) wm=$(cut -d' ' -f2 "$work/windows" | median)
printf 'window shown: Linux %.2f s, Wine %.2f s (x%.2f)\n' "$lt" "$wt" "$(echo "$wt / $lt" | bc -l)"
printf 'resident:     Linux %d MiB, Wine %d MiB (x%.2f)\n' $((lm / 1024)) $((wm / 1024)) \
    "$(echo "$wm / $lm" | bc -l)"
