#!/usr/bin/env bash
# The player end to end with the licence server, under a real X server: a
# WMV made by ffmpeg, protected by pravoly-cli with fresh secrets, served a
# licence by pravoly-license-server (SQLite, a free port) whose key the
# publisher certified; the player trusts the publisher (--trust) and the
# viewer types the login into the licence window from the keyboard.
#   - alice holds a grant: the licence is stored, the video plays (the
#     position advances) and the picture is ffmpeg's frame at the position;
#     a second start plays with the stored licence, without the window; on
#     another device her licence does not play (the window opens);
#   - a wrong password, bob without a grant, carol whose grant expired: the
#     page says so, nothing plays, nothing is stored; Esc closes the window
#     and cancels;
#   - a header whose signed content ID was changed: a message, and the
#     licence page is never asked for;
#   - a truncated copy, with the stored licence: a message naming it;
#   - a licence page at a closed port, and a server killed while its page
#     is shown: the window says the page cannot be opened; a server gone
#     after the hand-over (a relay drops the licence request): a message
#     naming it;
# and in every case the player lives until it is told to quit (no crash,
# no hang). The player prints what happens on standard output
# (PRAVOLY_PLAYER_TRACE=1); the page's text arrives as "page TEXT".
#   player_licence.sh PLAYER CLI SERVER
set -euo pipefail
player="$1"
cli="$2"
server="$3"
source "$(dirname "$0")/xsession.sh"
command -v sqlite3 >/dev/null || fail "sqlite3 is not installed"
start_x
source "$(dirname "$0")/licence_world.sh"
make_world
printf 'battery staple\n' | admin user add bob
printf 'paper clip\n' | admin user add carol
admin grant carol V1 --days 1
sqlite3 "$w/licences.db" \
    "UPDATE grants SET expiry = strftime('%s', 'now') - 3600 WHERE user_name = 'carol'" ||
    fail "carol's grant could not be made to have expired"
start_server

# The media: a test pattern that changes with every frame and a tone,
# protected as video V1; a copy whose signed content ID was changed (the
# header is UTF-16LE), a copy cut short, and one whose page is at a port
# where no server listens.
clip="$w/clip.wmv"
make_protected_clip "$clip" 320x240 20 2M
tampered="$w/tampered.wmv"
LC_ALL=C perl -0777 -pe 's/<\0C\0I\0D\0>\0V\0001\0/<\0C\0I\0D\0>\0V\0007\0/g' "$protected" >"$tampered"
cmp -s "$protected" "$tampered" && fail "the content ID was not found in the header"
truncated="$w/truncated.wmv"
head -c "$(($(stat -c %s "$protected") * 2 / 3))" "$protected" >"$truncated"
closed_port="$(free_port)" || fail "no free port"
sed "s|^LicenseUrl=.*|LicenseUrl=http://127.0.0.1:$closed_port/drm/drm.aspx|" "$w/conf.ini" >"$w/closed.ini"
nowhere="$(protect "$clip" V1 _nowhere "$w/closed.ini")"
[ -s "$nowhere" ] || fail "pravoly-cli protect wrote no file"

# A relay in front of the server that passes the page's requests on and
# drops the licence request without an answer, as a server that went down
# after the hand-over: each connection it takes is relayed both ways, but
# one that begins with POST /license is closed at once.
RELAY_PID=""
stop_relay() { stop_background RELAY_PID; }
trap 'stop_relay; stop_server; cleanup' EXIT
start_relay() {
    for _ in 1 2 3 4 5; do
        relay_port="$(free_port)" || fail "no free port"
        : >"$w/relay.log"
        perl -MIO::Socket::INET -MIO::Select -e '
            my ($port, $to) = @ARGV;
            my $l = IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => $port,
                                          Listen => 16, ReuseAddr => 1) or die "listen: $!\n";
            $SIG{CHLD} = "IGNORE";
            $| = 1;
            print "listening\n";
            while (1) {
                my $c = $l->accept or next;
                if (fork) { close $c; next; }
                close $l;
                my $first = "";
                sysread($c, $first, 65536) or exit;
                if ($first =~ m{^POST /license }) { print "dropped\n"; exit; }
                my $s = IO::Socket::INET->new(PeerAddr => "127.0.0.1", PeerPort => $to) or exit;
                syswrite($s, $first);
                my $select = IO::Select->new($c, $s);
                while (my @ready = $select->can_read) {
                    for my $h (@ready) {
                        my $n = sysread($h, my $buffer, 65536);
                        exit unless $n;
                        syswrite($h == $c ? $s : $c, $buffer);
                    }
                }
                exit;
            }' "$relay_port" "$port" >"$w/relay.log" 2>&1 &
        RELAY_PID=$!
        for _ in $(seq 1 50); do
            grep -q listening "$w/relay.log" && return 0
            kill -0 "$RELAY_PID" 2>/dev/null || break
            sleep 0.1
        done
        stop_relay
    done
    fail "the relay did not start: $(cat "$w/relay.log")"
}

