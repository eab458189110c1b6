#!/bin/sh
# Builds everything and runs every test: the core natively (plain and with
# ASan/UBSan), a short fuzzing run of the core with clang, the page in
# headless Chromium, then the Windows build under Xvfb and Wine. Each build is a CMake workflow preset; the
# Windows tests run after theirs, inside the Wine session the workflow
# cannot start.
set -eu
cd "$(dirname "$0")"
sh tools/install-deps.sh

# Read by every configure preset; CI builds treat warnings as errors.
BRANTIX_WERROR=OFF
[ "${CI:-}" = "true" ] && BRANTIX_WERROR=ON
export BRANTIX_WERROR

# The page after native: its tests check it against the host brantix-cli.
for workflow in native native-asan fuzz web windows; do
    cmake --workflow --preset "$workflow"
done
sh tools/wine-session.sh ctest --preset windows
