#!/usr/bin/env bash
# A real job in each terminal that Vurd knows and that is installed, under Xvfb and a session bus
# of its own (dbus-run-session): Vurd, started with a file to decrypt, runs its start-up job and
# the decryption in that terminal, awaits each job itself (most of these terminals return at once)
# and reads the listings afterwards. The terminal is picked by its bare name in VURD_TERMINAL,
# which stands for the terminal's own row of the table in src/runner/terminals.cpp.
#   tests/terminals/run.sh PATH-TO-vurd PATH-TO-pgp [TERMINAL...]
# A terminal that is not installed is skipped with a notice; foot, a Wayland terminal, is left to
# the Wayland tests. Exits 77 when Xvfb, dbus-run-session or gpg is missing.
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
VURD=$(readlink -f "${1:?usage: run.sh PATH-TO-vurd PATH-TO-pgp [TERMINAL...]}")
PGP=$(readlink -f "${2:?usage: run.sh PATH-TO-vurd PATH-TO-pgp [TERMINAL...]}")
DATA=$(cd "$(dirname "$VURD")/.." && pwd)/share/vurd
shift 2
terminals=("$@")
[ ${#terminals[@]} -eq 0 ] && terminals=(xterm x-terminal-emulator gnome-terminal konsole xfce4-terminal lxterminal kitty alacritty foot)

for tool in Xvfb dbus-run-session gpg flock; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (see scripts/install-deps.sh)"; exit 77; }
done

WORK=$(mktemp -d /tmp/vurd-terminals-XXXXXX)
chmod 700 "$WORK"
mkdir -m 700 "$WORK/run" "$WORK/home" "$WORK/config"
unset VURD_TERMINAL QT_QPA_PLATFORM WAYLAND_DISPLAY GNUPGHOME TMP TMPDIR SESSION_MANAGER DBUS_SESSION_BUS_ADDRESS
export PGPPATH=$WORK/pgp HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config XDG_RUNTIME_DIR=$WORK/run LANG=C.UTF-8

# wait_for and the other helpers of the X11 suite.
. "$root/tests/x11/lib.sh"

XVFB_PID=
failed=0
cleanup() {
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
    gpgconf --homedir "$PGPPATH" --kill gpg-agent 2>/dev/null
    wait 2>/dev/null
    if [ "$failed" -gt 0 ]; then echo "working directory kept: $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

Xvfb -noreset -nolisten tcp -screen 0 1024x768x24 -displayfd 3 3>"$WORK/display" >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
wait_for 20 test -s "$WORK/display" || { echo "Xvfb did not start:"; cat "$WORK/xvfb.log"; exit 1; }
export DISPLAY=:$(head -1 "$WORK/display")

sh "$root/scripts/make-demo-keys.sh" "$PGPPATH" "$PGP" >"$WORK/keys.log" 2>&1 || { cat "$WORK/keys.log"; exit 1; }
ln -s "$PGP" "$PGPPATH/pgp"
# The jobs get the pass phrase from the environment: nobody types into these terminals.
export PGPPASS="vurd demo"
printf 'The figures for March.\n' >"$WORK/letter.txt"
me=$("$PGP" -kv " " "$PGPPATH/secring.pgp" 2>/dev/null | awk '/^sec /{ print substr($0, 11, 6); exit }')
"$PGP" -ea "$WORK/letter.txt" "0x$me" -o "$WORK/message.asc" >"$WORK/encrypt.log" 2>&1 || { cat "$WORK/encrypt.log"; exit 1; }

# One terminal: a fresh temporary directory (no listings of an earlier run to be read by mistake),
# with a blank in its name (the job file's name reaches the interpreter as one word), then "vurd D
# message.asc", which ends by itself once both jobs have run. Vurd starts in its data
# directory, where it finds its sound file.
run_in() {
    local t=$1 dir="$WORK/$1 job" status
    mkdir -m 700 "$dir" "$dir/tmp"
    cp "$WORK/message.asc" "$dir/message.asc"
    (cd "$DATA" && TEMP=$dir/tmp VURD_TERMINAL=$t exec timeout 60 dbus-run-session -- "$VURD" D "$dir/message.asc") \
        >"$dir/vurd.log" 2>&1
    status=$?
    [ "$status" = 0 ] || { echo "  vurd ended with status $status"; sed 's/^/  | /' "$dir/vurd.log" | tail -20; return 1; }
    cmp -s "$dir/message" "$WORK/letter.txt" || { echo "  the decrypted file is missing or differs: $(ls "$dir")"; return 1; }
    # The interpreter wrote the outcome of the last job, and the lock is free.
    grep -qx finished "$dir/tmp/vurdjob.tmp" 2>/dev/null || [ ! -e "$dir/tmp/vurdjob.tmp" ] || { echo "  the job did not finish: $(cat "$dir/tmp/vurdjob.tmp")"; return 1; }
    flock -n "$dir/tmp/vurdjob.lock" true || { echo "  the job lock is still taken"; return 1; }
    [ ! -e "$dir/tmp/vurdjob.fifo" ] || { echo "  the job's FIFO was left behind"; return 1; }
}

passed=0 skipped=0
for t in "${terminals[@]}"; do
    if ! command -v "$t" >/dev/null; then
        echo "SKIP $t: not installed (scripts/install-deps.sh installs it; konsole scripts/install-konsole.sh)"
        skipped=$((skipped + 1))
        continue
    fi
    if [ "$t" = foot ]; then
        echo "SKIP foot: a Wayland terminal, not tried under X"
        skipped=$((skipped + 1))
        continue
    fi
    t0=$SECONDS
    if run_in "$t"; then
        echo "PASS $t ($((SECONDS - t0)) s)"
        passed=$((passed + 1))
    else
        echo "FAIL $t"
        failed=$((failed + 1))
    fi
done
echo "terminals: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
