# The dialogs give the window back: About closed by its frame, the Extract dialog's proposed name,
# a file without a dot in the first file dialog, the help window at twice the scale. Sourced by
# run.sh, after lib.sh and its own helpers.

# close_by_frame ID: what a window manager's close button sends, WM_DELETE_WINDOW.
close_by_frame() {
    /usr/bin/python3 -c "import Xlib" 2>/dev/null || { log "python3-xlib is not installed (scripts/install-deps.sh)"; return 1; }
    /usr/bin/python3 "$here/close_window.py" "$1"
}

# open_help_menu: the Help menu stands at the right end of the menu bar.
open_help_menu() {
    main_geometry || return 1
    popup_closed || { xdotool key Escape Escape Escape; wait_for 5 popup_closed; }
    click $((MX + MW - 18)) $((MY + MENUBAR_H / 2))
    wait_for 10 popup_open || { log "the Help menu did not open"; return 1; }
    sleep 0.2
}

# list_has_keyboard: the Menu key opens the Keys menu only when the recipient list has the focus.
list_has_keyboard() {
    xdotool key Menu
    wait_for 5 popup_open || return 1
    xdotool key Escape
    wait_for 5 popup_closed
}

scenario_about_closed_by_frame() {
    ensure_vurd || return 1
    click_row 0 || return 1
    open_help_menu || return 1
    keys a
    wait_for 10 have_window vurd "About Vurd..." || fail "no About box" || return 1
    wait_for 10 no_window vurd Vurd || fail "the main window stayed on the screen under the first About box" || return 1
    close_by_frame "$(window_named vurd "About Vurd...")" || fail "could not send WM_DELETE_WINDOW" || return 1
    wait_for 10 no_window vurd "About Vurd..." || fail "the About box did not close by its frame" || return 1
    wait_for 10 have_window vurd Vurd || fail "the main window did not come back after the About box was closed by its frame" || return 1
    wait_for 10 list_has_keyboard || fail "after About the recipient list lost the keyboard" || return 1

    # About, More, then the second box closed by its frame.
    open_help_menu || return 1
    keys a
    wait_for 10 have_window vurd "About Vurd..." || fail "no About box the second time" || return 1
    focus "$(window_named vurd "About Vurd...")"
    keys alt+m
    wait_for 10 have_window vurd "More Information" || fail "More opened nothing" || return 1
    close_by_frame "$(window_named vurd "More Information")" || return 1
    wait_for 10 no_window vurd "More Information" || fail "More Information did not close by its frame" || return 1
    wait_for 10 have_window vurd Vurd || fail "the main window is not shown after More Information" || return 1
    wait_for 10 list_has_keyboard || fail "after About, More the recipient list lost the keyboard" || return 1
}

# dialog_text TITLE: the text of the focused field of the dialog of that title (its file name), copied
# through the clipboard.
dialog_text() {
    focus "$(window_named vurd "$1")"
    clip_set "-"
    xdotool key ctrl+a ctrl+c
    _copied() { [ "$(clip_get)" != "-" ]; }
    wait_for 10 _copied && clip_get
}

# end_any_job: waits for the job to end; a failed job's console waits for a key, which is given.
end_any_job() {
    local failed="Press any key to close this window."
    _over() { no_window XTerm Vurd || job_shows "$failed"; }
    wait_for "$WAIT_JOB" _over || { log "the job did not end"; return 1; }
    if job_shows "$failed"; then
        console_current || return 1
        focus "$CONSOLE"
        xdotool key space
    fi
    job_end
}

# The first file dialog of a run lists a file without a dot: the dialog is taken to a folder that
# holds one, the first entry of its list is chosen with the keyboard, and that is the file the job
# gets. Filtering "*.*" would list only the other file, whose name comes later.
scenario_dotless_file_in_first_dialog() {
    vurd_running && { exit_vurd || kill_vurd; }
    local dir=$WORK/files/dotless
    mkdir -p "$dir"
    cp "$WORK/dana.asc" "$dir/DanaKey"
    printf 'not a key\n' >"$dir/zz-notes.txt"
    start_vurd || return 1
    menu Options r f || return 1
    job_mark
    keys_menu 0 a || return 1
    local title="Select file with keys..."
    wait_for 20 have_window vurd "$title" || fail "no file dialog for Add New" || return 1
    focus "$(window_named vurd "$title")"
    xdotool type --delay 10 -- "$dir/"
    xdotool key Return   # into the folder
    # The list shows the folder once it has been read: its first entry, chosen, fills the name.
    _first_chosen() {
        focus "$(window_named vurd "$title")"
        xdotool key shift+Tab Home space
        [ "$(dialog_text "$title")" = DanaKey ]
    }
    wait_for 20 _first_chosen || fail "the first file dialog does not list DanaKey first (name field: '$(dialog_text "$title")')" || return 1
    xdotool key Return
    wait_for 10 no_window vurd "$title" || fail "the dialog did not take DanaKey" || return 1
    end_any_job || return 1
    grep -q -- "-ka $dir/DanaKey " "$TEMP/vurdtemp.bat" || fail "the job did not get the file without a dot: $(sed -n 3p "$TEMP/vurdtemp.bat")" || return 1
    menu Options r c
}