# The player still runs (no crash); then it is told to quit, and does.
quit_player() {
    kill -0 "$APP_PID" 2>/dev/null || fail "the player ended by itself ($1)"
    kill "$APP_PID"
    wait_exit 10 || fail "the player did not quit ($1)"
}

# It plays: the position advances with the clock, and paused, the picture
# is the original's frame at the position, not the one 0.5 s on.
check_plays() {
    wait_trace started
    wait_position 1.0
    local p1 p2 at near far
    p1="$(position)"
    sleep 1.2
    p2="$(position)"
    holds "$p2 - $p1 >= 0.6" || fail "$1: the position went from $p1 to $p2 in 1.2 s"
    [ -n "$2" ] || return 0
    press "$(wait_window "$(basename "$2") - Pravoly 播放器")" space
    wait_trace "paused 1" 5
    sleep 0.5
    at="$(position)"
    grab_picture "$E2E_TMP/app.out" 320 240 "$E2E_TMP/shown.png" || fail "$1: no grab of the picture"
    near="$(frame_psnr "$E2E_TMP/shown.png" "$clip" "$at")"
    far="$(frame_psnr "$E2E_TMP/shown.png" "$clip" "$(calc "$at" + 0.5)")"
    echo "$1: picture at $at s: PSNR $near dB against ffmpeg's frame, $far dB against 0.5 s on"
    [ -n "$near" ] && [ -n "$far" ] || fail "$1: no comparison of the picture"
    holds "$near >= 25 && $near > $far + 5" || fail "$1: the picture is not the frame at $at s"
}

# No playback: nothing started, no licence stored (for VIEWER, when given:
# no licence file), and the player lives.
check_no_playback() {
    sleep 0.5
    ! traced started || fail "$1: it played"
    ! traced "licence stored" || fail "$1: a licence was stored"
    ! traced position || fail "$1: a position advanced"
    [ -z "${2:-}" ] || [ -z "$(find "$2/data" -name '*.licence' 2>/dev/null)" ] ||
        fail "$1: a licence file was written"
}

passed=0
pass() {
    echo "ok: $1"
    passed=$((passed + 1))
}

# alice: the licence window, her login, the licence stored, playing.
alice="$(new_viewer alice)"
trust "$alice"
start_player "$alice" "$protected"
login alice "correct horse"
wait_trace "licence stored"
wait_gone "许可证" 10 || fail "the licence window stayed open after the hand-over"
check_plays "licence bought" "$protected"
quit_player "licence bought"
pass "the typed login buys a licence and the video plays"

# A second start: the stored licence, no window, playing.
start_player "$alice" "$protected"
wait_trace "licence found"
check_plays "stored licence" ""
! traced "licence window" || fail "the licence window opened for a stored licence"
quit_player "stored licence"
pass "a second start plays with the stored licence"

# alice's licence copied to another device: it does not open there, so the
# licence window opens as if there were none.
v="$(new_viewer other-device)"
trust "$v"
mkdir -p -m 700 "$v/data/Pravoly"
cp -a "$alice/data/Pravoly/licences" "$v/data/Pravoly/"
[ -n "$(find "$v/data/Pravoly/licences" -name '*.licence')" ] || fail "alice has no licence file"
start_player "$v" "$protected"
licence_window >/dev/null
! traced "licence found" || fail "another device's licence was taken"
check_no_playback "other device"
diff -r "$alice/data/Pravoly/licences" "$v/data/Pravoly/licences" -x last-seen\* >/dev/null ||
    fail "other device: the licence it could not use was changed"
