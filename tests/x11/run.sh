#!/usr/bin/env bash
# Vurd end to end on a real X server: Xvfb, the real window driven by mouse and keys (xdotool),
# the clipboard through xclip, and every job in its own xterm, whose questions are answered by
# typing into it.
#   tests/x11/run.sh PATH-TO-vurd PATH-TO-pgp
# Environment: VURD_X11_SHOTS=DIR saves the screenshots of the README into DIR;
# VURD_X11_KEEP=1 keeps the working directory (else it is removed, also after a failure);
# VURD_X11_TRACE=1 traces every command with the seconds since the start. Exits 77 when a needed tool is missing.
set -u
[ -n "${VURD_X11_TRACE:-}" ] && PS4='+ $SECONDS ' && set -x
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
VURD=$(readlink -f "${1:?usage: run.sh PATH-TO-vurd PATH-TO-pgp}")
PGP=$(readlink -f "${2:?usage: run.sh PATH-TO-vurd PATH-TO-pgp}")
DATA=$(cd "$(dirname "$VURD")/.." && pwd)/share/vurd
SHOTS=${VURD_X11_SHOTS:-}

for tool in Xvfb xdotool xclip xterm flock stty gpg; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (see scripts/install-deps.sh)"; exit 77; }
done
if [ -n "$SHOTS" ] && ! command -v import >/dev/null; then
    echo "screenshots need ImageMagick's import and convert (package imagemagick)" >&2
    exit 1
fi
[ -x "$VURD" ] && [ -x "$PGP" ] || { echo "no program at $VURD or $PGP" >&2; exit 1; }
[ -x "$(dirname "$VURD")/vurd-batch" ] || { echo "no batch interpreter beside $VURD" >&2; exit 1; }
[ -f "$DATA/kennel.wav" ] || { echo "no data files in $DATA (build the target vurd_data)" >&2; exit 1; }

WORK=$(mktemp -d /tmp/vurd-x11-XXXXXX)
chmod 700 "$WORK"
mkdir -p "$WORK/tmp" "$WORK/config" "$WORK/home" "$WORK/run" "$WORK/files" "$WORK/keep"
chmod 700 "$WORK/tmp" "$WORK/run"
XLOG=$WORK/console.log
[ -n "$SHOTS" ] && mkdir -p "$SHOTS"

# A clean environment: only what this run sets. No pass phrase in the environment, so every
# question is asked in the console; Qt's own file dialog; the default console command (xterm).
# No session bus either (none at $XDG_RUNTIME_DIR/bus): the program must not start one.
unset PGPPASS VURD_TERMINAL QT_QPA_PLATFORM WAYLAND_DISPLAY GNUPGHOME TMP TMPDIR SESSION_MANAGER
unset DBUS_SESSION_BUS_ADDRESS
unset QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_AUTO_SCREEN_SCALE_FACTOR QT_FONT_DPI QT_STYLE_OVERRIDE
export PGPPATH=$WORK/pgp GNUPGHOME=$WORK/pgp TEMP=$WORK/tmp HOME=$WORK/home
export XDG_CONFIG_HOME=$WORK/config XDG_RUNTIME_DIR=$WORK/run VURD_QT_FILE_DIALOG=1 LANG=C.UTF-8
# Every xterm logs what it shows: the suite reads the consoles' questions from there.
printf 'XTerm*logging: true\nXTerm*logFile: %s\n' "$XLOG" >"$WORK/xterm.res"
export XENVIRONMENT=$WORK/xterm.res
export PGP

. "$here/lib.sh"

