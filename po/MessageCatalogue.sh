#!/usr/bin/env bash
# The message catalogue's two chores:
#   MessageCatalogue.sh pot SOURCE_DIR OUTPUT.pot
#       writes the template of every message the sources mark (Tr, TrFormat, N_)
#   MessageCatalogue.sh check SOURCE_DIR
#       fails, naming each message, when po/zh_CN.po lacks a translation of a
#       marked message, holds it fuzzy or empty, or a translation's
#       placeholders {1}..{9} are not the same set as its English text's
set -euo pipefail

mode="${1:-}"
source_dir="${2:-}"
if [ -z "$mode" ] || [ -z "$source_dir" ]; then
    echo "usage: $0 pot SOURCE_DIR OUTPUT.pot | check SOURCE_DIR" >&2
    exit 2
fi

# Every program's sources; tests and benchmarks show no user a message.
write_pot() {
    local output="$1"
    (
        cd "$source_dir"
        find asf cli config dialogs jobs licence platform playback player protect rights server shell \
            \( -name '*.cpp' -o -name '*.h' \) -print | LC_ALL=C sort >"$output.files"
        xgettext --language=C++ --from-code=UTF-8 --keyword --keyword=Tr --keyword=TrFormat \
            --keyword=N_ --add-comments=TRANSLATORS: --package-name=Pravoly \
            --msgid-bugs-address=pravoly@localhost --add-location=file --sort-by-file \
            --files-from="$output.files" --output="$output"
        rm -f "$output.files"
    )
}

case "$mode" in
    pot)
        write_pot "$(realpath -m "${3:?usage: $0 pot SOURCE_DIR OUTPUT.pot}")"
        ;;
    check)
        work="$(mktemp -d)"
        trap 'rm -rf "$work"' EXIT
        write_pot "$work/pravoly.pot"
        po="$source_dir/po/zh_CN.po"
        failed=0
        # Each marked message has a translation that is neither empty nor fuzzy.
        if ! msgcmp "$po" "$work/pravoly.pot" 2>/dev/null; then
            msgmerge --quiet --no-fuzzy-matching "$po" "$work/pravoly.pot" -o "$work/merged.po"
            # Each message by its first line.
            first_lines='/^msgid "."/ { print what $0 } /^msgid ""$/ { getline; if (/^"/) print what $0 }'
            msgattrib --untranslated --no-obsolete --no-wrap "$work/merged.po" |
                awk -v what='zh_CN.po: no translation of ' "$first_lines" >&2
            msgattrib --only-fuzzy --no-obsolete --no-wrap "$po" |
                awk -v what='zh_CN.po: a fuzzy translation of ' "$first_lines" >&2
            failed=1
        fi
        if ! msgfmt --check -o /dev/null "$po" 2>"$work/msgfmt"; then
            sed 's/^/zh_CN.po: /' "$work/msgfmt" >&2
            failed=1
        fi
        # The same placeholders on both sides.
        if ! msgexec -i "$po" sh -c '
            [ -n "$MSGEXEC_MSGID" ] || exit 0
            have=$(grep -o "{[1-9]}" | sort -u | tr -d "\n")
            want=$(printf "%s" "$MSGEXEC_MSGID" | grep -o "{[1-9]}" | sort -u | tr -d "\n")
            if [ "$have" != "$want" ]; then
                printf "zh_CN.po:%s: placeholders %s in the translation of \"%s\", %s in the message\n" \
                    "$MSGEXEC_LOCATION" "${have:-none}" "$MSGEXEC_MSGID" "${want:-none}" >&2
                exit 1
            fi' >/dev/null; then
            failed=1
        fi
        if [ "$failed" -ne 0 ]; then
            echo "po/zh_CN.po does not translate every message of the sources as it should" >&2
            exit 1
        fi
        count=$(grep -c '^msgid ' "$work/pravoly.pot")
        echo "po/zh_CN.po translates all $((count - 1)) messages of the sources"
        ;;
    *)
        echo "usage: $0 pot SOURCE_DIR OUTPUT.pot | check SOURCE_DIR" >&2
        exit 2
        ;;
esac
