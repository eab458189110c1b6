#!/bin/sh
# Builds Brantix and brantix-cli, and starts Brantix (under Wine on Linux;
# on Windows just run brantix.exe).
set -eu
cd "$(dirname "$0")"
sh tools/install-deps.sh
cmake --workflow --preset brantix
# The command line for this machine, which the README's tour uses.
cmake --preset native >/dev/null
cmake --build --preset native --target brantix-cli
echo "run.sh: brantix-cli is built at $(pwd)/build/native/cli/brantix-cli (the README says how to put it on the PATH)." >&2
# Wine says nothing useful about a missing display once it is silenced, so
# ask the X server first.
if [ -z "${DISPLAY:-}" ]; then
    echo "run.sh: no X display: DISPLAY is not set, and Brantix needs one to show its window." >&2
    echo "Without a desktop, start it on a virtual screen: xvfb-run -a ./run.sh" >&2
    echo "The program is built at build/windows/ui/brantix.exe." >&2
    exit 1
fi
if ! xdpyinfo >/dev/null 2>&1; then
    echo "run.sh: cannot open the X display DISPLAY=$DISPLAY: no X server answers there." >&2
    echo "Check DISPLAY (a stale value from an old SSH session?), or start Brantix on a virtual screen: xvfb-run -a ./run.sh" >&2
    echo "The program is built at build/windows/ui/brantix.exe." >&2
    exit 1
fi
. tools/wine-env.sh
. tools/wine-prefix.sh
# Under xvfb-run nothing shows: say what is running and how to stop it.
echo "run.sh: Brantix is running on display $DISPLAY; it stops when its window is closed (or Ctrl+C here)." >&2
exec wine build/windows/ui/brantix.exe
