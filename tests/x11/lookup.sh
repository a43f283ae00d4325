# The Keys menu's Look Up and Refresh under X11, against a real SKS key server on the loopback address
# (its own database in the working directory, a free port, stopped at the end of the scenario).
# The key server and "wkd=off" are set in vurd.ini, so that no lookup leaves the machine: with the Web
# Key Directory on, a mail address would first be asked of its domain.
# Sourced by run.sh; uses its helpers (ensure_vurd, keys_menu, answer, job_end, ...).

LOOKUP_SKS_PID=
LOOKUP_WORLD=

lookup_http() {  # lookup_http PATH: the HTTP status of a request to the key server
    python3 - "$LOOKUP_PORT" "$1" <<'PY'
import sys, urllib.request, urllib.error
try:
    print(urllib.request.urlopen("http://127.0.0.1:%s%s" % (sys.argv[1], sys.argv[2]), timeout=10).status)
except urllib.error.HTTPError as e:
    print(e.code)
except OSError:
    print(0)
PY
}
lookup_sks_up() { [ "$(lookup_http '/pks/lookup?op=stats')" != 0 ]; }
lookup_has() { [ "$(lookup_http "/pks/lookup?op=get&options=mr&search=0x$1")" = 200 ]; }
lookup_revoked() {
    python3 - "$LOOKUP_PORT" "$1" <<'PY'
import sys, urllib.request
idx = urllib.request.urlopen("http://127.0.0.1:%s/pks/lookup?op=index&options=mr&search=0x%s"
                             % (sys.argv[1], sys.argv[2]), timeout=10).read().decode()
sys.exit(0 if any(l.startswith("pub:") and l.rstrip().endswith(":r") for l in idx.splitlines()) else 1)
PY
}

lookup_start_sks() {
    local base=$WORK/sks tries
    mkdir -p "$base/var/run/sks" "$base/var/log/sks" "$base/var/lib/sks"
    : >"$base/membership"
    : >"$base/sksconf"
    (cd "$base" && sks build -basedir "$base" -stdoutlog) >"$base/build.log" 2>&1
    for tries in 1 2 3 4 5; do  # a port taken between choosing and binding: take another
        LOOKUP_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
        (cd "$base" && exec sks db -basedir "$base" -hkp_address 127.0.0.1 -hkp_port "$LOOKUP_PORT" -stdoutlog \
            -disable_mailsync) >>"$base/db.log" 2>&1 &
        LOOKUP_SKS_PID=$!
        _sks_ready() { lookup_sks_up || ! kill -0 "$LOOKUP_SKS_PID" 2>/dev/null; }
        wait_for 30 _sks_ready
        lookup_sks_up && return 0
        kill "$LOOKUP_SKS_PID" 2>/dev/null
        wait "$LOOKUP_SKS_PID" 2>/dev/null
    done
    log "sks did not start: $(tail -3 "$base/db.log")"
    return 1
}

lookup_stop() {
    [ -n "$LOOKUP_SKS_PID" ] && kill "$LOOKUP_SKS_PID" 2>/dev/null && wait "$LOOKUP_SKS_PID" 2>/dev/null
    LOOKUP_SKS_PID=
    [ -n "$LOOKUP_WORLD" ] && gpgconf --homedir "$LOOKUP_WORLD" --kill all 2>/dev/null
    return 0
}

lookup_world_gpg() {
    gpg --homedir "$LOOKUP_WORLD" --batch --no-tty --pinentry-mode loopback --passphrase '' "$@"
}

# vurd_ini_set KEY VALUE: sets a key of vurd.ini's section Vurd (the program reads it at each command).
vurd_ini_set() {
    python3 - "$PGPPATH/vurd.ini" "$1" "$2" <<'PY'
import sys
path, key, value = sys.argv[1:]
try:
    lines = open(path, newline="").read().replace("\r\n", "\n").split("\n")
except FileNotFoundError:
    lines = []
lines = [l for l in lines if l and not l.startswith(key + "=")]
if "[Vurd]" not in lines:
    lines.insert(0, "[Vurd]")
lines.insert(lines.index("[Vurd]") + 1, key + "=" + value)
open(path, "w", newline="").write("\r\n".join(lines) + "\r\n")
PY
}

