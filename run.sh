#!/bin/sh
# Builds Brantix and starts it (under Wine on Linux; on Windows just run
# brantix.exe).
set -eu
cd "$(dirname "$0")"
sh tools/install-deps.sh
cmake --workflow --preset brantix
if [ -z "${DISPLAY:-}" ]; then
    echo "run.sh: no X display (DISPLAY is not set); Brantix needs a desktop to show its window." >&2
    echo "The program is built at build/windows/ui/brantix.exe." >&2
    exit 1
fi
. tools/wine-env.sh
. tools/wine-prefix.sh
exec wine build/windows/ui/brantix.exe
