#!/bin/sh
# Keeps the folders one-way: a folder may include its own headers and those of the folders below
# it, never one above.
# Usage: scripts/check-includes.sh [source root]; prints every offending include and fails.
cd "${1:-$(dirname "$0")/..}" || exit 2
ORDER="lib files engine spectrum contour data sg graph ui app"

rank() {
    i=0
    for f in $ORDER; do
        [ "$f" = "$1" ] && { echo $i; return; }
        i=$((i + 1))
    done
    echo -1
}

bad=0
tmp=$(mktemp)
for folder in $ORDER; do
    [ -d "$folder" ] || continue
    own=$(rank "$folder")
    for file in "$folder"/*.h "$folder"/*.cpp; do
        [ -f "$file" ] || continue
        grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"/]*/' "$file" |
            sed 's/^\([0-9]*\):.*"\([^"]*\)".*/\1 \2/' > "$tmp"
        while read -r line inc; do
            target=${inc%%/*}
            r=$(rank "$target")
            [ "$r" -lt 0 ] && continue
            [ "$r" -le "$own" ] && continue
            echo "$file:$line: includes \"$inc\" of $target/, which is above $folder/"
            bad=1
        done < "$tmp"
    done
done
rm -f "$tmp"
if [ "$bad" -ne 0 ]; then
    echo "include direction check failed: order is $ORDER (each may include only itself and the ones before it)"
    exit 1
fi
echo "include direction check passed"
