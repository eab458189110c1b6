#!/bin/bash
# brantix-cli patch as a shell runs it: a binary patch file refused on a
# terminal (a real one, from script), text and pipes taken, the report on
# the stream the patch file leaves free, and the exit statuses.
# Usage: patch_streams.sh BRANTIX_CLI WORK_DIR
set -u
cli=$1
work=$2/patch_streams
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
head -c 4096 /dev/zero > rom.gba
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# status WORDS...: the exit status of the command in a terminal.
on_terminal() {
    script -qec "$*" /dev/null < /dev/null > terminal.txt 2>&1
    echo $?
}

# clang-format off
# format  status on a terminal
while read -r format want; do
    id=""
    [ "$format" = pchtxt ] && id="--build-id AB"
    got=$(on_terminal "'$cli' patch --format $format $id rom.gba 100 200")
    [ "$got" = "$want" ] || fail "--format $format on a terminal: status $got, want $want: $(cat terminal.txt)"
    if [ "$want" = 1 ] && ! grep -q "not written to a terminal" terminal.txt; then
        fail "--format $format on a terminal: $(cat terminal.txt)"
    fi
    # A failure ends by saying what stands.
    if [ "$want" = 1 ] && [ "$(tail -n 1 terminal.txt | tr -d '\r')" != "brantix-cli: error: nothing was written" ]; then
        fail "--format $format on a terminal does not end with nothing was written: $(cat terminal.txt)"
    fi
done <<'ROWS'
ips     1
ips32   1
pchtxt  0
ROWS
# clang-format on
# The report on a terminal beside a patch file that goes to a file.
got=$(on_terminal "'$cli' patch --format ips -o rom.ips rom.gba 100 200")
[ "$got" = 0 ] && [ -s rom.ips ] || fail "-o rom.ips from a terminal: status $got: $(cat terminal.txt)"

# A patch file into a pipe: the file on stdout, the report on stderr.
"$cli" patch --format ips rom.gba 100 200 2> report.txt | od -An -tx1 | tr -d ' \n' > ips.hex
[ "$(cat ips.hex)" = "504154434800010000043e0000ea454f46" ] || fail "IPS through a pipe: $(cat ips.hex)"
[ "$(cat report.txt)" = "100 file 100: 00000000 -> 3E0000EA (B 200)" ] || fail "report: $(cat report.txt)"

# Usage errors exit 2, failed lines 1, and neither writes.
# clang-format off
while read -r want words; do
    # shellcheck disable=SC2086
    "$cli" patch $words > out.txt 2> err.txt < /dev/null
    got=$?
    [ "$got" = "$want" ] || fail "patch $words: status $got, want $want: $(cat err.txt)"
    grep -q "^brantix-cli: error: " err.txt || fail "patch $words: no error: $(cat err.txt)"
    [ ! -e copy.gba ] || fail "patch $words wrote copy.gba"
    cmp -s rom.gba <(head -c 4096 /dev/zero) || fail "patch $words changed rom.gba"
done <<'ROWS'
2 rom.gba 100 200
2 -o copy.gba --in-place rom.gba 100 200
2 -o copy.gba rom.gba 100 200 bx
2 --check -o copy.gba rom.gba 100 200
1 -o copy.gba rom.gba 100 202
1 -o copy.gba rom.gba 1000 200
1 -o copy.gba missing.gba 100 200
2 -o copy.gba --cave zz rom.gba 100 4000000
2 -o copy.gba --cave 800-700 rom.gba 100 4000000
1 -o copy.gba --cave 2000+10 rom.gba 100 4000000
ROWS
# clang-format on
# A patch file is never written over the image, by any name that leads to
# it (a hard link too): refused before the image is read, the image left
# whole.
ln -sf rom.gba link.gba && ln -f rom.gba hard.gba && mkdir -p sub
# clang-format off
while read -r format output image; do
    id=""
    [ "$format" = pchtxt ] && id="--build-id AB"
    # shellcheck disable=SC2086
    "$cli" patch --format "$format" $id -o "$output" "$image" 100 200 > out.txt 2> err.txt
    got=$?
    [ "$got" = 2 ] && [ "$(cat err.txt)" = "brantix-cli: error: -o \"$output\" is the image: the patch file would replace it; give the patch file a name of its own; see --help" ] ||
        fail "--format $format -o $output $image: status $got: $(cat err.txt)"
    cmp -s rom.gba <(head -c 4096 /dev/zero) && [ -L link.gba ] && [ "$(stat -c %h rom.gba)" = 2 ] ||
        fail "--format $format -o $output $image changed the image"
done <<'ROWS'
ips     rom.gba        rom.gba
ips32   rom.gba        rom.gba
pchtxt  rom.gba        rom.gba
ips     link.gba       rom.gba
pchtxt  rom.gba        link.gba
ips32   ./sub/../rom.gba  rom.gba
ips     hard.gba       rom.gba
pchtxt  rom.gba        hard.gba
ips32   hard.gba       link.gba
ROWS
# clang-format on
rm -f link.gba hard.gba && rmdir sub && head -c 4096 /dev/zero > rom.gba

printf '100 200\n104 20A\n' | "$cli" patch -o copy.gba rom.gba > out.txt 2> err.txt
[ $? = 1 ] && [ ! -e copy.gba ] && grep -q "line 2: destination 20A" err.txt || fail "a bad line: $(cat err.txt)"

# A report that cannot be written after the patch was: the error says the
# patch stands.
"$cli" patch -o copy.gba rom.gba 100 200 > /dev/full 2> err.txt
got=$?
[ "$got" = 1 ] && cmp -s <(od -An -tx1 -j256 -N4 copy.gba) <(echo " 3e 00 00 ea") ||
    fail "report to /dev/full: status $got, copy: $(od -An -tx1 -j256 -N4 copy.gba)"
[ "$(cat err.txt)" = 'brantix-cli: error: the patch was written to "copy.gba", but the report could not be written' ] ||
    fail "report to /dev/full: $(cat err.txt)"
rm -f copy.gba
"$cli" patch --dry-run rom.gba 100 200 > /dev/full 2> err.txt
[ $? = 1 ] && [ "$(cat err.txt)" = 'brantix-cli: error: cannot write the output' ] ||
    fail "dry run to /dev/full: $(cat err.txt)"

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "all passed"
