# Shared by the end-to-end tests: starts Xvfb and the real program, finds its window,
# takes screenshots and reads their pixels. Source it; call e2e_start PROGRAM [DIR].
# Exits 77 (skipped) only when the display server cannot start.
set -euo pipefail

# The script's own arguments, for running it again in a namespace of its own.
E2E_ARGS=("$@")

# The waits below poll a condition and give up only after E2E_HANG_SECONDS (60), far
# above the second or two a slow start takes, so only a hang fails them.
E2E_HANG_SECONDS=${E2E_HANG_SECONDS:-60}

e2e_tools_present() {
    command -v Xvfb && command -v xdotool && command -v import && command -v xwininfo && /usr/bin/python3 -c "import PIL"
}

e2e_setup() {
    if ! e2e_tools_present >/dev/null 2>&1; then
        bash "$QUILLANE_SOURCE_DIR/scripts/setup.sh" >&2 || true
    fi
    for tool in xdotool import xwininfo /usr/bin/python3; do
        command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
    done
    if ! command -v Xvfb >/dev/null; then
        echo "SKIP: Xvfb is not available" >&2
        exit 77
    fi
    e2e_private_display
    E2E_WORK=$(mktemp -d)
    E2E_PIDS=()
    trap e2e_stop EXIT
}

e2e_stop() {
    local pid
    for pid in "${E2E_PIDS[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${E2E_PIDS[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$E2E_WORK"
}

# Runs the test again, once, in network and mount namespaces of its own, where its display
# server's sockets can be neither taken nor removed by another. An X server listens on an
# abstract socket (per network namespace) and on a file in /tmp/.X11-unix, and with
# -displayfd takes the first number whose abstract socket is free, without a lock file;
# it removes the file of that number before binding its own, and removes its file again
# when it ends, after letting the abstract socket go. So a server of another run that
# ends just as this one takes its number removes this one's file. Here nothing else can
# reach either socket; the compiled keymaps, named by display number, get a folder of
# their own too. Where the namespaces cannot be had (no privilege for them), the test
# runs as before and only the check in e2e_display stands.
e2e_private_display() {
    [ -n "${E2E_PRIVATE_DISPLAY:-}" ] && return 0
    local how
    for how in "" "--user --map-root-user"; do
        # shellcheck disable=SC2086
        if unshare $how --net --mount --propagation private true 2>/dev/null; then
            # shellcheck disable=SC2086
            exec unshare $how --net --mount --propagation private \
                env E2E_PRIVATE_DISPLAY=1 bash -c '
                    mkdir -p /tmp/.X11-unix && mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix &&
                    { [ ! -d /var/lib/xkb ] || mount -t tmpfs tmpfs /var/lib/xkb; } &&
                    exec bash "$@"' \
                e2e "$0" "${E2E_ARGS[@]}"
        fi
    done
    echo "note: no namespace of its own; the display is only checked to be this test's" >&2
    E2E_PRIVATE_DISPLAY=shared
}

