#!/bin/sh
# Makes docs/screenshot.png: the real window, with the frame that Wine's
# virtual desktop draws, holding the worked example (origin 1000,
# destination 2000, mnemonic B) typed in by tests/e2e/fill_example.
# Usage: tools/screenshot.sh   (Windows build in $BRANTIX_WINDOWS_BUILD,
#                               default build/windows; built if needed)
set -eu
cd "$(dirname "$0")/.."
. tools/wine-env.sh
build="$BRANTIX_WINDOWS_BUILD"
[ -f "$build/CMakeCache.txt" ] || cmake --preset windows -B "$build" >/dev/null
cmake --build "$build" --target brantix fill_example

shot="$build/screenshot"
mkdir -p "$shot" docs
export BRANTIX_EXE="$build/ui/brantix.exe"
export BRANTIX_DRIVER="$build/tests/e2e/fill_example.exe"
export BRANTIX_SHOT="$shot"
rm -f "$shot/root.png" "$shot/window.txt" "$shot/tree.txt"
# The session's prefix lives in $shot, so the picture does not depend on
# what the tests left in theirs.
BRANTIX_WINDOWS_BUILD="$shot" sh tools/wine-session.sh sh -c '
    wine explorer /desktop=shot,360x280 "$BRANTIX_EXE" </dev/null >/dev/null 2>&1 &
    rc=0
    wine "$BRANTIX_DRIVER" shot >"$BRANTIX_SHOT/window.txt" || rc=$?
    if [ $rc -eq 0 ]; then
        import -window root "$BRANTIX_SHOT/root.png"
        xwininfo -root -tree >"$BRANTIX_SHOT/tree.txt"
    fi
    exit $rc' || { echo "screenshot.sh: the example could not be typed into the window" >&2; exit 1; }

# The window's place on the virtual desktop (WxH+X+Y, from the driver) and
# the desktop's place on the X screen; a margin of desktop around the window.
window=$(tr -d '\r' <"$shot/window.txt")
desktop=$(grep '"shot - Wine desktop"' "$shot/tree.txt" | grep -o '+[0-9-]*+[0-9-]*$')
margin=16
crop=$(echo "$window $desktop" | sed 's/[x+]/ /g' | {
    read -r w h x y dx dy
    echo "$((w + 2 * margin))x$((h + 2 * margin))+$((dx + x - margin))+$((dy + y - margin))"
})
# No time stamps in the file, so an unchanged picture leaves the tree clean.
convert "$shot/root.png" -crop "$crop" +repage -strip -define png:exclude-chunks=date,time \
    docs/screenshot.png
echo "docs/screenshot.png written ($crop of the screen)"
