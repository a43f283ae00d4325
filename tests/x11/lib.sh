# Helpers for driving Vurd on a real X server: windows, mouse and keys through xdotool, the
# clipboard through xclip, and the console windows (xterm) through their log file and their
# terminal settings. Sourced by run.sh; expects DISPLAY, WORK, XLOG, PGPPATH and TEMP to be set.

WAIT_DEFAULT=30      # seconds for a window or a file to appear
WAIT_JOB=90          # seconds for one console job to end

log() { printf '  %s\n' "$*" >&2; }

# wait_for SECONDS COMMAND...: polls COMMAND every 0.1 s until it succeeds; false on timeout.
wait_for() {
    local limit=$1 start=$SECONDS
    shift
    while ! "$@" 2>/dev/null; do
        (( SECONDS - start >= limit )) && return 1
        sleep 0.1
    done
    return 0
}

# visible_windows CLASS: "ID NAME" for each visible window of that class, exact match on the class.
visible_windows() {
    local id
    for id in $(xdotool search --onlyvisible --class "^$1\$" 2>/dev/null); do
        printf '%s %s\n' "$id" "$(xdotool getwindowname "$id" 2>/dev/null)"
    done
}

# window_named CLASS NAME: the id of the visible window of that class with exactly that name.
window_named() {
    visible_windows "$1" | awk -v n="$2" '{ id = $1; $1 = ""; sub(/^ /, ""); if ($0 == n) { print id; exit } }'
}
have_window() { [ -n "$(window_named "$1" "$2")" ]; }
no_window() { [ -z "$(window_named "$1" "$2")" ]; }

main_window() { window_named vurd Vurd; }
console_window() { window_named XTerm Vurd; }
# Qt's pop-up menus are windows of their own, named after the program.
popup_open() { have_window vurd vurd; }
popup_closed() { no_window vurd vurd; }
# popup_up: waits until a pop-up menu is mapped; Qt takes the keyboard for it as it maps it, and
# the short pause lets that grab land before the next key.
popup_up() { wait_for 10 popup_open && sleep 0.2; }

# geometry ID: sets GX, GY, GW, GH.
geometry() {
    local X Y WIDTH HEIGHT SCREEN WINDOW
    eval "$(xdotool getwindowgeometry --shell "$1")"
    GX=$X GY=$Y GW=$WIDTH GH=$HEIGHT
}

click() {  # click X Y [BUTTON]
    xdotool mousemove "$1" "$2" sleep 0.1 click "${3:-1}"
}

keys() {  # keys KEY...: key strokes to whatever holds the keyboard (an open menu grabs it)
    local k
    for k in "$@"; do
        xdotool key "$k"
        sleep 0.15
    done
}

focus() {  # focus ID: gives the window the keyboard (there is no window manager to do it)
    xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1"
    sleep 0.1
}

# --- the main window ------------------------------------------------------------------------------
# Without a window manager there is no frame: the window's origin is the menu bar's top left.
# Positions of the controls are in twips; Qt runs at 96 dots per inch here, 15 twips to a pixel.
MENUBAR_H=20

main_geometry() {
    local w
    w=$(main_window)
    [ -n "$w" ] || return 1
    geometry "$w"
    MX=$GX MY=$GY MW=$GW MH=$GH
    MENUBAR_H=$((MH - 4125 / 15))
    (( MENUBAR_H < 12 || MENUBAR_H > 40 )) && MENUBAR_H=20
    LIST_LEFT=$((MX + 240 / 15))
    LIST_TOP=$((MY + MENUBAR_H + 960 / 15))
    LIST_RIGHT=$((MX + MW - 585 / 15 + 240 / 15 - 4))
    COMBO_Y=$((MY + MENUBAR_H + (360 + 150) / 15))
    return 0
}

# open_menu File|Options: clicks the title in the menu bar and waits for the menu to appear.
open_menu() {
    main_geometry || return 1
    local x
    case $1 in
        File) x=$((MX + 20)) ;;
        Options) x=$((MX + 68)) ;;
        *) return 1 ;;
    esac
    popup_closed || { xdotool key Escape Escape Escape; wait_for 5 popup_closed; }
    click "$x" $((MY + MENUBAR_H / 2))
    wait_for 10 popup_open || { log "the $1 menu did not open"; return 1; }
    sleep 0.2
}

