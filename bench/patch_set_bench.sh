#!/bin/bash
# A large patch set as the user runs it: 1,000,000 A32 branches read from
# standard input by `patch --dry-run` against a 256 MiB image, in random
# order and sorted, against `brantix-cli --isa arm -` encoding the same
# lines as a batch. Goals: random within 3x sorted and within 2x the batch.
# Prints the median of each in ms.
# Usage: patch_set_bench.sh BRANTIX_CLI [WORK_DIR] [ROUNDS]
set -eu
cli=$1
work=${2:-$(dirname "$cli")}/patch_set_bench
rounds=${3:-5}
rm -rf "$work" && mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

now_ns() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

head -c 256M /dev/zero >"$work/image.bin"
# Distinct origins 64 bytes apart, each a B 4 KiB ahead: no two overlap.
awk 'BEGIN { for (i = 0; i < 1000000; i++) printf "%X %X\n", 64 * i, 64 * i + 4096 }' >"$work/sorted.txt"
shuf --random-source=<(yes) "$work/sorted.txt" >"$work/random.txt"

# ms of one run of "$@" < $input, which must exit 0.
timed() {
    local input=$1
    shift
    local t0 t1
    t0=$(now_ns)
    "$@" <"$input" >/dev/null
    t1=$(now_ns)
    echo $(((t1 - t0) / 1000000))
}
measure() {
    local input=$1
    shift
    for _ in $(seq "$rounds"); do timed "$input" "$@"; done | median
}
patch_words=("$cli" patch --isa arm --dry-run "$work/image.bin")
random_ms=$(measure "$work/random.txt" "${patch_words[@]}")
sorted_ms=$(measure "$work/sorted.txt" "${patch_words[@]}")
batch_ms=$(measure "$work/random.txt" "$cli" --isa arm -)
verdict() { awk -v a="$1" -v b="$2" -v g="$3" 'BEGIN { r = a / b; printf "%.2fx (goal %sx) %s", r, g, (r <= g ? "ok" : "OVER") }'; }
echo "1,000,000 lines, $rounds rounds, median ms"
echo "patch --dry-run, random order: $random_ms"
echo "patch --dry-run, sorted:       $sorted_ms"
echo "batch (brantix-cli -):         $batch_ms"
echo "random / sorted: $(verdict "$random_ms" "$sorted_ms" 3)"
echo "random / batch:  $(verdict "$random_ms" "$batch_ms" 2)"