lookup_scenario_body() {
    command -v sks >/dev/null || { log "sks is not installed (scripts/install-deps.sh)"; return 1; }
    lookup_start_sks || return 1
    LOOKUP_WORLD=$WORK/lookup-world
    mkdir -m 700 "$LOOKUP_WORLD"
    lookup_world_gpg --quick-gen-key "Erik Faraway <erik@example.org>" ed25519 default never 2>/dev/null ||
        fail "stock gpg made no key" || return 1
    local fpr
    fpr=$(lookup_world_gpg --with-colons --list-keys erik@example.org | awk -F: '/^fpr/ { print $10; exit }')
    lookup_world_gpg --keyserver "hkp://127.0.0.1:$LOOKUP_PORT" --send-keys "$fpr" 2>/dev/null ||
        fail "gpg could not send the key to sks" || return 1
    _has() { lookup_has "$fpr"; }
    wait_for 30 _has || fail "sks does not serve the key" || return 1

    vurd_ini_set keyserver "hkp://127.0.0.1:$LOOKUP_PORT"
    vurd_ini_set wkd off
    ensure_vurd || return 1
    [ -z "$(key_id_of "$PGPPATH/pubring.pgp" erik@example.org)" ] || fail "Erik is on the ring already" || return 1

    # Look Up..., by mail address: the dialog asks, the console shows the key before it is added.
    menu Options r c || return 1
    job_mark
    keys_menu 0 l || return 1
    wait_for 20 have_window vurd "Look Up Key" || fail "no Look Up dialog" || return 1
    focus "$(window_named vurd "Look Up Key")"
    xdotool type --delay 10 -- "erik@example.org"
    xdotool key Return
    wait_for 10 no_window vurd "Look Up Key" || fail "the dialog did not close" || return 1
    wait_for "$WAIT_JOB" job_shows "Looking up erik@example.org" || fail "the look-up did not start" || return 1
    lookup_answer_add y
    (( $? == 1 )) && return 1
    job_end || return 1
    grep -q -- "-kf erik@example.org" "$TEMP/vurdtemp.bat" || fail "the job has no lookup line" || return 1
    grep -q -- "+wkd=off" "$TEMP/vurdtemp.bat" || fail "the job did not keep the lookup on the loopback server" || return 1
    job_shows "One key found on the key server hkp://127.0.0.1:$LOOKUP_PORT" || fail "the console did not show the key found" || return 1
    job_shows "Erik Faraway <erik@example.org>" || fail "the console did not show the user ID" || return 1
    [ -n "$(key_id_of "$PGPPATH/pubring.pgp" erik@example.org)" ] || fail "Erik's key was not added" || return 1
    grep -q "Erik Faraway" "$TEMP/vurdp.tmp" || fail "the refreshed listing has no Erik" || return 1

    # A clear-signed text from Fiona, whose key is on the server but not in the ring: the result of the
    # verification offers to look her key up (Alt+L), and that job adds it.
    local fiona
    lookup_world_gpg --quick-gen-key "Fiona Signer <fiona@example.org>" ed25519 default never 2>/dev/null ||
        fail "stock gpg made no key for Fiona" || return 1
    fiona=$(lookup_world_gpg --with-colons --list-keys fiona@example.org | awk -F: '/^fpr/ { print $10; exit }')
    lookup_world_gpg --keyserver "hkp://127.0.0.1:$LOOKUP_PORT" --send-keys "$fiona" 2>/dev/null ||
        fail "gpg could not send Fiona's key" || return 1
    _fiona() { lookup_has "$fiona"; }
    wait_for 30 _fiona || fail "sks does not serve Fiona's key" || return 1
    printf 'The meeting moves to Thursday.\n' | lookup_world_gpg -u "$fiona" --clearsign >"$WORK/fiona.asc" ||
        fail "Fiona could not sign" || return 1
    menu Options r c || return 1
    clip_set_file "$WORK/fiona.asc"
    job_mark
    menu File d || return 1
    job_end || return 1
    [ -z "$(key_id_of "$PGPPATH/pubring.pgp" fiona@example.org)" ] || fail "Fiona's key came without a lookup" || return 1
    # Nothing was verified, so the clear-signed text stays on the clipboard as it was.
    [ "$(clip_get)" = "$(cat "$WORK/fiona.asc")" ] || fail "the unchecked text was replaced: $(clip_get | head -3)" || return 1
    lookup_from_result "${fiona: -8}" y
    (( $? == 1 )) && return 1
    [ -n "$(key_id_of "$PGPPATH/pubring.pgp" fiona@example.org)" ] || fail "Fiona's key was not added from the result's offer" || return 1
    # Added, the same text was checked again at once: verified now, its text replaces the clipboard.
    _rechecked() { grep -q "^run .*vurd1.tmp -o " "$TEMP/vurdjob.tmp" 2>/dev/null && lookup_job_over; }
    wait_for "$WAIT_JOB" _rechecked || fail "the text was not checked again after the key was added" || return 1
    grep -q "^report signature good 0x${fiona: -8} " "$TEMP/vurdjob.tmp" || fail "the check again was not good: $(grep report "$TEMP/vurdjob.tmp")" || return 1
    _thursday() { [ "$(clip_get)" = "The meeting moves to Thursday." ]; }
    wait_for 10 _thursday || fail "after the check again the clipboard holds: $(clip_get | head -3)" || return 1

    # Gus's signed text, looked up and declined: nothing is added, nothing checked again.
    local gus
    lookup_world_gpg --quick-gen-key "Gus Declined <gus@example.org>" ed25519 default never 2>/dev/null || fail "no key for Gus" || return 1
    gus=$(lookup_world_gpg --with-colons --list-keys gus@example.org | awk -F: '/^fpr/ { print $10; exit }')
    lookup_world_gpg --keyserver "hkp://127.0.0.1:$LOOKUP_PORT" --send-keys "$gus" 2>/dev/null || fail "gpg could not send Gus's key" || return 1
    _gus() { lookup_has "$gus"; }
    wait_for 30 _gus || fail "sks does not serve Gus's key" || return 1
    printf 'Lunch at noon.\n' | lookup_world_gpg -u "$gus" --clearsign >"$WORK/gus.asc" || fail "Gus could not sign" || return 1
    clip_set_file "$WORK/gus.asc"
    job_mark
    menu File d || return 1
    job_end || return 1
    lookup_from_result "${gus: -8}" n
    local declined=$?
    (( declined == 1 )) && return 1
    if (( declined == 0 )); then
        [ -z "$(key_id_of "$PGPPATH/pubring.pgp" gus@example.org)" ] || fail "Gus's key was added after no" || return 1
        grep -q "vurd1.tmp -o " "$TEMP/vurdjob.tmp" && fail "the text was checked again without the key" && return 1
        [ "$(clip_get)" = "$(cat "$WORK/gus.asc")" ] || fail "the declined look-up changed the clipboard" || return 1
    fi

    # Later the key is revoked on the server; Refresh with Erik's row selected picks it up.
    local rev=$LOOKUP_WORLD/openpgp-revocs.d/$fpr.rev
    sed 's/^:-----BEGIN/-----BEGIN/' "$rev" | lookup_world_gpg --import 2>/dev/null
    lookup_world_gpg --keyserver "hkp://127.0.0.1:$LOOKUP_PORT" --send-keys "$fpr" 2>/dev/null ||
        fail "gpg could not send the revocation" || return 1
    _revoked() { lookup_revoked "$fpr"; }
    wait_for 30 _revoked || fail "sks does not serve the revocation" || return 1
    grep -A1 "Erik Faraway" "$TEMP/vurdp.tmp" | grep -q "KEY REVOKED" && fail "Erik's key is listed revoked already" && return 1
    # Erik's row may lie below what the list shows beside the result: it is chosen with the keyboard
    # (Home, Down), and the Keys menu opened with the menu key.
    local row i
    row=$(row_of erik@example.org)
    [ -n "$row" ] || fail "no row for Erik" || return 1
    list_keys Escape Home
    for ((i = 0; i < row; i++)); do xdotool key Down; done
    sleep 0.2
    job_mark
    xdotool key Menu
    popup_up || fail "the menu key did not open the Keys menu" || return 1
    keys f
    job_end || return 1
    grep -q -- "-ku 0x$(key_id_of "$PGPPATH/pubring.pgp" erik@example.org)" "$TEMP/vurdtemp.bat" ||
        fail "the refresh did not name Erik's key: $(sed -n 3p "$TEMP/vurdtemp.bat")" || return 1
    job_shows "Erik Faraway <erik@example.org>: revoked" || fail "the console did not say the key was revoked" || return 1
    grep -A1 "Erik Faraway" "$TEMP/vurdp.tmp" | grep -q "KEY REVOKED" ||
        fail "after Refresh the listing does not show Erik's key revoked" || return 1
}

