#!/usr/bin/env bash
# Installs the build tree with DESTDIR into a temporary folder, as the Debian
# package does, and checks the result:
#   - exactly the expected files: the programs, the desktop entries, the
#     icons, the man page, the message catalogue and the documentation, and
#     nothing else (no tests, benchmarks or build tools);
#   - the desktop entry's keys, the icons' sizes, the README's pictures;
#   - the installed pravoly-cli runs (--version, keygen) and Pravoly starts;
#     pravoly-player answers --version and --help without a display;
#   - every command's usage line of --help is in the man page, and the
#     README shows every --help text as it is;
#   - the licence server's and the player's man pages: groff and lexgrog
#     read them, and they say what those programs' --help texts say.
#   install_layout.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail

build="$1"
source_dir="$2"
version="$3"

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

if ! DESTDIR="$tmp/root" cmake --install "$build" --prefix /usr >"$tmp/install.log" 2>&1; then
    cat "$tmp/install.log" >&2
    echo "FAIL: cmake --install failed" >&2
    exit 1
fi
usr="$tmp/root/usr"

# Exactly these files, apart from the documentation folder's content, which
# is checked below.
expected="bin/Pravoly
bin/pravoly-cli
bin/pravoly-license-server
bin/pravoly-player
lib/systemd/system/pravoly-license-server.service
share/applications/pravoly.desktop
share/applications/pravoly-player.desktop
share/icons/hicolor/16x16/apps/pravoly.png
share/icons/hicolor/32x32/apps/pravoly.png
share/icons/hicolor/48x48/apps/pravoly.png
share/icons/hicolor/scalable/apps/pravoly.svg
share/locale/zh_CN/LC_MESSAGES/pravoly.mo
share/man/man1/pravoly-cli.1
share/man/man1/pravoly-license-server.1
share/man/man1/pravoly-player.1"
actual="$(cd "$usr" && find . -type f ! -path './share/doc/pravoly/*' | sed 's|^\./||' | LC_ALL=C sort)"
if [ "$actual" != "$(LC_ALL=C sort <<<"$expected")" ]; then
    fail "installed files differ from the expected ones:"
    diff <(LC_ALL=C sort <<<"$expected") <(echo "$actual") >&2 || true
fi
[ "$(find "$tmp/root" -mindepth 1 -maxdepth 1)" = "$usr" ] || fail "files outside the prefix"
for program in Pravoly pravoly-cli pravoly-license-server pravoly-player; do
    [ -x "$usr/bin/$program" ] || fail "bin/$program is not executable"
done

