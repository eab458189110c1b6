#!/bin/sh
# Runs a command on a private X display with a warm Wine server, the way the
# Windows tests need it: without a persistent server every Wine start pays a
# cold boot, and the server holds the caller's output pipe open.
# The display's work area is set smaller than the screen, as a taskbar or
# panel would leave it, so that centring on the work area and on the screen
# differ. -noreset keeps that root property after xprop disconnects.
# One session at a time per build folder: two would share its Wine server,
# and the first to end (wineserver -k) would end the other's programs in the
# middle of their work. A second session waits; one started inside a
# session runs in it.
# Usage: tools/wine-session.sh COMMAND [ARG...]   (Wine settings from wine-env.sh)
set -eu
. "$(dirname "$0")/wine-env.sh"
if [ "${BRANTIX_WINE_SESSION:-}" = "$WINEPREFIX" ]; then exec "$@"; fi
export BRANTIX_WINE_SESSION="$WINEPREFIX"
mkdir -p "$WINEPREFIX"  # the server starts in it
lock="$BRANTIX_WINDOWS_BUILD/wine-session.lock"
flock -n "$lock" true ||
    echo "wine-session: waiting for the other Wine session of $BRANTIX_WINDOWS_BUILD to end" >&2
BRANTIX_TOOLS=$(cd "$(dirname "$0")" && pwd)
export BRANTIX_TOOLS
# -o: the lock is the session's, not inherited by the server or programs
# that may outlive it.
exec flock -o "$lock" xvfb-run -a -s "-screen 0 1024x768x24 -noreset" sh -c '
    xprop -root -f _NET_WORKAREA 32c -set _NET_WORKAREA "64, 32, 960, 640"
    wineserver -p </dev/null >/dev/null 2>&1
    . "$BRANTIX_TOOLS/wine-prefix.sh"
    "$@"; rc=$?
    wineserver -k
    exit $rc' session "$@"
