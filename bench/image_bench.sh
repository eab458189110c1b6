#!/bin/sh
# Times find as the user runs it, a process over a file in the page cache,
# on the large images of the Mach-O and DS readers, against
# `cat FILE > /dev/null` of the same file:
#   a 200 MiB thin arm64 Mach-O (its text random bytes), a64;
#   a 256 MiB DS ROM with a 4 MiB ARM9 (the DS's RAM; the rest file data),
#   and one whose ARM9 is all of its 256 MiB (no real ROM's), A32 and Thumb;
#   goals as find_bench.sh's: one destination at most 2x cat (Thumb 3x),
#   1,000 at most 3x (Thumb 4x).
# Then a DS ROM whose ARM9 decompresses (BLZ) from about 1 MiB to 4 MiB:
# the whole find, reading and decompressing included; goal under 50 ms.
# Usage: sh bench/image_bench.sh [BUILD-DIR]   (default build/native)
# Each figure is the median of BRANTIX_BENCH_RUNS runs (default 5).
set -eu
cd "$(dirname "$0")/.."
build="${1:-$PWD/build/native}"
runs="${BRANTIX_BENCH_RUNS:-5}"
cmake --build "$build" --target image_maker brantix-cli >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/brantix-image-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
bench_name=image_bench
. bench/timing.sh
maker="$build/bench/image_maker"
cli="$build/cli/brantix-cli"
"$maker" macho "$work/big.macho" 209715200
"$maker" nds "$work/big.nds" 268435456 4194304
"$maker" nds "$work/huge-arm9.nds" 268402688
"$maker" nds-blz "$work/blz.nds" 4194304

echo 100800000 >"$work/macho-one"
awk 'BEGIN { srand(18); for (i = 0; i < 1000; i++)
             printf "%X\n", 4295000064 + 4 * int(rand() * 52428800) }' >"$work/macho-many"
echo 2200000 >"$work/nds-one"
awk 'BEGIN { srand(18); for (i = 0; i < 1000; i++)
             printf "%X\n", 33554432 + 4 * int(rand() * 1048576) }' >"$work/nds-many"

search() { checked "$cli" find $1 "$2" - <"$3"; }

echo "== $(nproc) cores"
printf '%-12s %-6s %-13s %9s %7s %6s\n' image isa destinations ms "x cat" goal
for row in "big.macho a64 macho" "big.nds arm nds" "big.nds thumb nds" \
    "huge-arm9.nds arm nds" "huge-arm9.nds thumb nds"; do
    set -- $row
    image="$work/$1"
    cat_file "$image"
    cat_ms=$(timed cat_file "$image")
    flags=""
    [ "$2" = thumb ] && flags="--isa thumb"
    for set in one many; do
        ms=$(timed search "$flags" "$image" "$work/$3-$set")
        r=$(ratio "$ms" "$cat_ms")
        if [ "$set" = one ]; then goal=2; n=1; else goal=3; n=1000; fi
        [ "$2" = thumb ] && goal=$((goal + 1))
        printf '%-12s %-6s %-13s %9s %7s %6s %s\n' "$1" "$2" "$n" "$ms" "$r" "${goal}x" "$(verdict "$r" "$goal")"
    done
    echo "   (cat $cat_ms ms)"
done

echo "== BLZ: find in a ROM whose ARM9 decompresses to 4 MiB ($(wc -c <"$work/blz.nds") bytes)"
cat_file "$work/blz.nds"
ms=$(timed search "" "$work/blz.nds" "$work/nds-one")
printf 'find, decompression included: %s ms (goal 50 ms) %s\n' "$ms" "$(verdict "$ms" 50)"
