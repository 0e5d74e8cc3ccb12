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

# Starts peltrix with commands arriving on a pipe (fd 5) besides the window's command line.
start_peltrix() {
    rm -f in.fifo
    mkfifo in.fifo
    # Motif and the X libraries keep blocks of their own to the end; only ours count.
    printf 'leak:libXm.so\nleak:libXt.so\nleak:libX11.so\nleak:libXft.so\nleak:libfontconfig.so\n' \
        >lsan.supp
    # WRAP runs the program under a tool (valgrind for `make valgrind-window`).
    env -u PELTRIXDEV HOME="${PHOME:-$work/home}" PELTRIXHOME="$src/share" \
        LSAN_OPTIONS="suppressions=$work/lsan.supp" ${WRAP:-} "$bin" <in.fifo >out.txt 2>err.txt &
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

wait_window() {
    timeout "${2:-20}" xdotool search --sync --onlyvisible --name "$1" 2>/dev/null | head -1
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
    # Many small peaks: Identify works region after region for a while.
    "$build/peltrix-synth" --out big.param --size 512x512 --noise 10 --random-peaks 400 \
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
