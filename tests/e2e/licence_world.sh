# A publisher, a licence server and viewers of the player, for the scripts
# that drive pravoly-player against the real pravoly-license-server under a
# real X server. Source it after xsession.sh, with player, cli and server
# set to the three programs:
#   make_world           fresh secrets, the server's settings and database
#                        in $w, viewer alice ("correct horse") granted V1,
#                        the licence page at a free port ($page, $port)
#   start_server         serves them (stop_server ends it; so does the exit)
#   protect FILE ID SUFFIX [CONFIG]   a protected copy; prints its path
#   make_protected_clip CLIP SIZE SECONDS BITRATE   a test pattern and a tone
#                        made by ffmpeg at CLIP, protected as V1 ($protected)
#   new_viewer NAME      a viewer's own folders; trust VIEWER trusts the
#                        publisher there (pravoly-player --trust)
#   start_player VIEWER FILE   the player with its trace on (app.out)
#   login USER PASSWORD  types the login into the licence window
# The player prints what happens on standard output (PRAVOLY_PLAYER_TRACE=1);
# the licence window's page text arrives as "page TEXT".

SERVER_PID=""
stop_server() { stop_background SERVER_PID; }
trap 'stop_server; cleanup' EXIT

# value KEY FILE: the value of "KEY=" (or "; KEY=") in a command's output.
value() { sed -n "s/^\(; \)\{0,1\}$1=//p" "$2" | head -n1; }

# A port that nothing listens on now, below the range the system hands out
# to outgoing connections (32768 on), where other tests' clients come and go.
free_port() {
    local p
    for _ in $(seq 1 100); do
        p=$((20000 + RANDOM % 12000))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
            echo "$p"
            return 0
        fi
    done
    return 1
}

admin() { "$server" "$@" --db "$db" >/dev/null || fail "pravoly-license-server $* failed"; }

make_world() {
    w="$E2E_TMP/world"
    mkdir -p "$w/out"
    db="sqlite:$w/licences.db"
    "$cli" keygen >"$w/keys" || fail "pravoly-cli keygen failed"
    "$server" keygen >"$w/server-keys" 2>/dev/null || fail "pravoly-license-server keygen failed"
    publisher="$(value PublicKey "$w/keys")"
    port="$(free_port)" || fail "no free port"
    page="http://127.0.0.1:$port/drm/drm.aspx"
    printf '[CONFIG]\nLicenseUrl=%s\nKeySeed=%s\nSigningKey=%s\n' "$page" \
        "$(value KeySeed "$w/keys")" "$(value SigningKey "$w/keys")" >"$w/conf.ini"
    "$cli" certify-license-key --public-key "$(value LicensePublicKey "$w/server-keys")" \
        --days 400 --config "$w/conf.ini" >"$w/certificate" || fail "certify-license-key failed"
    (umask 077 && {
        printf '[CONFIG]\nKeySeed=%s\nPublicKey=%s\n' "$(value KeySeed "$w/keys")" "$publisher"
        grep -v '^;' "$w/server-keys"
        cat "$w/certificate"
    } >"$w/server.ini")
    printf 'correct horse\n' | admin user add alice
    admin grant alice V1
}

# Serves at $port; when another program took the port meanwhile, at another
# free one, which conf.ini's LicenseUrl then names (so protect before
# start_server only what must name a port of no server).
start_server() {
    for _ in 1 2 3 4 5; do
        : >"$w/server.log"
        "$server" serve --config "$w/server.ini" --listen "127.0.0.1:$port" --db "$db" \
            2>>"$w/server.log" &
        SERVER_PID=$!
        for _ in $(seq 1 100); do
            grep -q "listening on" "$w/server.log" && return 0
            kill -0 "$SERVER_PID" 2>/dev/null || break
            sleep 0.1
        done
        stop_server
        grep -q "cannot listen" "$w/server.log" || break
        port="$(free_port)" || fail "no free port"
        page="http://127.0.0.1:$port/drm/drm.aspx"
        sed -i "s|^LicenseUrl=.*|LicenseUrl=$page|" "$w/conf.ini"
    done
    fail "the licence server did not start: $(cat "$w/server.log")"
}

protect() {
    "$cli" protect "$1" --id "$2" --out "$w/out" --suffix "$3" --config "${4:-$w/conf.ini}" |
        head -n1
}

# make_protected_clip CLIP SIZE SECONDS BITRATE: a test pattern that changes
# with every frame and a tone, SIZE (WxH) for SECONDS at BITRATE, made by
# ffmpeg at CLIP and protected as video V1; the copy's path in $protected.
make_protected_clip() {
    ffmpeg -hide_banner -nostdin -v error -f lavfi -i "testsrc2=size=$2:rate=25" \
        -f lavfi -i sine=frequency=440:sample_rate=22050 -t "$3" -c:v wmv2 -b:v "$4" -c:a wmav2 \
        "$1" || fail "ffmpeg could not make the clip"
    protected="$(protect "$1" V1 _drm)"
    [ -s "$protected" ] || fail "pravoly-cli protect wrote no file"
}

# A viewer's own folders: home, settings, data (device key and licences).
new_viewer() {
    local v="$E2E_TMP/viewer-$1"
    mkdir -p "$v/home" "$v/config" "$v/data"
    mkdir -p -m 700 "$v/run"
    echo "$v"
}
viewer_env() {
    echo HOME="$1/home" XDG_CONFIG_HOME="$1/config" XDG_DATA_HOME="$1/data" XDG_RUNTIME_DIR="$1/run"
}
trust() {
    # shellcheck disable=SC2046
    env $(viewer_env "$1") "$player" --trust "$publisher" >/dev/null 2>"$E2E_TMP/trust.err" ||
        fail "pravoly-player --trust failed: $(cat "$E2E_TMP/trust.err")"
}
start_player() {
    # shellcheck disable=SC2046
    start_app env PRAVOLY_PLAYER_TRACE=1 $(viewer_env "$1") "$player" "$2"
}

traced() { grep -q "^$1" "$E2E_TMP/app.out"; }
# wait_trace LINE [SECONDS]: waits until the player printed a line that
# begins with LINE (a pattern).
wait_trace() {
    for _ in $(seq 1 $((${2:-20} * 10))); do
        traced "$1" && return 0
        kill -0 "$APP_PID" 2>/dev/null || fail "the player ended (waiting for '$1')"
        sleep 0.1
    done
    fail "the player did not print '$1'; it printed: $(tr '\n' '|' <"$E2E_TMP/app.out")"
}

# The licence window, once the player says it opened it.
licence_window() {
    wait_trace "licence window"
    wait_window "许可证" 20 || fail "no licence window"
}
# type_login WINDOW USER PASSWORD: the login as the viewer types it into the
# page's user-name field, which has the focus.
type_login() {
    press "$1" ctrl+a
    xdotool type --clearmodifiers --delay 20 "$2"
    xdotool key --clearmodifiers Tab
    xdotool type --clearmodifiers --delay 20 "$3"
    xdotool key --clearmodifiers Return
}
# login USER PASSWORD: types the login once the window's page is shown.
login() {
    local win
    win="$(licence_window)"
    wait_trace "page .*视频编号"
    type_login "$win" "$1" "$2"
}

