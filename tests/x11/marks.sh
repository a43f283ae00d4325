# The marks beside the recipient list's entries, as drawn: a revoked key is struck out, a key that
# only cannot receive (sign-only) is not. Sourced by run.sh after its helpers.

# longest_ink_run ROW: the longest horizontal run of text-coloured pixels in the recipient list's
# row ROW of a fresh screenshot of the main window (a strike-out line runs across the whole text;
# letters make short runs).
longest_ink_run() {
    main_geometry || return 1
    local shot="$WORK/marks.png" x=$((LIST_LEFT - MX + 4)) y=$(($(row_y "$1") - ROW_H / 2 - MY))
    import -window "$(main_window)" "$shot" 2>/dev/null || return 1
    convert "$shot" -crop "$((LIST_RIGHT - LIST_LEFT - 24))x${ROW_H}+$x+$y" +repage -depth 8 txt:- 2>/dev/null |
        python3 -c '
import collections, re, sys
pixels = {}
for line in sys.stdin:
    m = re.match(r"(\d+),(\d+): *\((\d+),(\d+),(\d+)", line)
    if m:
        x, y, r, g, b = map(int, m.groups())
        pixels[(x, y)] = (r, g, b)
if not pixels:
    sys.exit(1)
background = collections.Counter(pixels.values()).most_common(1)[0][0]
ink = lambda p: sum(abs(a - b) for a, b in zip(p, background)) > 90
width = max(x for x, _ in pixels) + 1
best = 0
for y in range(max(y for _, y in pixels) + 1):
    run = 0
    for x in range(width):
        run = run + 1 if ink(pixels.get((x, y), background)) else 0
        best = max(best, run)
print(best)'
}

scenario_revoked_key_struck_out() {
    local home=$WORK/marks rex sid row_rex row_sid run_rex run_sid
    mkdir -m 700 "$home"
    vurd_running && { exit_vurd || kill_vurd; }
    # Rex's key, made and revoked in a ring of its own; Sid's key can only sign.
    echo "Rex Revoked <rex@example.org>" | PGPPASS=rex PGPPATH=$home GNUPGHOME=$home "$PGP" -kg 2048 \
        >>"$WORK/keys.log" 2>&1
    PGPPASS=rex PGPPATH=$home GNUPGHOME=$home "$PGP" -kd rex@example.org +force=on </dev/null >>"$WORK/keys.log" 2>&1
    PGPPATH=$home GNUPGHOME=$home "$PGP" -kxa rex "$home/rex.asc" "$home/pubring.pgp" >>"$WORK/keys.log" 2>&1
    gpg --homedir "$home" --batch --pinentry-mode loopback --passphrase '' \
        --quick-gen-key "Sid Signonly <sid@example.org>" rsa2048 sign never >>"$WORK/keys.log" 2>&1
    gpg --homedir "$home" --armor --export sid@example.org >"$home/sid.asc"
    gpgconf --homedir "$home" --kill gpg-agent 2>/dev/null
    for f in rex sid; do "$PGP" -ka "$home/$f.asc" "$PGPPATH/pubring.pgp" </dev/null >>"$WORK/keys.log" 2>&1; done
    rex=$(key_id_of "$PGPPATH/pubring.pgp" "Rex Revoked") sid=$(key_id_of "$PGPPATH/pubring.pgp" "Sid Signonly")
    [ -n "$rex" ] && [ -n "$sid" ] || fail "Rex's or Sid's key is not in the ring" || return 1
    start_vurd || return 1
    grep -q "^report noencrypt 0x[0-9A-F]*$rex revoked$" "$TEMP/vurdjob.tmp" ||
        fail "the listing did not report 0x$rex as revoked: $(grep report "$TEMP/vurdjob.tmp")" || return 1
    [ -n "$ROW_H" ] || measure_rows || return 1
    row_rex=$(row_of "Rex Revoked") row_sid=$(row_of "Sid Signonly")
    click_row 0 || return 1  # the rows drawn without a highlight
    # The pointer leaves the list, and a tool tip it raised (a weak key's) is gone before the pictures.
    main_geometry || return 1
    xdotool mousemove $((MX + MW + 20)) $((MY + MH + 20))
    wait_for 10 popup_closed || fail "a pop-up of the window stayed open" || return 1
    run_rex=$(longest_ink_run "$row_rex") run_sid=$(longest_ink_run "$row_sid")
    shot marks "$(main_window)"
    log "longest line of ink: Rex (revoked) $run_rex pixels, Sid (sign-only) $run_sid pixels"
    (( run_rex >= 150 )) || fail "Rex's revoked key is not struck out (longest line $run_rex pixels)" || return 1
    (( run_sid < 40 )) || fail "Sid's sign-only key is struck out (longest line $run_sid pixels)" || return 1
}

EXTRA_SCENARIOS+=(revoked_key_struck_out)
