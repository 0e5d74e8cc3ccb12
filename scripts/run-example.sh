#!/bin/sh
# Runs the bundled example: writes a synthetic 2D spectrum with known peaks into example/, picks
# its peaks with the macro example/pick.mac in the terminal device, and compares the peak list
# it wrote with the true peaks.
set -e
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
bin="$top/$build"
home="$bin/example-home"
log="$home/peltrix.log"
rm -rf "$home"
mkdir -p "$home"
cd "$top/example"
rm -f example.peaks example.eps example.png

# 512 x 512 points over 10 ppm in both dimensions, Gaussian noise of 100, a diagonal ridge and
# the peaks of peaks.txt.
"$bin/peltrix-synth" --out example.param --size 512x512 --noise 100 --seed 7 \
    --diagonal 20000 --diagonal-width 3 --peaks example.truth \
    $(sed -e '/^#/d' -e 's/^/--peak /' peaks.txt)
echo "example/example.param: synthetic spectrum of 512 x 512 points," \
    "$(grep -vc '^#' example.truth) true peaks, noise 100"

start=$(date +%s.%N)
status=0
# PELTRIX_WRAP runs the program under a tool, such as valgrind for `make valgrind`.
HOME="$home" ${PELTRIX_WRAP:-} "$bin/peltrix" pick.mac \
    >/dev/null 2>"$log" || status=$?
end=$(date +%s.%N)
written="example/example.peaks"
[ -f example.eps ] && written="$written, example/example.eps"
[ -f example.png ] && written="$written and example/example.png"
echo "example/pick.mac: $(awk "BEGIN { printf \"%.2f\", $end - $start }") s, wrote $written"
if grep -q -e '^ERROR' -e '^WARNING' -e 'ERROR (' -e 'WARNING (' "$log"; then
    echo "messages of the run (all in $log):"
    grep -e 'ERROR' -e 'WARNING' "$log" | sed 's/^[> ]*/  /'
fi
if [ "$status" -ne 0 ] || [ ! -f example.peaks ]; then
    echo "peltrix failed (exit status $status); see $log"
    exit 1
fi
"$bin/peltrix-peakmatch" --found example.peaks --truth example.truth --noise 100 \
    --min-recall 0.9 --min-precision 0.9

# With a display, the example opens in the window with its picks (close the window to end).
if [ -n "${DISPLAY:-}" ] && [ -z "${PELTRIX_WRAP:-}" ]; then
    echo "example/show.mac: the picks in the window; close it to end"
    env -u PELTRIXDEV PELTRIXHOME="$top/share" HOME="$home" "$bin/peltrix" <show.mac \
        >/dev/null 2>>"$log" || echo "the window ended with status $?; see $log"
fi
