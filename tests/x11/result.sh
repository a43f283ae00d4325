# What a job came to, as the user is told: the result of each job from the window, read back from
# a real notification daemon (dunst) on a session bus of this run's own, started here and stopped
# again. Sourced by run.sh after its helpers; the scenarios run last, since they give the program
# a session bus. A good and a bad signature from a file and from the clipboard (the clipboard
# unchanged after the bad one), a message for another key, a recipient that can only sign.

RESULT_BUS_PID= RESULT_DUNST_PID= NOTE_SEEN=0 NOTE_SUMMARY= NOTE_BODY=

# result_bus_up: a private session bus with dunst on it; Vurd is started again with it.
result_bus_up() {
    [ -n "$RESULT_BUS_PID" ] && return 0
    local tool
    for tool in dbus-daemon dunst dunstctl python3; do
        command -v "$tool" >/dev/null || { log "$tool is not installed (see scripts/install-deps.sh)"; return 1; }
    done
    exit_vurd || kill_vurd
    rm -f "$WORK/bus.address"
    dbus-daemon --session --nofork --print-address=3 3>"$WORK/bus.address" >"$WORK/bus.log" 2>&1 &
    RESULT_BUS_PID=$!
    wait_for 10 test -s "$WORK/bus.address" || { log "the session bus did not start: $(cat "$WORK/bus.log")"; return 1; }
    DBUS_SESSION_BUS_ADDRESS=$(head -1 "$WORK/bus.address")
    export DBUS_SESSION_BUS_ADDRESS
    dunst >"$WORK/dunst.log" 2>&1 &
    RESULT_DUNST_PID=$!
    NOTE_SEEN=0  # a new daemon numbers its notifications from 1 again
    _dunst_up() { dunstctl is-paused >/dev/null; }
    wait_for 20 _dunst_up || { log "dunst did not come up: $(cat "$WORK/dunst.log")"; return 1; }
    start_vurd
}

# result_bus_down: Vurd, dunst, whatever the bus started for its clients (the accessibility bus
# launcher), and the bus itself, each by its process id.
result_bus_down() {
    [ -n "$RESULT_BUS_PID" ] || return 0
    vurd_running && { exit_vurd || kill_vurd; }
    local p children=
    _descendants() {
        local c
        for c in $(pgrep -P "$1"); do
            echo "$c"
            _descendants "$c"
        done
    }
    children=$(_descendants "$RESULT_BUS_PID")
    [ -n "$RESULT_DUNST_PID" ] && kill "$RESULT_DUNST_PID" 2>/dev/null
    for p in $children; do kill "$p" 2>/dev/null; done
    kill "$RESULT_BUS_PID" 2>/dev/null
    wait "$RESULT_DUNST_PID" "$RESULT_BUS_PID" 2>/dev/null
    RESULT_BUS_PID= RESULT_DUNST_PID=
    unset DBUS_SESSION_BUS_ADDRESS
}
trap 'result_bus_down >/dev/null 2>&1; cleanup' EXIT

