#!/bin/sh
# Batch runs of the built program: exit statuses, outputs, messages that name the file and
# line, and a start with no settings at all. Arguments: the build directory, the source
# directory.
build=$1
src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

# Quiet: HOME is the work directory; PELTRIXDEV is left unset on purpose for batch runs.
run() {
    env -u PELTRIXDEV HOME="$work" PELTRIXHOME="$src/share" "$build/peltrix" "$@" \
        >out.txt 2>err.txt
}

"$build/peltrix-synth" --out s.param --size 64x64 --noise 10 --seed 3 \
    --peak 20,30/2,2/5000 --peak 40,12/2,2/3000 --peak 50,50/2,2/4000 >/dev/null ||
    fail "synth"

cat >clean.mac <<'MAC'
OpenVesk s.param
Noise
Segment 1.0 1.5 0 0 1 3 3
Identify 3.0 3 3 3.0 1.0 0.02 0.5
WritePeak s.peaks
PlotPs s.eps
MAC
run clean.mac
status=$?
[ "$status" -eq 0 ] || fail "clean macro: status $status"
[ -s s.peaks ] || fail "clean macro: no peak list"
[ -s s.eps ] || fail "clean macro: no plot"
# The lines report the counts, and the peak list holds as many peaks as Identify found.
peaks=$(grep -c '^ *[0-9]' s.peaks)
grep -q "^STATUS: $peaks peaks\$" err.txt || fail "no line with the $peaks peaks found"
grep -q "^STATUS: wrote s.peaks ($peaks peaks)\$" err.txt || fail "no line of the peak list"
grep -q "^STATUS: wrote s.eps\$" err.txt || fail "no line of the plot"
grep -q "^STATUS: noise magnitude [0-9]" err.txt || fail "no noise line"
grep -q "^STATUS: [0-9]* regions\$" err.txt || fail "no regions line"
[ "$peaks" -ge 3 ] || fail "only $peaks peaks"

# A missing spectrum stops the file: status 2, the file named, nothing later written.
rm -f s.peaks s.eps
sed 's|^OpenVesk s.param|OpenHalvik missing/2rr|' clean.mac >bad.mac
run bad.mac
status=$?
[ "$status" -eq 2 ] || fail "missing spectrum: status $status"
grep -q "could not open spec: missing/procs: No such file or directory" err.txt ||
    fail "missing spectrum: reason not named"
grep -q "^stopped at bad.mac:1: OpenHalvik missing/2rr\$" err.txt ||
    fail "missing spectrum: file and line not named"
[ ! -e s.peaks ] && [ ! -e s.eps ] || fail "missing spectrum: later outputs written"

# Several files: each stops on its own; a failure anywhere makes the status 2.
run bad.mac clean.mac
status=$?
[ "$status" -eq 2 ] || fail "bad then clean: status $status"
[ -s s.peaks ] || fail "bad then clean: the clean file did not run"
run nothere.mac
status=$?
[ "$status" -eq 2 ] || fail "missing macro file: status $status"
grep -q "nothere.mac: No such file or directory" err.txt || fail "missing macro file not named"

# Commands on a pipe: 2 if any failed, 1 when the last one warned, else 0.
pipe() {
    printf "$1" | env -u PELTRIXDEV HOME="$work" PELTRIXHOME="$src/share" "$build/peltrix" \
        >out.txt 2>err.txt
}
pipe 'OpenVesk s.param\n'
[ $? -eq 0 ] || fail "pipe: good command"
pipe 'Xyz\nOpenVesk s.param\n'
[ $? -eq 2 ] || fail "pipe: failed command"
pipe 'Xyz\nQuit\n'
[ $? -eq 2 ] || fail "pipe: Quit after a failed command"
grep -q '> ' err.txt && fail "pipe: prompt shown"
# A spectrum whose values look byte-swapped opens with a warning.
mkdir -p h
"$build/peltrix-synth" --out h/2rr --format halvik --big-endian --size 32x32 --noise 100 \
    >/dev/null || fail "synth halvik"
sed -i 's/BYTORDP= 1/BYTORDP= 0/' h/procs
pipe 'OpenHalvik h/2rr\n'
[ $? -eq 1 ] || fail "pipe: warning"
grep -q "^WARNING (OpenHalvik): .*BYTORDP" err.txt || fail "pipe: no byte order warning"

run --version
[ $? -eq 0 ] && grep -q '^PELTRIX 1.1$' out.txt || fail "--version"
run --help
[ $? -eq 0 ] && grep -q '^usage: peltrix' out.txt || fail "--help"

# Neither PELTRIXDEV, DISPLAY nor PELTRIXHOME: the terminal, and the help files are found.
printf 'HelpCmd Noise\n' >help.mac
env -u PELTRIXDEV -u DISPLAY -u PELTRIXHOME HOME="$work" "$build/peltrix" help.mac \
    >out.txt 2>err.txt
status=$?
[ "$status" -eq 0 ] || fail "no settings: status $status"
grep -q "^HELP: Help" err.txt && grep -qF "$(head -1 "$src/share/help/Noise")" err.txt ||
    fail "no settings: help file not found"
grep -q "no help files" err.txt && fail "no settings: help directory warning"
env -u PELTRIXDEV -u DISPLAY -u PELTRIXHOME HOME="$work" "$build/peltrix" </dev/null \
    >out.txt 2>err.txt
grep -q "^no display: using the terminal; set PELTRIXDEV to choose\$" err.txt ||
    fail "no display: note missing"
# A program directory without help files is named once.
env -u PELTRIXDEV PELTRIXHOME="$work/none" HOME="$work" "$build/peltrix" </dev/null \
    >out.txt 2>err.txt
[ "$(grep -c "no help files in $work/none/help" err.txt)" -eq 1 ] || fail "help warning"

[ "$failed" -eq 0 ] && echo "batch runs: all passed"
exit "$failed"
