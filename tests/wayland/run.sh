#!/usr/bin/env bash
# Vurd as a native Wayland client: WAYLAND_DISPLAY only, no DISPLAY.
#   tests/wayland/run.sh PATH-TO-vurd PATH-TO-pgp
# 1. Start-up under a headless Weston: the window comes up on Qt's Wayland platform, the start-up
#    job runs in a Wayland console and the lists fill (read through AT-SPI, as tests/atspi does).
#    Weston's headless backend has no seat, so neither foot nor a clipboard works there: the
#    console is weston-terminal, which needs none.
# 2. The clipboard under Weston's X11 backend inside Xvfb (a Wayland session with a seat): vurd -E
#    encrypts the clipboard text and ends, wl-paste still reads the message afterwards (handed over
#    to wl-copy); vurd -D decrypts it back. The consoles are foot windows.
# Exits 77 when a needed tool is missing.
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
VURD=$(readlink -f "${1:?usage: run.sh PATH-TO-vurd PATH-TO-pgp}")
PGP=$(readlink -f "${2:?usage: run.sh PATH-TO-vurd PATH-TO-pgp}")
BATCH=$(dirname "$VURD")/vurd-batch
DATA=$(cd "$(dirname "$VURD")/.." && pwd)/share/vurd
PY=/usr/bin/python3

skip() { echo "SKIP: $1 (see scripts/install-deps.sh)"; exit 77; }
for tool in weston weston-terminal foot wl-copy wl-paste Xvfb dbus-run-session gpg timeout "$PY"; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
"$PY" -c 'import pyatspi' 2>/dev/null || skip "$PY has no pyatspi (package python3-pyatspi)"
compgen -G "/usr/lib/*/qt6/plugins/platforms/libqwayland-*.so" >/dev/null || skip "no Qt Wayland platform (package qt6-wayland)"
[ -x "$BATCH" ] || { echo "no batch interpreter beside $VURD" >&2; exit 1; }

WORK=$(mktemp -d /tmp/vurd-wayland-XXXXXX)
mkdir -p "$WORK/tmp" "$WORK/home" "$WORK/config" "$WORK/run"
chmod 700 "$WORK" "$WORK/tmp" "$WORK/run"
PIDS=()
status=1
cleanup() {
    local p
    for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
    gpgconf --homedir "$WORK/pgp" --kill gpg-agent 2>/dev/null
    wait 2>/dev/null
    if [ "$status" -eq 0 ]; then rm -rf "$WORK"; else echo "working directory kept: $WORK"; fi
}
trap cleanup EXIT

unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM PGPPASS TMP TMPDIR SESSION_MANAGER DBUS_SESSION_BUS_ADDRESS
unset XDG_SESSION_TYPE VURD_TERMINAL
export PGPPATH=$WORK/pgp GNUPGHOME=$WORK/pgp TEMP=$WORK/tmp HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config
export XDG_RUNTIME_DIR=$WORK/run LANG=C.UTF-8

fail() { echo "FAIL: $*"; exit 1; }
# wait_for SECONDS COMMAND...: polls COMMAND until it succeeds; false on time-out.
wait_for() {
    local limit=$1 start=$SECONDS
    shift
    until "$@" 2>/dev/null; do
        (( SECONDS - start >= limit )) && return 1
        sleep 0.1
    done
}

sh "$root/scripts/make-demo-keys.sh" "$PGPPATH" "$PGP" >"$WORK/keys.log" 2>&1 || { cat "$WORK/keys.log"; exit 1; }
ln -s "$PGP" "$PGPPATH/pgp"