# note_arrived: true once dunst holds a notification newer than the last one read; sets
# NOTE_SUMMARY and NOTE_BODY (markup entities undone: dunst reads markup, so Vurd escapes).
note_arrived() {
    local got
    dunstctl close-all >/dev/null 2>&1
    got=$(dunstctl history 2>/dev/null | python3 -c '
import html, json, sys
seen = int(sys.argv[1])
notes = [n for n in json.load(sys.stdin)["data"][0] if n["id"]["data"] > seen]
if not notes:
    sys.exit(1)
n = max(notes, key=lambda n: n["id"]["data"])
print(n["id"]["data"])
print(n["appname"]["data"])
print(n["summary"]["data"])
print(html.unescape(n["body"]["data"]))' "$NOTE_SEEN") || return 1
    NOTE_SEEN=$(sed -n 1p <<<"$got")
    [ "$(sed -n 2p <<<"$got")" = Vurd ] || return 1
    NOTE_SUMMARY=$(sed -n 3p <<<"$got")
    NOTE_BODY=$(sed -n '4,$p' <<<"$got")
}

# expect_note SUMMARY LINE...: the next notification has a summary that the pattern SUMMARY
# matches whole, and each LINE (fixed text) as one whole line of its body.
expect_note() {
    wait_for 20 note_arrived || fail "no notification arrived after the job" || return 1
    log "notification: $NOTE_SUMMARY | $(tr '\n' '|' <<<"$NOTE_BODY")"
    grep -qx -- "$1" <<<"$NOTE_SUMMARY" || fail "the notification says '$NOTE_SUMMARY', expected '$1'" || return 1
    shift
    local line
    for line in "$@"; do
        grep -qxF -- "$line" <<<"$NOTE_BODY" || fail "the result lacks the line: $line" || return 1
    done
}

# close_failed_console: the console of a failed job waits for a key; gives it one.
close_failed_console() {
    wait_for "$WAIT_JOB" job_shows "Press any key to close this window." || fail "the failed job's console did not wait" || return 1
    console_current || return 1
    wait_for 20 tty_raw || fail "the console does not wait for a single key" || return 1
    focus "$CONSOLE"
    xdotool key space
    job_end
}

# A clear-signed note by our own first key, and a copy with one word changed.
RESULT_DIR=
result_signed_notes() {
    [ -n "$RESULT_DIR" ] && return 0
    RESULT_DIR=$WORK/files/results
    mkdir -p "$RESULT_DIR"
    printf 'Pay Jo 100 pounds.\n' >"$RESULT_DIR/note.txt"
    PGPPASS=$PASS "$PGP" -sta +clearsig=on "$RESULT_DIR/note.txt" -u "0x$(own_ids | head -1)" \
        -o "$RESULT_DIR/signed.asc" >>"$WORK/keys.log" 2>&1
    gpgconf --homedir "$PGPPATH" --kill gpg-agent 2>/dev/null
    rm -f "$RESULT_DIR/note.txt"
    grep -q "BEGIN PGP SIGNED MESSAGE" "$RESULT_DIR/signed.asc" || fail "could not make a signed note" || return 1
    sed 's/Pay Jo 100 pounds/Pay Jo 900 pounds/' "$RESULT_DIR/signed.asc" >"$RESULT_DIR/tampered.asc"
    # The key as the lists show it: the last six digits of its fingerprint.
    SIGNER_ID=$("$PGP" -kvc "0x$(own_ids | head -1)" "$PGPPATH/pubring.pgp" 2>/dev/null |
        sed -n 's/^ *Key fingerprint = *//p' | head -1 | tr -d ' ' | tail -c 7)
    SIGNER_UID=$("$PGP" -kv "0x$(own_ids | head -1)" "$PGPPATH/pubring.pgp" 2>/dev/null |
        awk '/^pub /{ sub(/^pub +[0-9]+\/[0-9A-F]+ [0-9\/]+ +/, ""); print; exit }')
    TODAY=$(date -u +%F)
}

scenario_result_file_signatures() {
    result_bus_up || return 1
    result_signed_notes || return 1
    menu Options r f || return 1
    job_mark
    menu File d || return 1
    choose_file "Select file to decrypt..." "$RESULT_DIR/signed.asc" || return 1
    job_end || return 1
    expect_note "Decrypt: done." \
        "Good signature from \"$SIGNER_UID\", key $SIGNER_ID, made $TODAY." \
        "Wrote $RESULT_DIR/signed." || return 1
    # One's own key is valid: no caveat.
    grep -q "nobody you trust" <<<"$NOTE_BODY" && fail "the own key's signature has a caveat" && return 1

    job_mark
    menu File d || return 1
    choose_file "Select file to decrypt..." "$RESULT_DIR/tampered.asc" || return 1
    close_failed_console || return 1
    expect_note "Decrypt: failed." \
        "Bad signature from \"$SIGNER_UID\", key $SIGNER_ID, made $TODAY: the text is not what was signed." || return 1
    grep -q "^Failed: pgp .*tampered.asc (exit status [1-9][0-9]*)\.$" <<<"$NOTE_BODY" ||
        fail "the result does not name the failed command" || return 1
    # The window took the focus back from the console; Esc dismisses the result there.
    focus "$(main_window)"
    xdotool key Escape
}

scenario_result_clipboard_signatures() {
    result_bus_up || return 1
    result_signed_notes || return 1
    menu Options r c || return 1
    clip_set_file "$RESULT_DIR/signed.asc"
    job_mark
    menu File d || return 1
    job_end || return 1
    _paid() { [ "$(clip_get)" = "Pay Jo 100 pounds." ]; }
    wait_for 10 _paid || fail "after decrypting, the clipboard holds: $(clip_get | head -3)" || return 1
    expect_note "Decrypt: done." \
        "Good signature from \"$SIGNER_UID\", key $SIGNER_ID, made $TODAY." \
        "The clipboard holds the decrypted text." || return 1
    grep -q "vurd2.tmp" <<<"$NOTE_BODY" && fail "the result names the job's own file" && return 1

    clip_set_file "$RESULT_DIR/tampered.asc"
    job_mark
    menu File d || return 1
    close_failed_console || return 1
    expect_note "Decrypt: failed." \
        "Bad signature from \"$SIGNER_UID\", key $SIGNER_ID, made $TODAY: the text is not what was signed." \
        "The clipboard was kept as it was." || return 1
    [ "$(clip_get)" = "$(cat "$RESULT_DIR/tampered.asc")" ] ||
        fail "the bad signature changed the clipboard: $(clip_get | head -3)" || return 1
}

scenario_result_other_recipient() {
    result_bus_up || return 1
    local msg=$WORK/files/results/for-dana.asc dana
    mkdir -p "$WORK/files/results"
    printf 'Only for Dana.\n' >"$WORK/files/results/for-dana.txt"
    PGPPATH=$WORK/other GNUPGHOME=$WORK/other "$PGP" -ea "$WORK/files/results/for-dana.txt" dana -o "$msg" \
        >>"$WORK/keys.log" 2>&1
    gpgconf --homedir "$WORK/other" --kill gpg-agent 2>/dev/null
    rm -f "$WORK/files/results/for-dana.txt"
    grep -q "BEGIN PGP MESSAGE" "$msg" || fail "could not make a message for Dana" || return 1
    # The key the message is encrypted to, as pgp names it: the last eight digits of its fingerprint.
    dana=$(PGPPATH=$WORK/other "$PGP" -kvc dana "$WORK/other/pubring.pgp" 2>/dev/null |
        sed -n 's/^ *Key fingerprint = *//p' | head -1 | tr -d ' ' | tail -c 9)
    [ -n "$dana" ] || fail "no key ID for Dana" || return 1
    menu Options r f || return 1
    job_mark
    menu File d || return 1
    choose_file "Select file to decrypt..." "$msg" || return 1
    close_failed_console || return 1
    wait_for 20 note_arrived || fail "no notification after the job" || return 1
    log "notification: $NOTE_SUMMARY | $(tr '\n' '|' <<<"$NOTE_BODY")"
    [ "$NOTE_SUMMARY" = "Decrypt: failed." ] || fail "the notification says '$NOTE_SUMMARY'" || return 1
    grep -q "^The message is for key ${dana: -6} .*none of your secret keys can read it\.$" <<<"$NOTE_BODY" ||
        fail "the result does not name the recipient ${dana: -6}" || return 1
    # The reason leads; the command that failed comes last.
    grep -q "^Failed: pgp .*for-dana.asc (exit status [1-9][0-9]*)\.$" <<<"$(tail -1 <<<"$NOTE_BODY")" ||
        fail "the failed command is not the result's last line" || return 1
}

scenario_result_sign_only_refused() {
    result_bus_up || return 1
    local home=$WORK/signonly sam
    mkdir -m 700 "$home"
    gpg --homedir "$home" --batch --pinentry-mode loopback --passphrase '' \
        --quick-gen-key "Sam Signonly <sam@example.org>" rsa2048 sign never >>"$WORK/keys.log" 2>&1
    gpg --homedir "$home" --armor --export sam@example.org >"$home/sam.asc"
    gpgconf --homedir "$home" --kill gpg-agent 2>/dev/null
    sam=$(gpg --homedir "$home" --with-colons --list-keys sam@example.org | awk -F: '$1 == "pub" { print substr($5, 9); exit }')
    exit_vurd || return 1
    "$PGP" -ka "$home/sam.asc" "$PGPPATH/pubring.pgp" </dev/null >>"$WORK/keys.log" 2>&1
    start_vurd || return 1
    # The start-up job's listing says which key cannot receive.
    grep -qx "report noencrypt 0x$sam no-encryption-key" "$TEMP/vurdjob.tmp" ||
        fail "the listing did not report 0x$sam: $(grep report "$TEMP/vurdjob.tmp")" || return 1
    local row
    row=$(row_of "Sam Signonly")
    [ -n "$row" ] || fail "Sam's key is not in the ring" || return 1
    mark_encrypt || return 1
    menu Options r c || return 1
    click_row "$row" || return 1
    clip_set "For Sam's eyes only."
    job_mark
    menu File e || return 1
    close_failed_console || return 1
    (( $(count_in_job "pass phrase") == 0 )) || fail "a pass phrase was asked before the refusal" || return 1
    expect_note "Encrypt\( and sign\)\?: failed\." \
        "Not encrypted: key ${sam: -6} cannot receive encrypted messages: it has no encryption key." \
        "The clipboard was kept as it was." || return 1
    [ "$(clip_get)" = "For Sam's eyes only." ] || fail "the refusal changed the clipboard" || return 1
    result_bus_down
}

# result_reported WORD...: the last job's outcome holds a report line beginning with these words
# (a pgp of this version writes it).
result_reported() { grep -q "^report $* " "$TEMP/vurdjob.tmp"; }

# Dana's key, added from the clipboard earlier, is certified by nobody the user trusts: a good
# signature of hers carries the caveat with her fingerprint, in the notification and on the one-shot
# start's standard output; once the user has signed her key, it does not.
scenario_result_signer_validity() {
    result_bus_up || return 1
    local dana note=$WORK/files/results/dana-note.asc fpr grouped line
    mkdir -p "$WORK/files/results"
    printf 'Dana was here.\n' >"$WORK/files/results/dana-note.txt"
    PGPPASS=dana PGPPATH=$WORK/other GNUPGHOME=$WORK/other "$PGP" -sta +clearsig=on \
        "$WORK/files/results/dana-note.txt" -u dana -o "$note" >>"$WORK/keys.log" 2>&1
    gpgconf --homedir "$WORK/other" --kill gpg-agent 2>/dev/null
    rm -f "$WORK/files/results/dana-note.txt"
    grep -q "BEGIN PGP SIGNED MESSAGE" "$note" || fail "Dana could not sign" || return 1
    dana=$(key_id_of "$PGPPATH/pubring.pgp" dana@example.org)
    [ -n "$dana" ] || fail "Dana's key is not on the ring" || return 1
    fpr=$(fingerprint_of dana@example.org)
    grouped=$(sed -E 's/(....)/\1 /g; s/ $//; s/^((.... ){4}....) /\1  /' <<<"$fpr")
    line="Good signature from \"Dana Newcomer <dana@example.org>\", key $dana, made $(date -u +%F)"
    menu Options r f || return 1
    job_mark
    menu File d || return 1
    choose_file "Select file to decrypt..." "$note" || return 1
    job_end || return 1
    if result_reported signer "0x[0-9A-F]*$dana" none; then
        local caveat="$line — but nobody you trust has certified this key, so it may not be Dana's: compare its fingerprint $grouped with Dana, then sign it."
        expect_note "Decrypt: done." "$caveat" || return 1
        # The one-shot start prints the same words.
        exit_vurd || return 1
        local logged
        logged=$(stat -c %s "$WORK/vurd.log")
        start_vurd D "$note" || return 1
        answer "already exists. Overwrite it" y || return 1
        job_end || return 1
        end_vurd || return 1
        expect_note "Decrypt: done." "$caveat" || return 1
        tail -c +$((logged + 1)) "$WORK/vurd.log" | grep -qxF -- "$caveat" ||
            fail "the one-shot start did not print the caveat: $(tail -c +$((logged + 1)) "$WORK/vurd.log")" || return 1
        start_vurd || return 1
    else
        log "this pgp reports no signer validity: the caveat is not tried"
        expect_note "Decrypt: done." "$line." || return 1
    fi
    # The user signs Dana's key: her signature is then good without a caveat, and Sign key says so.
    local row user
    row=$(row_of dana@example.org)
    [ -n "$row" ] || fail "no row for Dana" || return 1
    job_mark
    keys_menu "$row" s || return 1
    answer "(y/N)?" y || return 1
    answer "Enter pass phrase:" "$PASS" hidden || return 1
    job_end || return 1
    user=$(sed -n 's/.*-ks 0x[0-9A-F]* -u 0x\([0-9A-F]*\).*/\1/p' "$TEMP/vurdtemp.bat")
    expect_note "Sign key: done." || return 1
    grep -q "^Signed key $dana \"Dana Newcomer <dana@example.org>\" with your key $user .* in $PGPPATH/pubring.pgp\.$" <<<"$NOTE_BODY" ||
        fail "Sign key does not name the keys and the ring" || return 1
    menu Options r f || return 1
    job_mark
    menu File d || return 1
    choose_file "Select file to decrypt..." "$note" || return 1
    answer "already exists. Overwrite it" y || return 1
    job_end || return 1
    expect_note "Decrypt: done." "$line." || return 1
}

# A wrong pass phrase three times: the reason leads, the command comes last.
scenario_result_wrong_passphrase() {
    result_bus_up || return 1
    local msg=$WORK/files/results/for-me.asc first
    mkdir -p "$WORK/files/results"
    printf 'For me alone.\n' >"$WORK/files/results/for-me.txt"
    "$PGP" -ea "$WORK/files/results/for-me.txt" "0x$(own_ids | head -1)" -o "$msg" >>"$WORK/keys.log" 2>&1
    rm -f "$WORK/files/results/for-me.txt"
    grep -q "BEGIN PGP MESSAGE" "$msg" || fail "could not encrypt to our own key" || return 1
    gpgconf --homedir "$PGPPATH" --kill gpg-agent 2>/dev/null
    menu Options r f || return 1
    job_mark
    menu File d || return 1
    choose_file "Select file to decrypt..." "$msg" || return 1
    local try
    for try in 1 2 3; do answer "Enter pass phrase:" "not the pass phrase" hidden || return 1; done
    close_failed_console || return 1
    expect_note "Decrypt: failed." || return 1
    first=$(head -1 <<<"$NOTE_BODY")
    if result_reported failed bad-passphrase; then
        [ "${first#The pass phrase was wrong}" != "$first" ] || fail "the result begins '$first'" || return 1
    else
        log "this pgp gives no kind for the failure: $(grep '^report failed' "$TEMP/vurdjob.tmp")"
        grep -q "^report failed " "$TEMP/vurdjob.tmp" || fail "pgp reported no reason" || return 1
    fi
    grep -q "^Failed: pgp .*for-me.asc (exit status [1-9][0-9]*)\.$" <<<"$(tail -1 <<<"$NOTE_BODY")" ||
        fail "the failed command is not last" || return 1
}

# Declining to overwrite an existing output is the user's choice, not a failure.
scenario_result_declined_overwrite() {
    result_bus_up || return 1
    result_signed_notes || return 1
    [ -f "$RESULT_DIR/signed" ] || printf 'old\n' >"$RESULT_DIR/signed"
    cp "$RESULT_DIR/signed" "$WORK/signed.before"
    menu Options r f || return 1
    job_mark
    menu File d || return 1
    choose_file "Select file to decrypt..." "$RESULT_DIR/signed.asc" || return 1
    answer "already exists. Overwrite it" n || return 1
    close_failed_console || return 1
    cmp -s "$RESULT_DIR/signed" "$WORK/signed.before" || fail "the existing output was changed" || return 1
    if result_reported failed not-overwritten; then
        expect_note "Decrypt: not done — you chose to keep $RESULT_DIR/signed\." || return 1
        grep -q "^Failed: " <<<"$NOTE_BODY" && fail "the declined job names a failed command" && return 1
    else
        log "this pgp gives no kind for the failure: $(grep '^report failed' "$TEMP/vurdjob.tmp")"
        expect_note "Decrypt: failed\." || return 1
    fi
    return 0
}

EXTRA_SCENARIOS+=(result_file_signatures result_clipboard_signatures result_other_recipient result_signer_validity
    result_wrong_passphrase result_declined_overwrite result_sign_only_refused)
