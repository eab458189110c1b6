#!/bin/sh
# What a branch costs when GNU as and ld work it out, batched: N Thumb BL
# and N AArch64 BL, each set assembled and linked once at its origin, the
# time divided by N; brantix-cli answering the same lines for comparison.
# Usage: sh bench/gnu_as_ld.sh BRANTIX_CLI [N]   (default N = 20000)
set -eu
exe=$1
n=${2:-20000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now() { date +%s%N; }
# Prints "label: T ms, U us a branch".
report() { awk -v l="$1" -v t="$2" -v n="$n" 'BEGIN { printf "%s: %.1f ms, %.2f us a branch\n", l, t / 1e6, t / 1e3 / n }'; }

# The targets are absolute symbols of another file, so the branches are
# relocations that ld works out at the origin; Thumb's are Thumb symbols
# (.thumb_set), so ld encodes BL and inserts no interworking veneer.
thumb_target() { echo "134217728 + 4 * i + 4096 + 2 * (i % 1000)"; }
a64_target() { echo "134217728 + 4 * i + 4096 + 4 * (i % 1000)"; }
awk -v n="$n" "BEGIN {
    print \".syntax unified\"; print \".thumb\"
    for (i = 0; i < n; i++) printf \".globl t%d\\n.thumb_set t%d, 0x%X\\n\", i, i, $(thumb_target)
}" >"$work/thumb_targets.s"
awk -v n="$n" 'BEGIN {
    print ".syntax unified"; print ".thumb"; print ".text"
    for (i = 0; i < n; i++) printf "bl t%d\n", i
}' >"$work/thumb.s"
awk -v n="$n" "BEGIN {
    for (i = 0; i < n; i++) printf \"%X %X BL\\n\", 134217728 + 4 * i, $(thumb_target)
}" >"$work/thumb.txt"

awk -v n="$n" "BEGIN {
    for (i = 0; i < n; i++) printf \".globl t%d\\n.set t%d, 0x%X\\n\", i, i, $(a64_target)
}" >"$work/a64_targets.s"
awk -v n="$n" 'BEGIN {
    print ".text"
    for (i = 0; i < n; i++) printf "bl t%d\n", i
}' >"$work/a64.s"
awk -v n="$n" "BEGIN {
    for (i = 0; i < n; i++) printf \"%X %X BL\\n\", 134217728 + 4 * i, $(a64_target)
}" >"$work/a64.txt"

start=$(now)
arm-none-eabi-as -march=armv7-a "$work/thumb_targets.s" -o "$work/thumb_targets.o"
arm-none-eabi-as -march=armv7-a "$work/thumb.s" -o "$work/thumb.o"
arm-none-eabi-ld -Ttext=0x8000000 "$work/thumb.o" "$work/thumb_targets.o" -o "$work/thumb.elf" 2>/dev/null
report "GNU as+ld, Thumb BL" $(($(now) - start))

start=$(now)
aarch64-linux-gnu-as "$work/a64_targets.s" -o "$work/a64_targets.o"
aarch64-linux-gnu-as "$work/a64.s" -o "$work/a64.o"
aarch64-linux-gnu-ld -Ttext=0x8000000 "$work/a64.o" "$work/a64_targets.o" -o "$work/a64.elf" 2>/dev/null
report "GNU as+ld, AArch64 BL" $(($(now) - start))

start=$(now)
"$exe" --isa thumb - <"$work/thumb.txt" >"$work/thumb.out"
report "brantix-cli, Thumb BL" $(($(now) - start))
start=$(now)
"$exe" --isa a64 - <"$work/a64.txt" >"$work/a64.out"
report "brantix-cli, AArch64 BL" $(($(now) - start))

# The same bytes, or the figures compare different work.
arm-none-eabi-objcopy -O binary -j .text "$work/thumb.elf" "$work/thumb.bin"
expected=$(od -An -tx1 -v "$work/thumb.bin" | tr -d ' \n' | tr a-f A-F)
got=$(awk '{ printf "%s", $2 }' "$work/thumb.out")
if [ "$expected" != "$got" ]; then echo "Thumb bytes differ from GNU ld's" >&2; exit 1; fi
aarch64-linux-gnu-objcopy -O binary -j .text "$work/a64.elf" "$work/a64.bin"
expected=$(od -An -tx1 -v "$work/a64.bin" | tr -d ' \n' | tr a-f A-F)
got=$(awk '{ printf "%s", $2 }' "$work/a64.out")
if [ "$expected" != "$got" ]; then echo "AArch64 bytes differ from GNU ld's" >&2; exit 1; fi
echo "bytes identical"
