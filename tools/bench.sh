#!/bin/sh
# Builds what the benchmarks need and runs them all, printing figures:
#   1. the core's keystroke pass and branch forms, natively (Google Benchmark);
#   1a. brantix-cli: one command, batches of a million lines per
#      instruction set in-process and as the program reading them on
#      standard input, and GNU as+ld working out the same branches;
#   1b. the branch search over a 256 MiB image against cat, and GNU
#      objdump | grep on a 4 MiB slice (bench/find_bench.sh);
#   1b'. find on a 200 MiB Mach-O and 256 MiB DS ROMs against cat, and a
#      BLZ-compressed 4 MiB ARM9 (bench/image_bench.sh);
#   1c. patch writing 1,000 branches into a 32 MiB and a 200 MiB image
#      against cp + sync (bench/patch_bench.sh);
#      and 1,000,000 patch lines, random against sorted and against the batch
#      (bench/patch_set_bench.sh);
#   2. start-up of brantix.exe against the same window written as a dialog
#      resource (goal: median ratio <= 1.00) and against a bare dialog with
#      the same template and resources (reported), under Xvfb and Wine;
#   3. one keystroke's pass in the real window against the bare control
#      reads and writes it has to do (goal: median ratio <= 2), under Wine.
# Usage: sh tools/bench.sh
# Build folders: BRANTIX_NATIVE_BUILD (default build/native) and
# BRANTIX_WINDOWS_BUILD (default build/windows, its Wine prefix inside).
set -eu
cd "$(dirname "$0")/.."
sh tools/install-deps.sh

native="${BRANTIX_NATIVE_BUILD:-$PWD/build/native}"
windows="${BRANTIX_WINDOWS_BUILD:-$PWD/build/windows}"

cmake --preset native -B "$native" >/dev/null
cmake --build "$native" --target core_bench cli_bench brantix-cli
cmake --preset windows -B "$windows" >/dev/null
cmake --build "$windows" --target brantix floor_dialog floor_window startup_bench keystroke_bench

echo "== core (native)"
"$native/bench/core_bench"

echo "== brantix-cli (native)"
"$native/bench/cli_bench"
sh bench/cli_process.sh "$native/cli/brantix-cli"
sh bench/gnu_as_ld.sh "$native/cli/brantix-cli"
sh bench/find_bench.sh "$native"
sh bench/image_bench.sh "$native"
bash bench/patch_bench.sh "$native/cli/brantix-cli"
bash bench/patch_set_bench.sh "$native/cli/brantix-cli"

echo "== start-up and keystroke (Windows build under Wine)"
BRANTIX_WINDOWS_BUILD="$windows" sh tools/wine-session.sh sh -c '
    wine "$0/bench/startup_bench.exe" --brantix "$0/ui/brantix.exe" \
         --realistic-floor "$0/bench/floor_window.exe" \
         --floor "$0/bench/floor_dialog.exe" --rounds 30 || exit 1
    wine "$0/bench/keystroke_bench.exe" --blocks 30 --block-size 500' "$windows"