# lookup_job_over: the last job has finished and nobody holds the job lock.
lookup_job_over() { grep -qx finished "$TEMP/vurdjob.tmp" 2>/dev/null && flock -n "$TEMP/vurdjob.lock" true; }

# lookup_from_result KEYID ANSWER: the result's offer (Alt+L) looks the signer up; the console's
# "Add key ...? (y/N)" is answered ANSWER. A pgp that adds a single key without asking gives status 2
# when ANSWER is n (nothing to decline).
lookup_from_result() {
    job_mark
    focus "$(main_window)"
    xdotool key alt+l
    wait_for "$WAIT_JOB" job_shows "Looking up 0x$1" || fail "the result offered no lookup of 0x$1" || return 1
    lookup_answer_add "$2"
    local asked=$?
    (( asked == 1 )) && return 1
    job_end || return 1
    return $asked
}

# lookup_answer_add ANSWER: answers the console's "Add key ...? (y/N)" once it asks; a pgp that adds
# a single key found without asking gives status 2 (and, when ANSWER is n, nothing to decline).
lookup_answer_add() {
    _asked_or_over() { job_shows "Add key" || lookup_job_over; }
    wait_for "$WAIT_JOB" _asked_or_over
    if job_shows "Add key"; then
        answer "Add key" "$1" || return 1
        return 0
    fi
    log "this pgp adds a single key found without asking"
    return 2
}

