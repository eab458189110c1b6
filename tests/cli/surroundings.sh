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
# Failures go to the script's own output, even from a check run with its
# standard output closed.
exec 9>&1
fail() { echo "FAIL: $*" >&9; failures=$((failures + 1)); }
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
# A report into a closed standard output fails as before, and the image
# did not take the stream's place.
"$cli" patch -o copy.bin z.bin 100 200 >&- 2> err.txt
[ $? = 1 ] && [ "$(cat err.txt)" = 'brantix-cli: error: the patch was written to "copy.bin", but the report could not be written' ] ||
    fail "patch >&-: $(cat err.txt)"
cmp -s z.bin <(zeros 4096) || fail "patch >&- wrote into the image"
"$cli" patch -o copy.bin lines.bin 100 200 2>&- > out.txt
[ $? = 0 ] && cmp -s lines.bin lines.orig || fail "patch 2>&- wrote into the image"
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

# A base is a multiple of the instruction size and puts the image's last
# byte at or below the instruction set's highest address, the default base
# included: one usage error, worded alike in patch and find.
truncate -s 5G big.bin
arm_elf=/usr/arm-linux-gnueabihf/lib/libc.so.6
a64_elf=/usr/aarch64-linux-gnu/lib/libc.so.6
# clang-format off
while IFS='|' read -r options image address message; do
    # A refusal after reading is patch's status 1 with "nothing was written";
    # find's errors are all 2.
    if [ "${message:0:1}" = '"' ]; then
        patch_status=1 patch_text=$'brantix-cli: error: '"$message"$'\nbrantix-cli: error: nothing was written'
    else
        patch_status=2 patch_text="brantix-cli: error: $message; see --help"
    fi
    # shellcheck disable=SC2086
    run "$patch_status" "$patch_text" "$cli" patch --dry-run $options "$image" "$address" "$address"
    # shellcheck disable=SC2086
    run 2 "brantix-cli: error: $message; see --help" "$cli" find $options "$image" "$address"