quit_player "other device"
pass "a licence of another device does not play; the licence window opens"

# The page refuses: a wrong password, no grant, an expired grant.
while IFS='|' read -r name user password message; do
    v="$(new_viewer "$name")"
    trust "$v"
    start_player "$v" "$protected"
    login "$user" "$password"
    wait_trace "page .*$message" 15
    check_no_playback "$name" "$v"
    # Closing the window cancels: it goes, the player stays, nothing plays.
    press "$(wait_window "许可证" 5)" Escape
    wait_gone "许可证" 10 || fail "$name: Esc did not close the licence window"
    check_no_playback "$name" "$v"
    quit_player "$name"
    pass "$name: the page says '$message'; closing the window cancels"
done <<'EOF'
wrong-password|alice|wrong horse|用户名或密码错误。
no-grant|bob|battery staple|您没有观看此视频的权限。
expired-grant|carol|paper clip|您观看此视频的权限已过期。
EOF

# A tampered header: a message, and the licence page is never asked for.
requests="$(grep -c ' GET /drm/drm.aspx' "$w/server.log" || true)"
[ "$requests" -gt 0 ] || fail "the server's log names no request for the licence page"
v="$(new_viewer tampered)"
trust "$v"
start_player "$v" "$tampered"
wait_trace "message .*签名" 15
check_no_playback "tampered" "$v"
! traced "licence window" || fail "tampered: the licence window opened for a header that does not verify"
[ "$(grep -c ' GET /drm/drm.aspx' "$w/server.log" || true)" = "$requests" ] ||
    fail "tampered: the licence page was asked for"
echo "tampered: $(sed -n 's/^message //p' "$E2E_TMP/app.out" | head -n1)"
quit_player "tampered"
pass "a changed signed header is refused before the licence page"

# A truncated copy, with alice's stored licence: a message.
start_player "$alice" "$truncated"
wait_trace "message .*截断" 15
! traced "licence window" || fail "truncated: the licence window opened"
echo "truncated: $(sed -n 's/^message //p' "$E2E_TMP/app.out" | head -n1)"
quit_player "truncated"
pass "a truncated copy gets a message"

# A page at a closed port: the window says the page cannot be opened.
v="$(new_viewer closed-port)"
trust "$v"
start_player "$v" "$nowhere"
licence_window >/dev/null
wait_trace "page .*无法打开许可证页面" 30
check_no_playback "closed port" "$v"
quit_player "closed port"
pass "a licence page at a closed port is named"

# The server gone after the hand-over (the relay drops the licence
# request): the login is taken, the request fails with a message naming
# the server.
start_relay
sed "s|^LicenseUrl=.*|LicenseUrl=http://127.0.0.1:$relay_port/drm/drm.aspx|" "$w/conf.ini" >"$w/relay.ini"
relayed="$(protect "$clip" V1 _relayed "$w/relay.ini")"
[ -s "$relayed" ] || fail "pravoly-cli protect wrote no file"
v="$(new_viewer gone)"
trust "$v"
start_player "$v" "$relayed"
login alice "correct horse"
wait_trace "message 无法连接许可证服务器 .*127.0.0.1:$relay_port" 30
grep -q dropped "$w/relay.log" || fail "gone: the licence request did not reach the relay"
wait_gone "许可证" 5 || fail "gone: the licence window stayed open"
check_no_playback "gone" "$v"
echo "gone: $(sed -n 's/^message //p' "$E2E_TMP/app.out" | head -n1)"
quit_player "gone"
stop_relay
pass "a server gone after the hand-over is named"

# The server killed while its page is shown: the login cannot be sent.
v="$(new_viewer killed)"
trust "$v"
start_player "$v" "$protected"
win="$(licence_window)"
wait_trace "page .*视频编号"
stop_server
type_login "$win" alice "correct horse"
wait_trace "page .*无法打开许可证页面" 30
check_no_playback "killed server" "$v"
quit_player "killed server"
pass "a server killed while its page is shown is named"

echo "player licence: $passed passed, 0 failed"
