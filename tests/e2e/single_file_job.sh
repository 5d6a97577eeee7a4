#!/usr/bin/env bash
# One protection job through the GUI under a real X server, from the
# keyboard: the single-file dialog writes a protected copy at the composed
# path whose header names the licence-acquisition URL; then the settings
# dialog changes the window width, and the next job's URL carries it.
#
# Usage: single_file_job.sh PRAVOLY [PRAVOLY_CLI]
# With PRAVOLY_CLI the URL is also read back with `inspect --json`.
source "$(dirname "$0")/xsession.sh"

exe="$1"
cli="${2:-}"
command -v ffmpeg >/dev/null || fail "ffmpeg is not installed"
command -v ffprobe >/dev/null || fail "ffprobe is not installed"
command -v iconv >/dev/null || fail "iconv is not installed"
start_x

app="$E2E_TMP/app"
media="$E2E_TMP/media"
mkdir -p "$app" "$media" "$E2E_TMP/out1" "$E2E_TMP/out2"
cp "$exe" "$app/Pravoly"

# Fresh secrets, written only into conf.ini: 40 letters and digits, and 20
# random bytes (not all zero) in base64.
seed="$(head -c 4096 /dev/urandom | LC_ALL=C tr -dc 'A-Za-z0-9')"
seed="${seed:0:40}"
[ "${#seed}" = 40 ] || fail "could not draw a key seed"
while :; do
    key="$(head -c 20 /dev/urandom | base64)"
    [ "$(printf '%s' "$key" | base64 -d | tr -d '\0' | wc -c)" -gt 0 ] && break
done
printf '[CONFIG]\r\nKeySeed=%s\r\nSigningKey=%s\r\n' "$seed" "$key" >"$app/conf.ini"
unset seed key

ffmpeg -hide_banner -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=15 \
    -f lavfi -i sine=frequency=440:sample_rate=22050 -t 2 -c:v wmv2 -c:a wmav2 -f asf \
    "$media/clip.wmv" || fail "ffmpeg could not make the test file"
cp "$media/clip.wmv" "$E2E_TMP/source.before"

page="http://license.example.com/drm/drm.aspx"

# type_into WINDOW TEXT: types text into the focused control of the window.
type_into() {
    xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1"
    xdotool type --clearmodifiers --delay 5 "$2"
}

# run_job MAIN FOLDER: opens the single-file dialog from the main window,
# fills it, starts the job and closes the dialog again.
run_job() {
    local main="$1" folder="$2" dlg box
    # The main window's tab order is 设置, 关闭, 单个文件加密, 批量加密, and
    # 设置 has the focus: two Tabs reach 单个文件加密.
    press "$main" Tab Tab Return
    dlg="$(wait_window "加密单个文件" 10)" || fail "the single-file dialog did not open"
    # Template order: 开始加密, input, 浏览, video ID, folder, 浏览, suffix.
    press "$dlg" Tab
    type_into "$dlg" "$media/clip.wmv"
    press "$dlg" Tab Tab
    type_into "$dlg" "V7"
    press "$dlg" Tab
    type_into "$dlg" "$folder"
    # Enter in an edit presses the default button, 开始加密.
    press "$dlg" Return
    box="$(wait_window "Pravoly" 30)" || fail "no outcome box after the job into $folder"
    press "$box" Return
    wait_gone "Pravoly" || fail "the outcome box did not close"
    press "$dlg" Escape
    wait_gone "加密单个文件" || fail "the single-file dialog did not close"
}

# check_output FILE QUERY: the file is a protected copy that ffprobe reads,
# and its header's licence-acquisition URL is the page with QUERY.
check_output() {
    local file="$1" query="$2" url escaped
    [ -s "$file" ] || fail "no protected file at $file"
    ffprobe -v error "$file" >/dev/null 2>&1 || fail "ffprobe cannot read $file"
    url="$page$query"
    # The header is UTF-16LE XML, its '&' escaped; it may sit at an odd or
    # an even offset.
    escaped="${url//'&'/'&amp;'}"
    { iconv -c -f UTF-16LE -t UTF-8 "$file" || true; } >"$E2E_TMP/text" 2>/dev/null
    { tail -c +2 "$file" | iconv -c -f UTF-16LE -t UTF-8 || true; } >>"$E2E_TMP/text" 2>/dev/null
    grep -aqF "$escaped" "$E2E_TMP/text" || fail "the header of $file does not name $url"
    if [ -n "$cli" ] && [ -x "$cli" ]; then
        "$cli" inspect --json "$file" >"$E2E_TMP/inspect.json" 2>"$E2E_TMP/inspect.err" ||
            fail "pravoly-cli inspect failed: $(cat "$E2E_TMP/inspect.err")"
        tr -d ' \n' <"$E2E_TMP/inspect.json" >"$E2E_TMP/inspect.flat"
        grep -qF "\"licenseUrl\":\"$url\"" "$E2E_TMP/inspect.flat" ||
            fail "pravoly-cli inspect does not show $url"
    fi
}

start_app "$app/Pravoly"
main="$(wait_window "KestruneDRM视频加密器")" || fail "main window did not appear"

# First job with the default window size.
run_job "$main" "$E2E_TMP/out1"
check_output "$E2E_TMP/out1/clip_drm.wmv" "?id=V7&dlgx=502&dlgy=370"
cmp -s "$media/clip.wmv" "$E2E_TMP/source.before" || fail "the source file changed"

# The settings dialog: back in the main window the focus is on
# 单个文件加密 again; two Shift+Tabs reach 设置.
press "$main" shift+Tab shift+Tab Return
settings="$(wait_window "设置" 10)" || fail "the settings dialog did not open"
# Template order: 应用设置, URL, height, width.
press "$settings" Tab Tab Tab
type_into "$settings" "640"
press "$settings" Return
wait_gone "设置" || fail "the settings dialog did not close on apply"
grep -q $'^Width=640\r$' "$app/conf.ini" || fail "Width=640 was not written"
grep -q '^KeySeed=' "$app/conf.ini" || fail "the key seed was lost"

# Second job into another folder: width 640 with the default height, which
# the window-size rule moves to 380. Focus is back on 设置: two Tabs again.
run_job "$main" "$E2E_TMP/out2"
check_output "$E2E_TMP/out2/clip_drm.wmv" "?id=V7&dlgx=640&dlgy=380"
cmp -s "$media/clip.wmv" "$E2E_TMP/source.before" || fail "the source file changed"
[ ! -e "$media/clip_drm.wmv" ] || fail "a file was written beside the source"

press "$main" Escape
wait_exit 10 || fail "Esc did not end the program"
rc="$APP_RC"
[ "$rc" = 0 ] || fail "program exited with $rc"
if grep -q "COM Exception" "$E2E_TMP/app.err"; then
    fail "a rights step failed: $(cat "$E2E_TMP/app.err")"
fi

echo "single-file job: 1 passed, 0 failed"
