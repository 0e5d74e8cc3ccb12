#!/bin/bash
# One window test: starts an Xvfb of its own, runs peltrix on it with the default IO device,
# drives it with xdotool, photographs it with import and stops only what it started.
# Usage: gui_test.sh BUILD-DIR SOURCE-DIR CASE. Exit 0 passed, 1 failed, 77 skipped.
# Screenshots stay in BUILD-DIR/gui-CASE/ for a look.
set -u
build=$1
src=$2
case=$3
bin="$build/peltrix"
work="$build/gui-$case"

skip() {
    echo "skipped: $*"
    exit 77
}
fail() {
    echo "FAIL ($case): $*"
    [ -f "$work/err.txt" ] && { echo "--- standard error of peltrix:"; tail -20 "$work/err.txt"; }
    exit 1
}

for tool in Xvfb xdotool import convert; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done
[ -x "$bin" ] || fail "$bin is not built"

rm -rf "$work"
mkdir -p "$work/home/peltrix"
cd "$work" || exit 1

XVFB_PID=""
PEL_PID=""
cleanup() {
    exec 5>&- 2>/dev/null
    if [ -n "$PEL_PID" ] && kill -0 "$PEL_PID" 2>/dev/null; then
        kill "$PEL_PID" 2>/dev/null
        wait "$PEL_PID" 2>/dev/null
    fi
    if [ -n "$XVFB_PID" ]; then
        kill "$XVFB_PID" 2>/dev/null
        wait "$XVFB_PID" 2>/dev/null
    fi
}
trap cleanup EXIT

# -displayfd picks a free display and writes its number once the server accepts clients.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
XVFB_PID=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    kill -0 "$XVFB_PID" 2>/dev/null || break
    sleep 0.1
done
[ -s "$work/display" ] || skip "Xvfb could not start: $(tail -1 "$work/xvfb.log")"
export DISPLAY=":$(head -1 "$work/display")"

# The spectrum: two peaks on a 128 x 128 grid; the contour colour of the display is blue.
"$build/peltrix-synth" --out s.param --size 128x128 --noise 10 \
    --peak 40,50/3,3/5000 --peak 80,70/4,3/8000 >/dev/null || fail "peltrix-synth failed"
CONTOUR='#0000FF'