# A key that the server does not have, and a server that is down: the result leads with the reason.
lookup_failures_body() {
    command -v sks >/dev/null || { log "sks is not installed (scripts/install-deps.sh)"; return 1; }
    lookup_start_sks || return 1
    vurd_ini_set keyserver "hkp://127.0.0.1:$LOOKUP_PORT"
    vurd_ini_set wkd off
    result_bus_up || return 1
    lookup_typed 0x0123456789ABCDEF || return 1
    close_failed_console || return 1
    expect_note "Look up key: failed\." || return 1
    lookup_reason_first "keyserver-no-key" "The key server has no such key (no such key on the key server " || return 1
    lookup_stop
    lookup_typed 0x0123456789ABCDEF || return 1
    close_failed_console || return 1
    expect_note "Look up key: failed\." || return 1
    lookup_reason_first "keyserver-unreachable" "The key server cannot be reached (cannot reach the key server " || return 1
}

# lookup_typed TEXT: Look Up... with TEXT typed into its dialog.
lookup_typed() {
    job_mark
    keys_menu 0 l || return 1
    wait_for 20 have_window vurd "Look Up Key" || fail "no Look Up dialog" || return 1
    focus "$(window_named vurd "Look Up Key")"
    xdotool type --delay 10 -- "$1"
    xdotool key Return
    wait_for 10 no_window vurd "Look Up Key" || fail "the dialog did not close" || return 1
}

# lookup_reason_first CODE START: pgp reported CODE, and the result's first line begins with START
# (with an older pgp's reason "other", its own message leads).
lookup_reason_first() {
    local first
    first=$(head -1 <<<"$NOTE_BODY")
    if grep -q "^report failed $1 " "$TEMP/vurdjob.tmp"; then
        [ "${first#"$2"}" != "$first" ] || fail "the result begins '$first', expected '$2...'" || return 1
    else
        local message
        message=$(sed -n 's/^report failed other //p' "$TEMP/vurdjob.tmp" | head -1)
        [ -n "$message" ] || fail "pgp reported no reason: $(grep report "$TEMP/vurdjob.tmp")" || return 1
        log "this pgp reports the reason as other: $message"
        [ "$first" = "${message^}." ] || [ "$first" = "${message^}" ] || fail "the result begins '$first', not with pgp's reason" || return 1
    fi
    grep -q "^Failed: pgp .*-kf " <<<"$(tail -1 <<<"$NOTE_BODY")" || fail "the failed command is not last" || return 1
}

scenario_lookup_failures() {
    local rc=0
    lookup_failures_body || rc=1
    lookup_stop
    result_bus_down
    return $rc
}

scenario_key_looked_up_and_refreshed() {
    local rc=0
    lookup_scenario_body || rc=1
    lookup_stop
    return $rc
}

EXTRA_SCENARIOS+=(key_looked_up_and_refreshed lookup_failures)
