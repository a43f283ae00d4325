# Keys, Move to a New Key... under X11 with the real pgp: a 1024-bit RSA key made by stock gpg is added
# as an own key and chosen as the user key; the listing reports it weak, so the command is enabled for
# it (the demo's own keys are not weak). The console's questions are
# answered by typing: Enter for each user ID proposed from the old key's and for the default kind of
# key, the demo pass phrase for every pass phrase (the old key's, the new key's twice), "n" for the
# offer to send the new key to a key server (there is none here), "y" for every other yes-or-no
# question (the revocation kept in a file). Afterwards the new key is the stored user key and the
# job's outcome names the steps and the files. A pgp without -km skips the scenario with a notice.
# Sourced by run.sh; uses its helpers (ensure_vurd, keys_menu, job_mark, job_shows, ...).

move_pgp_has_km() { ! "$PGP" -km 2>&1 | grep -q "unknown key option"; }

# move_answer_console: answers the move's questions until its console window has gone.
move_answer_console() {
    local start=$SECONDS answered=0 entered=0 paused=0 n question
    while have_window XTerm Vurd; do
        (( SECONDS - start > WAIT_JOB * 3 )) && { log "the console window did not close"; return 1; }
        if console_current 1 >/dev/null 2>&1; then
            if tty_hidden_line; then
                sleep 0.5
                if tty_hidden_line; then
                    focus "$CONSOLE"
                    xdotool type --delay 15 -- "$PASS"
                    xdotool key Return
                    wait_for 20 not_hidden
                fi
            fi
            n=$(( $(count_in_job 'User ID "') + $(count_in_job 'Enter for 1)') ))
            if (( n > entered )); then
                sleep 0.3
                focus "$CONSOLE"
                xdotool key Return
                entered=$n
            fi
            n=$(count_in_job '([yY]/[nN])')
            if (( n > answered )); then
                question=$(job_text | grep -- '([yY]/[nN])' | tail -1)
                sleep 0.3
                focus "$CONSOLE"
                if grep -qi "key server\|keyserver" <<<"$question"; then xdotool type -- n; else xdotool type -- y; fi
                xdotool key Return
                answered=$n
            fi
            n=$(count_in_job 'Press any key to continue')
            if (( n > paused )); then
                sleep 0.2
                focus "$CONSOLE"
                xdotool key space
                paused=$n
            fi
        fi
        sleep 0.1
    done
    wait_for 30 flock -n "$TEMP/vurdjob.lock" true || { log "the job lock stayed taken"; return 1; }
    sleep 0.3
}

# move_add_weak_key: a 1024-bit RSA key with the demo pass phrase, added as an own key; prints its ID.
move_add_weak_key() {
    local gen=$WORK/weak-gen
    mkdir -m 700 "$gen"
    gpg --homedir "$gen" --batch --pinentry-mode loopback --passphrase "$PASS" \
        --quick-generate-key "Wendy Weak <wendy@example.org>" rsa1024 default never 2>/dev/null || return 1
    gpg --homedir "$gen" --batch --pinentry-mode loopback --passphrase "$PASS" --armor --export-secret-keys \
        >"$WORK/wendy.asc" || return 1
    gpgconf --homedir "$gen" --kill all 2>/dev/null
    "$PGP" -ka "$WORK/wendy.asc" "$PGPPATH/pubring.pgp" +force=on </dev/null >>"$WORK/keys.log" 2>&1 || return 1
    key_id_of "$PGPPATH/secring.pgp" wendy@example.org
}

scenario_moved_to_a_new_key() {
    if ! move_pgp_has_km; then
        log "SKIP: this pgp has no -km yet (pgp's move to a new key is built on its own branch; the"
        log "      scenario runs once both are merged)"
        return 0
    fi
    vurd_running && { exit_vurd || kill_vurd; }
    local old before
    old=$(move_add_weak_key)
    [ -n "$old" ] || fail "the weak key could not be added as an own key" || return 1
    before=($(own_ids))
    vurd_ini_set user "$old"
    start_vurd || return 1
    job_mark
    keys_menu 0 o || return 1
    console_up || fail "Move to a New Key started no job (is it enabled for the weak key $old?)" || return 1
    move_answer_console || return 1
    tr -d '\r' <"$TEMP/vurdtemp.bat" | grep -qx -- ".*-km 0x$old" ||
        fail "the job has no move line: $(sed -n 3p "$TEMP/vurdtemp.bat")" || return 1
    local outcome=$TEMP/vurdjob.tmp
    grep -q "^report newkey 0x" "$outcome" || fail "pgp reported no new key" || return 1
    grep -q "^report migration statement done" "$outcome" || fail "no transition statement" || return 1
    grep -q "^report migration send declined" "$outcome" || fail "the offer to send the key was not declined" || return 1
    grep -q "^report migration revocation done" "$outcome" || fail "no revocation kept" || return 1
    local new=$(ini_value user) after=($(own_ids))
    [ "$new" != "$old" ] || fail "the user key is still $old" || return 1
    printf '%s\n' "${after[@]}" | grep -qx "$new" || fail "the new user key $new is not in the secret ring" || return 1
    printf '%s\n' "${before[@]}" | grep -qx "$new" && fail "the user key $new is an old one" && return 1
    grep -q "^report wrote /" "$outcome" || fail "the move wrote no file" || return 1
    return 0
}

EXTRA_SCENARIOS+=(moved_to_a_new_key)
