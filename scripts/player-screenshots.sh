#!/usr/bin/env bash
# Takes the README's screenshots of the player under a virtual X server: the
# licence window on the real licence server's page, and the player playing
# the protected video after the login. A test pattern made by ffmpeg is
# protected with fresh secrets; nothing outside a temporary folder is used
# but the two images written.
#   scripts/player-screenshots.sh [BUILD_DIR]   (default: build)
# writes docs/player-licence-window.png and docs/player-playing.png.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="$(cd "${1:-$root/build}" && pwd)/bin"
player="$bin/pravoly-player"
cli="$bin/pravoly-cli"
server="$bin/pravoly-license-server"
for program in "$player" "$cli" "$server"; do
    [ -x "$program" ] || { echo "$0: no $program; build first" >&2; exit 1; }
done
source "$root/tests/e2e/xsession.sh"
start_x
source "$root/tests/e2e/licence_world.sh"
make_world
start_server

make_protected_clip "$w/测试视频.wmv" 640x360 30 3M

viewer="$(new_viewer screenshots)"
trust "$viewer"
start_player "$viewer" "$protected"
win="$(licence_window)"
wait_trace "page .*视频编号"
press "$win" ctrl+a
xdotool type --clearmodifiers --delay 20 alice
sleep 0.5
grab_window "$win" "$root/docs/player-licence-window.png" || fail "no grab of the licence window"
xdotool key --clearmodifiers Tab
xdotool type --clearmodifiers --delay 20 "correct horse"
xdotool key --clearmodifiers Return
wait_trace "licence stored"
main="$(wait_window "$(basename "$protected") - Pravoly 播放器")" || fail "no player window"
# The picture a few seconds in, the seek bar and the time moved on.
wait_position 3
grab_window "$main" "$root/docs/player-playing.png" || fail "no grab of the player"
echo "wrote docs/player-licence-window.png and docs/player-playing.png"
