#!/usr/bin/env bash
# The files a Linux desktop expects of Vurd, checked with the desktop's own tools:
#   check.sh desktop  SOURCE BUILD     the desktop entry passes desktop-file-validate
#   check.sh metainfo SOURCE BUILD     the AppStream metainfo passes appstreamcli validate
#   check.sh icons    SOURCE BUILD     every hicolor size is a PNG of that size
#   check.sh manual   SOURCE BUILD VURD  vurd(1) is clean troff and agrees with vurd --help
#   check.sh version  SOURCE BUILD VURD  the Debian changelog names the version the program prints
# Ends with 77 (skipped) when the tool that a check needs is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
. "$here/lib.sh"

check=$1 src=$2 build=$3 vurd=${4:+$(realpath "$4")}
id=io.github.vurd.Vurd

case $check in
desktop)
    need desktop-file-validate
    entry=$build/$id.desktop
    [ -f "$entry" ] || fail "no desktop entry $entry in the build folder"
    validate_desktop_entry "$entry"
    # The entry's icon and types are the ones the tree installs.
    grep -qx "Icon=vurd" "$entry" || fail "the desktop entry does not name the icon vurd"
    for type in $(sed -n 's/^MimeType=//p' "$entry" | tr ';' ' '); do
        [ "$type" = text/plain ] && continue
        grep -q "<mime-type type=\"$type\">" "$src/assets/desktop/vurd-mime.xml" ||
            fail "MimeType $type is not described in vurd-mime.xml"
    done
    ;;
metainfo)
    need appstreamcli
    validate_metainfo "$src/assets/desktop/$id.metainfo.xml"
    ;;
icons)
    for size in $VURD_ICON_SIZES; do
        png=$src/assets/icons/${size}x${size}/vurd.png
        [ -f "$png" ] || fail "missing icon $png (scripts/make-icons.sh draws it)"
        [ "$(png_size "$png")" = "$size $size" ] || fail "$png is $(png_size "$png"), not $size x $size"
    done
    grep -q "<svg" "$src/assets/vurd.svg" || fail "assets/vurd.svg is not an SVG picture"
    ;;
manual)
    need groff
    page=$src/docs/vurd.1
    warnings=$(groff -man -ww -z -Tutf8 "$page" 2>&1) || fail "groff fails on vurd.1: $warnings"
    [ -z "$warnings" ] || fail "groff warns about vurd.1:"$'\n'"$warnings"
    help=$("$vurd" --help)

    # The command-line forms: the usage lines of --help against the items of OPTIONS.
    help_forms=$(help_forms <<<"$help")
    man_forms=$(man_tags OPTIONS <"$page" | split_items)
    same_sets "command-line forms" "vurd --help" "$help_forms" "vurd(1) OPTIONS" "$man_forms"
    # Every option that the text of --help names is one of its forms.
    for opt in $(grep -oE '(^|[][[:space:]|,])--?[A-Za-z][A-Za-z-]*' <<<"$help" | sed 's/^[^-]*//' | sort -u); do
        grep -qxF -- "$opt" <<<"$help_forms" || fail "vurd --help names $opt outside its usage lines"
    done

    # The environment: the variables that --help explains against the items of ENVIRONMENT.
    help_vars=$(grep -oE '[A-Z][A-Z_]+(/[A-Z][A-Z_]+)* \(' <<<"$help" | tr -d ' (' | tr '/' '\n' | sort -u)
    man_vars=$(man_tags ENVIRONMENT <"$page" | split_items)
    same_sets "environment variables" "vurd --help" "$help_vars" "vurd(1) ENVIRONMENT" "$man_vars"

    # The exit statuses the page explains are the ones the program ends with: 0 for a done
    # operation, 1 after an error message (a missing file), 2 without a display or an argument.
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    mkdir "$work/tmp" && chmod 700 "$work/tmp"
    seen=""
    for case in "0 --help" "1 E $work/no such file" "2"; do
        want=${case%% *} args=()
        [ "$case" != "$want" ] && read -r -a args <<<"${case#* }"
        got=0
        (cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME="$work" PGPPATH="$work/pgp" \
            TEMP="$work/tmp" VURD_TERMINAL=inline "$vurd" "${args[@]}" </dev/null >/dev/null 2>&1) || got=$?
        [ "$got" = "$want" ] || fail "vurd ${args[*]} without a display ended with $got, not $want"
        seen+="$got"$'\n'
    done
    man_status=$(man_tags "EXIT STATUS" <"$page" | split_items)
    same_sets "exit statuses" "the program" "$seen" "vurd(1) EXIT STATUS" "$man_status"
    ;;
version)
    printed=$("$vurd" --version)
    changelog=$(sed -n '1s/^vurd (\([^)]*\)).*/\1/p' "$src/cmake/debian/changelog")
    [ "vurd $changelog" = "$printed" ] ||
        fail "cmake/debian/changelog begins with version $changelog, vurd --version prints \"$printed\""
    ;;
*)
    fail "unknown check $check"
    ;;
esac
echo "$check: ok"