# The switches of the window's own elements: valuator box, log window, command buttons, menu
# bar, popup menu (1 shown), and optionally the directory of the menu files. Cases that do not
# write their own get all off, so that the drawing area lies where they expect it.
ui_par() {
    {
        echo $(( $# > 5 ? 6 : 5 ))
        echo "SwitchValuator i $1"
        echo "SwitchLogWin i $2"
        echo "SwitchButtons i $3"
        echo "SwitchMenuBar i $4"
        echo "SwitchPopup i $5"
        [ $# -gt 5 ] && echo "MenuDir s \"$6\""
    } >"${PHOME:-$work/home}/peltrix/par"
}

# Starts peltrix with commands arriving on a pipe (fd 5) besides the window's command line.
start_peltrix() {
    [ -f "${PHOME:-$work/home}/peltrix/par" ] || ui_par 0 0 0 0 0
    rm -f in.fifo
    mkfifo in.fifo
    # Motif and the X libraries keep blocks of their own to the end; only ours count.
    printf 'leak:libXm.so\nleak:libXt.so\nleak:libX11.so\nleak:libXft.so\nleak:libfontconfig.so\n' \
        >lsan.supp
    # WRAP runs the program under a tool (valgrind for `make valgrind-window`).
    env -u PELTRIXDEV HOME="${PHOME:-$work/home}" PELTRIXHOME="$src/share" \
        LSAN_OPTIONS="suppressions=$work/lsan.supp" PELTRIX_DRAWLOG="$work/frames.log" \
        ${WRAP:-} "$bin" <in.fifo >out.txt 2>err.txt &
    PEL_PID=$!
    exec 5>in.fifo
    # Motif keeps an unmapped window of the same class; the main window is the visible one.
    WIN=$(timeout "${WINDOW_WAIT:-30}" xdotool search --sync --onlyvisible --name '^PELTRIX' | head -1)
    [ -n "$WIN" ] || fail "no window named PELTRIX appeared"
    sleep 0.5
}

send() { echo "$*" >&5; }

shot() { import -window root "$work/$1.png"; }

# Pixels of a colour inside a region (WxH+X+Y) of a screenshot.
count_color() {
    convert "$work/$1.png" -crop "$2" +repage -format %c histogram:info:- |
        awk -v c="$3" 'toupper($0) ~ toupper(c) { n += $1 } END { print n + 0 }'
}

# The drawing area lies inside the frame, above the command line.
AREA=796x520+2+2
STATUS=720x26+2+572
contours() { count_color "$1" "$AREA" "$CONTOUR"; }
# Dark text pixels in the status line.
status_ink() { count_color "$1" "$STATUS" '#000000'; }

# Waits until the drawing area shows at least (or, with "none", no) contour pixels.
wait_contours() {
    local want=$1 name=$2
    for _ in $(seq 50); do
        shot "$name"
        local n
        n=$(contours "$name")
        if [ "$want" = none ] && [ "$n" -eq 0 ]; then return 0; fi
        if [ "$want" != none ] && [ "$n" -ge "$want" ]; then echo "$n"; return 0; fi
        sleep 0.2
    done
    return 1
}

# Types into the command line one key at a time (the pointer gives it the focus).
type_cmd() {
    xdotool mousemove 400 550 click 1
    sleep 0.2
    xdotool type --delay 120 "$1"
}

history_has() { grep -q "$1" "${PHOME:-$work/home}/peltrix/history"; }

# Waits until the history holds a line matching the pattern.
wait_history() {
    for _ in $(seq "${2:-100}"); do
        history_has "$1" 2>/dev/null && return 0
        sleep 0.2
    done
    return 1
}

# Pixels of a colour in the drawing area, as lines "x y" in screen coordinates.
color_pixels() {
    convert "$work/$1.png" -crop "$AREA" +repage txt:- |
        awk -v c="$2" 'toupper($0) ~ toupper(c) { split($1, p, /[,:]/); print p[1] + 2, p[2] + 2 }'
}

# Centre "x y" (rounded) of the pixels of a colour in the drawing area, or nothing without any.
color_centre() {
    color_pixels "$1" "$2" | awk '{ x += $1; y += $2; n++ } END { if (n) printf "%d %d\n", x / n + 0.5, y / n + 0.5 }'
}

# Centre of the blob of a colour that holds its first pixel (those within R pixels of it).
blob_centre() {
    color_pixels "$1" "$2" | awk -v r="${3:-8}" 'NR == 1 { x0 = $1; y0 = $2 }
        ($1 - x0)^2 + ($2 - y0)^2 <= r * r { x += $1; y += $2; n++ }
        END { if (n) printf "%d %d\n", x / n + 0.5, y / n + 0.5 }'
}

# Pixels that differ between the drawing areas of two screenshots (the command line's cursor
# blinks).
area_diff() {
    compare -metric AE "$work/$1.png[$AREA]" "$work/$2.png[$AREA]" null: 2>&1 | sed 's/ .*//'
}

# Whether two integers differ by at most a tolerance.
near() {
    local d=$(($1 - $2))
    [ "${d#-}" -le "$3" ]
}

# Drags with a button from (x1, y1) to (x2, y2) in small steps.
drag() {
    local button=$1 x1=$2 y1=$3 x2=$4 y2=$5 steps=${6:-20}
    xdotool mousemove --sync "$x1" "$y1" mousedown "$button"
    sleep 0.2
    for i in $(seq "$steps"); do
        xdotool mousemove --sync $((x1 + (x2 - x1) * i / steps)) $((y1 + (y2 - y1) * i / steps))
        sleep 0.05
    done
    sleep 0.2
    xdotool mouseup "$button"
}

# Quits the program and waits for its end.
quit_peltrix() {
    send "Quit"
    for _ in $(seq 100); do kill -0 "$PEL_PID" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$PEL_PID" 2>/dev/null && fail "program still running after Quit"
    wait "$PEL_PID"
    PEL_PID=""
    exec 5>&-
}

# Runs the lines of a recorded history, one by one, in a program just started.
replay() {
    while IFS= read -r line; do
        send "$line"
    done <"$1"
}

# The spectrum as contours from 5 % of its highest value.
show_contours() {
    send "OpenVesk s.param"
    send "StyleSpec contour"
    send "Level 0.05"
}

wait_window() {
    timeout "${2:-20}" xdotool search --sync --onlyvisible --name "$1" 2>/dev/null | head -1
}

# The argument dialog of a command: OK, the first of OK, Cancel and Help in the bottom row.
accept_args() {
    local dlg
    dlg=$(wait_window "^$1\$")
    [ -n "$dlg" ] || fail "$1 opened no argument dialog"
    sleep 0.3
    eval "$(xdotool getwindowgeometry --shell "$dlg")"
    xdotool mousemove --sync $((X + WIDTH / 6)) $((Y + HEIGHT - 18)) click 1
    sleep 0.3
}

# Waits for the window of that title, photographs the screen and sets X, Y, WIDTH and HEIGHT to
# the window's geometry.
window_up() {
    local w
    w=$(wait_window "^$1\$")
    [ -n "$w" ] || fail "no window $1"
    sleep 0.5
    shot "$2"
    eval "$(xdotool getwindowgeometry --shell "$w")"
}

# The command without an argument, accepted as offered, closes its open window.
command_closes() {
    send "$1"
    accept_args "$1"
    sleep 1
    xdotool search --onlyvisible --name "^$2\$" >/dev/null && fail "second $1 left the window open"
}

# The window's own size (the shell of the main window).
check_size() {
    local geo
    geo=$(xdotool getwindowgeometry "$WIN" | sed -n 's/.*Geometry: //p')
    [ "$geo" = 800x600 ] || fail "main window is $geo, not 800x600"
}

case $case in
sgx11)
    "$build/tests/gui/test_gui_sgx11" || fail "screen device tests failed"
    ;;
window)
    start_peltrix
    check_size
    wait_contours none before || fail "contour colour in the drawing area before a spectrum is open"
    [ "$(status_ink before)" -eq 0 ] || fail "status line not empty at start"
    send "OpenVesk s.param"
    send "StyleSpec contour"
    send "Level 0.05"
    n=$(wait_contours 200 after) || fail "no contours in the drawing area after OpenVesk"
    echo "contour pixels: $n"
    # Command line and status line: the grey rows under the drawing area.
    [ "$(count_color after 796x30+2+536 '#BEBEBE')" -gt 10000 ] || fail "no command line"
    ;;
cmdline)
    start_peltrix
    send "OpenVesk s.param"
    send "StyleSpec contour"
    send "Level 0.05"
    n1=$(wait_contours 200 before) || fail "no contours"
    type_cmd "lev"
    xdotool type --delay 120 "0.5"
    xdotool key Return
    for _ in $(seq 50); do history_has '^Level 0.5' && break; sleep 0.2; done
    history_has '^Level 0.5' || fail "history lacks the typed command: $(cat home/peltrix/history)"
    sleep 0.5
    shot after
    n2=$(contours after)
    echo "contour pixels at level 0.05: $n1, at 0.5: $n2"
    [ "$n2" -lt "$n1" ] || fail "picture did not change after Level 0.5"
    ;;