# Extract offers a new file named after the key in a save dialog, writes the key into it, asks before
# adding to a file that is not a key ring (No leaves it alone), and in clipboard mode leaves the key
# alone on the clipboard.
scenario_extract_dialog() {
    ensure_vurd || return 1
    menu Options r f || return 1
    local row alice id title="Select file for extracted keys..."
    row=$(row_of alice@example.org)
    alice=$(key_id_of "$PGPPATH/pubring.pgp" alice@example.org)
    [ -n "$row" ] && [ -n "$alice" ] || fail "no Alice on the ring" || return 1
    click_row "$row" || return 1
    keys_menu "$row" x || return 1
    wait_for 20 have_window vurd "$title" || fail "no dialog for Extract" || return 1
    local offered
    offered=$(dialog_text "$title")
    case $offered in
        *Alice*alice@example.org_0x"$alice".asc | *Alice*alice@example.org_0x"$alice".pgp) ;;
        *) fail "Extract offers the name '$offered'" || return 1 ;;
    esac
    shot extract-dialog "$(window_named vurd "$title")"
    job_mark
    focus "$(window_named vurd "$title")"
    xdotool key End Return
    wait_for 10 no_window vurd "$title" || fail "the dialog did not take its own name" || return 1
    end_any_job || return 1
    local written
    written=$(ls "$HOME/$offered" "$WORK/files/$offered" "$WORK/files/dotless/$offered" 2>/dev/null | head -1)
    [ -n "$written" ] || fail "no file $offered was written" || return 1
    mkdir -p -m 700 "$WORK/show-keys"
    GNUPGHOME=$WORK/show-keys gpg --batch --with-colons --show-keys "$written" 2>/dev/null | grep -q "^uid:.*alice@example.org" ||
        fail "$written holds no key of Alice" || return 1

    # A file that is not a key ring: the question, answered with Enter (No), leaves it as it was.
    local letter=$WORK/files/not-a-ring.txt
    printf 'Dear Jo,\nsee you.\n' >"$letter"
    cp "$letter" "$WORK/keep/not-a-ring.txt"
    keys_menu "$row" x || return 1
    wait_for 20 have_window vurd "$title" || return 1
    focus "$(window_named vurd "$title")"
    xdotool key ctrl+a
    xdotool type --delay 10 -- "$letter"
    xdotool key Return
    wait_for 10 have_window vurd Extract || fail "no question before adding keys to $letter" || return 1
    focus "$(window_named vurd Extract)"
    xdotool key Return
    wait_for 10 no_window vurd Extract || return 1
    sleep 0.5
    no_window XTerm Vurd || fail "a job ran after No" || return 1
    cmp -s "$letter" "$WORK/keep/not-a-ring.txt" || fail "$letter was changed after No" || return 1
    wait_for 10 list_has_keyboard || fail "after the question the recipient list lost the keyboard" || return 1

    # The clipboard: the key alone, not after what the clipboard held.
    menu Options r c || return 1
    clip_set "an old message"
    job_mark
    keys_menu "$row" x || return 1
    end_any_job || return 1
    _key_alone() { clip_get | head -1 | grep -q "^-----BEGIN PGP PUBLIC KEY BLOCK-----"; }
    wait_for 10 _key_alone || fail "the clipboard holds: $(clip_get | head -2)" || return 1
    clip_has "an old message" && fail "the key was added after the old clipboard text" && return 1
    return 0
}

# At twice the scale the help window fits the screen (1024 by 768 here, smaller than the 1280 by 1024
# that it was first found too large for); Esc closes it and the keyboard goes back to the list.
scenario_help_window_at_scale_2() {
    vurd_running && { exit_vurd || kill_vurd; }
    QT_SCALE_FACTOR=2 start_vurd || fail "no start at scale 2" || return 1
    local sw sh
    read -r sw sh < <(xdpyinfo 2>/dev/null | awk '/dimensions:/ { split($2, d, "x"); print d[1], d[2] }')
    [ -n "$sw" ] || { sw=1024; sh=768; }
    list_keys F1   # the help of the recipient list
    wait_for 10 have_window vurd "Vurd Help" || fail "F1 opened no help window at scale 2" || return 1
    local h
    h=$(window_named vurd "Vurd Help")
    geometry "$h"
    log "help window at scale 2: ${GW}x${GH} at $GX,$GY on a screen of ${sw}x${sh}"
    (( GX >= 0 && GY >= 0 && GX + GW <= sw && GY + GH <= sh )) ||
        fail "the help window (${GW}x${GH} at $GX,$GY) does not fit the ${sw}x${sh} screen" || return 1
    (( GW > sw / 3 )) || fail "the help window is only $GW pixels wide" || return 1
    shot help-window-scale-2 "$h"
    focus "$h"
    xdotool key Escape
    wait_for 10 no_window vurd "Vurd Help" || fail "Esc did not close the help window" || return 1
    wait_for 10 list_has_keyboard || fail "after the help window the recipient list lost the keyboard" || return 1
    exit_vurd || kill_vurd
}

EXTRA_SCENARIOS+=(about_closed_by_frame dotless_file_in_first_dialog extract_dialog help_window_at_scale_2)
