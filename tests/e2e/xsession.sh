# Shared helpers for the tests that drive Pravoly under a real X server.
# Source it; it starts Xvfb on a free display, exports DISPLAY and stops the
# server (and anything started with start_app) when the test exits.

set -euo pipefail

E2E_TMP="$(mktemp -d)"
XVFB_PID=""
APP_PID=""

cleanup() {
    if [ -n "$APP_PID" ] && kill -0 "$APP_PID" 2>/dev/null; then
        kill "$APP_PID" 2>/dev/null || true
        wait "$APP_PID" 2>/dev/null || true
    fi
    stop_background XVFB_PID
    rm -rf "$E2E_TMP"
}
trap cleanup EXIT

# stop_background VAR: ends the background process whose id the variable
# VAR holds (if any) and waits for it; VAR is then empty.
stop_background() {
    local pid="${!1}"
    if [ -n "$pid" ]; then
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    printf -v "$1" '%s' ""
}

fail() {
    echo "FAIL: $*" >&2
    # What the program said, so that a failure seen once can be understood.
    if [ -s "$E2E_TMP/app.err" ]; then
        echo "--- the program's standard error:" >&2
        tail -n 40 "$E2E_TMP/app.err" >&2
    fi
    exit 1
}

start_x() {
    command -v Xvfb >/dev/null || fail "Xvfb is not installed"
    command -v xdotool >/dev/null || fail "xdotool is not installed"
    exec 3<> "$E2E_TMP/displayfd"
    # -noreset: the server must not regenerate when the program closes its
    # last connection, or the next start may find no display to connect to.
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset >"$E2E_TMP/xvfb.log" 2>&1 &
    XVFB_PID=$!
    local n=""
    for _ in $(seq 1 100); do
        n="$(head -n1 "$E2E_TMP/displayfd" 2>/dev/null || true)"
        [ -n "$n" ] && break
        sleep 0.1
    done
    [ -n "$n" ] || fail "Xvfb did not start: $(cat "$E2E_TMP/xvfb.log")"
    export DISPLAY=":$n"
    unset QT_QPA_PLATFORM
    export QT_QPA_PLATFORM=xcb
}

# start_app BINARY [ARGS...]: runs the program in the background.
start_app() {
    "$@" >"$E2E_TMP/app.out" 2>"$E2E_TMP/app.err" &
    APP_PID=$!
}

# wait_window NAME [SECONDS]: prints the id of the first visible window whose
# title is exactly NAME.
wait_window() {
    local name="$1" secs="${2:-20}" id=""
    for _ in $(seq 1 $((secs * 10))); do
        id="$(xdotool search --onlyvisible --name "^${name}\$" 2>/dev/null | head -n1 || true)"
        if [ -n "$id" ]; then
            echo "$id"
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# wait_gone NAME [SECONDS]: succeeds once no visible window has that title.
wait_gone() {
    local name="$1" secs="${2:-10}"
    for _ in $(seq 1 $((secs * 10))); do
        if ! xdotool search --onlyvisible --name "^${name}\$" >/dev/null 2>&1; then
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# wait_exit [SECONDS]: waits for the program to end and puts its exit code
# in APP_RC. Call it directly, not in $(...): only this shell can wait for
# the program.
APP_RC=""
wait_exit() {
    local secs="${1:-10}"
    for _ in $(seq 1 $((secs * 10))); do
        if ! kill -0 "$APP_PID" 2>/dev/null || [ "$(ps -o stat= -p "$APP_PID" 2>/dev/null | cut -c1)" = Z ]; then
            APP_RC=0
            wait "$APP_PID" || APP_RC=$?
            APP_PID=""
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# press WINDOW KEYS...: gives the window the keyboard focus and types keys.
press() {
    local win="$1"
    shift
    xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowfocus "$win"
    sleep 0.2
    xdotool key --clearmodifiers "$@"
}

# window_size WINDOW: prints its width and height.
window_size() {
    local info
    info="$(xwininfo -id "$1")" || return 1
    echo "$(sed -n 's/.*Width: *//p' <<<"$info") $(sed -n 's/.*Height: *//p' <<<"$info")"
}

# grab_window WINDOW FILE [FILTER]: saves what the screen shows of the window
# as an image (PNG by the name), through the ffmpeg filter given.
grab_window() {
    local info x y w h
    info="$(xwininfo -id "$1")" || return 1
    x="$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info")"
    y="$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")"
    w="$(sed -n 's/.*Width: *//p' <<<"$info")"
    h="$(sed -n 's/.*Height: *//p' <<<"$info")"
    ffmpeg -hide_banner -nostdin -v error -y -f x11grab -draw_mouse 0 -video_size "${w}x${h}" \
        -i "$DISPLAY+$x,$y" -frames:v 1 ${3:+-vf "$3"} "$2"
}

# grab_picture TRACE W H FILE: saves the picture the player shows: its video
# window (the trace's first "window" line), cropped to the W x H picture
# that mpv draws into it, centred with its aspect kept.
grab_picture() {
    local video ww wh
    video="$(sed -n 's/^window //p' "$1" | head -n1)"
    [ -n "$video" ] || return 1
    read -r ww wh < <(window_size "$video") || return 1
    grab_window "$video" "$4" "$(awk -v w="$ww" -v h="$wh" -v pw="$2" -v ph="$3" 'BEGIN {
        s = w / pw < h / ph ? w / pw : h / ph
        cw = int(pw * s); ch = int(ph * s)
        printf "crop=%d:%d:%d:%d", cw, ch, int((w - cw) / 2), int((h - ch) / 2) }')"
}

# frame_psnr IMAGE CLIP AT: how close the image is to ffmpeg's frame of CLIP
# at AT seconds (PSNR in dB, both at 160x120 in grey; 99 for equal).
frame_psnr() {
    ffmpeg -hide_banner -nostdin -v error -y -ss "$3" -i "$2" -frames:v 1 "$E2E_TMP/frame.png"
    ffmpeg -hide_banner -nostdin -i "$1" -i "$E2E_TMP/frame.png" -lavfi \
        "[0]scale=160:120,format=gray[a];[1]scale=160:120,format=gray[b];[a][b]psnr" -f null - 2>&1 |
        sed -n 's/.* average:\([0-9.inf]*\).*/\1/p' | sed 's/inf/99/'
}

# Arithmetic on positions and other decimals.
calc() { awk "BEGIN { print $* }"; }
holds() { awk "BEGIN { exit !($*) }"; }

# The last position the player traced (PRAVOLY_PLAYER_TRACE=1) in app.out;
# empty before the first.
position() { sed -n 's/^position //p' "$E2E_TMP/app.out" | tail -n1; }
# wait_position MIN: waits (10 s at most) until the position is at least MIN.
wait_position() {
    for _ in $(seq 1 100); do
        local p
        p="$(position)"
        [ -n "$p" ] && holds "$p >= $1" && return 0
        sleep 0.1
    done
    fail "the position did not reach $1 (it is '$(position)')"
}