# popup_count: how many of Qt's pop-up menus are mapped (an open submenu is one more).
popup_count() { visible_windows vurd | awk '$2 == "vurd"' | wc -l; }
popups_more_than() { (( $(popup_count) > $1 )); }

# menu TITLE KEY...: opens a menu by mouse and picks items by their access keys. Every key but
# the last opens a submenu: the next key is sent only once that submenu is mapped, so that no
# key reaches a menu that is still opening.
menu() {
    local title=$1 n
    shift
    open_menu "$title" || return 1
    while [ $# -gt 1 ]; do
        n=$(popup_count)
        xdotool key "$1"
        wait_for 10 popups_more_than "$n" || { log "the submenu of '$1' in $title did not open"; xdotool key Escape Escape Escape; return 1; }
        sleep 0.1
        shift
    done
    keys "$1"
    wait_for 10 popup_closed || { log "a menu stayed open after $title ${*}"; xdotool key Escape Escape Escape; return 1; }
}

# Row height of the recipient list, measured once from the highlight of a clicked row.
ROW_H=
ROW0_TOP=
measure_rows() {
    main_geometry || return 1
    click $((LIST_LEFT + 60)) $((LIST_TOP + 6))
    sleep 0.4
    local shot="$WORK/rows.png" x=$((LIST_RIGHT - MX - 12)) y0=$((LIST_TOP - MY - 8))
    # One pixel wide column through the row's right end: the highlighted run is the row.
    local run=
    import -window "$(main_window)" "$shot" 2>/dev/null &&
    run=$(convert "$shot" -crop "1x60+$x+$y0" +repage -depth 8 txt:- 2>/dev/null |
        sed -n 's/^0,\([0-9]*\): *(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1 \2 \3 \4/p' |
        awk -v y0="$y0" '
            done { next }
            $4 > $2 + 50 { if (first == "") first = $1; last = $1; next }
            first != "" { done = 1 }
            END { if (first != "") print first + y0, last - first + 1 }')
    if [ -n "$run" ]; then
        ROW0_TOP=$((MY + ${run% *}))
        ROW_H=${run#* }
    fi
    if [ -z "$ROW_H" ] || (( ROW_H < 10 || ROW_H > 40 )); then
        log "could not measure the list rows (got '${run}'); taking 14 pixels from the list's top"
        ROW_H=14
        ROW0_TOP=$((LIST_TOP + 1))
    fi
    log "recipient list rows: first at y=$ROW0_TOP, ${ROW_H} pixels high"
}

row_y() { echo $((ROW0_TOP + ROW_H * $1 + ROW_H / 2)); }

# click_row INDEX [BUTTON] [MODIFIER]: a click on one row of the recipient list.
click_row() {
    [ -n "$ROW_H" ] || measure_rows || return 1
    main_geometry || return 1
    local y
    y=$(row_y "$1")
    xdotool mousemove $((LIST_LEFT + 80)) "$y" sleep 0.1
    if [ -n "${3:-}" ]; then
        xdotool keydown "$3" click "${2:-1}" keyup "$3"
    else
        xdotool click "${2:-1}"
    fi
    sleep 0.3
}

# keys_menu INDEX KEY: right click on a row (the Keys menu pops up there), then an item's access key.
keys_menu() {
    click_row "$1" 3 || return 1
    popup_up || { log "the Keys menu did not pop up"; return 1; }
    keys "$2"
}

# --- the key details dialog ---------------------------------------------------------------------------
# fingerprint_of TEXT: the fingerprint of the public key whose user ID holds TEXT, without blanks.
fingerprint_of() {
    "$PGP" -kvc "$1" "$PGPPATH/pubring.pgp" 2>/dev/null | sed -n 's/^ *Key fingerprint = *//p' | head -1 | tr -d ' '
}

# details_fingerprint SCALE: the fingerprint that the open Key Details dialog shows, read by
# selecting the label's text and copying it (Ctrl+A, Ctrl+C), without blanks. The label lies
# right of "Key Fingerprint:", 120 twips from the top; SCALE is Qt's scale factor.
details_fingerprint() {
    local scale=${1:-1} d
    d=$(window_named vurd "Key Details")
    [ -n "$d" ] || return 1
    geometry "$d"
    clip_set "-"
    click $((GX + scale * (1960 / 15))) $((GY + scale * (270 / 15)))
    focus "$d"
    keys ctrl+a ctrl+c
    _copied() { [ "$(clip_get)" != "-" ]; }
    wait_for 10 _copied || return 1
    clip_get | tr -d ' \n'
}

# close_details: Esc closes the dialog; waits until it has gone.
close_details() {
    local d
    d=$(window_named vurd "Key Details")
    [ -n "$d" ] || return 0
    focus "$d"
    xdotool key Escape
    wait_for 10 no_window vurd "Key Details"
}

# list_keys KEY...: key strokes to the main window's recipient list, which holds the focus.
list_keys() {
    focus "$(main_window)"
    keys "$@"
}

# --- files and rings --------------------------------------------------------------------------------
ini_value() {  # ini_value KEY: the value in vurd.ini (section Vurd)
    [ -f "$PGPPATH/vurd.ini" ] || return 0
    tr -d '\r' <"$PGPPATH/vurd.ini" | awk -F= -v k="$1" '$1 == k { sub(/^[^=]*=/, ""); print; exit }'
}

# ring_ids RING: the six-digit key identifiers of a ring, in listing order.
ring_ids() {
    "$PGP" -kv " " "$1" 2>/dev/null | awk '/^(pub|sec) /{ print substr($0, 11, 6) }'
}
key_id_of() {  # key_id_of RING TEXT: the identifier of the first key whose line holds TEXT
    "$PGP" -kv " " "$1" 2>/dev/null | awk -v t="$2" '/^(pub|sec) / && index($0, t) { print substr($0, 11, 6); exit }'
}
row_of() {  # row_of TEXT: the recipient list row of the public key whose line holds TEXT
    "$PGP" -kv " " "$PGPPATH/pubring.pgp" 2>/dev/null |
        awk -v t="$1" '/^pub /{ n++; if (index($0, t)) { print n - 1; exit } }'
}
signers_of() {  # signers_of TEXT: identifiers of the signatures on the public key holding TEXT
    "$PGP" -kvv "$1" "$PGPPATH/pubring.pgp" 2>/dev/null | awk '/^sig/{ print $2 }'
}

# --- clipboard --------------------------------------------------------------------------------------
clip_set() { printf '%s' "$1" | xclip -selection clipboard -i; sleep 0.2; }
clip_set_file() { xclip -selection clipboard -i <"$1"; sleep 0.2; }
clip_get() { timeout 10 xclip -selection clipboard -o 2>/dev/null; }
clip_has() { clip_get | grep -q -- "$1"; }

# --- the console ------------------------------------------------------------------------------------
# Every console window logs what it shows into XLOG (an X resource of xterm); JOB_MARK is the log's
# size when the current job was started, so only that job's text is looked at.
JOB_MARK=0
CONSOLE=
CONSOLE_TTY=
CONSOLE_PID=

job_mark() {
    JOB_MARK=$(stat -c %s "$XLOG" 2>/dev/null || echo 0)
    CONSOLE= CONSOLE_TTY= CONSOLE_PID=
    ANSWERS=()
}
job_text() { tail -c +$((JOB_MARK + 1)) "$XLOG" 2>/dev/null | tr -d '\r'; }
job_shows() { job_text | grep -q -- "$1"; }

# console_up: waits for the job's console window; sets CONSOLE, CONSOLE_PID and CONSOLE_TTY (the
# terminal of the batch interpreter that the xterm runs). A start from the command line shows two
# consoles one after the other, so callers look again whenever the window has changed.
console_up() {  # console_up [SECONDS]
    local limit=${1:-$WAIT_DEFAULT}
    wait_for "$limit" have_window XTerm Vurd || { log "no console window appeared"; return 1; }
    CONSOLE=$(console_window)
    CONSOLE_PID=$(xdotool getwindowpid "$CONSOLE" 2>/dev/null)
    CONSOLE_TTY=
    [ -n "$CONSOLE_PID" ] || return 1
    _child() { [ -n "$(pgrep -P "$CONSOLE_PID")" ]; }
    wait_for $(( limit < 10 ? limit : 10 )) _child || return 1
    CONSOLE_TTY=$(readlink "/proc/$(pgrep -P "$CONSOLE_PID" | head -1)/fd/0" 2>/dev/null)
    [ -n "$CONSOLE_TTY" ]
}
console_current() {
    local now
    now=$(console_window)
    [ -n "$now" ] && [ "$now" = "$CONSOLE" ] && [ -n "$CONSOLE_TTY" ] && return 0
    console_up "$@"
}

# The terminal of the job reads a hidden line (a pass phrase): echo off, line mode on.
tty_hidden_line() {
    local s
    s=$(stty -a -F "$CONSOLE_TTY" 2>/dev/null) || return 1
    grep -q -- '-echo ' <<<"$s" && ! grep -q -- '-icanon' <<<"$s"
}
count_in_job() { job_text | grep -o -- "$1" | wc -l; }

# answer PATTERN TEXT [hidden]: waits until the console shows PATTERN once more than it was
# answered before, then types TEXT and Enter. A hidden question is answered only when the terminal
# has switched its echo off, so that no typed key is thrown away.
declare -A ANSWERS=()
answer() {
    local pattern=$1 text=$2 hidden=${3:-}
    local want=$(( ${ANSWERS[$pattern]:-0} + 1 ))
    _seen() { (( $(count_in_job "$pattern") >= want )); }
    wait_for "$WAIT_JOB" _seen || { log "the console never asked '$pattern'"; return 1; }
    console_current || { log "no console window to answer '$pattern' in"; return 1; }
    if [ -n "$hidden" ]; then
        wait_for 20 tty_hidden_line || { log "the console's terminal did not switch to hidden input"; return 1; }
    fi
    sleep 0.2
    focus "$CONSOLE"
    xdotool type --delay 15 -- "$text"
    xdotool key Return
    ANSWERS[$pattern]=$want
    if [ -n "$hidden" ]; then wait_for 20 not_hidden; fi
    return 0
}
not_hidden() { ! tty_hidden_line; }

# job_end: waits until the console window has gone and the job lock is free again. Presses a key
# for the "Press any key" of a pause at the end of a job, and types PASS_ANSWER (when set) into any
# further hidden question, such as a repeated new pass phrase.
job_end() {
    local start=$SECONDS paused=0 n
    while have_window XTerm Vurd; do
        if (( SECONDS - start > WAIT_JOB )); then log "the console window did not close"; return 1; fi
        if console_current 1 >/dev/null 2>&1; then
            n=$(count_in_job 'Press any key to continue')
            if (( n > paused )); then
                sleep 0.2
                focus "$CONSOLE"
                xdotool key space
                paused=$n
            elif [ -n "${PASS_ANSWER:-}" ] && tty_hidden_line; then
                sleep 0.5
                if tty_hidden_line; then
                    focus "$CONSOLE"
                    xdotool type --delay 15 -- "$PASS_ANSWER"
                    xdotool key Return
                    wait_for 20 not_hidden
                fi
            fi
        fi
        sleep 0.1
    done
    wait_for 30 flock -n "$TEMP/vurdjob.lock" true || { log "the job lock stayed taken"; return 1; }
    sleep 0.3
    return 0
}

# --- screenshots --------------------------------------------------------------------------------------
# shot NAME ID [CROP]: saves a picture of one window into SHOTS (when it is set).
shot() {
    [ -n "${SHOTS:-}" ] || return 0
    local out="$SHOTS/$1.png"
    if import -window "$2" "$WORK/shot.png" 2>/dev/null; then
        if [ -n "${3:-}" ]; then
            convert "$WORK/shot.png" -crop "$3" +repage "$out"
        else
            cp "$WORK/shot.png" "$out"
        fi
        log "screenshot $out"
    fi
}
# shot_region NAME X Y W H: a part of the whole screen (a window with its open menus).
shot_region() {
    [ -n "${SHOTS:-}" ] || return 0
    local out="$SHOTS/$1.png"
    import -window root -crop "${4}x${5}+${2}+${3}" +repage "$out" 2>/dev/null && log "screenshot $out"
}