# e2e_own_display: fails unless the server the display's abstract socket leads to (the
# one libxcb tries first) is this test's Xvfb, listening on its file socket as well.
e2e_own_display() {
    local n=${DISPLAY#:} inode listeners path
    # The server opens and closes descriptors meanwhile; one gone while listed is no
    # failure, its listeners stay.
    listeners=$({ find "/proc/$E2E_XVFB/fd" -lname 'socket:*' -printf '%l\n' 2>/dev/null || true; } |
        sed 's/^socket:\[\(.*\)\]$/\1/')
    for path in "@/tmp/.X11-unix/X$n" "/tmp/.X11-unix/X$n"; do
        inode=$(awk -v p="$path" '$8 == p && $4 == "00010000" {print $7}' /proc/net/unix)
        if [ -z "$inode" ] || ! grep -qx "$inode" <<<"$listeners"; then
            echo "the display server on $DISPLAY does not hold $path (held by socket ${inode:-none})" >&2
            cat "$E2E_WORK/xvfb.log" >&2 || true
            exit 1
        fi
    done
    if [ ! -S "/tmp/.X11-unix/X$n" ]; then
        echo "the display server on $DISPLAY has lost /tmp/.X11-unix/X$n" >&2
        exit 1
    fi
}

# Starts Xvfb on a free display and waits until it is ready. Without -noreset the server
# resets whenever its last client leaves and drops any client then still connecting: the
# program, started just after the check below has disconnected, failed to connect
# ("could not connect to display") while a busy machine made the reset slow.
e2e_display() {
    Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp -noreset 9>"$E2E_WORK/display" \
        2>"$E2E_WORK/xvfb.log" &
    E2E_PIDS+=($!)
    local i
    for i in $(seq 100); do
        [ -s "$E2E_WORK/display" ] && break
        kill -0 "${E2E_PIDS[-1]}" 2>/dev/null || break
        sleep 0.1
    done
    if [ ! -s "$E2E_WORK/display" ]; then
        echo "SKIP: the display server did not start" >&2
        cat "$E2E_WORK/xvfb.log" >&2 || true
        exit 77
    fi
    export DISPLAY=":$(head -n1 "$E2E_WORK/display")"
    E2E_XVFB=${E2E_PIDS[-1]}
    # Answering, not only listening: a client of a server that is still starting (or
    # that something else ended) fails at once.
    local deadline=$((SECONDS + E2E_HANG_SECONDS))
    until xwininfo -root >/dev/null 2>&1; do
        if ! kill -0 "$E2E_XVFB" 2>/dev/null || [ $SECONDS -ge $deadline ]; then
            echo "the display server on $DISPLAY does not answer" >&2
            cat "$E2E_WORK/xvfb.log" >&2 || true
            exit 1
        fi
        sleep 0.1
    done
    e2e_own_display
}

# e2e_no_window WHAT: the window did not appear; says what the program and the display
# server said, and whether the server is still there.
e2e_no_window() {
    echo "$1" >&2
    cat "$E2E_WORK/program.log" >&2
    if kill -0 "$E2E_XVFB" 2>/dev/null; then
        echo "(the display server on $DISPLAY is running)" >&2
    else
        echo "(the display server on $DISPLAY has ended)" >&2
    fi
    cat "$E2E_WORK/xvfb.log" >&2 || true
    exit 1
}

# Starts the program in DIR (its open dialog starts there) with a home of its own, empty,
# puts its window at 0, 0 and waits until the stage is drawn there.
e2e_start() {
    local program=$1 dir=${2:-$E2E_WORK}
    E2E_HOME=$E2E_WORK/home
    mkdir -p "$E2E_HOME"
    (cd "$dir" && HOME="$E2E_HOME" XDG_CONFIG_HOME="$E2E_HOME/.config" \
        XDG_CACHE_HOME="$E2E_HOME/.cache" XDG_DATA_HOME="$E2E_HOME/.local/share" \
        XDG_STATE_HOME="$E2E_HOME/.local/state" QT_QPA_PLATFORM=xcb exec "$program") \
        >"$E2E_WORK/program.log" 2>&1 &
    E2E_PROGRAM=$!
    E2E_PIDS+=($E2E_PROGRAM)
    E2E_WINDOW=$(e2e_find_window '^Quillane \(Español\)$') || e2e_no_window "the window did not appear"
    xdotool windowmove --sync "$E2E_WINDOW" 0 0
    xdotool windowfocus --sync "$E2E_WINDOW" || true
    # Drawn: the black stage at (8, 8), the window's own colour around it.
    e2e_expect_soon started "8,8=0,0,0" "4,4!=0,0,0"
}

# e2e_search ARGS...: xdotool search, answered whole or not at all. Programs (Wine's
# above all) make short-lived windows; one that goes between being listed and being
# asked about is an X error (BadWindow) that ends xdotool. Prints the ids found; fails
# when xdotool did not finish its search, so callers ask again.
e2e_search() {
    local out
    out=$(xdotool search "$@" 2>"$E2E_WORK/search.err") || true
    [ -s "$E2E_WORK/search.err" ] && return 1
    printf '%s' "$out"
}

# e2e_find_window NAME: waits for a visible window titled NAME (a regular expression)
# and prints its id; fails at the hang limit.
e2e_find_window() {
    local id deadline=$((SECONDS + E2E_HANG_SECONDS))
    while [ $SECONDS -lt $deadline ]; do
        id=$(e2e_search --onlyvisible --name "$1" | head -n1) || true
        if [ -n "$id" ] && xwininfo -id "$id" >/dev/null 2>&1; then
            echo "$id"
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# e2e_wait_window NAME: as e2e_find_window, and the test fails at the hang limit.
e2e_wait_window() {
    local id
    id=$(e2e_find_window "$1") || { echo "no window named $1 appeared" >&2; exit 1; }
    echo "$id"
}

# e2e_wait_gone NAME: waits until no visible window is titled NAME.
e2e_wait_gone() {
    local ids deadline=$((SECONDS + E2E_HANG_SECONDS))
    while [ $SECONDS -lt $deadline ]; do
        if ids=$(e2e_search --onlyvisible --name "$1") && [ -z "$ids" ]; then
            return 0
        fi
        sleep 0.1
    done
    echo "the window $1 did not close" >&2
    exit 1
}

# e2e_wait_popup: waits for a popup menu of the program (a second visible window of its
# process besides the main one).
e2e_wait_popup() {
    local ids deadline=$((SECONDS + E2E_HANG_SECONDS))
    while [ $SECONDS -lt $deadline ]; do
        if ids=$(e2e_search --onlyvisible --pid "$E2E_PROGRAM") &&
            [ "$(grep -c . <<<"$ids")" -ge 2 ]; then
            return 0
        fi
        sleep 0.1
    done
    echo "no popup menu appeared" >&2
    exit 1
}

# e2e_home_untouched: the program wrote nothing into its home (no settings, no history).
e2e_home_untouched() {
    local written
    written=$(find "$E2E_HOME" -mindepth 1 | sed "s|^$E2E_HOME/||")
    [ -z "$written" ] || { echo "written into the home: $written" >&2; exit 1; }
}

e2e_shot() {
    import -window root "$E2E_WORK/$1.png"
    echo "$E2E_WORK/$1.png"
}

# e2e_expect SHOT CHECKS...: each check is "x,y=r,g,b" or "x,y!=r,g,b" in screen pixels,
# or "rect:x,y,w,h=r,g,b" for every pixel of a rectangle.
e2e_expect() {
    /usr/bin/python3 - "$@" <<'PY'
import sys
from PIL import Image
image = Image.open(sys.argv[1]).convert("RGB")
failed = False
for check in sys.argv[2:]:
    negate = "!=" in check
    where, colour = check.split("!=" if negate else "=")
    colour = tuple(int(c) for c in colour.split(","))
    if where.startswith("rect:"):
        x, y, w, h = (int(v) for v in where[5:].split(","))
        bad = [(i, j, image.getpixel((i, j))) for j in range(y, y + h) for i in range(x, x + w)
               if image.getpixel((i, j)) != colour]
        if bad:
            print(f"{check}: {len(bad)} pixels differ, first {bad[0]}")
            failed = True
        continue
    x, y = (int(v) for v in where.split(","))
    pixel = image.getpixel((x, y))
    if (pixel == colour) == negate:
        print(f"{check}: pixel is {pixel}")
        failed = True
sys.exit(1 if failed else 0)
PY
}

# e2e_expect_soon NAME CHECKS...: takes screenshots until the checks hold, up to the hang
# limit, so that a slow machine's late repaint does not fail the test.
e2e_expect_soon() {
    local name=$1 shot deadline=$((SECONDS + E2E_HANG_SECONDS))
    shift
    while [ $SECONDS -lt $deadline ]; do
        shot=$(e2e_shot "$name")
        if e2e_expect "$shot" "$@" >"$E2E_WORK/$name.why"; then
            return 0
        fi
        sleep 0.25
    done
    cat "$E2E_WORK/$name.why" >&2
    return 1
}
