#!/usr/bin/env bash
# The Debian package, made by `cpack -G DEB` from the build folder:
#   deb.sh lintian SOURCE BUILD   lintian finds neither errors nor warnings in it
#   deb.sh install SOURCE BUILD   apt installs it with its dependencies, everything is in place and
#                                 runs; apt remove and purge leave nothing of it behind
# The install test works on the machine itself: it needs root, waits for any other run of it
# (a lock in /run/lock), skips when vurd is installed already, and removes the package and
# whatever apt brought in with it even when a check fails. Ends with 77 (skipped) when it
# cannot run here.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
. "$here/lib.sh"

check=$1 src=$2 build=$3
id=io.github.vurd.Vurd
work=$(mktemp -d)
cleanups=()
run_cleanups() {
    local i
    for ((i = ${#cleanups[@]} - 1; i >= 0; i--)); do eval "${cleanups[i]}" || true; done
    rm -rf "$work"
}
trap run_cleanups EXIT
trap 'exit 143' TERM INT HUP  # the clean-ups run also when ctest stops the test

# Makes the package in the work folder and prints its name.
make_deb() {
    need cpack dpkg-deb dpkg-shlibdeps
    (cd "$build" && cpack -G DEB -B "$work/cpack") >"$work/cpack.log" 2>&1 ||
        fail "cpack failed:"$'\n'"$(cat "$work/cpack.log")"
    local debs=("$work"/cpack/vurd_*.deb)
    [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single vurd_*.deb: ${debs[*]}"
    echo "${debs[0]}"
}

# Installs the package with apt and checks that everything is in place and runs.
install_and_check() {
    local page entry png size helper offer
    "${apt[@]}" install "$deb" >"$work/install.log" 2>&1 || fail "apt install failed:"$'\n'"$(cat "$work/install.log")"
    "${apt[@]}" check >/dev/null 2>&1 || fail "apt check finds broken dependencies after the install"

    # The program, its helpers and its files, where the package put them.
    [ "$(/usr/bin/vurd --version)" = "vurd $(sed -n '1s/^vurd (\([^)]*\)).*/\1/p' "$src/cmake/debian/changelog")" ] ||
        fail "the installed vurd --version prints \"$(/usr/bin/vurd --version)\""
    diff <(/usr/bin/vurd --help) <("$build/bin/vurd" --help) >/dev/null || fail "the installed vurd --help differs"
    for helper in /usr/libexec/vurd/pgp /usr/libexec/vurd/vurd-batch; do
        [ -x "$helper" ] || fail "$helper is not installed"
    done
    page=$(man -w vurd) || fail "man does not find vurd(1)"
    [ "$page" = /usr/share/man/man1/vurd.1.gz ] || fail "man finds vurd(1) at $page"
    zcat "$page" | cmp -s - "$src/docs/vurd.1" || fail "$page is not docs/vurd.1, compressed"
    entry=/usr/share/applications/$id.desktop
    validate_desktop_entry "$entry"
    ! grep -q "^Path=" "$entry" || fail "$entry does not start Vurd in the user's directory"
    [ -f /usr/share/vurd/kennel.wav ] && [ -f /usr/share/vurd/help/index.html ] ||
        fail "the help book and the sound are not in /usr/share/vurd"
    validate_metainfo /usr/share/metainfo/$id.metainfo.xml
    for size in $VURD_ICON_SIZES; do
        png=/usr/share/icons/hicolor/${size}x${size}/apps/vurd.png
        [ "$(png_size "$png" 2>/dev/null)" = "$size $size" ] || fail "$png is missing or not $size x $size"
    done
    [ -f /usr/share/icons/hicolor/scalable/apps/vurd.svg ] || fail "the scalable icon is missing"
    [ -f /usr/share/doc/vurd/copyright ] && [ -f /usr/share/doc/vurd/changelog.gz ] ||
        fail "the copyright or the changelog is missing in /usr/share/doc/vurd"
    # Started without a display and without a PGP directory, the installed program offers to
    # link its own installed pgp.
    rm -rf "${work:?}/home" "${work:?}/tmp" && mkdir -m 700 "$work/home" "$work/tmp"
    offer=$(cd "$work/home" && env -i PATH=/usr/bin:/bin HOME="$work/home" TEMP="$work/tmp" VURD_TERMINAL=inline \
        /usr/bin/vurd E "$work/none" 2>&1 </dev/null) || true
    grep -qF "with a link to Vurd's pgp program /usr/libexec/vurd/pgp?" <<<"$offer" ||
        fail "the installed vurd does not offer its installed pgp:"$'\n'"$offer"
}

# Takes the package away with apt (remove, or remove --purge) and checks that no file of it and
# no folder that came with it stays, and that the desktop's caches no longer name it.
remove_and_check() {
    "${apt[@]}" remove "$@" vurd >"$work/remove.log" 2>&1 ||
        fail "apt remove${*:+ $*} failed:"$'\n'"$(cat "$work/remove.log")"
    local left state cache
    left=$(while read -r path; do [ ! -e "$path" ] || [ -d "$path" ] || echo "$path"; done <"$work/contents")
    [ -z "$left" ] || fail "apt remove${*:+ $*} left files behind:"$'\n'"$left"
    left=$(while read -r path; do [ ! -e "$path" ] || echo "$path"; done <"$work/new-dirs")
    [ -z "$left" ] || fail "apt remove${*:+ $*} left folders behind:"$'\n'"$left"
    # Without conffiles nothing is kept for a purge: dpkg forgets the package at once.
    state=$(dpkg-query -W -f='${Status}' vurd 2>/dev/null || true)
    [ -z "$state" ] || [ "$state" = "unknown ok not-installed" ] || fail "after apt remove${*:+ $*} dpkg says: $state"
    for cache in /usr/share/applications/mimeinfo.cache /usr/share/icons/hicolor/icon-theme.cache; do
        [ -f "$cache" ] || continue
        ! grep -qa "$id\|vurd" "$cache" || fail "$cache still names Vurd after apt remove${*:+ $*}"
    done
}

case $check in
lintian)
    need lintian
    deb=$(make_deb)
    # Only errors and warnings count; the informational tags are listed for the reader.
    rc=0
    out=$(lintian -I "$deb" 2>&1) || rc=$?
    out=$(grep -v 'running with root privileges' <<<"$out" || true)
    [ -n "$out" ] && echo "$out"
    [ "$rc" -eq 0 ] || [ "$rc" -eq 2 ] || fail "lintian failed ($rc)"
    ! grep -qE '^[EW]: ' <<<"$out" || fail "lintian reports errors or warnings on $(basename "$deb")"
    ;;
install)
    [ "$(id -u)" -eq 0 ] || {
        echo "SKIP: the package test installs system-wide and needs root (run it as root or in CI)"
        exit 77
    }
    need apt-get dpkg-query flock man
    exec 9>/run/lock/vurd-package-test.lock
    flock 9
    if dpkg-query -W -f='${Status}' vurd 2>/dev/null | grep -q ' installed$'; then
        echo "SKIP: the package vurd is installed on this machine already; the test would replace it"
        exit 77
    fi
    deb=$(make_deb)
    apt=(apt-get -y -q -o DPkg::Lock::Timeout=600)
    export DEBIAN_FRONTEND=noninteractive

    # What the package holds, and which of its folders the machine had before.
    dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|; s|/$||' | grep -v '^$' | sort >"$work/contents"
    : >"$work/new-dirs"
    while read -r path; do
        [ -e "$path" ] && [ ! -d "$path" ] && fail "$path is on this machine already, not from the package"
        [ -d "$path" ] || echo "$path" >>"$work/new-dirs"
    done <"$work/contents"
    # The packages apt brings in with it are taken away again at the end.
    "${apt[@]}" -s install "$deb" >"$work/plan" 2>&1 || fail "apt cannot install the package:"$'\n'"$(cat "$work/plan")"
    extra=$(awk '$1 == "Inst" && $2 != "vurd" {print $2}' "$work/plan" | tr '\n' ' ')
    [ -n "$extra" ] && echo "apt brings in: $extra"
    cleanups+=("[ -z \"$extra\" ] || ${apt[*]} purge $extra >/dev/null 2>&1")
    cleanups+=("dpkg-query -W vurd >/dev/null 2>&1 && ${apt[*]} remove --purge vurd >/dev/null 2>&1")

    install_and_check
    remove_and_check
    install_and_check
    remove_and_check --purge
    ;;
*)
    fail "unknown check $check"
    ;;
esac
echo "$check: ok"
