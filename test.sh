#!/bin/sh
# Builds everything and runs every test: the core natively (plain and with
# ASan/UBSan), a short fuzzing run of the core with clang, the page in
# headless Chromium, then the Windows build under Xvfb and Wine. Each build
# takes the steps of its CMake workflow preset (the Windows tests inside the
# Wine session the workflow cannot start). Every workflow runs even when one
# fails; the last lines say how each went.
set -eu
cd "$(dirname "$0")"
sh tools/install-deps.sh

# Read by every configure preset; CI builds treat warnings as errors.
BRANTIX_WERROR=OFF
[ "${CI:-}" = "true" ] && BRANTIX_WERROR=ON
export BRANTIX_WERROR

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
started=$(date +%s)

# step NAME COMMAND...: runs it, its output shown as it comes and kept.
step() {
    name=$1
    shift
    { rc=0; "$@" 2>&1 || rc=$?; echo $rc >"$logs/$name.status"; } | tee -a "$logs/$name.log"
}

# Tests in two runs: the long ones (label "long": the fault scripts, the
# soak, the end-to-end driver, the release built twice) with their output
# on, so that their progress shows while they run; then both runs' status.
# tests PRESET [WRAPPER...]
tests() {
    preset=$1
    shift
    "$@" sh -c "ctest --preset $preset -LE long; a=\$?; ctest --preset $preset -L long -V; b=\$?; [ \$a = 0 ] && [ \$b = 0 ]"
}

# The steps of a workflow preset, the tests as above.
workflow() {
    cmake --preset "$1" && cmake --build --preset "$1" || return
    case $1 in
        windows) tests windows sh tools/wine-session.sh ;;
        fuzz | web) ctest --preset "$1" ;;
        *) tests "$1" ;;
    esac
}

# The page after native: its tests check it against the host brantix-cli.
for workflow in native native-asan fuzz web windows; do
    t0=$(date +%s)
    step "$workflow" workflow "$workflow"
    echo $(($(date +%s) - t0)) >"$logs/$workflow.seconds"
done

# One line per workflow from ctest's own summary lines: "N% tests passed,
# F tests failed out of T", and "(Skipped)" for each skipped test.
echo
echo "Summary of ./test.sh:"
overall=0
for workflow in native native-asan fuzz web windows; do
    log=$logs/$workflow.log
    total=0 failed=0
    for line in $(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" |
        sed -E 's/^[0-9]+% tests passed, ([0-9]+) tests? failed out of ([0-9]+).*/\1:\2/'); do
        failed=$((failed + ${line%:*}))
        total=$((total + ${line#*:}))
    done
    skipped=$(grep -c -E '\(Skipped\)$' "$log" || true)
    passed=$((total - failed - skipped))
    status=$(cat "$logs/$workflow.status")
    verdict=ok
    if [ "$status" != 0 ] || [ "$failed" != 0 ]; then verdict=FAILED overall=1; fi
    [ "$total" = 0 ] && [ "$status" != 0 ] && verdict="FAILED before its tests (exit $status)"
    printf '  %-12s %-8s %4d passed, %d failed, %d skipped  (%d s)\n' "$workflow" "$verdict" \
        "$passed" "$failed" "$skipped" "$(cat "$logs/$workflow.seconds")"
done
elapsed=$(($(date +%s) - started))
printf '  total time %d min %02d s\n' $((elapsed / 60)) $((elapsed % 60))
exit $overall
