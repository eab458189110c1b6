#!/bin/bash
# The built brantix-cli as a script's parent sees it: output it cannot
# write, a coprocess waiting for each answer, and its asm lines read by GNU
# as. Usage: streams.sh BRANTIX_CLI WORK_DIR
set -u
exe=$1
work=$2/streams
rm -rf "$work" && mkdir -p "$work"
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# expect_write_error NAME STATUS_FILE ERR_FILE
expect_write_error() {
    local status
    status=$(cat "$2")
    if [ "$status" != 1 ]; then fail "$1: exit $status, expected 1"; fi
    if ! grep -q '^brantix-cli: error: \(line [0-9]*: \)\{0,1\}cannot write the output$' "$3"; then
        fail "$1: stderr [$(cat "$3")]"
    fi
    if [ "$(wc -l <"$3")" -ne 1 ]; then fail "$1: $(wc -l <"$3") lines on stderr, expected 1"; fi
}

for args in "1000 2000" "--help" "--version" "decode 1000 FE0300EA"; do
    # shellcheck disable=SC2086
    "$exe" $args >/dev/full 2>"$work/err"
    echo $? >"$work/status"
    expect_write_error "$args >/dev/full" "$work/status" "$work/err"

    # shellcheck disable=SC2086
    "$exe" $args >&- 2>"$work/err"
    echo $? >"$work/status"
    expect_write_error "$args >&-" "$work/status" "$work/err"
done

for i in $(seq 20000); do echo "1000 2000"; done >"$work/lines.txt"
"$exe" - <"$work/lines.txt" >/dev/full 2>"$work/err"
echo $? >"$work/status"
expect_write_error "batch >/dev/full" "$work/status" "$work/err"

# A reader that is gone, with SIGPIPE ignored as many parents leave it: the
# writes fail with EPIPE. The output is more than a pipe holds.
{
    trap '' PIPE
    "$exe" - <"$work/lines.txt" 2>"$work/err"
    echo $? >"$work/status"
} | true
expect_write_error "batch into a closed pipe" "$work/status" "$work/err"

# A reader that is gone, SIGPIPE as a shell leaves it: the program dies of
# it, as other filters do, and says nothing.
{
    env --default-signal=PIPE "$exe" - <"$work/lines.txt" 2>"$work/err"
    echo $? >"$work/status"
} | head -1 >/dev/null
if [ "$(cat "$work/status")" != 141 ]; then fail "batch | head -1: exit $(cat "$work/status"), expected 141"; fi
if [ -s "$work/err" ]; then fail "batch | head -1: stderr [$(cat "$work/err")]"; fi

# A coprocess: each answer arrives while the input is still open, a failed
# line's too, and the program ends when the input does.
mkfifo "$work/in" "$work/out"
"$exe" - <"$work/in" >"$work/out" 2>"$work/coerr" &
pid=$!
exec 3>"$work/in" 4<"$work/out"
ask() {
    local answer=""
    printf '%s\n' "$1" >&3
    if ! IFS= read -r -t 10 answer <&4; then
        fail "coprocess: no answer to [$1] within 10 s"
    elif [ "$answer" != "$2" ]; then
        fail "coprocess: [$1] gave [$answer], expected [$2]"
    fi
}
ask "1000 2000" "3FE FE0300EA"
ask "foo" "error"
ask "# a comment" ""
ask "decode 1000 FE0300EB" "BL 2000"
exec 3>&-
wait "$pid"
status=$?
exec 4<&-
if [ "$status" != 1 ]; then fail "coprocess: exit $status, expected 1"; fi
if [ "$(cat "$work/coerr")" != "brantix-cli: error: line 2: missing DESTINATION" ]; then
    fail "coprocess: stderr [$(cat "$work/coerr")]"
fi

# --format asm writes lines GNU as takes, and they assemble to the opcode.
if command -v arm-none-eabi-as >/dev/null; then
    printf '1000 2000\n1000 2000 BLNE\n0 8 BLX\n' | "$exe" --format asm - >"$work/branches.s"
    if arm-none-eabi-as "$work/branches.s" -o "$work/branches.o" 2>"$work/as.err"; then
        words=$(arm-none-eabi-objdump -d "$work/branches.o" | awk '/^ +[0-9a-f]+:/ { print $2 }' | tr '\n' ' ')
        if [ "$words" != "ea0003fe 1b0003fe fa000000 " ]; then fail "asm: assembled to [$words]"; fi
    else
        fail "asm: GNU as refused the lines: $(cat "$work/as.err")"
    fi
fi

# Thumb's .inst.n and .inst.w, and AArch64's .inst, assemble to the bytes.
if command -v arm-none-eabi-as >/dev/null; then
    { echo ".syntax unified"; echo ".thumb"
      printf '8000000 8001236 BL\n8000004 8000048 cbz r3\n' | "$exe" --isa thumb --format asm -
    } >"$work/thumb.s"
    if arm-none-eabi-as -march=armv7-a "$work/thumb.s" -o "$work/thumb.o" 2>"$work/as.err"; then
        arm-none-eabi-objcopy -O binary -j .text "$work/thumb.o" "$work/thumb.bin"
        bytes=$(od -An -tx1 "$work/thumb.bin" | tr -d ' \n')
        if [ "$bytes" != "01f019f903b3" ]; then fail "thumb asm: assembled to [$bytes]"; fi
    else
        fail "thumb asm: GNU as refused the lines: $(cat "$work/as.err")"
    fi
fi
if command -v aarch64-linux-gnu-as >/dev/null; then
    printf '8000000 8000100 tbnz w5, #3\n0 4 BL\n' | "$exe" --isa a64 --format asm - >"$work/a64.s"
    if aarch64-linux-gnu-as "$work/a64.s" -o "$work/a64.o" 2>"$work/as.err"; then
        aarch64-linux-gnu-objcopy -O binary -j .text "$work/a64.o" "$work/a64.bin"
        bytes=$(od -An -tx1 "$work/a64.bin" | tr -d ' \n')
        if [ "$bytes" != "0508183701000094" ]; then fail "a64 asm: assembled to [$bytes]"; fi
    else
        fail "a64 asm: GNU as refused the lines: $(cat "$work/as.err")"
    fi
fi

# --format c writes initializer fragments with their trailing commas.
if command -v cc >/dev/null; then
    {
        echo "const unsigned char code[] = {"
        printf '1000 2000\n0 8 BL\n' | "$exe" --format c -
        echo "};"
        echo "_Static_assert(sizeof code == 8, \"two opcodes\");"
    } >"$work/code.c"
    if ! cc -std=c11 -c "$work/code.c" -o "$work/code.o" 2>"$work/cc.err"; then
        fail "c: the compiler refused the fragment: $(cat "$work/cc.err")"
    fi
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all stream checks passed"