done <<ROWS
--base 8000001 --isa thumb|z.bin|8000000|--base 8000001 is not a multiple of 2, the size of thumb's instructions: give 8000000 or 8000002
--base 8000002 --isa arm|z.bin|8000000|--base 8000002 is not a multiple of 4, the size of arm's instructions: give 8000000 or 8000004
--base 8000006|z.bin|8000000|--base 8000006 is not a multiple of 4, the size of arm's instructions: give 8000004 or 8000008
--base FFFFF004 --isa arm|z.bin|FFFFF008|--base FFFFF004: the file's 4096 bytes would run past the end of arm's addresses (FFFFFFFF)
--base FFFFFFFFFFFFF004 --isa a64|z.bin|FFFFFFFFFFFFF008|--base FFFFFFFFFFFFF004: the file's 4096 bytes would run past the end of a64's addresses (FFFFFFFFFFFFFFFF)
--isa arm|big.bin|8|the default base 0: the file's 5368709120 bytes would run past the end of arm's addresses (FFFFFFFF)
--isa a64|$arm_elf|1000|"$arm_elf" holds arm code, not --isa a64
--isa thumb|$a64_elf|1000|"$a64_elf" holds a64 code, not --isa thumb
ROWS
# clang-format on
rm -f big.bin
# At the very end is inside.
run 0 "" "$cli" patch --isa arm --base FFFFF000 --dry-run z.bin FFFFFFF0 FFFFFFF8
run 1 "" "$cli" find --isa arm --base FFFFF000 z.bin FFFFFFF8
# A branch in the last instruction of each address space: patched, read
# back by objdump, found. Backward: the A32 PC (origin + 8) is past the top,
# yet the branch does not wrap; forward past the top does, and is refused.
# clang-format off
while IFS='|' read -r isa base origin destination mnemonic report shown; do
    rm -f top.bin
    if [ "${report:0:6}" = "error:" ]; then
        run 1 $'brantix-cli: '"$report"$'\nbrantix-cli: error: nothing was written' \
            "$cli" patch --isa "$isa" --base "$base" -o top.bin z.bin "$origin" "$destination" "$mnemonic"
        [ ! -e top.bin ] || fail "a refused patch at the top wrote top.bin"
        continue
    fi
    run 0 "" "$cli" patch --isa "$isa" --base "$base" -o top.bin z.bin "$origin" "$destination" "$mnemonic"
    [ "$(cat out.txt)" = "$report" ] || fail "patch $isa at $origin: [$(cat out.txt)], want [$report]"
    case $isa in
        a64) dump="aarch64-linux-gnu-objdump -D -b binary -m aarch64" ;;
        thumb) dump="arm-none-eabi-objdump -D -b binary -m arm -M force-thumb" ;;
        *) dump="arm-none-eabi-objdump -D -b binary -m arm" ;;
    esac
    lower=$(printf '%s' "$origin" | tr 'A-F' 'a-f')
    $dump --adjust-vma=0x"$base" top.bin | grep -qE "^ *$lower:.*[[:space:]]$shown\$" ||
        fail "objdump shows no [$shown] at $origin: $($dump --adjust-vma=0x"$base" top.bin | tail -2)"
    run 0 "" "$cli" find --isa "$isa" --base "$base" top.bin "$destination"
    # The report's decode, "(B FFFFF000)", is what find names the hit.
    want=${report##*(}
    want="$origin ${want%)}"
    [ "$(cat out.txt)" = "$want" ] || fail "find $isa at the top: [$(cat out.txt)], want [$want]"
done <<ROWS
arm|FFFFF000|FFFFFFFC|FFFFF000|b|FFFFFFFC file FFC: 00000000 -> FFFBFFEA (B FFFFF000)|b	0xfffff000
arm|FFFFF000|FFFFFFFC|FFFFFFF8|bl|FFFFFFFC file FFC: 00000000 -> FDFFFFEB (BL FFFFFFF8)|bl	0xfffffff8
arm|FFFFF000|FFFFFFFC|10|b|error: the branch from FFFFFFFC to 10 only reaches by wrapping past the end of the address space|
thumb|FFFFF000|FFFFFFFC|FFFFF000|bl|FFFFFFFC file FFC: 0000 0000 -> FFF700F8 (BL FFFFF000)|bl	0xfffff000
thumb|FFFFF000|FFFFFFFE|FFFFFC00|b|FFFFFFFE file FFE: 0000 -> FFE5 (B.N FFFFFC00)|b.n	0xfffffc00
a64|FFFFFFFFFFFFF000|FFFFFFFFFFFFFFFC|FFFFFFFFFFFFF000|b|FFFFFFFFFFFFFFFC file FFC: 00000000 -> 01FCFF17 (B FFFFFFFFFFFFF000)|b	0xfffffffffffff000
a64|FFFFFFFFFFFFF000|FFFFFFFFFFFFFFFC|FFFFFFFFFFFFFFF8|bl|FFFFFFFFFFFFFFFC file FFC: 00000000 -> FFFFFF97 (BL FFFFFFFFFFFFFFF8)|bl	0xfffffffffffffff8
a64|FFFFFFFFFFFFF000|FFFFFFFFFFFFFFFC|10|b|error: the branch from FFFFFFFFFFFFFFFC to 10 only reaches by wrapping past the end of the address space|
ROWS
# clang-format on

# No patch lines: nothing written, the file keeps its inode (hard links),
# status 1; a terminal is told what is read.
cp z.bin nolines.bin
inode=$(stat -c %i nolines.bin)
run 1 $'brantix-cli: error: no patch lines on standard input\nbrantix-cli: error: nothing was written' \
    "$cli" patch --in-place nolines.bin < /dev/null
[ "$(stat -c %i nolines.bin)" = "$inode" ] || fail "patch with no lines replaced the file"
run 1 $'brantix-cli: error: no patch lines on standard input\nbrantix-cli: error: nothing was written' \
    "$cli" patch -o copy.bin nolines.bin < <(printf '# only a comment\n\n')
[ ! -e copy.bin ] || fail "patch with no lines wrote copy.bin"
script -qec "'$cli' patch --dry-run nolines.bin" /dev/null < /dev/null > terminal.txt 2>&1
grep -q "reading patch lines from the terminal; end with Ctrl-D" terminal.txt ||
    fail "patch on a terminal said nothing of what it reads: $(cat terminal.txt)"

# A second writer fails at once while another holds the image's lock, and
# two runs at once never both report a patch one of them lost.
cp z.bin locked.bin
run 1 $'brantix-cli: error: cannot lock "locked.bin": another program is writing it (it holds the file\'s lock); try again when that is done\nbrantix-cli: error: nothing was written' \
    flock locked.bin "$cli" patch --in-place locked.bin 100 200
cmp -s locked.bin z.bin || fail "patch under another's lock wrote"
for trial in $(seq 20); do
    cp z.bin both.bin
    "$cli" patch --in-place both.bin 100 200 > /dev/null 2> first.err &
    first=$!
    "$cli" patch --in-place both.bin 200 300 > /dev/null 2> second.err
    second_status=$?
    wait "$first"
    first_status=$?
    now=$(od -An -tx1 -j256 -N4 both.bin; od -An -tx1 -j512 -N4 both.bin)
    if [ "$first_status" = 0 ] && ! od -An -tx1 -j256 -N4 both.bin | grep -q "3e 00 00 ea"; then
        fail "two runs, trial $trial: the first exited 0 but its patch is gone: $now"
    fi
    if [ "$second_status" = 0 ] && ! od -An -tx1 -j512 -N4 both.bin | grep -q "3e 00 00 ea"; then
        fail "two runs, trial $trial: the second exited 0 but its patch is gone: $now"
    fi
    for f in first second; do
        [ ! -s $f.err ] || grep -q "another program is writing it\|it changed while it was being" $f.err ||
            fail "two runs, trial $trial: $(cat $f.err)"
    done
done

# A file renamed over the image while the patched copy is made is not
# destroyed: the run is held (SIGSTOP) once its temporary file exists,
# the rename done, the run let go.
# The temporary file is named, or (O_TMPFILE) open with no name yet.
being_made() {
    compgen -G ".renamed.bin.*" > /dev/null || compgen -G "renamed.bin.*" > /dev/null ||
        ls -l "/proc/$pid/fd" 2> /dev/null | grep -q "$work/#[0-9]* (deleted)"
}
head -c 64M /dev/zero > moved.bin
printf 'other' > other.bin
for trial in 1 2 3 4 5; do
    cp moved.bin renamed.bin
    "$cli" patch --in-place renamed.bin 100 200 > /dev/null 2> err.txt &
    pid=$!
    held=no
    while kill -0 "$pid" 2> /dev/null; do
        if being_made; then
            kill -STOP "$pid"
            if being_made; then
                cp other.bin incoming.bin && mv incoming.bin renamed.bin
                held=yes
            fi
            kill -CONT "$pid"
            break
        fi
    done
    wait "$pid"
    status=$?
    [ "$held" = yes ] || continue
    # Wherever the run was held, the file renamed in survives: refused with
    # status 1, or (held after the swap that replaced the image) renamed
    # over the finished patch.
    [ "$(cat renamed.bin)" = other ] || fail "the file renamed over the image was destroyed (status $status)"
    [ "$status" = 0 ] || { [ "$status" = 1 ] && grep -q "it changed while it was being patched" err.txt; } ||
        fail "a rename during the patch: status $status: $(cat err.txt)"
    [ "$status" = 1 ] && break
done
rm -f moved.bin renamed.bin

# An image shortened while it is read: the view's missing pages are caught,
# nothing is written, and the status is the command's error. The run waits
# on its patch lines (a FIFO) after mapping the image, while it is cut.
head -c 1M /dev/zero > cut.bin
for tool in patch find; do
    cp cut.bin shrinking.bin
    rm -f lines.fifo && mkfifo lines.fifo
    if [ "$tool" = patch ]; then
        "$cli" patch -o copy.bin shrinking.bin < lines.fifo > out.txt 2> err.txt &
        want=1
    else
        "$cli" find --isa arm shrinking.bin - < lines.fifo > out.txt 2> err.txt &
        want=2
    fi
    pid=$!
    exec 8> lines.fifo
    # Cut once the image is mapped (the run waits on its lines by then).
    until grep -q shrinking.bin "/proc/$pid/maps" 2> /dev/null; do
        kill -0 "$pid" 2> /dev/null || break
    done
    truncate -s 4096 shrinking.bin
    if [ "$tool" = patch ]; then echo "F0000 F0008" >&8; else echo "F0008" >&8; fi
    exec 8>&-
    wait "$pid"
    status=$?
    [ "$status" = "$want" ] && grep -q "changed while it was being read" err.txt ||
        fail "$tool on an image cut while read: status $status: $(cat err.txt)"
    [ ! -e copy.bin ] || fail "$tool wrote copy.bin from an image cut while read"
    rm -f copy.bin
done

# -o naming a standard stream's file or anything but a regular file or a
# new name is refused before anything is read; the stream's file keeps
# its inode and content.
echo "the log" > log.txt
inode=$(stat -c %i log.txt)
{ "$cli" patch -o /dev/stdout z.bin 100 200 2> err.txt; echo $? > status.txt; } >> log.txt
[ "$(cat status.txt)" = 1 ] && [ "$(cat log.txt)" = "the log" ] && [ "$(stat -c %i log.txt)" = "$inode" ] ||
    fail "-o /dev/stdout >> log.txt: status $(cat status.txt), log.txt $(stat -c %i log.txt): $(cat err.txt)"
[ "$(cat err.txt)" = $'brantix-cli: error: cannot write "/dev/stdout": it is the file open on standard output, which the new file would replace\nbrantix-cli: error: nothing was written' ] ||
    fail "-o /dev/stdout >> log.txt: $(cat err.txt)"
# clang-format off
while read -r output redirect cause; do
    [ "$redirect" = - ] && redirect=""
    eval "\"\$cli\" patch --format ips -o $output z.bin 100 200 $redirect" > /dev/null 2> err.txt
    got=$?
    [ "$got" = 1 ] && grep -q "^brantix-cli: error: cannot write \"$output\": $cause" err.txt &&
        grep -q "nothing was written" err.txt || fail "-o $output $redirect: status $got: $(cat err.txt)"
done <<'ROWS'
/dev/stdin    <log.txt    it is the file open on standard input
/dev/null     -           it is not a regular file
lines.fifo    -           it is not a regular file
ROWS
# clang-format on
"$cli" patch -o /dev/stderr z.bin 100 200 > /dev/null 2>> log.txt
got=$?
[ "$got" = 1 ] && [ "$(head -1 log.txt)" = "the log" ] && [ "$(stat -c %i log.txt)" = "$inode" ] &&
    grep -q "it is the file open on standard error" log.txt || fail "-o /dev/stderr 2>> log.txt: status $got"

# -o gives the new file the image's permission bits, never more.
for mode in 755 600 640; do
    cp z.bin moded.bin && chmod "$mode" moded.bin
    rm -f moded.out
    (umask 022 && "$cli" patch -o moded.out moded.bin 100 200 > /dev/null) || fail "-o from a $mode image"
    [ "$(stat -c %a moded.out)" = "$mode" ] || fail "-o from a $mode image made $(stat -c %a moded.out)"
done

# Overlaps name the addresses the lines gave, then the offsets; many lines
# on one place are each named once.
run 1 $'brantix-cli: error: line 1 at 8000100 and line 2 at 8000102 both write 8000102..8000103 (file offsets 102..103)\nbrantix-cli: error: nothing was written' \
    "$cli" patch --isa thumb --base 8000000 --dry-run z.bin < <(printf '8000100 8000200 bl\n8000102 8000300 bl\n')
yes '8000100 8000200 bl' | head -3000 > same.txt
"$cli" patch --isa thumb --base 8000000 --dry-run z.bin < same.txt > /dev/null 2> err.txt
[ "$(grep -c "both write" err.txt)" = 2999 ] && [ "$(grep -c "line 1 at" err.txt)" = 2999 ] ||
    fail "3000 lines on one place: $(grep -c "both write" err.txt) overlap lines"

# An option in a patch line, and old bytes of the wrong size, in patch's own
# words; --expect and "=" alike.
run 1 $'brantix-cli: error: line 2: "--isa" is an option: options go on the command line, not in patch lines\nbrantix-cli: error: nothing was written' \
    "$cli" patch --dry-run z.bin < <(printf '100 200\n--isa thumb\n')
run 1 $'brantix-cli: error: old bytes "00" are 1 byte; the BL at 100 writes 4\nbrantix-cli: error: nothing was written' \
    "$cli" patch --isa thumb --dry-run --expect 00 z.bin 100 300 bl
run 1 $'brantix-cli: error: line 1: old bytes "00" are 1 byte; the BL at 100 writes 4\nbrantix-cli: error: nothing was written' \
    "$cli" patch --isa thumb --dry-run z.bin < <(printf '100 300 bl = 00\n')
# No old bytes at all: --expect with nothing in it (or a blank), "=" with
# nothing after it. Unreadable old bytes, with their status.
for typed in "" " "; do
    run 2 "brantix-cli: error: old bytes \"$typed\" are not an opcode; see --help"$'\nbrantix-cli: error: nothing was written' \
        "$cli" patch --dry-run --expect "$typed" z.bin 100 200
done
for line in '100 200 =' '100 200 = ; old' $'100 200 =\t\r'; do
    run 1 $'brantix-cli: error: line 1: old bytes "" are not an opcode\nbrantix-cli: error: nothing was written' \
        "$cli" patch --dry-run z.bin < <(printf '%s\n' "$line")
done

# A folder that refuses a new file is named, and a failed write says what
# stands. Root passes file modes, so the run is made as nobody there.
as_user() { if [ "$(id -u)" = 0 ]; then setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; else "$@"; fi; }
mkdir -p ro/d && cp z.bin ro/d/exist.gba && chmod 644 ro/d/exist.gba z.bin && chmod 555 ro/d
# The file is the user's own, so that only the folder refuses.
[ "$(id -u)" = 0 ] && chmod 755 ro/d && chown 65534:65534 ro/d/exist.gba
# Mode 464: the group may write it, its owner (and, for nobody, the others) not.
mkdir -p rw && chmod 777 rw && cp z.bin rw/grouped.gba && chmod 464 rw/grouped.gba
# A checkout nobody may enter (under /root) leaves these to the other hosts.
if ! as_user "$cli" --version > /dev/null 2>&1 || ! as_user test -r z.bin; then
    echo "note: the read-only folder checks need a user other than root to reach $work; skipped"
else
as_user "$cli" patch -o ro/d/exist.gba z.bin 100 200 > /dev/null 2> err.txt
got=$?
[ "$got" = 1 ] && [ "$(cat err.txt)" = $'brantix-cli: error: cannot write "ro/d/exist.gba": its folder "ro/d" does not let a new file be made in it (permission denied)\nbrantix-cli: error: nothing was written: "z.bin" is untouched and "ro/d/exist.gba" is as it was' ] ||
    fail "-o into a read-only folder: status $got: $(cat err.txt)"
as_user "$cli" patch -o ro/d/new.gba z.bin 100 200 > /dev/null 2> err.txt
got=$?
[ "$got" = 1 ] && [ "$(tail -1 err.txt)" = 'brantix-cli: error: nothing was written: "z.bin" is untouched and "ro/d/new.gba" was not made' ] &&
    [ ! -e ro/d/new.gba ] || fail "-o of a new file into a read-only folder: status $got: $(cat err.txt)"
as_user "$cli" patch --in-place ro/d/exist.gba 100 200 > /dev/null 2> err.txt
got=$?
[ "$got" = 1 ] && [ "$(cat err.txt)" = $'brantix-cli: error: cannot replace "ro/d/exist.gba": its folder "ro/d" does not let a new file be made in it (permission denied)\nbrantix-cli: error: nothing was written: "ro/d/exist.gba" is as it was' ] ||
    fail "--in-place in a read-only folder: status $got: $(cat err.txt)"
cmp -s ro/d/exist.gba z.bin || fail "a refused write changed ro/d/exist.gba"
# A file this user may not write is read-only to it, though its folder
# would take the new file.
as_user "$cli" patch --in-place rw/grouped.gba 100 200 > /dev/null 2> err.txt
got=$?
[ "$got" = 1 ] && [ "$(cat err.txt)" = $'brantix-cli: error: cannot replace "rw/grouped.gba": it is read-only\nbrantix-cli: error: nothing was written: "rw/grouped.gba" is as it was' ] ||
    fail "--in-place of a file the user may not write: status $got: $(cat err.txt)"
cmp -s rw/grouped.gba z.bin || fail "a refused write changed rw/grouped.gba"
fi
chmod 755 ro/d

# A read-only image (no write bit for anyone, which binds root too) is not
# replaced in place, by whatever name, with --backup or without; -o only
# reads it.
cp z.bin sealed.bin && chmod 444 sealed.bin && ln -sf sealed.bin sealed-link.bin
# clang-format off
while read -r name words; do
    # shellcheck disable=SC2086
    run 1 "brantix-cli: error: cannot replace \"$name\": it is read-only"$'\nbrantix-cli: error: nothing was written: '"\"$name\" is as it was" \
        "$cli" patch $words 100 200
done <<'ROWS'
sealed.bin       --in-place sealed.bin
sealed.bin       --in-place --backup=.bak sealed.bin
sealed.bin       -o sealed.bin sealed.bin
sealed-link.bin  --in-place sealed-link.bin
ROWS
# clang-format on
cmp -s sealed.bin z.bin && [ "$(stat -c %a sealed.bin)" = 444 ] && [ ! -e sealed.bin.bak ] ||
    fail "a refused in-place write changed sealed.bin or left a backup"
run 0 "" "$cli" patch -o sealed.copy sealed.bin 100 200
[ "$(od -An -tx1 -j256 -N4 sealed.copy | xargs)" = "3e 00 00 ea" ] || fail "-o from a read-only image: not patched"
rm -f sealed.copy sealed-link.bin && chmod 644 sealed.bin

# An existing -o file that is read-only is not replaced either, as Windows
# keeps it; as a link too.
cp z.bin sealed.out && chmod 444 sealed.out && ln -sf sealed.out sealed-out-link.bin
for out in sealed.out sealed-out-link.bin; do
    for format in "" "--format ips"; do
        # shellcheck disable=SC2086
        run 1 "brantix-cli: error: cannot write \"$out\": it is read-only"$'\nbrantix-cli: error: nothing was written: "sealed.bin" is untouched and '"\"$out\" is as it was" \
            "$cli" patch $format -o "$out" sealed.bin 100 200
    done
done
cmp -s sealed.out z.bin && [ "$(stat -c %a sealed.out)" = 444 ] && [ -L sealed-out-link.bin ] ||
    fail "a refused -o write changed sealed.out"
rm -f sealed.out sealed-out-link.bin

# A new -o file that could not be made is not said to be "as it was".
run 1 $'brantix-cli: error: cannot write "nowhere/new.gba": no such file or directory\nbrantix-cli: error: nothing was written: "z.bin" is untouched and "nowhere/new.gba" was not made' \
    "$cli" patch -o nowhere/new.gba z.bin 100 200

# --backup of a symbolic link: beside the file it leads to, and the report
# says where.
mkdir -p t && cp z.bin t/real.gba && ln -sf t/real.gba l.gba
"$cli" patch --in-place --backup=.bak l.gba 100 200 > out.txt 2> err.txt
[ $? = 0 ] && [ -e t/real.gba.bak ] && [ ! -e l.gba.bak ] &&
    [ "$(tail -1 out.txt)" = "the original is kept as $PWD/t/real.gba.bak" ] ||
    fail "--backup of a link: $(cat out.txt err.txt)"

# A backup is made once: a second patch in steps keeps the first backup,
# which holds the true original, and says so.
mkdir -p steps && cp z.bin steps/rom.gba
run 0 "" "$cli" patch --in-place --backup=.bak steps/rom.gba 100 200
[ "$(tail -1 out.txt)" = "the original is kept as steps/rom.gba.bak" ] || fail "first backup: $(cat out.txt)"
run 0 "" "$cli" patch --backup=.bak -o steps/rom.gba steps/rom.gba 300 400
[ "$(tail -1 out.txt)" = "the older backup steps/rom.gba.bak is kept as it was" ] ||
    fail "second backup: $(cat out.txt)"
cmp -s steps/rom.gba.bak z.bin || fail "the second run replaced the first backup"
[ "$(od -An -tx1 -j256 -N4 steps/rom.gba | xargs) $(od -An -tx1 -j768 -N4 steps/rom.gba | xargs)" = "3e 00 00 ea 3e 00 00 ea" ] ||
    fail "patches in steps: not both written"
[ "$(ls -A steps | xargs)" = "rom.gba rom.gba.bak" ] || fail "steps holds [$(ls -A steps | xargs)]"
# A backup's name held by what is not a regular file: refused before
# anything is written. A link to a regular file is an older backup.
mkdir -p odd/rom.gba.dir && mkfifo odd/rom.gba.fifo && ln -s /dev/null odd/rom.gba.null &&
    ln -s nowhere odd/rom.gba.gone && cp z.bin odd/rom.gba && cp z.bin odd/kept && ln -s kept odd/rom.gba.link
# clang-format off
while read -r suffix cause; do
    run 1 "brantix-cli: error: cannot keep the backup of \"odd/rom.gba\" (suffix \"$suffix\"): $cause"$'\nbrantix-cli: error: nothing was written: "odd/rom.gba" is as it was' \
        "$cli" patch --in-place --backup="$suffix" odd/rom.gba 100 200
done <<'ROWS'
.dir   a directory has the backup's name
.fifo  something that is not a regular file has the backup's name
.null  something that is not a regular file has the backup's name
.gone  a symbolic link to a missing file has the backup's name
ROWS
# clang-format on
cmp -s odd/rom.gba z.bin || fail "a refused backup let odd/rom.gba change"
[ "$(ls -A odd | xargs)" = "kept rom.gba rom.gba.dir rom.gba.fifo rom.gba.gone rom.gba.link rom.gba.null" ] &&
    [ -z "$(ls -A odd/rom.gba.dir)" ] || fail "a refused backup left [$(ls -A odd odd/rom.gba.dir | xargs)]"
run 0 "" "$cli" patch --in-place --backup=.link odd/rom.gba 100 200
[ "$(tail -1 out.txt)" = "the older backup odd/rom.gba.link is kept as it was" ] && [ -L odd/rom.gba.link ] &&
    cmp -s odd/kept z.bin || fail "a link as the older backup: $(cat out.txt)"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all checks passed"
