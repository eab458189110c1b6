#!/bin/sh
# brantix-cli as users run it: a process reading a million-line file on
# standard input and writing to /dev/null, per instruction set, the best of
# a few runs in lines/s. The lines are those of cli_bench's batches.
# Usage: sh bench/cli_process.sh BRANTIX_CLI [RUNS]
set -eu
exe=$1
runs=${2:-5}
lines=1000000
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# make_input FILE LINE... : the lines repeated up to a million.
make_input() {
    file=$1
    shift
    for line in "$@"; do printf '%s\n' "$line"; done |
        awk -v n="$lines" '{ l[NR] = $0 } END { for (i = 0; i < n; i++) print l[i % NR + 1] }' >"$file"
}

make_input "$work/arm" "8000 9004 BLNE" "1000 2002 BLX" "0 2000004" "decode 8000 FE0300EA" \
    "FFFFFFF0 10 BL"
make_input "$work/thumb" "8000000 8001236 BL" "1000 1102 BEQ" "8000000 8000044 cbz r3" \
    "805A660 8062CEC B.W" "decode 8000000 01F019F9" "F400048A F4000134 BLX"
make_input "$work/a64" "8000000 8000100 tbnz w5, #3" "0 7FFFFFC BL" \
    "FFFFFFFF00000000 FFFFFFFF00000010 B.NE" "0 FFFFC cbnz x30" "decode 8000000 05081837"

now() { date +%s%N; }

for isa in arm thumb a64; do
    best=
    i=0
    while [ "$i" -lt "$runs" ]; do
        start=$(now)
        "$exe" --isa "$isa" - <"$work/$isa" >/dev/null
        ns=$(($(now) - start))
        if [ -z "$best" ] || [ "$ns" -lt "$best" ]; then best=$ns; fi
        i=$((i + 1))
    done
    awk -v isa="$isa" -v ns="$best" -v n="$lines" \
        'BEGIN { printf "process %-6s %8.1f ms  %5.2f M lines/s\n", isa, ns / 1e6, n / ns * 1e3 }'
done