complete)
    start_peltrix
    shot empty
    # k continues no command name, so it is swallowed, before and after the l; l, e, v
    # complete to "Level ".
    for key in k l k e v; do
        type_cmd "$key"
    done
    sleep 0.5
    shot typed
    [ "$(status_ink typed)" -gt "$(status_ink empty)" ] || fail "no help line in the status line"
    xdotool type --delay 120 "0.25"
    xdotool key Return
    for _ in $(seq 50); do history_has '^Level 0.25' && break; sleep 0.2; done
    history_has '^Level 0.25' || fail "command line did not read \"Level 0.25\": $(cat home/peltrix/history)"
    ;;
error)
    start_peltrix
    type_cmd "ov"
    xdotool type --delay 120 "missing.param"
    xdotool key Return
    dlg=$(wait_window OpenVesk) || true
    [ -n "$dlg" ] || fail "no message dialog titled OpenVesk"
    sleep 0.5
    shot message
    grep -q 'missing.param' home/peltrix/history && fail "failed command recorded in the history"
    ;;
dialog)
    start_peltrix
    send "OpenVesk s.param"
    send "StyleSpec contour"
    wait_contours 200 before >/dev/null || fail "no contours"
    # Level with its argument missing opens its dialog; Cancel runs nothing.
    type_cmd "lev"
    xdotool key Return
    dlg=$(wait_window Level)
    [ -n "$dlg" ] || fail "Level opened no dialog"
    sleep 0.5
    shot dialog
    eval "$(xdotool getwindowgeometry --shell "$dlg")"
    # Buttons OK, Cancel, Help share the bottom row.
    xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + HEIGHT - 18)) click 1
    sleep 1
    history_has '^Level' && fail "Cancel recorded the command"
    # OK runs it with the value shown.
    type_cmd "lev"
    xdotool key Return
    dlg=$(wait_window Level)
    [ -n "$dlg" ] || fail "Level opened no dialog the second time"
    sleep 0.5
    eval "$(xdotool getwindowgeometry --shell "$dlg")"
    xdotool mousemove --sync $((X + WIDTH / 6)) $((Y + HEIGHT - 18)) click 1
    for _ in $(seq 50); do history_has '^Level' && break; sleep 0.2; done
    history_has '^Level' || fail "OK did not run Level"
    echo "recorded: $(grep '^Level' home/peltrix/history)"
    ;;
break)
    # Many small peaks: Identify works region after region for a while, also on many cores.
    "$build/peltrix-synth" --out big.param --size 2048x1024 --noise 10 --random-peaks 3200 \
        --amp-range 2000,8000 --seed 3 >/dev/null || fail "peltrix-synth failed"
    start_peltrix
    send "OpenVesk big.param"
    send "Noise"
    send "Segment 1.0 1.5 0 1 1 3 3"
    for _ in $(seq 300); do grep -q '^Segment' home/peltrix/history 2>/dev/null && break; sleep 0.2; done
    sleep 1
    shot idle
    type_cmd "id"
    xdotool type --delay 120 "3.0 3 3 3.0 1.0 0.02 0.5"
    xdotool key Return
    sleep 2
    shot running
    [ "$(status_ink running)" -gt 0 ] || fail "no progress in the status line"
    xdotool mousemove --sync 765 584 click 1
    dlg=$(wait_window Identify 120)
    [ -n "$dlg" ] || fail "no message after BREAK"
    shot interrupted
    for _ in $(seq 50); do grep -q '^Identify' home/peltrix/history && break; sleep 0.2; done
    echo "history: $(grep -i 'identify\|interrupt' home/peltrix/history)"
    grep -q '^Identify' home/peltrix/history || fail "interrupted Identify not recorded"
    ;;
delete)
    start_peltrix
    send "OpenVesk s.param"
    for _ in $(seq 50); do [ -s home/peltrix/history ] && break; sleep 0.2; done
    sleep 1
    before=$(stat -c %Y.%s home/peltrix/par 2>/dev/null || echo none)
    sleep 1.1
    "$build/tests/gui/peltrix-wmdelete" "$WIN" || fail "could not send WM_DELETE_WINDOW"
    for _ in $(seq 100); do kill -0 "$PEL_PID" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$PEL_PID" 2>/dev/null && fail "program still running after delete-window"
    wait "$PEL_PID"
    status=$?
    PEL_PID=""
    [ "$status" -eq 0 ] || fail "exit status $status after delete-window"
    after=$(stat -c %Y.%s home/peltrix/par 2>/dev/null || echo none)
    [ "$after" != none ] && [ "$after" != "$before" ] || fail "par not written at close"
    # The window's drawing size is among what the session leaves in it.
    grep -q '^CurrWidth i 796' home/peltrix/par || fail "par lacks the drawing size"
    ;;
