#!/bin/bash
# patch and find where the surroundings are hostile: standard streams
# closed or unreadable, odd bases, another machine's code, the end of the
# address space, as a shell sets them up.
# Usage: surroundings.sh BRANTIX_CLI WORK_DIR
set -u
cli=$1
work=$2/surroundings
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
zeros() { head -c "$1" /dev/zero; }

# run WANT-STATUS WANT-STDERR COMMAND...: the status and the whole of
# standard error ("" for none). Standard input is what the caller gave.
run() {
    local want=$1 message=$2
    shift 2
    "$@" > out.txt 2> err.txt
    local got=$?
    [ "$got" = "$want" ] || fail "$*: status $got, want $want: $(cat err.txt)"
    [ "$(cat err.txt)" = "$message" ] || fail "$*: stderr [$(cat err.txt)], want [$message]"
}

zeros 4096 > z.bin
# An image whose first bytes read as a patch line and as a destination: a
# closed descriptor 0 must not become the image.
{ printf '100 200\n'; zeros 4088 | tr '\0' '\n'; } > lines.bin
cp lines.bin lines.orig

# Closed standard streams are the null device: no file takes their place.
"$cli" patch -o copy.bin lines.bin <&- > out.txt 2> err.txt
grep -q "line 1" err.txt && fail "patch <&- read the image as patch lines: $(cat err.txt)"
[ ! -e copy.bin ] || cmp -s copy.bin lines.orig || fail "patch <&- wrote a branch nobody asked for"
rm -f copy.bin
run 1 "" "$cli" find lines.bin - <&-
run 0 "" "$cli" - <&-
# A report into a closed standard output goes nowhere, and the image is
# not written into.
"$cli" patch -o copy.bin z.bin 100 200 >&- 2> err.txt
[ $? = 0 ] && cmp -s z.bin <(zeros 4096) || fail "patch >&-: $(cat err.txt)"
"$cli" patch -o copy.bin z.bin 100 200 2>&- > out.txt
[ $? = 0 ] && cmp -s z.bin <(zeros 4096) || fail "patch 2>&-"
rm -f copy.bin

# Standard input that cannot be read: a message and the read-error status.
cp z.bin zc.bin
run 1 $'brantix-cli: error: cannot read patch lines from standard input: is a directory\nbrantix-cli: error: nothing was written' \
    "$cli" patch --in-place zc.bin < /tmp
cmp -s zc.bin z.bin || fail "patch < /tmp changed the image"
run 1 "brantix-cli: error: cannot read commands from standard input: is a directory" "$cli" - < /tmp
run 2 "brantix-cli: error: cannot read the destinations from standard input" "$cli" find z.bin - < /tmp

# With SIGPIPE ignored a failed write is find's error, status 2 as grep's.

# 16,384 A32 words "B ." (FEFFFFEA): every one a hit to its own address.
printf '\376\377\377\352' > loops.bin
for _ in 1 2 3 4 5 6 7 8 9 10 11 12 13 14; do cat loops.bin loops.bin > twice.bin && mv twice.bin loops.bin; done
{
    trap '' PIPE
    "$cli" find --isa arm --base 0 loops.bin - < <(awk 'BEGIN { for (i = 0; i < 16384; i++) printf "%X\n", 4 * i }') 2> err.txt
    echo $? > status.txt
} | true
[ "$(cat status.txt)" = 2 ] && [ "$(cat err.txt)" = "brantix-cli: error: cannot write the output" ] ||
    fail "find into a closed pipe: status $(cat status.txt): $(cat err.txt)"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all checks passed"
