#!/usr/bin/env bash
# Under Wayland without DISPLAY, and with Qt's platform plugins out of sight, Vurd says what to install
# and ends with status 1 instead of Qt's abort. The plugins are hidden by an empty file system over
# their folder in a mount namespace of this test alone (root, or a user namespace); ends with 77 when
# neither can be had.
#   missing_wayland_plugin.sh PATH-TO-vurd PLUGIN-DIR
set -u
vurd=$1 plugins=$2/platforms
[ -d "$plugins" ] || { echo "SKIP: no platform plugin folder $plugins"; exit 77; }
ns=(unshare -m)
[ "$(id -u)" -eq 0 ] || ns=(unshare -rm)
"${ns[@]}" true 2>/dev/null || { echo "SKIP: no mount namespace for this user"; exit 77; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
fails=0
check() {  # check NAME EXPECTED-TEXT "VAR=VALUE..." [ARG...]
    local name=$1 want=$2 status
    local -a vars
    read -r -a vars <<<"$3"
    shift 3
    "${ns[@]}" sh -c 'mount -t tmpfs none "$0" && exec env "$@"' "$plugins" \
        -u DISPLAY -u QT_QPA_PLATFORM -u QT_PLUGIN_PATH -u QT_QPA_PLATFORM_PLUGIN_PATH \
        XDG_RUNTIME_DIR=/tmp WAYLAND_DISPLAY=wayland-vurd-none "${vars[@]}" "$vurd" "$@" >"$out" 2>&1 </dev/null
    status=$?
    if [ "$status" -ne 1 ] || ! grep -q "sudo apt install qt6-wayland" "$out" || ! grep -q -- "$want" "$out"; then
        echo "FAIL $name: status $status, said:"
        sed 's/^/  | /' "$out"
        fails=$((fails + 1))
    else
        echo "PASS $name"
    fi
}
check "Wayland without DISPLAY" "DISPLAY is not set" ""
check "QT_QPA_PLATFORM=wayland beside an X server" "unset QT_QPA_PLATFORM" "DISPLAY=:9999 QT_QPA_PLATFORM=wayland"
check "a command-line start" "DISPLAY is not set" "" -E
[ "$fails" -eq 0 ]
