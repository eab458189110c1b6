#!/bin/sh
# Runs a Windows program under Wine with the settings of wine-env.sh; the
# Windows build's CTest emulator, with BRANTIX_WINDOWS_BUILD set to its folder.
# Usage: tools/wine-run.sh PROGRAM [ARG...]
. "$(dirname "$0")/wine-env.sh"
exec wine "$@"
