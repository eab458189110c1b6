#!/bin/sh
# Builds everything and runs every test: the core natively (plain and with
# ASan/UBSan), a short fuzzing run of the core with clang, then the Windows
# build under Xvfb and Wine.
set -eu
cd "$(dirname "$0")"
sh tools/install-deps.sh

strict=""
[ "${CI:-}" = "true" ] && strict="-DBRANTIX_WERROR=ON"

for preset in native native-asan fuzz windows; do
    cmake --preset "$preset" $strict >/dev/null
    cmake --build --preset "$preset"
done

ctest --preset native
ctest --preset native-asan
ctest --preset fuzz
sh tools/wine-session.sh ctest --preset windows
