#!/bin/sh
# Runs every fuzz target of a build tree one after another for the given seconds each, with the
# seeds the target writes itself plus fuzz/corpus/<name> when there is one. Prints executions
# and crashes per target; fails when any target crashed.
# usage: fuzz/run.sh BUILD_DIR SECONDS
BUILD=${1:-build-fuzz}
SECONDS_EACH=${2:-60}
SRC=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$BUILD"
BUILD=$(cd "$BUILD" && pwd)
# Commands under test write files named by their random arguments: run where that is harmless.
SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/peltrix-fuzz-cwd.XXXXXX")
trap 'rm -rf "$SCRATCH"' EXIT

# Longest input per target: enough for a small spectrum or a few lines, short enough to be fast.
maxlen() {
    case "$1" in
    vesk | halvik | ndio | ucsf) echo 4096 ;;
    pipe) echo 8192 ;;
    macro | par | gfile | propdef | attrundump | propundump | uisetup | colorlist) echo 2048 ;;
    *) echo 512 ;;
    esac
}

failed=0
summary=""
targets=0
total=0
crashed=0
stamp="$BUILD/fuzz-start"
touch "$stamp"
for bin in "$BUILD"/fuzz/fuzz_*; do
    [ -x "$bin" ] || continue
    name=${bin##*/fuzz_}
    corpus="$BUILD/fuzz-corpus/$name"
    crashes="$BUILD/fuzz-crashes/$name"
    mkdir -p "$corpus" "$crashes"
    extra=""
    [ -d "$SRC/corpus/$name" ] && extra="$SRC/corpus/$name"
    log="$BUILD/fuzz-$name.log"
    echo "== fuzz_$name: $SECONDS_EACH s, max_len $(maxlen "$name")"
    (cd "$SCRATCH" && PELTRIX_FUZZ_SEEDS="$corpus" "$bin" "$corpus" $extra -max_len="$(maxlen "$name")" \
        -max_total_time="$SECONDS_EACH" -timeout=20 -print_final_stats=1 -close_fd_mask=3 \
        -artifact_prefix="$crashes/" >"$log" 2>&1)
    rc=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    found=$(find "$crashes" -type f -newer "$stamp" | wc -l)
    if [ "$rc" -ne 0 ]; then
        failed=1
        echo "   FAILED (exit $rc), see $log:"
        grep -E "ERROR|SUMMARY|Test unit written" "$log" | head -5
    fi
    line="fuzz_$name: ${runs:-?} executions, $found new crash files in $crashes"
    summary="$summary$line\n"
    targets=$((targets + 1))
    total=$((total + ${runs:-0}))
    crashed=$((crashed + found))
done
printf "%b" "$summary"
echo "fuzz: $targets targets, $total executions, $crashed new crash files"
exit $failed
