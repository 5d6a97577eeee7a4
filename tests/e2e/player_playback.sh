#!/usr/bin/env bash
# pravoly-player under a real X server plays a plain WMV made by ffmpeg:
#   - the window opens with the file's name in its title and the position
#     advances with the clock;
#   - Space pauses: the position stops; the picture then shown is the
#     original's frame at that position (ffmpeg's decode of it, compared
#     loosely), not another one's;
#   - Right seeks 5 s ahead while paused; Space plays on.
# The player prints its position on standard output (PRAVOLY_PLAYER_TRACE=1).
#   player_playback.sh PLAYER
set -euo pipefail
player="$1"
source "$(dirname "$0")/xsession.sh"
start_x

clip="$E2E_TMP/clip.wmv"
ffmpeg -hide_banner -nostdin -v error -f lavfi -i testsrc=size=320x240:rate=25 \
    -f lavfi -i sine=frequency=440:sample_rate=22050 -t 20 -c:v wmv2 -b:v 2M -c:a wmav2 "$clip"

mkdir -p "$E2E_TMP/home"
export XDG_RUNTIME_DIR="$E2E_TMP/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
start_app env PRAVOLY_PLAYER_TRACE=1 HOME="$E2E_TMP/home" XDG_CONFIG_HOME="$E2E_TMP/home/.config" \
    "$player" "$clip"
win="$(wait_window "clip.wmv - Pravoly 播放器")" || fail "no player window with the file's name"

wait_position 1.0
p1="$(position)"
sleep 1.5
p2="$(position)"
holds "$p2 - $p1 >= 0.8" || fail "the position went from $p1 to $p2 in 1.5 s"

press "$win" space
for _ in $(seq 1 50); do
    [ "$(sed -n 's/^paused //p' "$E2E_TMP/app.out" | tail -n1)" = 1 ] && break
    sleep 0.1
done
[ "$(sed -n 's/^paused //p' "$E2E_TMP/app.out" | tail -n1)" = 1 ] || fail "Space did not pause"
sleep 0.5
paused_at="$(position)"
sleep 1.5
[ "$(position)" = "$paused_at" ] || fail "paused at $paused_at, the position moved on to $(position)"

# The picture: the part of the video window mpv draws the 4:3 picture
# into, against ffmpeg's frames.
grab_picture "$E2E_TMP/app.out" 320 240 "$E2E_TMP/shown.png" || fail "no grab of the picture"
psnr() { frame_psnr "$E2E_TMP/shown.png" "$clip" "$1"; }
near="$(psnr "$paused_at")"
far="$(psnr "$(calc "$paused_at" + 0.5)")"
echo "picture at $paused_at s: PSNR $near dB against ffmpeg's frame, $far dB against the one 0.5 s on"
[ -n "$near" ] && [ -n "$far" ] || fail "no comparison of the picture"
holds "$near >= 25 && $near > $far + 5" || fail "the picture shown is not the frame at $paused_at s"

press "$win" Right
wait_position "$(calc "$paused_at" + 4)"
press "$win" space
sleep 1
seeked="$(position)"
sleep 1
holds "$(position) > $seeked + 0.5" || fail "Space did not play on after the seek"
echo "player playback: 1 passed, 0 failed"