windows)
    start_peltrix
    # HelpCmd makes the next command show its help in a help window.
    send "HelpCmd"
    send "Level"
    [ -n "$(wait_window '^Help$')" ] || fail "no help window"
    # A listing goes to a text window named after the command; Save writes its text.
    send "OpenVesk s.param"
    send "ListPropSpec"
    tw=$(wait_window '^ListPropSpec.txt$')
    [ -n "$tw" ] || fail "no text window ListPropSpec.txt"
    sleep 0.5
    shot windows
    eval "$(xdotool getwindowgeometry --shell "$tw")"
    # Buttons OK, Edit, Save, Append share the bottom row.
    xdotool mousemove --sync $((X + WIDTH * 5 / 8)) $((Y + HEIGHT - 15)) click 1
    for _ in $(seq 25); do [ -s ListPropSpec.txt ] && break; sleep 0.2; done
    [ -s ListPropSpec.txt ] || fail "Save wrote no ListPropSpec.txt"
    grep -q displayed ListPropSpec.txt || fail "saved text lacks the listing: $(cat ListPropSpec.txt)"
    # Images are drawn off screen and the window keeps its picture.
    send "PlotPng shot.png"
    for _ in $(seq 50); do [ -s shot.png ] && break; sleep 0.2; done
    [ "$(identify -format %m shot.png 2>/dev/null)" = PNG ] || fail "PlotPng wrote no PNG image"
    ;;
default)
    # The whole default interface: menu bar, command buttons, valuator box and log window.
    ui_par 1 1 1 1 1
    start_peltrix
    [ -n "$(wait_window '^PELTRIX$')" ] || fail "no valuator box"
    [ -n "$(wait_window '^Log Window$')" ] || fail "no log window"
    show_contours
    wait_history '^Level'
    sleep 1
    shot default
    [ "$(count_color default 790x30+4+2 '#BEBEBE')" -gt 10000 ] || fail "no menu bar"
    [ "$(count_color default 100x480+698+40 '#BEBEBE')" -gt 20000 ] || fail "no command buttons"
    # The right button opens the popup menu; its first entry zooms in.
    xdotool mousemove --sync 300 150 mousedown 3
    sleep 0.5
    shot popup
    xdotool mousemove --sync 330 162 mouseup 3
    wait_history '^ZoomRel 1.25' || fail "the popup's first entry did not run: $(tail -2 home/peltrix/history)"
    ;;
menus)
    # A menu bar of two menus; the log window beside the main window.
    mkdir -p menus
    printf 'T Test\nH Help\n' >menus/MenuBar
    printf "entry L Level\nentry h 'Level half' 'Level 0.5'\n" >menus/Test.menu
    printf 'entry C Command HelpCmd\n' >menus/Help.menu
    ui_par 0 1 0 1 0 "$work/menus"
    start_peltrix
    log=$(wait_window '^Log Window$')
    [ -n "$log" ] || fail "no log window"
    xdotool windowmove --sync "$log" 830 0
    show_contours
    n1=$(wait_contours 200 before) || fail "no contours"
    shot bar
    [ "$(status_ink bar)" -eq 0 ] || fail "status line not empty before the menu"
    # Pointing at the entry Level shows the help line of Level.
    xdotool mousemove --sync 25 17 click 1
    sleep 0.5
    xdotool mousemove --sync 40 45
    sleep 0.5
    shot pointed
    [ "$(status_ink pointed)" -gt 0 ] || fail "no help line while pointing at a menu entry"
    # Level half runs Level 0.5: fewer contours.
    xdotool mousemove --sync 50 71 click 1
    wait_history '^Level 0.5' || fail "the menu entry did not run Level 0.5: $(cat home/peltrix/history)"
    sleep 0.5
    shot half
    n2=$(contours half)
    echo "contour pixels at level 0.05: $n1, after the menu entry: $n2"
    [ "$n2" -lt "$n1" ] || fail "picture did not change after the menu entry"
    # The third line of the log window, Level 0.05, runs again.
    xdotool mousemove --sync 900 55 click 1
    for _ in $(seq 50); do [ "$(grep -c '^Level 0.05' home/peltrix/history)" -ge 2 ] && break; sleep 0.2; done
    [ "$(grep -c '^Level 0.05' home/peltrix/history)" -ge 2 ] ||
        fail "the line picked in the log window did not run: $(cat home/peltrix/history)"
    sleep 0.5
    shot again
    n3=$(contours again)
    echo "after the log window line: $n3"
    [ "$n3" -gt "$n2" ] || fail "picture did not change after the log window line"
    # Without the command line the menu bar stays although its flag is off.
    send "UserInterface 1 1 1 0 1 0"
    wait_history '^UserInterface'
    sleep 1
    shot nocmdline
    [ "$(count_color nocmdline 796x30+2+536 '#BEBEBE')" -lt 5000 ] || fail "command line still shown"
    [ "$(count_color nocmdline 790x30+4+2 '#BEBEBE')" -gt 10000 ] || fail "menu bar gone"
    ;;
