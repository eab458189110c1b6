#!/bin/bash
# The Windows file unit as brantix-cli.exe meets it under Wine: real
# processes on real files. A second writer while another holds the image's
# lock, -o naming a standard stream's file, a folder or a device, a folder
# that refuses new files, the read-only attribute of a new -o file, and two
# in-place runs at once.
# Usage: windows_files.sh WORK_DIR EMULATOR(a|b|c) BRANTIX_CLI_EXE
set -u
work=$1/windows_files
IFS='|' read -ra emulator <<<"$2"
exe=$3
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
cli() { "${emulator[@]}" "$exe" "$@"; }
guarded=()
cleanup() { for d in "${guarded[@]}"; do chattr -i "$d" 2>/dev/null; done; }
trap cleanup EXIT

# run WANT-STATUS WANT-STDERR ARGS...: the status and the whole of stderr.
run() {
    local want=$1 message=$2
    shift 2
    cli "$@" >out.txt 2>err.txt
    local got=$?
    [ "$got" = "$want" ] || fail "$*: status $got, want $want: $(cat err.txt)"
    [ "$(cat err.txt)" = "$message" ] || fail "$*: stderr [$(cat err.txt)], want [$message]"
}
# only_names DIR NAME...: the folder holds exactly these names.
only_names() {
    local dir=$1
    shift
    [ "$(ls -A "$dir" | sort | xargs)" = "$(printf '%s\n' "$@" | sort | xargs)" ] ||
        fail "$dir holds [$(ls -A "$dir" | xargs)], expected [$*]"
}
word_at() { od -An -tx1 -j "$2" -N4 "$1" | xargs; }
# A program that ends before its input is read makes the write fail, and
# the test says so, instead of this script dying of the signal.
trap '' PIPE
# holding FD: patch reads its patch lines only once it has opened the image
# (locked it, in place) and mapped it, so a write that returns only after
# it has read some of them tells that it holds the image: blank lines, more
# than a pipe holds (64 KiB, at most 1 MiB). False when it ended first.
holding() { { head -c 1050000 /dev/zero | tr '\0' '\n' >&"$1"; } 2>/dev/null; }
e='brantix-cli: error:'
head -c 4096 /dev/zero >z.bin

# A second writer while the first holds the lock: the first reads its lines
# from a FIFO, and once it has read some it holds the lock, so the second
# meets the lock every time.
cp z.bin held.bin
mkfifo lines.fifo
cli patch --in-place held.bin <lines.fifo >first.out 2>first.err &
first=$!
exec 8>lines.fifo
if holding 8; then
    run 1 "$e cannot lock \"held.bin\": another program is writing it (it holds the file's lock); try again when that is done
$e nothing was written" patch --in-place held.bin 200 300
    cmp -s held.bin z.bin || fail "the second writer changed the locked image"
    echo "0 100" >&8
    exec 8>&-
    wait "$first" || fail "the first writer: status $?: $(cat first.err)"
    [ "$(word_at held.bin 0)" = "3e 00 00 ea" ] || fail "the first writer's patch is missing"
else
    exec 8>&-
    wait "$first"
    fail "the first writer ended before it read its lines: status $?: $(cat first.err)"
fi
only_names . z.bin held.bin lines.fifo first.out first.err out.txt err.txt
rm lines.fifo

# In place while another program has the image open (a reader that has
# mapped it, as it shows by reading its lines, and waits): where Windows
# cannot rename over an open file (Wine 8 has no POSIX rename) the run
# fails and says why; where it can, the patch stands. Either way the image
# is wholly old or wholly new, and nothing is left.
cp z.bin open.bin
mkfifo lines.fifo
cli patch -o open.copy open.bin <lines.fifo >reader.out 2>reader.err &
reader=$!
exec 8>lines.fifo
if holding 8; then
    cli patch --in-place open.bin 100 200 >out.txt 2>err.txt
    status=$?
    echo "in place over an open file: status $status"
    if [ "$status" = 1 ]; then
        [ "$(cat err.txt)" = "$e cannot replace \"open.bin\": another program has it open, and Windows cannot replace it then
$e nothing was written: \"open.bin\" is as it was" ] || fail "in place over an open file: [$(cat err.txt)]"
        cmp -s open.bin z.bin || fail "a refused replace changed open.bin"
    else
        [ "$status" = 0 ] && [ "$(word_at open.bin 256)" = "3e 00 00 ea" ] ||
            fail "in place over an open file: status $status: $(cat err.txt)"
    fi
    echo "0 100" >&8
    exec 8>&-
    wait "$reader" || fail "the reader: status $?: $(cat reader.err)"
    [ "$(word_at open.copy 0) $(word_at open.copy 256)" = "3e 00 00 ea 00 00 00 00" ] ||
        fail "the reader's copy is not of the image it read"
