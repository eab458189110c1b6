#!/bin/bash
# The durable in-place rewrite against the same durable write done by hand:
# replace_driver on a 32 MiB and a 200 MiB file, against `cp` of the same
# file and `sync` of the copy, on the same file system in the same run.
# Also the whole replace by hand (cp, sync, mv over the file): on ext4 the
# rename alone frees the old file's blocks, which the bare copy never pays.
# Prints the median of each and the ratios.
# Usage: replace_bench.sh REPLACE_DRIVER [WORK_DIR] [ROUNDS]
set -eu
driver=$1
work=${2:-$(dirname "$driver")}/replace_bench
rounds=${3:-7}
rm -rf "$work" && mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

now_ns() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "file system: $(df -T "$work" | awk 'NR == 2 { print $2 }'), $rounds rounds, median ms"
printf '%-8s %10s %10s %12s %8s %8s\n' size replace cp+sync cp+sync+mv ratio ratio-mv
for size in 32 200; do
    head -c "${size}M" /dev/urandom >"$work/image"
    sync "$work/image"
    replace=() copy=() moved=()
    for _ in $(seq "$rounds"); do
        start=$(now_ns)
        "$driver" "$work/image"
        replace+=($((($(now_ns) - start) / 1000000)))
        start=$(now_ns)
        cp "$work/image" "$work/copy" && sync "$work/copy"
        copy+=($((($(now_ns) - start) / 1000000)))
        rm -f "$work/copy"
        cp "$work/image" "$work/twin" && sync "$work/twin"
        start=$(now_ns)
        cp "$work/image" "$work/copy" && sync "$work/copy" && mv "$work/copy" "$work/twin" &&
            sync "$work"
        moved+=($((($(now_ns) - start) / 1000000)))
        rm -f "$work/twin"
    done
    r=$(printf '%s\n' "${replace[@]}" | median)
    c=$(printf '%s\n' "${copy[@]}" | median)
    m=$(printf '%s\n' "${moved[@]}" | median)
    printf '%-8s %10s %10s %12s %8s %8s\n' "${size} MiB" "$r" "$c" "$m" \
        "$(awk -v r="$r" -v c="$c" 'BEGIN { printf "%.2f", r / c }')" \
        "$(awk -v r="$r" -v m="$m" 'BEGIN { printf "%.2f", r / m }')"
done