buttons)
    # The default command buttons: "Pick all" runs the whole peak picking and draws once.
    ui_par 0 0 1 0 0
    start_peltrix
    show_contours
    # The click below aims at a peak of the map without axes around it.
    send "AxisSpec off"
    wait_contours 200 before >/dev/null || fail "no contours"
    sleep 0.5
    frames=$(wc -l <frames.log)
    xdotool mousemove --sync 748 507 click 1
    wait_history '^DefPropPeak' 100 || fail "Pick all did not finish: $(cat home/peltrix/history)"
    for cmd in Noise Segment Identify ClusterShape Deconv Symmetrize; do
        history_has "^$cmd " || fail "Pick all did not run $cmd"
    done
    sleep 1
    shot picked
    drawn=$(($(wc -l <frames.log) - frames))
    echo "frames drawn for the eight commands of Pick all: $drawn"
    [ "$drawn" -eq 1 ] || fail "Pick all drew $drawn frames, not one"
    # A click on a peak selects it and the status line tells which.
    xdotool mousemove --sync 416 238 click 1
    wait_history '^SelectPeak'
    sleep 0.5
    shot selected
    history_has '^SelectPeak' || fail "the click selected no peak: $(tail -3 home/peltrix/history)"
    [ "$(status_ink selected)" -gt 0 ] || fail "no selection in the status line"
    ;;
valuator)
    # A relative and an absolute valuator, both at 10 in 0 to 20; a click in the trough moves
    # one page (2).
    mkdir -p menus
    printf 'Rel ZoomRel r 0 20 0 10\nAbs ZoomAbs a 0 20 0 10\n' >menus/Valuator
    ui_par 1 0 0 0 0 "$work/menus"
    start_peltrix
    box=$(wait_window '^PELTRIX$')
    [ -n "$box" ] || fail "no valuator box"
    sleep 0.5
    shot box
    eval "$(xdotool getwindowgeometry --shell "$box")"
    xdotool mousemove --sync $((X + WIDTH * 3 / 4)) $((Y + 33)) click 1
    wait_history '^ZoomRel'
    xdotool mousemove --sync $((X + WIDTH * 3 / 4)) $((Y + 103)) click 1
    wait_history '^ZoomAbs'
    sleep 0.5
    shot moved
    echo "recorded: $(grep '^Zoom' home/peltrix/history | tr '\n' ';')"
    history_has '^ZoomRel 2 *$' || fail "the relative valuator did not run ZoomRel 2"
    history_has '^ZoomAbs 12 *$' || fail "the absolute valuator did not run ZoomAbs 12"
    ;;
dialcolor)
    start_peltrix
    send "OpenVesk s.param"
    send "Noise"
    send "Segment 1.0 1.5 0 1 1 3 3"
    send "Identify 3.0 3 3 3.0 1.0 0.02 0.5"
    send "DialColor"
    accept_args DialColor
    dlg=$(wait_window '^Color Dialog$')
    [ -n "$dlg" ] || fail "DialColor opened no window"
    for _ in $(seq 100); do history_has '^Identify' && break; sleep 0.2; done
    sleep 0.5
    eval "$(xdotool getwindowgeometry --shell "$dlg")"
    # The third name of the list is "red"; "Peak" is the third button of the bottom row.
    xdotool mousemove --sync $((X + WIDTH * 11 / 14)) $((Y + 55)) click 1
    sleep 0.5
    shot color
    xdotool mousemove --sync $((X + WIDTH * 5 / 14)) $((Y + 152)) click 1
    for _ in $(seq 50); do history_has '^ColorPeak' && break; sleep 0.2; done
    history_has '^ColorPeak 1.0 0.0 0.0' || fail "Peak did not run ColorPeak 1.0 0.0 0.0: $(grep Color home/peltrix/history)"
    # The peaks' attributes, saved from their text window.
    send "AttrPeak"
    tw=$(wait_window '^AttrPeak.txt$')
    [ -n "$tw" ] || fail "no text window AttrPeak.txt"
    sleep 0.5
    eval "$(xdotool getwindowgeometry --shell "$tw")"
    xdotool mousemove --sync $((X + WIDTH * 5 / 8)) $((Y + HEIGHT - 15)) click 1
    for _ in $(seq 25); do [ -s AttrPeak.txt ] && break; sleep 0.2; done
    grep -Eq '^Color: +1.000 0.000 0.000' AttrPeak.txt || fail "peaks not red: $(grep Color AttrPeak.txt)"
    # Closed by the window manager, it is off: the command alone opens it again.
    "$build/tests/gui/peltrix-wmdelete" "$dlg" || fail "could not send WM_DELETE_WINDOW"
    for _ in $(seq 25); do
        xdotool search --onlyvisible --name '^Color Dialog$' >/dev/null || break
        sleep 0.2
    done
    xdotool search --onlyvisible --name '^Color Dialog$' >/dev/null && fail "the window manager's close left the colour window open"
    send "DialColor"
    accept_args DialColor
    [ -n "$(wait_window '^Color Dialog$' 10)" ] || fail "DialColor after a window-manager close left it closed"
    # The command again hides the window.
    command_closes DialColor "Color Dialog"
    ;;