# Every console notes where it runs before it becomes the batch interpreter. weston-terminal
# starts its program without arguments: then the job's batch file is run.
CONSOLES=$WORK/consoles.log
cat >"$WORK/console" <<SCRIPT
#!/bin/sh
echo "\${CONSOLE_OF:-?} WAYLAND_DISPLAY=\${WAYLAND_DISPLAY:-} DISPLAY=\${DISPLAY:-}" >>"$CONSOLES"
[ \$# -gt 0 ] || set -- "$BATCH" "$TEMP/vurdtemp.bat"
exec "\$@"
SCRIPT
chmod +x "$WORK/console"

# start_weston NAME BACKEND [DISPLAY]: a compositor on the socket NAME; waits for the socket.
start_weston() {
    DISPLAY=${3:-} weston --backend="$2" --socket="$1" --idle-time=0 >"$WORK/weston-$1.log" 2>&1 &
    PIDS+=($!)
    wait_for 30 test -S "$XDG_RUNTIME_DIR/$1" || { cat "$WORK/weston-$1.log"; fail "weston ($2) did not start"; }
}

# --- 1. start-up under a headless compositor ----------------------------------------------------------
echo "--- start-up under weston's headless backend"
start_weston vurd-headless headless-backend.so
WAYLAND_DISPLAY=vurd-headless CONSOLE_OF=weston-terminal VURD_TERMINAL="weston-terminal --shell=$WORK/console" \
    QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
    dbus-run-session -- "$PY" "$root/tests/atspi/check.py" --start-only --platform wayland "$VURD" "$DATA" \
    2> >(grep -v -e 'Failed to set fd limit' -e 'Activating service' -e 'Successfully activated' >&2) ||
    fail "start-up under the headless compositor"
grep -qx "weston-terminal WAYLAND_DISPLAY=vurd-headless DISPLAY=" "$CONSOLES" ||
    fail "the start-up job did not run in a Wayland console: $(cat "$CONSOLES")"
echo "PASS start-up: Wayland window, console in weston-terminal, lists read"
kill "${PIDS[@]}" 2>/dev/null
wait 2>/dev/null
PIDS=()

# --- 2. the clipboard in a session with a seat ----------------------------------------------------------
echo "--- clipboard under weston's X11 backend"
Xvfb -noreset -nolisten tcp -screen 0 1280x1024x24 -displayfd 3 3>"$WORK/display" >"$WORK/xvfb.log" 2>&1 &
PIDS+=($!)
wait_for 20 test -s "$WORK/display" || { cat "$WORK/xvfb.log"; fail "Xvfb did not start"; }
start_weston vurd-seat x11-backend.so ":$(head -1 "$WORK/display")"
export WAYLAND_DISPLAY=vurd-seat CONSOLE_OF=foot
export VURD_TERMINAL="foot -T {title} $WORK/console {interpreter} {program}"
# No question in the consoles: the pass phrase from the environment, no pause at the end, and
# the command-line start encrypts and signs to our own first key.
export PGPPASS="vurd demo"
me=$("$PGP" -kv " " "$PGPPATH/secring.pgp" 2>/dev/null | awk '/^sec /{ print substr($0, 11, 6); exit }')
[ -n "$me" ] || fail "no own key in the demo rings"
printf '[Vurd]\r\nencrypt=True\r\nsignature=Embedded\r\narmor=True\r\ntext=True\r\npause=False\r\nDefaultTo= 0x%s\r\n' \
    "$me" >"$PGPPATH/vurd.ini"

paste_has() { wl-paste -n 2>/dev/null | grep -q -- "$1"; }
paste_is() { [ "$(wl-paste -n 2>/dev/null)" = "$1" ]; }
run_vurd() {  # run_vurd ARG: one command-line start, to its end
    local rc
    (cd "$DATA" && timeout 120 "$VURD" "$1") >>"$WORK/vurd.log" 2>&1
    rc=$?
    [ "$rc" -eq 0 ] || { tail -20 "$WORK/vurd.log"; fail "vurd $1 ended with status $rc"; }
}

text="Meet me under the Wayland bridge at nine."
printf '%s' "$text" | wl-copy
wait_for 10 paste_is "$text" || fail "wl-copy did not set the clipboard"
: >"$CONSOLES"
run_vurd -E
# Vurd has ended: what it left on the clipboard is still there.
wait_for 10 paste_has "BEGIN PGP MESSAGE" || fail "after vurd -E the clipboard holds: $(wl-paste -n 2>&1 | head -3)"
paste_has "$text" && fail "the clipboard still holds the plain text"
run_vurd -D
wait_for 10 paste_is "$text" || fail "after vurd -D the clipboard holds: $(wl-paste -n 2>&1 | head -3)"
[ "$(grep -c '^foot WAYLAND_DISPLAY=vurd-seat DISPLAY=$' "$CONSOLES")" -ge 2 ] ||
    fail "the jobs did not run in foot on Wayland: $(cat "$CONSOLES")"
echo "PASS clipboard: encrypted and decrypted, readable with wl-paste after each end"
status=0
