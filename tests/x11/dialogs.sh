# The dialogs give the window back: About closed by its frame, the Extract dialog's proposed name,
# a file without a dot in the first file dialog, the help window at twice the scale. Sourced by
# run.sh, after lib.sh and its own helpers.

# close_by_frame ID: what a window manager's close button sends, WM_DELETE_WINDOW.
close_by_frame() { /usr/bin/python3 "$here/close_window.py" "$1"; }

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

EXTRA_SCENARIOS+=(about_closed_by_frame)