dialselect)
    "$build/peltrix-synth" --out t.param --size 64x64 --noise 10 --peak 30,30/3,3/8000 >/dev/null ||
        fail "peltrix-synth failed"
    start_peltrix
    send "OpenVesk s.param"
    send "OpenVesk t.param"
    send "DialSelect on"
    window_up "Selection Dialog" select
    # The field of the row "Spec".
    xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + 23)) click 1
    xdotool type --delay 80 "num = 2"
    xdotool key Return
    for _ in $(seq 50); do history_has '^SelectSpec' && break; sleep 0.2; done
    history_has "^SelectSpec 'num = 2'" || fail "the typed expression did not run: $(grep Select home/peltrix/history)"
    command_closes DialSelect "Selection Dialog"
    ;;
dialstyle)
    start_peltrix
    send "OpenVesk s.param"
    send "Level 0.05"
    send "StyleSpec invisible"
    wait_contours none before >/dev/null || fail "contours while the spectrum is invisible"
    send "DialStyle"
    accept_args DialStyle
    window_up "Style Dialog" style
    # Column "Spec", fifth row: "contour". The window lies over the left of the drawing area.
    xdotool mousemove --sync $((X + WIDTH / 4)) $((Y + 159)) click 1
    for _ in $(seq 50); do history_has '^StyleSpec contour' && break; sleep 0.2; done
    history_has '^StyleSpec contour' || fail "the contour button did not run StyleSpec contour"
    send "DialStyle off"
    sleep 0.5
    n=$(wait_contours 200 after) || fail "no contours after the style button"
    echo "contour pixels: $n"
    ;;
dialspec)
    start_peltrix
    for _ in 1 2 3 4 5 6; do send "OpenVesk s.param"; done
    for _ in $(seq 50); do [ "$(grep -c '^OpenVesk' home/peltrix/history)" -ge 6 ] && break; sleep 0.2; done
    send "DialSpec"
    accept_args DialSpec
    window_up "Spectrum Dialog" speclist
    # All six are selected when opened; a click on the second entry leaves 1 and 3 to 6.
    xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + 10 + 21 + 10)) click 1
    for _ in $(seq 50); do history_has '^SelectSpec' && break; sleep 0.2; done
    history_has "^SelectSpec 'num = 1, 3..6'" || fail "the list ran no selection of 1, 3..6: $(grep Select home/peltrix/history)"
    sleep 0.5
    shot chosen
    command_closes DialSpec "Spectrum Dialog"
    ;;
xmacstand)
    start_peltrix
    send "OpenVesk s.param"
    send "ZoomAbs 2"
    send "XMacStand"
    window_up "XMacStand" filebox
    # The sixth file of the list, viewreset.mac, chosen with a double click.
    xdotool mousemove --sync $((X + 220)) $((Y + 217)) click --repeat 2 --delay 80 1
    # Its command asks for its arguments; OK takes the zoom 1 offered.
    accept_args ViewReset
    for _ in $(seq 50); do history_has '^XMacStand' && break; sleep 0.2; done
    history_has '^XMacStand .*viewreset.mac' || fail "XMacStand did not run viewreset.mac: $(cat home/peltrix/history)"
    "$build/tests/gui/peltrix-wmdelete" "$WIN" || fail "could not send WM_DELETE_WINDOW"
    for _ in $(seq 100); do kill -0 "$PEL_PID" 2>/dev/null || break; sleep 0.1; done
    PEL_PID=""
    grep -Eq '^ZoomFact [a-z] 1(\.0*)? *$' home/peltrix/par || fail "zoom not reset: $(grep ZoomFact home/peltrix/par)"
    ;;
recordmac)
    start_peltrix
    send "RecordMac"
    dlg=$(wait_window '^Macro Recorder$')
    [ -n "$dlg" ] || fail "RecordMac opened no window"
    sleep 0.5
    eval "$(xdotool getwindowgeometry --shell "$dlg")"
    RX=$X RY=$Y RW=$WIDTH
    # The toggle "automatic" in the box at the right of rows 10 and 11.
    xdotool mousemove --sync $((RX + RW * 5 / 6 - 30)) $((RY + 355)) click 1
    sleep 0.3
    send "OpenVesk s.param"
    for _ in $(seq 50); do history_has '^OpenVesk' && break; sleep 0.2; done
    type_cmd "lev"
    xdotool type --delay 120 "0.3"
    xdotool key Return
    for _ in $(seq 50); do history_has '^Level 0.3' && break; sleep 0.2; done
    send "StyleSpec contour"
    for _ in $(seq 50); do history_has '^StyleSpec' && break; sleep 0.2; done
    sleep 0.5
    shot recorded
    # Test runs the three lines again; Save writes them to new.mac.
    xdotool mousemove --sync $((RX + RW / 6)) $((RY + 363)) click 1
    for _ in $(seq 50); do [ "$(grep -c '^Level 0.3' home/peltrix/history)" -ge 2 ] && break; sleep 0.2; done
    [ "$(grep -c '^Level 0.3' home/peltrix/history)" -eq 2 ] || fail "Test did not run the lines again"
    sleep 0.5
    xdotool mousemove --sync $((RX + RW / 6)) $((RY + 397)) click 1
    for _ in $(seq 25); do [ -s new.mac ] && break; sleep 0.2; done
    [ -s new.mac ] || fail "Save wrote no new.mac"
    printf 'OpenVesk s.param\nLevel 0.3\nStyleSpec contour\n' >want.mac
    diff want.mac new.mac || fail "new.mac is not the session once"
    # The macro on a fresh start: the spectrum, its level (offered again by Level without an
    # argument) and its style are those of the session.
    mkdir -p fresh/peltrix
    printf 'XMacUser new.mac\nLevel\nAttrSpec\n' |
        env HOME="$work/fresh" PELTRIXDEV=TTY/NO PELTRIXHOME="$src/share" "$bin" >fresh.out 2>&1 ||
        fail "new.mac failed on a fresh start: $(cat fresh.out)"
    grep -q 'opened s.param' fresh.out || fail "the fresh run opened no spectrum"
    grep -q '^Level 0.3 *$' fresh/peltrix/history || fail "the fresh run has another level"
    grep -Eq '^Style: +contour' fresh.out || fail "the fresh run has another style"
    ;;
