#!/usr/bin/env bash
# One Wine session for a whole test run of the Windows build:
#   wine_session.sh start   makes the prefix if it is new, starts its server to stay up
#                           until stopped, and its services
#   wine_session.sh stop    ends the server and every program of the prefix
# Tests at -j2 start and end Wine programs in one prefix; a server that lingers only a
# while after its last program can be shutting down just as the next one connects, so
# CTest starts one here for all of them (a fixture) and stops it at the end.
# The prefix is $QUILLANE_WINEPREFIX (the build-win/wineprefix folder by default).
set -euo pipefail
wine=${QUILLANE_WINE:-/usr/lib/wine/wine64}
wineserver=${QUILLANE_WINESERVER:-$(dirname "$wine")/wineserver}
[ -x "$wine" ] || { echo "wine64 is missing ($wine): run scripts/setup.sh windows" >&2; exit 1; }
export WINEPREFIX=${QUILLANE_WINEPREFIX:?the prefix to use}
export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="
# Headless, whoever runs the tests: Wine's null display driver, as on CI.
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$(dirname "$WINEPREFIX")"
case "${1:-}" in
start)
    (
        flock 9
        if [ ! -f "$WINEPREFIX/system.reg" ]; then
            "$wine" wineboot --init </dev/null >/dev/null 2>&1 9>&-
            "$wineserver" -w 9>&-
        fi
        # A server left by an earlier run would keep its own persistence: replace it.
        "$wineserver" -k 9>&- 2>/dev/null || true
        "$wineserver" -w 9>&- 2>/dev/null || true
        # Detached from this script's output, which CTest reads until it closes.
        "$wineserver" -p </dev/null >/dev/null 2>&1 9>&-
        "$wine" wineboot </dev/null >/dev/null 2>&1 9>&-
    ) 9>"$WINEPREFIX.lock"
    echo "Wine session started in $WINEPREFIX"
    ;;
stop)
    "$wineserver" -k 2>/dev/null || true
    "$wineserver" -w 2>/dev/null || true
    echo "Wine session ended"
    ;;
*)
    echo "usage: wine_session.sh start|stop" >&2
    exit 2
    ;;
esac
