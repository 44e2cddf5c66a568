# Shared by the end-to-end tests: starts Xvfb and the real program, finds its window,
# takes screenshots and reads their pixels. Source it; call e2e_start PROGRAM [DIR].
# Exits 77 (skipped) only when the display server cannot start.
set -euo pipefail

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

# Starts Xvfb on a free display and waits until it is ready.
e2e_display() {
    Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp 9>"$E2E_WORK/display" 2>"$E2E_WORK/xvfb.log" &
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
    E2E_WINDOW=$(timeout 20 xdotool search --sync --onlyvisible --name '^Quillane \(Español\)$' | head -n1)
    [ -n "$E2E_WINDOW" ] || { echo "the window did not appear" >&2; cat "$E2E_WORK/program.log" >&2; exit 1; }
    xdotool windowmove --sync "$E2E_WINDOW" 0 0
    xdotool windowfocus --sync "$E2E_WINDOW" || true
    # Drawn: the black stage at (8, 8), the window's own colour around it.
    e2e_expect_soon started "8,8=0,0,0" "4,4!=0,0,0"
}

# e2e_wait_window NAME: waits up to 20 s for a visible window titled exactly NAME (a
# regular expression) and prints its id.
e2e_wait_window() {
    local id
    id=$(timeout 20 xdotool search --sync --onlyvisible --name "$1" | head -n1) || true
    [ -n "$id" ] || { echo "no window named $1 appeared" >&2; exit 1; }
    echo "$id"
}

# e2e_wait_gone NAME: waits up to 10 s until no visible window is titled NAME.
e2e_wait_gone() {
    local i
    for i in $(seq 100); do
        xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 || return 0
        sleep 0.1
    done
    echo "the window $1 did not close" >&2
    exit 1
}

# e2e_wait_popup: waits up to 10 s for a popup menu of the program (a second visible
# window of its process besides the main one).
e2e_wait_popup() {
    local i
    for i in $(seq 100); do
        [ "$(xdotool search --onlyvisible --pid "$E2E_PROGRAM" 2>/dev/null | wc -l)" -ge 2 ] && return 0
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

# e2e_expect_soon NAME CHECKS...: takes screenshots until the checks hold, for up to 10 s,
# so that a slow machine's late repaint does not fail the test.
e2e_expect_soon() {
    local name=$1 i shot
    shift
    for i in $(seq 40); do
        shot=$(e2e_shot "$name")
        if e2e_expect "$shot" "$@" >"$E2E_WORK/$name.why"; then
            return 0
        fi
        sleep 0.25
    done
    cat "$E2E_WORK/$name.why" >&2
    return 1
}