pick)
    # A second spectrum whose peaks carry the same numbers as those of the first.
    "$build/peltrix-synth" --out t.param --size 128x128 --noise 10 \
        --peak 20,100/3,3/6000 --peak 100,20/4,3/9000 >/dev/null || fail "peltrix-synth failed"
    start_peltrix
    send "OpenVesk s.param"
    send "OpenVesk t.param"
    send "SelectSpec ''"
    send "Noise"
    send "Segment 1.0 1.5 0 1 1 3 3"
    send "Identify 3.0 3 3 3.0 1.0 0.02 0.5"
    # Sparse contours, so that the marker is what lies nearest to its centre.
    send "SelectSpec ''"
    send "StyleSpec contour"
    send "Level 0.3"
    send "SelectPeak ''"
    send "StylePeak cross"
    send "RadiusPeak 0.03"
    send "ColorPeak 1 0 0"
    send "SelectPeak 'spec.num = 2'"
    send "ColorPeak 0 1 0"
    send "SelectPeak '0'"
    wait_history "^SelectPeak '0'" || fail "the peaks were not set up"
    for _ in $(seq 50); do
        shot before
        [ "$(count_color before "$AREA" '#00FF00')" -gt 10 ] && break
        sleep 0.2
    done
    pos=$(blob_centre before '#00FF00')
    [ -n "$pos" ] || fail "no peak marker of the second spectrum on the screen"
    echo "clicking the marker at $pos"
    xdotool mousemove --sync $pos click 1
    wait_history "^SelectPeak ' " || fail "the click recorded no SelectPeak: $(tail -1 home/peltrix/history)"
    line=$(grep "^SelectPeak ' " home/peltrix/history)
    echo "recorded: $line"
    cp home/peltrix/history recorded
    send "SelectSpec ''"
    send "WritePeak clicked.peaks"
    for _ in $(seq 50); do [ -s clicked.peaks ] && break; sleep 0.2; done
    [ -s clicked.peaks ] || fail "WritePeak wrote nothing"
    echo "--- selected peaks:"; cat clicked.peaks
    [ "$(grep -c '^ *[0-9]' clicked.peaks)" -eq 1 ] || fail "not exactly one peak selected"
    # Each spectrum writes a block of its own; the clicked peak is one of the second spectrum.
    block=$(awk '/^# Number of dimensions/ { b++ } /^ *[0-9]/ { print b }' clicked.peaks)
    [ "$block" = 2 ] || fail "the selected peak is not one of the second spectrum"
    quit_peltrix
    # The recorded lines select the same peak on a fresh start.
    mkdir -p home2/peltrix
    PHOME=$work/home2 start_peltrix
    replay recorded
    send "SelectSpec ''"
    send "WritePeak replayed.peaks"
    for _ in $(seq 100); do [ -s replayed.peaks ] && break; sleep 0.2; done
    cmp -s clicked.peaks replayed.peaks || fail "the replayed history selects other peaks: $(cat replayed.peaks)"
    ;;
drag)
    start_peltrix
    send "OpenVesk s.param"
    # Contour maps stay flat in the viewport; a grid turns and moves with the spectrum.
    send "StyleSpec grid"
    wait_contours 200 before >/dev/null || fail "no contours"
    read -r x0 y0 <<<"$(color_centre before "$CONTOUR")"
    # Middle button: the spectrum follows the pointer.
    drag 2 400 260 500 200
    sleep 0.5
    shot moved
    read -r x1 y1 <<<"$(color_centre moved "$CONTOUR")"
    echo "grid's centre moved from $x0 $y0 to $x1 $y1 by a drag of 100 -60"
    near $((x1 - x0)) 100 5 && near $((y1 - y0)) -60 5 ||
        fail "the spectrum did not follow the middle-button drag"
    # Left button: the track ball turns it about the vertical axis.
    drag 1 300 260 500 260
    sleep 0.5
    shot rotated
    diff=$(area_diff moved rotated)
    echo "pixels changed by the rotation: $diff"
    [ "$diff" -gt 500 ] 2>/dev/null || fail "the left-button drag changed no picture"
    send "WriteRotation r.mac"
    for _ in $(seq 50); do [ -s r.mac ] && break; sleep 0.2; done
    [ -s r.mac ] || fail "WriteRotation wrote nothing"
    cat r.mac
    awk '/^Rotate[XYZ]/ { a = $2 < 0 ? -$2 : $2; if (a > 5) n++ } END { exit n ? 0 : 1 }' r.mac ||
        fail "the written rotation is the identity"
    ;;
