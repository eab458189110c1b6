#!/bin/sh
# Builds everything and runs every test: the core natively (plain and with
# ASan/UBSan), then the Windows build under Xvfb and Wine.
set -eu
cd "$(dirname "$0")"
sh tools/install-deps.sh

strict=""
[ "${CI:-}" = "true" ] && strict="-DBRANTIX_WERROR=ON"

for preset in native native-asan; do
    cmake --preset "$preset" $strict >/dev/null
    cmake --build --preset "$preset"
    ctest --preset "$preset"
done

cmake --preset windows $strict >/dev/null
cmake --build --preset windows
. tools/wine-env.sh
# A persistent wineserver and a warm prefix: without them every test pays a
# cold start, and the server holds CTest's output pipe open.
xvfb-run -a -s "-screen 0 1024x768x24" sh -c '
    wineserver -p </dev/null >/dev/null 2>&1
    wine wineboot.exe </dev/null >/dev/null 2>&1
    ctest --preset windows; rc=$?
    wineserver -k
    exit $rc'
