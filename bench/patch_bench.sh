#!/bin/bash
# brantix-cli patch as the user runs it: 1,000 lines into a 32 MiB GBA ROM
# (and 1,000 of which half go through veneers in two caves), and a 200 MiB
# ELF (made by GNU as and ld), --in-place and -o, against
# `cp` of the same file and `sync` of the copy (the same durable write) on
# the same file system in the same run. Prints the median of each, the
# ratios and the largest resident set of a patch run next to the image's
# size (the image may be in memory once, no more).
# Usage: patch_bench.sh BRANTIX_CLI [WORK_DIR] [ROUNDS]
set -eu
cli=$1
work=${2:-$(dirname "$cli")}/patch_bench
rounds=${3:-5}
rm -rf "$work" && mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

now_ns() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
max_rss_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }

# A 32 MiB ROM of random bytes; 1,000 Thumb BLs, 4 KiB apart.
head -c 32M /dev/urandom >"$work/rom.gba"
for i in $(seq 0 999); do
    printf '%X %X bl\n' $((0x8000000 + i * 4096)) $((0x8000000 + i * 4096 + 0x100000))
done >"$work/rom.lines"
rom_words=(--base 8000000 --isa thumb)
# Half the lines to IWRAM, beyond a v4T BL's 4 MiB: a veneer each, in two
# 4 KiB gaps of zeros between the call sites.
for i in $(seq 0 999); do
    if [ $((i % 2)) -eq 0 ]; then
        printf '%X %X bl\n' $((0x8000000 + i * 4096)) $((0x8000000 + i * 4096 + 0x100000))
    else
        printf '%X %X bl\n' $((0x8000000 + i * 4096)) $((0x3000000 + i * 16))
    fi
done >"$work/veneers.lines"
# In place, a run fills the caves: they are freed before each run, untimed.
free_caves() {
    for gap in 512 513; do
        dd if=/dev/zero of="$work/rom.gba" bs=1 seek=$((gap * 4096 + 16)) count=4064 \
            conv=notrunc status=none
    done
}
free_caves
veneer_words=(--base 8000000 --isa thumb --arch armv4t --cave 8200010+FE0 --cave 8201010+FE0)

# A 200 MiB ELF: ARM code at 0x10000; 1,000 BLs, 200 KiB apart. Stripped,
# as released files are: .fill would otherwise be $d data.
printf '.arm\n.global _start\n_start:\n.fill 52428800, 4, 0xe320f000\n' >"$work/big.s"
arm-none-eabi-as -o "$work/big.o" "$work/big.s"
arm-none-eabi-ld -s -Ttext=0x10000 -o "$work/big.elf" "$work/big.o"
rm -f "$work/big.o" "$work/big.s"
for i in $(seq 0 999); do
    printf '%X %X bl\n' $((0x10000 + i * 204800)) $((0x10000 + i * 204800 + 0x1000))
done >"$work/big.lines"
elf_words=()

echo "file system: $(df -T "$work" | awk 'NR == 2 { print $2 }'), $rounds rounds, median ms"
printf '%-18s %10s %10s %8s %14s\n' run patch cp+sync ratio "max RSS/size"
for job in rom.gba:rom big.elf:big rom.gba:veneers; do
    image=${job%%:*} name=${job#*:}
    lines=$work/$name.lines
    case $name in
        rom) words=("${rom_words[@]}") ;;
        veneers) words=("${veneer_words[@]}") ;;
        *) words=("${elf_words[@]}") ;;
    esac
    size_kib=$(($(stat -c %s "$work/$image") / 1024))
    sync "$work/$image"
    for mode in in-place copy; do
        patch=() copy=()
        for _ in $(seq "$rounds"); do
            if [ "$mode" = in-place ]; then out=(--in-place); else out=(-o "$work/out"); fi
            if [ "$name" = veneers ]; then free_caves && sync "$work/rom.gba"; fi
            start=$(now_ns)
            if ! "$cli" patch "${words[@]+"${words[@]}"}" "${out[@]}" "$work/$image" <"$lines" \
                >/dev/null 2>"$work/errors"; then
                head -3 "$work/errors" >&2
                exit 1
            fi
            patch+=($((($(now_ns) - start) / 1000000)))
            rm -f "$work/out"
            start=$(now_ns)
            cp "$work/$image" "$work/copy" && sync "$work/copy"
            copy+=($((($(now_ns) - start) / 1000000)))
            rm -f "$work/copy"
        done
        if [ "$mode" = in-place ]; then out=(--in-place); else out=(-o "$work/out"); fi
        if [ "$name" = veneers ]; then free_caves; fi
        rss=$(max_rss_kib "$cli" patch "${words[@]+"${words[@]}"}" "${out[@]}" "$work/$image" <"$lines")
        rm -f "$work/out"
        p=$(printf '%s\n' "${patch[@]}" | median)
        c=$(printf '%s\n' "${copy[@]}" | median)
        printf '%-18s %10s %10s %8s %14s\n' "$name $mode" "$p" "$c" \
            "$(awk -v p="$p" -v c="$c" 'BEGIN { printf "%.2f", p / c }')" \
            "$(awk -v r="$rss" -v s="$size_kib" 'BEGIN { printf "%.2f", r / s }')"
    done
done
