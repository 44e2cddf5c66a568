#!/usr/bin/env bash
# Runs a Windows program of the cross build under Wine, in the build's own Wine prefix
# (created on first use, once, whoever asks first):
#   wine_run.sh [--qtest] PROGRAM.exe [ARGUMENTS...]
# --qtest: a Qt Test program. Without a console Qt Test writes its report nowhere
# visible, so the report goes to a file that is printed; the exit status is the test's.
# The prefix is $QUILLANE_WINEPREFIX (the build-win/wineprefix folder by default).
# CTest runs these in one session that scripts/wine_session.sh keeps up; run by hand,
# the first program starts a server that lingers a minute.
set -uo pipefail
qtest=0
if [ "${1:-}" = --qtest ]; then
    qtest=1
    shift
fi
program=$1
shift
wine=${QUILLANE_WINE:-/usr/lib/wine/wine64}
wineserver=${QUILLANE_WINESERVER:-$(dirname "$wine")/wineserver}
[ -x "$wine" ] || { echo "wine64 is missing ($wine): run scripts/setup.sh windows" >&2; exit 1; }
export WINEPREFIX=${QUILLANE_WINEPREFIX:-$(cd "$(dirname "$program")" && pwd)/wineprefix}
# No debugging chatter; no offer to install Mono or Gecko when the prefix is made.
export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$(dirname "$WINEPREFIX")"
(
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        "$wine" wineboot --init </dev/null >/dev/null 2>&1 9>&-
        "$wineserver" -w 9>&-
    fi
    # Wine's server and its services, started by the first program, would inherit that
    # program's output and keep whoever reads it (ctest) waiting for a minute after it
    # ends: start them here, detached, lingering a minute for the next program.
    if "$wineserver" -p60 </dev/null >/dev/null 2>&1 9>&-; then
        "$wine" wineboot </dev/null >/dev/null 2>&1 9>&- || true
    fi
) 9>"$WINEPREFIX.lock"

if [ $qtest -eq 0 ]; then
    exec "$wine" "$program" "$@"
fi
# Headless, whoever runs the tests: Wine's null display driver, as on CI.
unset DISPLAY WAYLAND_DISPLAY
report=$(mktemp --suffix=.txt)
trap 'rm -f "$report"' EXIT
"$wine" "$program" -o "$report,txt" "$@"
status=$?
cat "$report"
exit $status
