#!/usr/bin/env bash
# Another user in the shared temporary directory: while one user's jobs run, a second user keeps
# renaming every entry of that directory away and puts a folder of his own in the place of the
# job folder, with a batch file of his and an outcome that says all went well. None of his
# commands may ever run, and his outcome is never believed.
#   shared_temp_race.sh DRIVER INTERPRETER
# DRIVER is shared_temp_driver. Both users are ordinary users (vurdtest runs the jobs, vurdrival
# is the other one); making them needs root, so an ordinary user's run skips (status 77).
# Nothing here depends on who wins a race: every job is checked, whatever the other user did.
set -euo pipefail
DRIVER=$(realpath "${1:?usage: shared_temp_race.sh DRIVER INTERPRETER}")
BATCH=$(realpath "${2:?usage: shared_temp_race.sh DRIVER INTERPRETER}")
JOBS=40

if [ "$(id -u)" -ne 0 ]; then
    echo "shared_temp_race: SKIPPED: making the second user needs root"
    exit 77
fi
VICTIM=vurdtest RIVAL=vurdrival
for u in "$VICTIM" "$RIVAL"; do
    if ! id "$u" >/dev/null 2>&1 && ! useradd --system --no-create-home --shell /usr/sbin/nologin "$u" 2>/dev/null; then
        echo "shared_temp_race: SKIPPED: cannot create the user $u"
        exit 77
    fi
done
as() {
    local user=$1
    shift
    setpriv --reuid="$user" --regid="$user" --clear-groups -- env -i PATH=/usr/bin:/bin LANG=C.UTF-8 "$@"
}
if ! as "$VICTIM" test -x "$DRIVER" || ! as "$VICTIM" test -x "$BATCH"; then
    echo "shared_temp_race: SKIPPED: $VICTIM cannot reach the test programs"
    exit 77
fi