XVFB_PID= VURD_PID=
cleanup() {
    [ -n "$VURD_PID" ] && kill "$VURD_PID" 2>/dev/null
    [ -n "$CONSOLE_PID" ] && kill "$CONSOLE_PID" 2>/dev/null
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
    for home in "$WORK/pgp" "$WORK/other"; do
        [ -d "$home" ] && gpgconf --homedir "$home" --kill gpg-agent 2>/dev/null
    done
    wait 2>/dev/null
    # The run leaves nothing behind, not even after a failure; VURD_X11_KEEP=1 keeps the
    # working directory with the failure screenshots and the logs.
    if [ "${VURD_X11_KEEP:-}" = 1 ]; then
        echo "working directory kept: $WORK"
    else
        [ "${failed:-0}" -gt 0 ] && echo "working directory removed; VURD_X11_KEEP=1 keeps it with its screenshots"
        rm -rf "$WORK"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- the X server and the keys ------------------------------------------------------------------------
Xvfb -noreset -nolisten tcp -screen 0 1024x768x24 -displayfd 3 3>"$WORK/display" >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
wait_for 20 test -s "$WORK/display" || { echo "Xvfb did not start:"; cat "$WORK/xvfb.log"; exit 1; }
export DISPLAY=:$(head -1 "$WORK/display")
wait_for 20 xdpyinfo >/dev/null 2>&1 || wait_for 10 xdotool getmouselocation >/dev/null
echo "X server on $DISPLAY, working directory $WORK"
t_start=$SECONDS

sh "$root/scripts/make-demo-keys.sh" "$PGPPATH" "$PGP" >"$WORK/keys.log" 2>&1 || { cat "$WORK/keys.log"; exit 1; }
ln -s "$PGP" "$PGPPATH/pgp"
PASS="vurd demo"
# A key from somebody else, to be added from the clipboard.
mkdir -m 700 "$WORK/other"
echo "Dana Newcomer <dana@example.org>" |
    PGPPASS=dana PGPPATH=$WORK/other GNUPGHOME=$WORK/other "$PGP" -kg 1024 17 >>"$WORK/keys.log" 2>&1
PGPPATH=$WORK/other GNUPGHOME=$WORK/other "$PGP" -kxa dana "$WORK/dana.asc" "$WORK/other/pubring.pgp" \
    >>"$WORK/keys.log" 2>&1
gpgconf --homedir "$WORK/other" --kill gpg-agent 2>/dev/null
grep -q "BEGIN PGP PUBLIC KEY BLOCK" "$WORK/dana.asc" || { echo "could not make the extra key"; cat "$WORK/keys.log"; exit 1; }
echo "keys made ($((SECONDS - t_start)) s)"

# --- the program ----------------------------------------------------------------------------------------
vurd_running() { [ -n "$VURD_PID" ] && kill -0 "$VURD_PID" 2>/dev/null && ! grep -q '^[0-9]* ([^)]*) Z' "/proc/$VURD_PID/stat" 2>/dev/null; }
vurd_gone() { ! vurd_running; }

# start_vurd [ARG...]: starts Vurd in the user's home, as a desktop entry does (the sound file
# is then found in the data directory); without arguments waits until the start-up job has
# filled the lists and the window is shown.
start_vurd() {
    job_mark
    (cd "$HOME" && exec "$VURD" "$@") >>"$WORK/vurd.log" 2>&1 &
    VURD_PID=$!
    VURD_EXIT=
    ENCRYPT_MARKED=$([ "$(ini_value encrypt)" = true ] && echo yes || echo no)
    [ $# -gt 0 ] && return 0
    wait_for "$WAIT_JOB" have_window vurd Vurd || { log "the main window did not appear"; return 1; }
    wait_for 30 flock -n "$TEMP/vurdjob.lock" true
    sleep 0.5
    ROW_H=
    main_geometry
}

# end_vurd: waits for the program to end by itself; VURD_EXIT is its exit status.
end_vurd() {
    wait_for "$WAIT_JOB" vurd_gone || { log "Vurd did not end"; return 1; }
    wait "$VURD_PID" 2>/dev/null
    VURD_EXIT=$?
    VURD_PID=
    return 0
}

exit_vurd() {  # File, Exit
    vurd_running || return 0
    menu File x || return 1
    end_vurd
}

kill_vurd() {
    if [ -n "$CONSOLE_PID" ] && kill -0 "$CONSOLE_PID" 2>/dev/null; then kill "$CONSOLE_PID"; fi
    if vurd_running; then kill "$VURD_PID"; fi
    [ -n "$VURD_PID" ] && wait "$VURD_PID" 2>/dev/null
    VURD_PID=
    wait_for 10 no_window XTerm Vurd
}

ensure_vurd() { vurd_running || start_vurd; }

# The Encrypt mark of the Options menu is a switch; the suite keeps track of its state.
ENCRYPT_MARKED=no
mark_encrypt() {
    [ "$ENCRYPT_MARKED" = yes ] && return 0
    menu Options e e || return 1
    ENCRYPT_MARKED=yes
}

# --- scenarios ------------------------------------------------------------------------------------------
fail() { log "FAILED: $*"; return 1; }

own_ids() { ring_ids "$PGPPATH/secring.pgp"; }

# A D-Bus session bus started on this run's account ("dbus-launch --autolaunch" and its
# dbus-daemon carry the run's environment).
autolaunched_bus() {
    local p
    for p in $(pgrep -x dbus-launch) $(pgrep -x dbus-daemon); do
        tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qxF "TEMP=$TEMP" && return 0
    done
    return 1
}

scenario_startup_two_rings() {
    rm -f "$PGPPATH/vurd.ini"
    start_vurd || fail "no start" || return 1
    job_shows "Initializing key information" || fail "the start-up job did not run in a console" || return 1
    [ -s "$TEMP/vurds.tmp" ] && [ -s "$TEMP/vurdp.tmp" ] || fail "no listing files after the start-up job" || return 1
    ! autolaunched_bus || fail "the start without a session bus launched one (dbus-launch --autolaunch)" || return 1
    shot main-window "$(main_window)"

    # The recipient list holds the public ring in listing order: a click on the first row, a
    # Ctrl-click on the third, and Set Drop Recipients stores both identifiers.
    local pub=($(ring_ids "$PGPPATH/pubring.pgp"))
    [ ${#pub[@]} -eq 4 ] || fail "expected four public keys, the ring lists ${#pub[@]}" || return 1
    click_row 0 || return 1
    click_row 2 1 ctrl || return 1
    menu Options e d || return 1
    local want=" 0x${pub[0]} 0x${pub[2]}"
    _drop() { [ "$(ini_value DefaultTo)" = "$want" ]; }
    wait_for 10 _drop || fail "DefaultTo is '$(ini_value DefaultTo)', expected '$want'" || return 1

    # The user list holds both secret keys, sorted: pick the second one from the drop-down list.
    local own=($(own_ids | sort))
    [ ${#own[@]} -eq 2 ] || fail "expected two own keys, the ring lists ${#own[@]}" || return 1
    main_geometry
    click $((MX + 200)) "$COMBO_Y"
    wait_for 10 popup_open || fail "the user list did not drop down" || return 1
    keys Down Return
    _user() { [ "$(ini_value user)" = "${own[1]}" ]; }
    wait_for 10 _user || fail "choosing the second user entry stored user='$(ini_value user)', expected ${own[1]}" || return 1

    exit_vurd || fail "File, Exit did not end the program" || return 1
    [ "$VURD_EXIT" = 0 ] || fail "exit status $VURD_EXIT" || return 1
    [ "$(ini_value user)" = "${own[1]}" ] || fail "after Exit user='$(ini_value user)'" || return 1
    # A new start shows the stored user again: ending it at once keeps the setting.
    start_vurd || fail "no second start" || return 1
    exit_vurd || return 1
    [ "$(ini_value user)" = "${own[1]}" ] || fail "after a restart the user entry changed to '$(ini_value user)'" || return 1
    [ ! -e "$TEMP/vurds.tmp" ] && [ ! -e "$TEMP/vurdp.tmp" ] || fail "the listing files were not deleted at Exit" || return 1
}

MESSAGE=$'Meet me at the old mill at nine.\nBring the map; ask for "Jo" & wait <10 min>.'

scenario_clipboard_round_trip() {
    ensure_vurd || return 1
    mark_encrypt || return 1
    if [ -n "$SHOTS" ]; then  # the Options menu with its Encryption submenu
        open_menu Options && keys e && sleep 0.4
        local right=$((MX + MW)) bottom=$((MY + MH)) id
        for id in $(visible_windows vurd | awk '$2 == "vurd" { print $1 }'); do
            geometry "$id"
            (( GX + GW > right )) && right=$((GX + GW))
            (( GY + GH > bottom )) && bottom=$((GY + GH))
        done
        shot_region options-menu "$MX" "$MY" $((right - MX)) $((bottom - MY))
        xdotool key Escape Escape Escape
        wait_for 5 popup_closed
    fi
    click_row 0 || return 1   # the recipient: our own first key
    local me
    me=$(sed -n 1p <(ring_ids "$PGPPATH/pubring.pgp"))
    clip_set "$MESSAGE"
    job_mark
    menu File e || return 1
    answer "Enter pass phrase:" "$PASS" hidden || return 1
    job_end || return 1
    wait_for 10 clip_has "BEGIN PGP MESSAGE" || fail "no encrypted message on the clipboard: $(clip_get | head -3)" || return 1
    clip_has "old mill" && fail "the clipboard still holds the plain text" && return 1
    grep -q -- " 0x$me " "$TEMP/vurdtemp.bat" || fail "the job did not name recipient 0x$me" || return 1
    clip_get >"$WORK/keep/message.asc"

    job_mark
    menu File d || return 1
    answer "Enter pass phrase:" "$PASS" hidden || return 1
    job_end || return 1
    _plain() { [ "$(clip_get)" = "$MESSAGE" ]; }
    wait_for 10 _plain || fail "decrypted clipboard differs: $(clip_get | od -c | head -5)" || return 1
}

scenario_file_round_trip() {
    ensure_vurd || return 1
    mark_encrypt || return 1
    menu Options r f || return 1
    local src=$WORK/files/letter.txt
    printf 'Dear Jo,\nthe figures for March are attached.\n\nRegards\n' >"$src"
    cp "$src" "$WORK/keep/letter.txt"

    job_mark
    menu File e || return 1
    wait_for 20 have_window vurd "Select file to encrypt/sign..." || fail "no open-file dialog" || return 1
    focus "$(window_named vurd "Select file to encrypt/sign...")"
    xdotool type --delay 10 -- "$src"
    xdotool key Return
    wait_for 10 no_window vurd "Select file to encrypt/sign..." || fail "the dialog did not take the name" || return 1
    answer "Enter pass phrase:" "$PASS" hidden || return 1
    job_end || return 1
    local out
    out=$(ls "$WORK/files"/letter.txt.asc "$WORK/files"/letter.txt.pgp "$WORK/files"/letter.asc "$WORK/files"/letter.pgp 2>/dev/null | head -1)
    [ -n "$out" ] || fail "PGP wrote no output beside the file: $(ls "$WORK/files")" || return 1
    grep -q "old mill\|figures" "$out" && fail "the output holds the plain text" && return 1
    # With Security Wipe the input is gone; otherwise it is moved away so that decrypting does
    # not ask before overwriting it.
    [ -e "$src" ] && mv "$src" "$WORK/keep/letter.encrypted-from"

    job_mark
    menu File d || return 1
    wait_for 20 have_window vurd "Select file to decrypt..." || fail "no open-file dialog for decrypting" || return 1
    focus "$(window_named vurd "Select file to decrypt...")"
    xdotool type --delay 10 -- "$out"
    xdotool key Return
    wait_for 10 no_window vurd "Select file to decrypt..." || return 1
    answer "Enter pass phrase:" "$PASS" hidden || return 1
    job_end || return 1
    [ -f "$src" ] || fail "decrypting wrote no $src" || return 1
    cmp -s "$src" "$WORK/keep/letter.txt" || fail "the decrypted file differs from the original" || return 1
    menu Options r c
}

scenario_key_added_from_clipboard() {
    ensure_vurd || return 1
    menu Options r c || return 1   # the source: the clipboard
    [ -z "$(key_id_of "$PGPPATH/pubring.pgp" dana@example.org)" ] || fail "Dana's key is on the ring already" || return 1
    clip_set_file "$WORK/dana.asc"
    job_mark
    keys_menu 0 a || return 1
    wait_for "$WAIT_JOB" job_shows "gathering public ring information" || fail "the job did not run" || return 1
    job_end || return 1
    grep -q -- "-ka $TEMP/vurd1.tmp" "$TEMP/vurdtemp.bat" || fail "the key was not read from the clipboard file" || return 1
    [ -n "$(key_id_of "$PGPPATH/pubring.pgp" dana@example.org)" ] || fail "Dana's key was not added" || return 1
    grep -q "Dana Newcomer" "$TEMP/vurdp.tmp" || fail "the refreshed listing has no Dana" || return 1
}

scenario_key_signed() {
    ensure_vurd || return 1
    local row bob user
    row=$(row_of bob@example.org)
    bob=$(key_id_of "$PGPPATH/pubring.pgp" bob@example.org)
    user=$(ini_value user)
    [ -n "$row" ] && [ -n "$bob" ] || fail "no Bob on the ring" || return 1
    [ -n "$user" ] || user=$(sed -n 1p <(own_ids | sort))
    signers_of bob@example.org | grep -qx "$user" && fail "Bob is signed by $user already" && return 1
    job_mark
    keys_menu "$row" s || return 1
    answer "(y/N)?" y || return 1
    if [ -n "$SHOTS" ]; then  # the console, asking for the pass phrase
        wait_for "$WAIT_JOB" job_shows "Enter pass phrase:" && console_current && wait_for 20 tty_hidden_line
        sleep 0.3
        geometry "$CONSOLE"   # its first five of 24 lines, whatever the font's size
        shot console "$CONSOLE" "${GW}x$((GH * 5 / 24 + 4))+0+0"
    fi
    answer "Enter pass phrase:" "$PASS" hidden || return 1
    job_end || return 1
    grep -q -- "-ks 0x$bob -u 0x$user" "$TEMP/vurdtemp.bat" || fail "the job did not sign 0x$bob with 0x$user: $(sed -n 3p "$TEMP/vurdtemp.bat")" || return 1
    signers_of bob@example.org | grep -qx "$user" || fail "no signature by $user on Bob's key" || return 1
}

scenario_key_details() {
    ensure_vurd || return 1
    local row
    row=$(row_of alice@example.org)
    keys_menu "$row" v || return 1
    wait_for 10 have_window vurd "Key Details" || fail "no Key Details dialog" || return 1
    local d
    d=$(window_named vurd "Key Details")
    sleep 0.3
    shot key-details "$d"
    geometry "$d"
    click $((GX + (4560 + 1215 / 2) / 15)) $((GY + (120 + 495 / 2) / 15))   # OK
    wait_for 10 no_window vurd "Key Details" || fail "OK did not close the dialog" || return 1
    # A second opening, closed with Enter (OK is the default button).
    keys_menu "$row" v || return 1
    wait_for 10 have_window vurd "Key Details" || fail "no Key Details dialog the second time" || return 1
    focus "$(window_named vurd "Key Details")"
    xdotool key Return
    wait_for 10 no_window vurd "Key Details" || fail "Enter did not close the dialog" || return 1
}

# The arrow keys choose the key that View Details shows; the Menu key and Shift+F10 open the
# Keys menu at that entry.
scenario_details_after_arrow_keys() {
    ensure_vurd || return 1
    local bob alice fp
    bob=$(row_of bob@example.org)
    alice=$(row_of alice@example.org)
    [ -n "$bob" ] && [ -n "$alice" ] && (( bob == alice + 1 )) || fail "Bob does not follow Alice on the ring" || return 1
    click_row 0 || return 1
    local downs=() i
    for ((i = 0; i < bob; i++)); do downs+=(Down); done
    list_keys "${downs[@]}" || return 1
    list_keys ctrl+v
    wait_for 10 have_window vurd "Key Details" || fail "Ctrl+V opened no Key Details dialog" || return 1
    fp=$(details_fingerprint) || fail "could not copy the fingerprint" || return 1
    [ "$fp" = "$(fingerprint_of bob@example.org)" ] ||
        fail "View Details after the arrow keys shows '$fp', Bob's is '$(fingerprint_of bob@example.org)'" || return 1
    close_details || fail "the dialog did not close" || return 1

    # Up to Alice; the Menu key opens the Keys menu there, and its View Details shows Alice.
    list_keys Up Menu
    popup_up || fail "the Menu key opened no Keys menu" || return 1
    keys v
    wait_for 10 have_window vurd "Key Details" || fail "View Details from the Menu key's menu opened nothing" || return 1
    fp=$(details_fingerprint) || fail "could not copy the fingerprint" || return 1
    [ "$fp" = "$(fingerprint_of alice@example.org)" ] || fail "the Menu key's View Details shows '$fp', not Alice's" || return 1
    close_details || return 1

    list_keys shift+F10
    popup_up || fail "Shift+F10 opened no Keys menu" || return 1
    xdotool key Escape
    wait_for 10 popup_closed || fail "Escape did not close the Keys menu" || return 1
}

# At twice the scale the fingerprint label holds all 40 digits: the whole fingerprint is in the
# label (copied from it), the label's needed room is checked by the dialog tests at this scale,
# and the dialog is drawn at twice the size.
scenario_details_at_scale_2() {
    vurd_running && { exit_vurd || kill_vurd; }
    QT_SCALE_FACTOR=2 start_vurd || fail "no start at scale 2" || return 1
    local bob fp downs=() i
    bob=$(row_of bob@example.org)
    for ((i = 0; i < bob; i++)); do downs+=(Down); done
    list_keys "${downs[@]}" Menu || return 1
    popup_up || fail "the Menu key opened no Keys menu at scale 2" || return 1
    keys v
    wait_for 10 have_window vurd "Key Details" || fail "no Key Details dialog at scale 2" || return 1
    geometry "$(window_named vurd "Key Details")"
    (( GW >= 2 * 6150 / 15 - 4 && GH >= 2 * 4380 / 15 - 4 )) || fail "the dialog is ${GW}x${GH}, not drawn at scale 2" || return 1
    fp=$(details_fingerprint 2) || fail "could not copy the fingerprint at scale 2" || return 1
    [ ${#fp} -eq 40 ] && [ "$fp" = "$(fingerprint_of bob@example.org)" ] ||
        fail "at scale 2 the label holds '$fp', Bob's fingerprint is '$(fingerprint_of bob@example.org)'" || return 1
    close_details || return 1
    exit_vurd || kill_vurd
}

scenario_key_generation_preset() {
    ensure_vurd || return 1
    job_mark
    keys_menu 0 n || return 1
    wait_for 10 have_window vurd "Key Generation Details" || fail "no key generation dialog" || return 1
    local d
    d=$(window_named vurd "Key Generation Details")
    geometry "$d"
    click $((GX + (360 + 600) / 15)) $((GY + (1800 + 375 / 2) / 15))   # "3072 bits"
    sleep 0.3
    shot key-generation "$d"
    click $((GX + (2040 + 1215 / 2) / 15)) $((GY + (2880 + 495 / 2) / 15))   # OK
    answer "Enter a user ID" "Gene Rated <gene@example.org>" || return 1
    answer "Enter pass phrase:" "gene pass" hidden || return 1
    PASS_ANSWER="gene pass" job_end || return 1
    [ "$(sed -n 3p "$TEMP/vurdtemp.bat" | tr -d '\r')" = "$PGPPATH/pgp -kg 3072" ] ||
        fail "the job was '$(sed -n 3p "$TEMP/vurdtemp.bat")'" || return 1
    [ -n "$(key_id_of "$PGPPATH/secring.pgp" gene@example.org)" ] || fail "no new key on the secret ring" || return 1
    no_window vurd "Key Generation Details" || fail "the dialog stayed open after its job" || return 1
}

scenario_command_line_clipboard() {
    ensure_vurd || return 1
    # The drop recipients: our own first key; the Encrypt mark saved, so that the command-line
    # start encrypts.
    local me
    me=$(sed -n 1p <(ring_ids "$PGPPATH/pubring.pgp"))
    mark_encrypt || return 1
    menu Options r c || return 1
    click_row 0 || return 1
    menu Options e d || return 1
    # The menu is unmapped before its command has written the setting: wait for the write.
    _drop_me() { [ "$(ini_value DefaultTo)" = " 0x$me" ]; }
    wait_for 10 _drop_me || fail "DefaultTo is '$(ini_value DefaultTo)', expected ' 0x$me'" || return 1
    menu Options s || return 1
    exit_vurd || return 1

    local text=$'Second note: the key is under the mat.'
    clip_set "$text"
    start_vurd -E || return 1
    answer "Enter pass phrase:" "$PASS" hidden || return 1
    job_end || return 1
    end_vurd || return 1
    [ "$VURD_EXIT" = 0 ] || fail "vurd -E ended with status $VURD_EXIT" || return 1
    # Vurd has ended; its helper still serves the result.
    wait_for 10 clip_has "BEGIN PGP MESSAGE" || fail "after vurd -E the clipboard holds: $(clip_get | head -3)" || return 1
    # The helper holds none of the caller's files: a pipe reader after `vurd -E |` sees its end.
    local helper fd
    helper=$(pgrep -n -f -- "--serve-clipboard")
    [ -n "$helper" ] || fail "no clipboard helper after vurd -E" || return 1
    for fd in 0 1 2; do
        [ "$(readlink "/proc/$helper/fd/$fd")" = /dev/null ] ||
            fail "the clipboard helper's descriptor $fd is $(readlink "/proc/$helper/fd/$fd")" || return 1
    done
    [ "$(readlink "/proc/$helper/cwd")" = / ] || fail "the clipboard helper works in $(readlink "/proc/$helper/cwd")" || return 1

    start_vurd -D || return 1
    answer "Enter pass phrase:" "$PASS" hidden || return 1
    job_end || return 1
    end_vurd || return 1
    [ "$VURD_EXIT" = 0 ] || fail "vurd -D ended with status $VURD_EXIT" || return 1
    _plain() { [ "$(clip_get)" = "$text" ]; }
    wait_for 10 _plain || fail "after vurd -D the clipboard holds: $(clip_get | head -3)" || return 1
}

# A failed job keeps its console: a message for somebody else cannot be decrypted, the console
# says which command failed and "Press any key to close this window.", the interpreter's outcome
# file says so, and Vurd still waits (the job lock is taken) until a key closes the console. A
# start from the command line whose encryption fails (a drop recipient missing from the ring)
# ends with a non-zero status.
tty_raw() { stty -a -F "$CONSOLE_TTY" 2>/dev/null | grep -q -- '-icanon'; }
# choose_file TITLE PATH: types PATH into the open-file dialog of that title.
choose_file() {
    wait_for 20 have_window vurd "$1" || fail "no open-file dialog '$1'" || return 1
    focus "$(window_named vurd "$1")"
    xdotool type --delay 10 -- "$2"
    xdotool key Return
    wait_for 10 no_window vurd "$1" || fail "the dialog '$1' did not take the name" || return 1
}

scenario_failed_job_keeps_console() {
    local src=$WORK/files/for-dana.txt msg=$WORK/files/for-dana.asc
    printf 'Only for Dana.\n' >"$src"
    PGPPATH=$WORK/other GNUPGHOME=$WORK/other "$PGP" -ea "$src" dana -o "$msg" >>"$WORK/keys.log" 2>&1
    gpgconf --homedir "$WORK/other" --kill gpg-agent 2>/dev/null
    rm -f "$src"
    grep -q "BEGIN PGP MESSAGE" "$msg" || fail "could not make a message for Dana" || return 1

    ensure_vurd || return 1
    menu Options r f || return 1
    job_mark
    menu File d || return 1
    choose_file "Select file to decrypt..." "$msg" || return 1
    wait_for "$WAIT_JOB" job_shows "Press any key to close this window." || fail "the console did not stay open after the failure" || return 1
    job_shows "Command failed: pgp .*for-dana.asc (exit status [1-9]" || fail "the console did not name the failed command" || return 1
    grep -q "^failed 3 exit [1-9][0-9]* pgp .*for-dana.asc" "$TEMP/vurdjob.tmp" && grep -qx finished "$TEMP/vurdjob.tmp" ||
        fail "the outcome file says: $(cat "$TEMP/vurdjob.tmp" 2>&1)" || return 1
    have_window XTerm Vurd || fail "the console window closed without a key" || return 1
    flock -n "$TEMP/vurdjob.lock" true && fail "Vurd stopped waiting while the console was still open" && return 1
    console_current || return 1
    wait_for 20 tty_raw || fail "the console does not wait for a single key" || return 1
    focus "$CONSOLE"
    xdotool key space
    job_end || return 1
    [ ! -e "$WORK/files/for-dana" ] || fail "a decrypted file appeared" || return 1
    menu Options r c || return 1
    exit_vurd || return 1

    # The command line: the encryption to a recipient that is not on the ring fails.
    local file=$WORK/files/missing-recipient.txt ini_saved=$WORK/keep/vurd.ini.saved
    printf 'To nobody we know.\n' >"$file"
    cp "$PGPPATH/vurd.ini" "$ini_saved"
    sed -i 's/^DefaultTo=.*/DefaultTo= 0xDEAD00/; s/^encrypt=.*/encrypt=true/' "$PGPPATH/vurd.ini"
    grep -q '^DefaultTo= 0xDEAD00' "$PGPPATH/vurd.ini" || printf 'DefaultTo= 0xDEAD00\r\n' >>"$PGPPATH/vurd.ini"
    start_vurd E "$file" || return 1
    wait_for "$WAIT_JOB" job_shows "Press any key to close this window." || { cp "$ini_saved" "$PGPPATH/vurd.ini"; fail "the failed encryption did not keep its console"; return 1; }
    console_current || return 1
    wait_for 20 tty_raw || return 1
    focus "$CONSOLE"
    xdotool key space
    job_end || return 1
    end_vurd || return 1
    cp "$ini_saved" "$PGPPATH/vurd.ini"
    [ "$VURD_EXIT" != 0 ] || fail "vurd E with a missing recipient ended with status 0" || return 1
    log "vurd E with a missing recipient ended with status $VURD_EXIT"
}

# Scenarios kept in files of their own add their names to EXTRA_SCENARIOS.
EXTRA_SCENARIOS=()
. "$here/dialogs.sh"
. "$here/result.sh"
# The marks are measured on rows that must be in view: before the look-ups and the move add keys.
. "$here/marks.sh"
. "$here/lookup.sh"
. "$here/move_key.sh"

# --- run --------------------------------------------------------------------------------------------------
failed=0
passed=0
for s in startup_two_rings clipboard_round_trip file_round_trip key_added_from_clipboard key_signed \
    key_details details_after_arrow_keys key_generation_preset command_line_clipboard details_at_scale_2 \
    failed_job_keeps_console "${EXTRA_SCENARIOS[@]}"; do
    # VURD_X11_ONLY="name ..." runs only the scenarios named (while working on them).
    [ -n "${VURD_X11_ONLY:-}" ] && [[ " $VURD_X11_ONLY " != *" $s "* ]] && continue
    echo "--- $s"
    t0=$SECONDS
    if "scenario_$s"; then
        echo "PASS $s ($((SECONDS - t0)) s)"
        passed=$((passed + 1))
    else
        echo "FAIL $s"
        failed=$((failed + 1))
        import -window root "$WORK/failed-$s.png" 2>/dev/null
        echo "  console text of the last job:"
        job_text | tail -15 | sed 's/^/  | /'
        echo "  the program's last lines:"
        tail -5 "$WORK/vurd.log" 2>/dev/null | sed 's/^/  | /'
        kill_vurd
    fi
done
vurd_running && exit_vurd
# The consoles draw with a scalable font that every job finds.
if grep -q "cannot load font" "$WORK/vurd.log" 2>/dev/null; then
    echo "FAIL a console could not load its font: $(grep -m1 "cannot load font" "$WORK/vurd.log")"
    failed=$((failed + 1))
fi
echo "x11 suite: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