else
    exec 8>&-
    wait "$reader"
    fail "the reader ended before it read its lines: status $?: $(cat reader.err)"
fi
rm -f lines.fifo reader.out reader.err open.copy
only_names . z.bin held.bin first.out first.err out.txt err.txt open.bin

# -o naming the file a standard stream is open on: refused before a byte
# is read; the stream's file keeps its content and its inode.
echo "the log" >log.txt
inode=$(stat -c %i log.txt)
for stream in 0 1 2; do
    case $stream in
        0) cli patch -o log.txt z.bin 100 200 <log.txt >out.txt 2>err.txt ;;
        1) cli patch -o log.txt z.bin 100 200 >>log.txt 2>err.txt ;;
        2) cli patch -o log.txt z.bin 100 200 >out.txt 2>>log.txt ;;
    esac
    status=$?
    name=$(echo "standard input,standard output,standard error" | cut -d, -f$((stream + 1)))
    message="$e cannot write \"log.txt\": it is the file open on $name, which the new file would replace"
    [ "$status" = 1 ] || fail "-o the file of $name: status $status"
    if [ "$stream" = 2 ]; then
        [ "$(cat log.txt)" = "the log
$message
$e nothing was written" ] || fail "-o the file of $name: log.txt holds [$(cat log.txt)]"
        echo "the log" >log.txt
    else
        [ "$(cat err.txt)" = "$message
$e nothing was written" ] || fail "-o the file of $name: [$(cat err.txt)]"
        [ "$(cat log.txt)" = "the log" ] || fail "-o the file of $name: log.txt changed"
    fi
    [ "$(stat -c %i log.txt)" = "$inode" ] || fail "-o the file of $name: log.txt was replaced"
done
mkdir folder
# clang-format off
while read -r format output cause; do
    formats=()
    [ "$format" = - ] || formats=(--format "$format")
    run 1 "$e cannot write \"$output\": $cause
$e nothing was written" patch "${formats[@]}" -o "$output" z.bin 100 200
done <<'ROWS'
-     folder  it is a directory
ips   folder  it is a directory
-     NUL     it is not a regular file
ips   NUL     it is not a regular file
ROWS
# clang-format on
only_names folder

# A folder that refuses new files (immutable, which binds root too; a
# mode does for anyone else) is named, and the last line says what stands.
mkdir ro && cp z.bin ro/exist.gba
if [ "$(id -u)" = 0 ]; then
    if chattr +i ro 2>/dev/null; then guarded+=("$PWD/ro"); else ro_note=yes; fi
else
    chmod 555 ro
fi
if [ "${ro_note:-}" = yes ]; then
    echo "note: chattr +i is refused here; the folder checks are skipped"
else
    refused="does not let a new file be made in it (permission denied)"
    run 1 "$e cannot write \"ro/exist.gba\": its folder \"ro\" $refused
$e nothing was written: \"z.bin\" is untouched and \"ro/exist.gba\" is as it was" \
        patch -o ro/exist.gba z.bin 100 200
    run 1 "$e cannot write \"ro/new.gba\": its folder \"ro\" $refused
$e nothing was written: \"z.bin\" is untouched and \"ro/new.gba\" was not made" \
        patch -o ro/new.gba z.bin 100 200
    run 1 "$e cannot replace \"ro/exist.gba\": its folder \"ro\" $refused
$e nothing was written: \"ro/exist.gba\" is as it was" patch --in-place ro/exist.gba 100 200
    cmp -s ro/exist.gba z.bin || fail "a refused write changed ro/exist.gba"
    only_names ro exist.gba
fi
cleanup
chmod 755 ro
run 1 "$e cannot write \"nowhere/new.gba\": no such file or directory
$e nothing was written: \"z.bin\" is untouched and \"nowhere/new.gba\" was not made" \
    patch -o nowhere/new.gba z.bin 100 200

# A new -o file made from a read-only image is read-only, as copy leaves
# it; from a writable one it is writable. Windows' own attrib tells.
cp z.bin sealed.bin && chmod 444 sealed.bin
for source in sealed z; do
    rm -f "$source.copy"
    cli patch -o "$source.copy" "$source.bin" 100 200 >out.txt 2>err.txt ||
        fail "-o from $source.bin: $(cat err.txt)"
    [ "$(word_at "$source.copy" 256)" = "3e 00 00 ea" ] || fail "-o from $source.bin: not patched"
    flags=$("${emulator[@]}" attrib.exe "$source.copy" 2>/dev/null | tr -d '\r' | sed 's/Z:.*//')
    if [ "$source" = sealed ]; then
        [[ $flags == *R* ]] || fail "$source.copy is not read-only: attrib says [$flags]"
    else
        [[ $flags != *R* ]] || fail "$source.copy is read-only: attrib says [$flags]"
    fi
done
run 1 "$e cannot write \"sealed.copy\": it is read-only
$e nothing was written: \"z.bin\" is untouched and \"sealed.copy\" is as it was" \
    patch -o sealed.copy z.bin 100 200
run 1 "$e cannot replace \"sealed.bin\": it is read-only
$e nothing was written: \"sealed.bin\" is as it was" patch --in-place sealed.bin 100 200
cmp -s sealed.bin z.bin || fail "a refused in-place write changed sealed.bin"
chmod 644 sealed.bin sealed.copy

# File names in messages as they were typed: a backslash is the folder
# separator, not a character to escape.
mkdir paths
cp z.bin paths/z.bin
run 2 "$e cannot read \"C:\\games\\rom.gba\": no such file or directory" find 'C:\games\rom.gba' 8000000
run 2 "$e cannot read \"paths\\missing.gba\": no such file or directory" find 'paths\missing.gba' 8000000
run 1 "$e cannot write \"paths\\none\\copy.gba\": no such file or directory
$e nothing was written: \"paths\\z.bin\" is untouched and \"paths\\none\\copy.gba\" was not made" \
    patch -o 'paths\none\copy.gba' 'paths\z.bin' 100 200
rm -r paths

# A patch file over the image is refused before the image is opened (not
# later, as a file "another program" holds), by either case of its name
# or a hard link of it (the same volume and file index).
cp z.bin victim.bin && ln -f victim.bin hard.bin
for output in victim.bin VICTIM.BIN hard.bin; do
    run 2 "$e -o \"$output\" is the image: the patch file would replace it; give the patch file a name of its own; see --help" \
        patch --format ips -o "$output" victim.bin 100 200
    cmp -s victim.bin z.bin && [ "$(stat -c %h victim.bin)" = 2 ] ||
        fail "--format ips -o $output victim.bin changed the image"
done
rm hard.bin

# A backup is made once: the second of two in-place runs keeps the first
# backup, the true original, and says so.
cp z.bin steps.bin
run 0 "" patch --in-place --backup=.bak steps.bin 100 200
run 0 "" patch --in-place --backup=.bak steps.bin 300 400
[ "$(tail -1 out.txt | tr -d '\r')" = "the older backup steps.bin.bak is kept as it was" ] ||
    fail "the second backup: $(cat out.txt)"
cmp -s steps.bin.bak z.bin || fail "the second run replaced the first backup"
[ "$(word_at steps.bin 256) $(word_at steps.bin 768)" = "3e 00 00 ea 3e 00 00 ea" ] ||
    fail "patches in steps: not both written"
mkdir steps.bin.dir
run 1 "$e cannot keep the backup of \"steps.bin\" (suffix \".dir\"): a directory has the backup's name
$e nothing was written: \"steps.bin\" is as it was" patch --in-place --backup=.dir steps.bin 500 600
[ "$(word_at steps.bin 1280)" = "00 00 00 00" ] && [ -z "$(ls -A steps.bin.dir)" ] ||
    fail "a refused backup let steps.bin change"
rm -r steps.bin steps.bin.bak steps.bin.dir

# Two in-place runs at once never both report a patch that one of them
# lost; the one that yields says why.
for trial in $(seq 10); do
    cp z.bin both.bin
    cli patch --in-place both.bin 100 200 >/dev/null 2>first.err &
    first=$!
    cli patch --in-place both.bin 200 300 >/dev/null 2>second.err
    second_status=$?
    wait "$first"
    first_status=$?
    [ "$first_status" != 0 ] || [ "$(word_at both.bin 256)" = "3e 00 00 ea" ] ||
        fail "two runs, trial $trial: the first exited 0 but its patch is gone"
    [ "$second_status" != 0 ] || [ "$(word_at both.bin 512)" = "3e 00 00 ea" ] ||
        fail "two runs, trial $trial: the second exited 0 but its patch is gone"
    for f in first second; do
        [ ! -s $f.err ] || grep -q "another program is writing it\|it changed while it was being\|another program has it open" $f.err ||
            fail "two runs, trial $trial: $(cat $f.err)"
    done
    echo "trial $trial: statuses $first_status $second_status: $(cat first.err second.err | grep -v 'nothing was' | xargs)"
done
only_names . z.bin held.bin first.out first.err second.err out.txt err.txt log.txt folder ro \
    sealed.bin sealed.copy z.copy both.bin open.bin victim.bin

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all checks passed"