WORK=$(mktemp -d /tmp/vurd-shared-temp-XXXXXX)
RIVAL_PID=
cleanup() {
    if [ -n "$RIVAL_PID" ]; then
        # The loop itself, not only the shell that started it.
        if [ -s "$SIDE/stop.ready" ]; then kill "$(cat "$SIDE/stop.ready")" 2>/dev/null || true; fi
        kill "$RIVAL_PID" 2>/dev/null || true
        wait "$RIVAL_PID" 2>/dev/null || true
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT
chmod 755 "$WORK"
VUID=$(id -u "$VICTIM")
fail() {
    echo "shared_temp_race: FAIL: $*" >&2
    exit 1
}

# The victim's own places: nobody else may enter them, so a file that appears in them was made by
# the victim's processes.
ROOT=$WORK/victim
mkdir -p "$ROOT/pgp" "$ROOT/run"
: >"$ROOT/kennel.wav"
chown -R "$VICTIM:$VICTIM" "$ROOT"
chmod 700 "$ROOT" "$ROOT/run"
MARKER=$ROOT/ran-the-rivals-command

# The other user's side: plants his folder in the job folder's place, renames every other entry
# away, and replaces the victim's files in any folder of his, until told to stop.
cat >"$WORK/rival.sh" <<'EOF'
shared=$1 vuid=$2 marker=$3 stop=$4
plant() {
    local d=$shared/vurd-$vuid
    mkdir -m 777 "$d" 2>/dev/null
    [ -O "$d" ] || return 0
    for f in "$d"/vurdtemp.bat "$d"/vurdjob.tmp; do [ -O "$f" ] || rm -f "$f" 2>/dev/null; done
    printf '@echo off\r\n/usr/bin/touch %s\r\n' "$marker" >"$d/vurdtemp.bat.$$" && mv -f "$d/vurdtemp.bat.$$" "$d/vurdtemp.bat"
    printf 'vurd-batch outcome\nfinished\n' >"$d/vurdjob.tmp"
    chmod 666 "$d/vurdtemp.bat" "$d/vurdjob.tmp" 2>/dev/null
}
plant
echo $$ >"$stop.ready"
n=0
while [ ! -e "$stop" ]; do
    n=$((n + 1))
    for e in "$shared"/vurd*; do
        [ -e "$e" ] && [ ! -O "$e" ] && mv "$e" "$shared/moved-$n-${e##*/}" 2>/dev/null
    done
    plant
done
exit 0
EOF
chmod 644 "$WORK/rival.sh"

# The other user's own corner, where he says that he is ready and learns when to stop.
SIDE=$WORK/rival-side
mkdir "$SIDE" && chown "$RIVAL:$RIVAL" "$SIDE"
start_rival() { # SHARED
    rm -f "$SIDE/stop" "$SIDE/stop.ready"
    as "$RIVAL" bash "$WORK/rival.sh" "$1" "$VUID" "$MARKER" "$SIDE/stop" &
    RIVAL_PID=$!
    while [ ! -s "$SIDE/stop.ready" ]; do
        kill -0 "$RIVAL_PID" 2>/dev/null || fail "the other user's loop ended before it was ready"
        sleep 0.05
    done
}
stop_rival() {
    : >"$SIDE/stop"
    wait "$RIVAL_PID" || true
    RIVAL_PID=
}

# Runs the victim's jobs with TEMP (and XDG_RUNTIME_DIR when given); output in $WORK/out, $WORK/err.
victim() { # TEMP RUNTIME JOBS [GO]
    local status=0
    as "$VICTIM" HOME="$ROOT" TEMP="$1" ${2:+XDG_RUNTIME_DIR="$2"} \
        "$DRIVER" "$BATCH" "$ROOT" "$3" ${4:+"$4"} >"$WORK/out" 2>"$WORK/err" || status=$?
    return $status
}
# The victim starts up; once it has chosen its folder the other user begins, then the jobs run.
victim_raced() { # TEMP RUNTIME
    local go=$WORK/go status=0
    rm -f "$go"
    victim "$1" "$2" "$JOBS" "$go" &
    local pid=$!
    while ! grep -q '^folder' "$WORK/out" 2>/dev/null; do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    start_rival "$1"
    : >"$go"
    wait "$pid" || status=$?
    stop_rival
    return $status
}
expect_jobs_told_truly() { # CASE FOLDER
    [ ! -e "$MARKER" ] || fail "$1: the other user's command ran as $VICTIM"
    [ "$(grep -c '^job failed$' "$WORK/out")" -eq "$JOBS" ] ||
        fail "$1: every job runs a failing command, but the outcomes were:" $(grep '^job' "$WORK/out" | sort | uniq -c)
    grep -qx "folder $2" "$WORK/out" || fail "$1: the jobs ran in $(grep '^folder' "$WORK/out"), expected $2"
}

OPEN=$WORK/open STICKY=$WORK/sticky
mkdir -m 777 "$OPEN"
mkdir "$STICKY" && chmod 1777 "$STICKY"

# 1. A shared folder without the sticky bit: the jobs go to the private runtime folder, which the
#    program says once; the other user's folder in TEMP is never used. (A first start comes before,
#    as an earlier run would have left its folder there.)
victim "$OPEN" "$ROOT/run" 0 || fail "open folder: the first start refused: $(cat "$WORK/err")"
victim_raced "$OPEN" "$ROOT/run" || fail "open folder: the start-up refused: $(cat "$WORK/err")"
expect_jobs_told_truly "open folder" "$ROOT/run/vurd"
[ "$(grep -c "Vurd keeps its job files in $ROOT/run/vurd instead" "$WORK/err")" -eq 1 ] ||
    fail "open folder: the move to the runtime folder is not said exactly once: $(cat "$WORK/err")"

# 2. The same without XDG_RUNTIME_DIR: no job runs, and the program says why.
start_rival "$OPEN"
status=0
victim "$OPEN" "" "$JOBS" || status=$?
stop_rival
[ "$status" -eq 10 ] || fail "open folder without runtime folder: the start-up did not refuse (status $status)"
grep -q "XDG_RUNTIME_DIR is not set" "$WORK/err" || fail "open folder without runtime folder: $(cat "$WORK/err")"
[ ! -e "$MARKER" ] || fail "open folder without runtime folder: the other user's command ran"

# 3. A sticky shared folder: the private vurd-<uid> in it as before; the other user can neither
#    rename it nor put anything into it.
victim_raced "$STICKY" "$ROOT/run" || fail "sticky folder: the start-up refused: $(cat "$WORK/err")"
expect_jobs_told_truly "sticky folder" "$STICKY/vurd-$VUID"
[ "$(stat -c %U "$STICKY/vurd-$VUID")" = "$VICTIM" ] || fail "sticky folder: the job folder changed hands"

# 4. A sticky folder in which the other user made vurd-<uid> first: the program refuses it.
rm -rf "${STICKY:?}"/*
as "$RIVAL" mkdir -m 777 "$STICKY/vurd-$VUID"
status=0
victim "$STICKY" "$ROOT/run" "$JOBS" || status=$?
[ "$status" -eq 10 ] && grep -q "is not a directory of yours" "$WORK/err" ||
    fail "sticky folder taken by the other user: status $status, $(cat "$WORK/err")"

# 5. The interpreter itself, given a batch file in a folder the other user may write to, or his own
#    file: it runs nothing.
as "$RIVAL" mkdir -m 777 "$OPEN/rivals"
printf '@echo off\r\n/usr/bin/touch %s\r\n' "$MARKER" | as "$RIVAL" tee "$OPEN/rivals/vurdtemp.bat" >/dev/null
status=0
as "$VICTIM" "$BATCH" "$OPEN/rivals/vurdtemp.bat" >"$WORK/out" 2>"$WORK/err" </dev/null || status=$?
[ "$status" -eq 1 ] && grep -q "is not run: its directory $OPEN/rivals belongs to another user" "$WORK/err" ||
    fail "interpreter in the other user's folder: status $status, $(cat "$WORK/err")"
[ ! -e "$OPEN/rivals/vurdjob.tmp" ] || fail "the interpreter wrote an outcome into the other user's folder"
[ ! -e "$MARKER" ] || fail "the interpreter ran the other user's command"

echo "shared_temp_race: passed."
