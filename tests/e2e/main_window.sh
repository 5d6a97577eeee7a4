#!/usr/bin/env bash
# Starts Pravoly under a real X server: the main window appears with its
# caption, the About box opens from the window menu (Alt+Space) and closes,
# and Esc ends the program without touching conf.ini.
source "$(dirname "$0")/xsession.sh"

exe="$1"
start_x

app="$E2E_TMP/app"
mkdir -p "$app"
cp "$exe" "$app/Pravoly"

# A run without conf.ini must not create one.
start_app "$app/Pravoly"
main="$(wait_window "KestruneDRM视频加密器")" || fail "main window did not appear"

press "$main" alt+space
sleep 0.5
xdotool key --clearmodifiers a
about="$(wait_window "关于 Pravoly" 10)" || fail "About box did not open from the window menu"
press "$about" Escape
wait_gone "关于 Pravoly" || fail "About box did not close on Esc"
kill -0 "$APP_PID" 2>/dev/null || fail "closing the About box ended the program"

press "$main" Escape
wait_exit 10 || fail "Esc did not end the program"
rc="$APP_RC"
[ "$rc" = 0 ] || fail "program exited with $rc"
[ ! -e "$app/conf.ini" ] || fail "conf.ini was created at exit"

# With a conf.ini in place, a run leaves it byte for byte as it was.
printf '[CONFIG]\r\nWidth=600\r\n; kept\n' >"$app/conf.ini"
cp "$app/conf.ini" "$E2E_TMP/conf.before"
touch -d '2020-01-01 00:00:00' "$app/conf.ini"
start_app "$app/Pravoly"
main="$(wait_window "KestruneDRM视频加密器")" || fail "main window did not appear with conf.ini present"
press "$main" Escape
wait_exit 10 || fail "Esc did not end the program"
rc="$APP_RC"
cmp -s "$app/conf.ini" "$E2E_TMP/conf.before" || fail "conf.ini changed"
[ "$(stat -c %Y "$app/conf.ini")" = "$(date -d '2020-01-01 00:00:00' +%s)" ] || fail "conf.ini was rewritten"

echo "main window: 1 passed, 0 failed"