# The documentation: the README and every docs/*.md, with the pictures the
# README shows.
doc="$usr/share/doc/pravoly"
[ -f "$doc/README.md" ] || fail "no README.md in share/doc/pravoly"
for md in "$source_dir"/docs/*.md; do
    [ -f "$doc/docs/$(basename "$md")" ] || fail "docs/$(basename "$md") is not installed"
done
pictures="$(grep -o '](docs/[^)]*\.png)' "$source_dir/README.md" | sed 's/^](//; s/)$//' | sort -u)"
[ -n "$pictures" ] || fail "the README shows no screenshot"
for picture in $pictures; do
    [ -f "$doc/$picture" ] || fail "the README's $picture is not installed"
done

# The desktop entry.
desktop="$usr/share/applications/pravoly.desktop"
for line in '[Desktop Entry]' 'Type=Application' 'Name=Pravoly' 'Exec=Pravoly' 'Icon=pravoly' \
    'Terminal=false' 'Categories=AudioVideo;Video;'; do
    grep -qxF "$line" "$desktop" || fail "the desktop entry lacks '$line'"
done
grep -q '^Name\[zh_CN\]=.' "$desktop" || fail "the desktop entry has no Name[zh_CN]"
# The player's entry opens the three kinds of file with the same icon.
player_desktop="$usr/share/applications/pravoly-player.desktop"
for line in '[Desktop Entry]' 'Type=Application' 'Exec=pravoly-player %f' 'Icon=pravoly' \
    'Terminal=false' 'MimeType=video/x-ms-wmv;audio/x-ms-wma;video/x-ms-asf;'; do
    grep -qxF "$line" "$player_desktop" || fail "the player's desktop entry lacks '$line'"
done
grep -q '^Name\[zh_CN\]=.' "$player_desktop" || fail "the player's desktop entry has no Name[zh_CN]"
if command -v desktop-file-validate >/dev/null; then
    for entry in "$desktop" "$player_desktop"; do
        desktop-file-validate "$entry" || fail "desktop-file-validate refuses $(basename "$entry")"
    done
fi

# The icons: PNG files of their folder's size, and an SVG of the 48-unit
# drawing.
for size in 16 32 48; do
    png="$usr/share/icons/hicolor/${size}x${size}/apps/pravoly.png"
    signature="$(od -An -tx1 -N8 "$png" | tr -d ' \n')"
    [ "$signature" = 89504e470d0a1a0a ] || fail "${size}x${size}/apps/pravoly.png is not a PNG"
    read -r w1 w2 w3 w4 h1 h2 h3 h4 < <(od -An -tu1 -j16 -N8 "$png")
    width=$(((w1 << 24) | (w2 << 16) | (w3 << 8) | w4))
    height=$(((h1 << 24) | (h2 << 16) | (h3 << 8) | h4))
    [ "$width.$height" = "$size.$size" ] || fail "${size}x${size} icon is ${width}x${height}"
done
svg="$usr/share/icons/hicolor/scalable/apps/pravoly.svg"
grep -q '<svg xmlns="http://www.w3.org/2000/svg"' "$svg" || fail "pravoly.svg is not an SVG"
grep -q 'viewBox="0 0 48 48"' "$svg" || fail "pravoly.svg lacks its 48-unit view box"

# The installed programs run.
cli="$usr/bin/pravoly-cli"
[ "$("$cli" --version)" = "pravoly-cli $version" ] || fail "installed pravoly-cli --version"
[ "$("$usr/bin/pravoly-license-server" --version)" = "pravoly-license-server $version" ] ||
    fail "installed pravoly-license-server --version"
[ "$("$usr/bin/pravoly-player" --version)" = "pravoly-player $version" ] ||
    fail "installed pravoly-player --version"
env -u DISPLAY -u WAYLAND_DISPLAY -u LANGUAGE -u LC_ALL -u LC_MESSAGES LANG=C "$usr/bin/pravoly-player" --help | grep -q '^usage: pravoly-player' ||
    fail "installed pravoly-player --help without a display"
grep -qx 'ExecStart=/usr/bin/pravoly-license-server serve .*' \
    "$usr/lib/systemd/system/pravoly-license-server.service" || fail "the unit's ExecStart"
keys="$("$cli" keygen)"
grep -qE '^KeySeed=[A-Za-z0-9]{40}$' <<<"$keys" || fail "installed keygen printed no key seed"
grep -qE '^SigningKey=[A-Za-z0-9+/]{43}=$' <<<"$keys" || fail "installed keygen printed no key"
# Pravoly opens its main window and keeps running until it is closed; it
# must not end by itself in its first seconds (a missing library, a crash).
status=0
(cd "$tmp" && HOME="$tmp" XDG_CONFIG_HOME="$tmp/config" QT_QPA_PLATFORM=offscreen \
    timeout 2 "$usr/bin/Pravoly" >"$tmp/gui.log" 2>&1) || status=$?
[ "$status" = 124 ] || fail "installed Pravoly ended by itself with $status: $(cat "$tmp/gui.log")"

# The installed catalogue gives the installed pravoly-cli its Chinese messages.
unknown="$(env -u LANGUAGE -u LC_ALL -u LC_MESSAGES LANG=zh_CN.UTF-8 "$cli" no-such-command 2>&1)" || true
[[ "$unknown" == *"未知命令"* ]] || fail "installed pravoly-cli under zh_CN.UTF-8 said: $unknown"

# The user guide's first protection with the installed programs: the
# secrets go into the user's conf.ini, which an installed pravoly-cli uses
# without --config, and the licence-side check passes on the copy.
if command -v ffmpeg >/dev/null; then
    home="$tmp/home"
    mkdir -p "$home/.config/Pravoly" "$tmp/media"
    user_env=(env -u XDG_CONFIG_HOME HOME="$home")
    (umask 077 && { echo '[CONFIG]' && "${user_env[@]}" "$cli" keygen; } >"$home/.config/Pravoly/conf.ini")
    ffmpeg -hide_banner -nostdin -v error -f lavfi -i testsrc=size=160x120:rate=10 -t 1 \
        -c:v wmv2 "$tmp/media/clip.wmv"
    printed="$(cd "$tmp/media" && "${user_env[@]}" "$cli" protect clip.wmv --id V1)" ||
        fail "installed pravoly-cli protect without --config"
    [ "$printed" = ./clip_drm.wmv ] || fail "protect printed '$printed'"
    public_key="$(sed -n 's/^; PublicKey=//p' "$home/.config/Pravoly/conf.ini")"
    (cd "$tmp/media" && "${user_env[@]}" "$cli" license-check clip_drm.wmv \
        --public-key "$public_key" --id V1 >"$tmp/check.txt") ||
        fail "license-check of the installed program's copy: $(cat "$tmp/check.txt")"
    [ ! -e "$usr/bin/conf.ini" ] || fail "an installed program wrote conf.ini beside itself"
fi

# check_man_page PAGE DEVICE: the installed PAGE.1 is well formed (its title
# line, no warning from groff -T DEVICE, a NAME that lexgrog finds for
# whatis) and rendered as text into $tmp/PAGE.txt.
check_man_page() {
    local page_file="$usr/share/man/man1/$1.1" title warnings
    title="$(tr '[:lower:]' '[:upper:]' <<<"$1")"
    grep -q "^\.TH $title 1 .*Pravoly $version" "$page_file" || fail "$1.1's title line"
    if command -v groff >/dev/null; then
        warnings="$(groff -man "-T$2" -ww -z "$page_file" 2>&1)" || true
        [ -z "$warnings" ] || fail "groff warns about $1.1: $warnings"
        groff -man -Tascii -P-c -P-b -P-u "$page_file" 2>/dev/null >"$tmp/$1.txt"
    else
        # Without groff, the page's own text with its hyphen escapes undone.
        sed 's/\\-/-/g; s/\\e/\\/g' "$page_file" >"$tmp/$1.txt"
    fi
    if command -v lexgrog >/dev/null; then
        lexgrog "$page_file" | grep -qF "$1 - " || fail "lexgrog finds no NAME in $1.1"
    fi
}

# The man page is well formed and carries every command's usage line, and
# the README's command-line section shows each of them as well.
check_man_page pravoly-cli ascii
rendered="$tmp/pravoly-cli.txt"
commands="$("$cli" --help | sed -n '/^Commands:/,/^$/p' | awk 'NR > 1 && NF {print $1}')"
[ -n "$commands" ] || fail "no commands in the overview"
readme="$(cat "$source_dir/README.md")"
[[ "$readme" == *"$("$cli" --help)"* ]] || fail "the README lacks the overview of --help"
for command in $commands; do
    help="$("$cli" "$command" --help)"
    usage="$(head -n1 <<<"$help")"
    usage="${usage#usage: }"
    grep -qF -- "$usage" "$rendered" || fail "the man page lacks '$usage'"
    [[ "$readme" == *"$help"* ]] || fail "the README lacks the text of '$command --help'"
done

# The licence server's and the player's pages: well formed, named for
# whatis, and carrying each command's usage line and the player's help as
# the programs print them (the server's defaults with ~ for the home).
server="$usr/bin/pravoly-license-server"
player="$usr/bin/pravoly-player"
for page in pravoly-license-server pravoly-player; do
    check_man_page "$page" utf8
done
server_help() {
    env -u LANGUAGE -u LC_ALL -u LC_MESSAGES -u XDG_DATA_HOME LANG=C HOME=/nonexistent-home \
        "$server" "$@" --help | sed 's|/nonexistent-home|~|g'
}
server_commands="$(server_help | sed -n '/^Subcommands:/,/^$/p' | awk 'NR > 1 && NF {print $1}')"
[ -n "$server_commands" ] || fail "no commands in the server's overview"
for command in $server_commands; do
    inner="$(server_help "$command" | sed -n '/^Subcommands:/,/^$/p' | awk 'NR > 1 && NF {print $1}')"
    for full in ${inner:+$(printf "$command:%s " $inner)} ${inner:-$command}; do
        # shellcheck disable=SC2086
        help="$(server_help ${full//:/ })"
        usage="$(grep -m1 '^Usage: ' <<<"$help")"
        usage="${usage#Usage: }"
        grep -qF -- "$usage" "$tmp/pravoly-license-server.txt" ||
            fail "pravoly-license-server.1 lacks '$usage'"
        while IFS= read -r line; do
            [ -z "$line" ] || grep -qF -- "$line" "$tmp/pravoly-license-server.txt" ||
                fail "pravoly-license-server.1 lacks the line '$line' of '${full//:/ } --help'"
        done < <(sed -n '/^Options:/,/^$/p' <<<"$help")
    done
done
while IFS= read -r line; do
    [ -z "$line" ] || grep -qF -- "$line" "$tmp/pravoly-player.txt" ||
        fail "pravoly-player.1 lacks the line '$line' of its --help"
done < <(env -u DISPLAY -u WAYLAND_DISPLAY -u LANGUAGE -u LC_ALL -u LC_MESSAGES LANG=C "$player" --help)
# Its synopsis names every way to run it that the help's usage lines give.
player_synopsis="$(sed -n '/^SYNOPSIS/,/^DESCRIPTION/p' "$tmp/pravoly-player.txt")"
while IFS= read -r usage; do
    usage="$(sed -E 's/^(usage:)? +//' <<<"$usage")"
    grep -qF -- "$usage" <<<"$player_synopsis" || fail "the synopsis of pravoly-player.1 lacks '$usage'"
done < <(env -u DISPLAY -u WAYLAND_DISPLAY -u LANGUAGE -u LC_ALL -u LC_MESSAGES LANG=C "$player" --help |
    sed -n '1,/^$/p' | grep -E '^(usage: |       )pravoly-player')

if [ "$failures" -ne 0 ]; then
    echo "install layout: 0 passed, $failures failed"
    exit 1
fi
echo "install layout: 1 passed, 0 failed"
