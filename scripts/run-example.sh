#!/bin/sh
# Runs the bundled example in the terminal device, with a user directory inside the build.
set -e
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
home="$top/$build/example-home"
mkdir -p "$home/peltrix"
cp "$top/example/startup.mac" "$home/peltrix/startup.mac"
cd "$top/example"
PELTRIXDEV=TTY/NO PELTRIXHOME="$top/share" HOME="$home" "$top/$build/peltrix" </dev/null