rock)
    start_peltrix
    send "OpenVesk s.param"
    # Contour maps stay flat in the viewport; a grid turns and moves with the spectrum.
    send "StyleSpec grid"
    wait_contours 200 still >/dev/null || fail "no contours"
    send "StartRock cycle 100 0 10 0 18 0 -10 0 18"
    wait_history '^StartRock' || fail "StartRock did not run"
    # Pictures taken while it rocks differ from each other.
    changes=0
    prev=still
    for i in $(seq 12); do
        sleep 0.3
        shot "rock$i"
        [ "$(area_diff "$prev" "rock$i")" -gt 100 ] 2>/dev/null && changes=$((changes + 1))
        prev=rock$i
    done
    echo "pictures that changed while rocking: $changes of 12"
    [ "$changes" -ge 6 ] || fail "the rock does not change the picture over time"
    send "StopRock"
    wait_history '^StopRock' || fail "StopRock did not run"
    # The one pending step ends the rock; after that the picture stays.
    sleep 1
    shot stopped1
    sleep 1.5
    shot stopped2
    d=$(area_diff stopped1 stopped2)
    [ "$d" = 0 ] || fail "the picture still changes after StopRock ($d pixels)"
    ;;
textmove)
    start_peltrix
    send "AddTitle -0.5 0.5 0.1 'Moved text'"
    send "SelectPrim 'num = 1'"
    send "ColorPrim 1 0 0"
    wait_history '^ColorPrim' || fail "the title was not set up"
    TEXT='#FF0000'
    for _ in $(seq 50); do
        shot before
        [ "$(count_color before "$AREA" "$TEXT")" -gt 50 ] && break
        sleep 0.2
    done
    read -r x0 y0 <<<"$(color_centre before "$TEXT")"
    [ -n "$y0" ] || fail "no title on the screen"
    # A selected text dragged by its middle with the middle button moves.
    drag 2 "$x0" "$y0" $((x0 + 150)) $((y0 + 100))
    wait_history '^MovePrim' || fail "the drag recorded no MovePrim: $(tail -2 home/peltrix/history)"
    grep '^MovePrim' home/peltrix/history
    sleep 0.5
    shot moved
    read -r x1 y1 <<<"$(color_centre moved "$TEXT")"
    echo "title's centre moved from $x0 $y0 to $x1 $y1 by a drag of 150 100"
    near $((x1 - x0)) 150 3 && near $((y1 - y0)) 100 3 ||
        fail "the title did not move with the drag"
    box1=$(convert moved.png -crop "$AREA" +repage -fill black +opaque "$TEXT" -format '%@' info:)
    cp home/peltrix/history recorded
    quit_peltrix
    # The recorded history puts it at the same place on a fresh start.
    mkdir -p home2/peltrix
    PHOME=$work/home2 start_peltrix
    replay recorded
    PHOME=$work/home2 wait_history '^MovePrim' || fail "the replay did not run MovePrim"
    for _ in $(seq 50); do
        sleep 0.2
        shot replayed
        read -r x2 y2 <<<"$(color_centre replayed "$TEXT")"
        [ -n "$y2" ] && near "$x2" "$x1" 1 && near "$y2" "$y1" 1 && break
    done
    box2=$(convert replayed.png -crop "$AREA" +repage -fill black +opaque "$TEXT" -format '%@' info:)
    echo "title's box after the drag: $box1, after the replay: $box2 (centre $x2 $y2)"
    [ -n "$y2" ] && near "$x2" "$x1" 1 && near "$y2" "$y1" 1 ||
        fail "the replayed title stands at $x2 $y2, not at $x1 $y1"
    ;;
valgrind)
    # Not among the tests: `make valgrind-window` runs it on a build without sanitizers.
    command -v valgrind >/dev/null 2>&1 || skip "valgrind is not installed"
    WRAP="valgrind --log-file=$work/valgrind.log --num-callers=30" WINDOW_WAIT=300 start_peltrix
    send "OpenVesk s.param"
    send "Noise"
    send "Segment 1.0 1.5 0 1 1 3 3"
    send "Identify 3.0 3 3 3.0 1.0 0.02 0.5"
    send "StyleSpec contour"
    send "DefPropPeak 'visible' ''"
    send "Level 0.03"
    for _ in $(seq 600); do grep -q '^Level' home/peltrix/history 2>/dev/null && break; sleep 0.5; done
    grep -q '^Level' home/peltrix/history || fail "the example did not finish under valgrind"
    sleep 2
    shot valgrind
    "$build/tests/gui/peltrix-wmdelete" "$WIN" || fail "could not send WM_DELETE_WINDOW"
    for _ in $(seq 600); do kill -0 "$PEL_PID" 2>/dev/null || break; sleep 0.5; done
    kill -0 "$PEL_PID" 2>/dev/null && fail "program still running after delete-window"
    PEL_PID=""
    grep -E 'ERROR SUMMARY' valgrind.log
    # An error block counts when one of its frames lies in our sources (the libraries are C).
    ours=$(awk '/^==[0-9]+== Invalid (read|write)/ { inv = 1; own = 0; next }
                inv && /\.cpp:[0-9]+\)/ { own = 1 }
                inv && /^==[0-9]+== *$/ { if (own) n++; inv = 0 }
                END { print n + 0 }' valgrind.log)
    echo "invalid reads or writes in the program's own code: $ours (log: $work/valgrind.log)"
    [ "$ours" -eq 0 ] || fail "invalid accesses in the program's own code"
    ;;
*)
    fail "unknown case $case"
    ;;
esac
echo "passed: $case"
exit 0
