#!/bin/sh
# Times the branch search as the user runs it, a process over a file in the
# page cache, against `cat FILE > /dev/null` of the same file:
#   images of random bytes (every place a candidate, harsher than code) of
#   each size in BRANTIX_BENCH_SIZES (MiB, default "256"; "64 256 1024" for
#   the sizes up to 1 GiB), for A32, Thumb and AArch64, with one destination
#   in the middle and with 1,000 spread over the image; goals: one
#   destination at most 2x cat (Thumb 3x), 1,000 at most 3x (4x);
#   find --through-veneers at most 1.5x find on the same image.
# Then GNU objdump -d piped to grep on a 4 MiB slice of the same image, the
# way it is done without us, against the search on that slice.
# `brantix-cli find` runs when the build has it; until then scan_bench,
# which maps the file and calls the same scan, stands in.
# Usage: sh bench/find_bench.sh [BUILD-DIR]   (default build/native)
# Each figure is the median of BRANTIX_BENCH_RUNS runs (default 5).
set -eu
cd "$(dirname "$0")/.."
build="${1:-$PWD/build/native}"
runs="${BRANTIX_BENCH_RUNS:-5}"
cmake --build "$build" --target scan_bench brantix-cli >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/brantix-find-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
bench_name=find_bench
. bench/timing.sh
base=8000000
sizes="${BRANTIX_BENCH_SIZES:-256}"
image="$work/image"

cli="$build/cli/brantix-cli"
printf '\000\000\000\352' >"$work/probe"  # A32 B to PC + 8
probe=0
"$cli" find --isa arm --base 0 "$work/probe" 8 >/dev/null 2>&1 || probe=$?
if [ "$probe" -eq 0 ]; then
    search() { checked "$cli" find --isa "$1" --base "$base" "$2" - <"$3"; }
    searcher="brantix-cli find"
else
    search() {
        arch=armv7
        [ "$1" = a64 ] && arch=armv8
        checked "$build/bench/scan_bench" "$1" "$arch" "$base" "$2" "$3"
    }
    searcher="scan_bench (stand-in for brantix-cli find)"
fi

for mib in $sizes; do
    head -c $((mib * 1048576)) /dev/urandom >"$image"
    # One destination in the middle of the image, and 1,000 spread over it.
    awk -v mib="$mib" 'BEGIN { printf "%X\n", 134217728 + mib * 524288 }' >"$work/one"
    awk -v mib="$mib" 'BEGIN { srand(18); for (i = 0; i < 1000; i++)
                 printf "%X\n", 134217728 + 4 * int(rand() * mib * 262144) }' >"$work/many"
    cat_file "$image"  # into the page cache
    cat_ms=$(timed cat_file "$image")
    echo "== $mib MiB of random bytes, $(nproc) cores; search: $searcher"
    echo "cat: $cat_ms ms"
    printf '%-6s %-13s %9s %7s %6s\n' isa destinations ms "x cat" goal
    for isa in arm thumb a64; do
        for set in one many; do
            ms=$(timed search "$isa" "$image" "$work/$set")
            r=$(ratio "$ms" "$cat_ms")
            if [ "$set" = one ]; then goal=2; n=1; else goal=3; n=1000; fi
            [ "$isa" = thumb ] && goal=$((goal + 1))
            printf '%-6s %-13s %9s %7s %6s %s\n' "$isa" "$n" "$ms" "$r" "${goal}x" "$(verdict "$r" "$goal")"
        done
    done
done
# The objdump comparison: a 4 MiB slice of the last image, one destination.
head -c 4194304 "$image" >"$work/slice"
echo 8100000 >"$work/one"

if [ "$probe" -eq 0 ]; then
    echo "== --through-veneers against find on the same image and destinations"
    printf '%-6s %-13s %9s %9s %7s %6s\n' isa destinations "find ms" "thru ms" ratio goal
    through() { checked "$cli" find --through-veneers --isa "$1" --base "$base" "$2" - <"$3"; }
    for isa in arm thumb a64; do
        for set in one many; do
            plain=$(timed search "$isa" "$image" "$work/$set")
            ms=$(timed through "$isa" "$image" "$work/$set")
            r=$(ratio "$ms" "$plain")
            if [ "$set" = one ]; then n=1; else n=1000; fi
            printf '%-6s %-13s %9s %9s %7s %6s %s\n' "$isa" "$n" "$plain" "$ms" "$r" 1.5x \
                "$(verdict "$r" 1.5)"
        done
    done
fi

echo "== 4 MiB slice: GNU objdump -d | grep against the search, one destination"
objdump_grep() {
    # shellcheck disable=SC2086
    "$1" -D -b binary $2 --adjust-vma=0x$base "$work/slice" | grep -c -i " 8100000" >/dev/null || true
}
printf '%-6s %11s %9s %9s\n' isa "objdump ms" "search ms" ratio
for isa in arm thumb a64; do
    case "$isa" in
        arm) set -- arm-none-eabi-objdump "-marm" ;;
        thumb) set -- arm-none-eabi-objdump "-marm -Mforce-thumb" ;;
        a64) set -- aarch64-linux-gnu-objdump "-maarch64" ;;
    esac
    tool=$1
    flags=$2
    od_ms=$(timed objdump_grep "$tool" "$flags")
    ms=$(timed search "$isa" "$work/slice" "$work/one")
    printf '%-6s %11s %9s %9s\n' "$isa" "$od_ms" "$ms" "$(ratio "$od_ms" "$ms")"
done
