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
    SIGNER_ID=0x$("$PGP" -kvc "0x$(own_ids | head -1)" "$PGPPATH/pubring.pgp" 2>/dev/null |
        sed -n 's/^ *Key fingerprint = *//p' | head -1 | tr -d ' ' | tail -c 9)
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
    grep -q "^The message is for key 0x$dana .*none of your secret keys can read it\.$" <<<"$NOTE_BODY" ||
        fail "the result does not name the recipient 0x$dana" || return 1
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
        "Not encrypted: key 0x$sam cannot receive encrypted messages: it has no encryption key." \
        "The clipboard was kept as it was." || return 1
    [ "$(clip_get)" = "For Sam's eyes only." ] || fail "the refusal changed the clipboard" || return 1
    result_bus_down
}

EXTRA_SCENARIOS+=(result_file_signatures result_clipboard_signatures result_other_recipient result_sign_only_refused)
