#!/usr/bin/env bash
# Vurd read by a screen reader's eyes: the real window on Xvfb inside its own AT-SPI bus
# (dbus-run-session), checked by check.py through pyatspi.
#   tests/atspi/run.sh PATH-TO-vurd PATH-TO-pgp
# pyatspi belongs to Debian's own Python, so the check runs with /usr/bin/python3 whatever python3
# is first on PATH. Exits 77 when a needed tool is missing.
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
VURD=$(readlink -f "${1:?usage: run.sh PATH-TO-vurd PATH-TO-pgp}")
PGP=$(readlink -f "${2:?usage: run.sh PATH-TO-vurd PATH-TO-pgp}")
DATA=$(cd "$(dirname "$VURD")/.." && pwd)/share/vurd
PY=/usr/bin/python3

for tool in Xvfb dbus-run-session gpg "$PY"; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (see scripts/install-deps.sh)"; exit 77; }
done
"$PY" -c 'import pyatspi' 2>/dev/null || { echo "SKIP: $PY has no pyatspi (package python3-pyatspi)"; exit 77; }
[ -f /usr/share/dbus-1/services/org.a11y.Bus.service ] ||
    { echo "SKIP: no AT-SPI bus service (package at-spi2-core)"; exit 77; }

WORK=$(mktemp -d /tmp/vurd-atspi-XXXXXX)
mkdir -p "$WORK/tmp" "$WORK/home" "$WORK/config" "$WORK/run"
chmod 700 "$WORK" "$WORK/tmp" "$WORK/run"
XVFB_PID=
cleanup() {
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
    gpgconf --homedir "$WORK/pgp" --kill gpg-agent 2>/dev/null
    wait 2>/dev/null
    if [ "${status:-1}" -eq 0 ]; then rm -rf "$WORK"; else echo "working directory kept: $WORK"; fi
}
trap cleanup EXIT

unset WAYLAND_DISPLAY QT_QPA_PLATFORM PGPPASS TMP TMPDIR SESSION_MANAGER DBUS_SESSION_BUS_ADDRESS
export PGPPATH=$WORK/pgp GNUPGHOME=$WORK/pgp TEMP=$WORK/tmp HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config
export XDG_RUNTIME_DIR=$WORK/run LANG=C.UTF-8
# The listing jobs ask nothing: they run in this script's own terminal, so no console window is needed.
export VURD_TERMINAL=inline
# Qt offers its accessibility tree only when asked, or always with this.
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1

sh "$root/scripts/make-demo-keys.sh" "$PGPPATH" "$PGP" >"$WORK/keys.log" 2>&1 || { cat "$WORK/keys.log"; exit 1; }
ln -s "$PGP" "$PGPPATH/pgp"

# A note clear-signed by four keys that are not in the ring: decrypting it from the clipboard gives
# a result of six lines and more, beside the offer to look up the first signer.
SIGNED=
if command -v xclip >/dev/null; then
    mkdir -m 700 "$WORK/signers"
    for i in 1 2 3 4; do
        gpg --homedir "$WORK/signers" --batch --pinentry-mode loopback --passphrase '' \
            --quick-gen-key "Signer $i <s$i@example.org>" ed25519 sign never >>"$WORK/keys.log" 2>&1
    done
    printf 'Meet at noon.\n' >"$WORK/note.txt"
    gpg --homedir "$WORK/signers" --batch -u s1@example.org -u s2@example.org -u s3@example.org \
        -u s4@example.org --clearsign -o "$WORK/signed.asc" "$WORK/note.txt" >>"$WORK/keys.log" 2>&1
    SIGNERS=$(gpg --homedir "$WORK/signers" --with-colons --list-keys | awk -F: '$1 == "pub" { print substr($5, 11) }' | tr '\n' ,)
    gpgconf --homedir "$WORK/signers" --kill gpg-agent 2>/dev/null
    [ -s "$WORK/signed.asc" ] && SIGNED="--signed $WORK/signed.asc $SIGNERS"
else
    echo "note: no xclip, the long result is not read (package xclip)"
fi

Xvfb -noreset -nolisten tcp -screen 0 1024x768x24 -displayfd 3 3>"$WORK/display" >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
for _ in $(seq 200); do [ -s "$WORK/display" ] && break; sleep 0.1; done
[ -s "$WORK/display" ] || { echo "Xvfb did not start:"; cat "$WORK/xvfb.log"; exit 1; }
export DISPLAY=:$(head -1 "$WORK/display")

# shellcheck disable=SC2086 # SIGNED is two words or none
dbus-run-session -- "$PY" "$here/check.py" $SIGNED "$VURD" "$DATA" 2> >(grep -v -e 'Failed to set fd limit' -e 'Activating service' -e 'Successfully activated' >&2)
status=$?
exit $status
