#!/bin/bash
# Faults against a program that rewrites a file in place: killed with SIGKILL
# at moments spread over a run and closing in on the replace, and at each
# system call of the write (strace injects the signal), stopped by
# SIGTERM or SIGINT at moments spread over a run (which
# must also leave no temporary file and end with 128 + the signal), a full and a read-only file system, a target that is
# missing, a directory, a symbolic link, unreadable; its mode and backup.
# After each, the target must be wholly the old or wholly the new file, and
# after an error the program saw, no other file may be left beside it.
#
# Usage: replace_faults.sh GROUP WORK_DIR [OPTIONS] -- COMMAND...
#   GROUP      files: kills, links, mode, backup, -o, missing, directory,
#              FIFO
#              privileged: full and read-only file systems, a target that
#              cannot be renamed over (bind mount), unreadable target,
#              unwritable folder (root only; exit 77 otherwise)
#   COMMAND    words of the command that rewrites a file; @TARGET@ stands
#              for the file's path. It must turn any file into one that
#              differs, the same way every time.
#   --backup WORDS   the command keeping a backup; @TARGET@ and @SUFFIX@
#   --output WORDS   the command writing a new file; @TARGET@ and @OUTPUT@
#   --input FILE     every run's standard input (default /dev/null)
#   --old FILE       the file to rewrite (default 16 MiB of random bytes)
#   --small-old FILE the same for the 1 MiB file system (default 600 KiB)
#   --kills N        how many kills spread over a run (default 40), before
#                    those that close in on the moment of the replace
#   --stops N        how many SIGTERMs and SIGINTs (default 20)
#   --probe PROGRAM  answers PROGRAM --tmpfile-probe DIR: whether DIR's
#                    file system makes unnamed files (O_TMPFILE)
set -u
group=$1
work=$2/replace_faults_$group
shift 2
probe="" backup_words="" output_words="" input=/dev/null old_source="" small_source="" kills=40 stops=20
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    case $1 in
        --backup) backup_words=$2 ;;
        --output) output_words=$2 ;;
        --input) input=$2 ;;
        --old) old_source=$2 ;;
        --small-old) small_source=$2 ;;
        --kills) kills=$2 ;;
        --stops) stops=$2 ;;
        --probe) probe=$2 ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
    shift 2
done
shift
replace_words=("$@")

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

if [ "$group" = privileged ] && [ "$(id -u)" != 0 ]; then
    echo "SKIP: mounting file systems and dropping privileges need root"
    exit 77
fi

mounts=()
cleanup() {
    for m in "${mounts[@]}"; do umount "$m" 2>/dev/null; done
}
trap cleanup EXIT
rm -rf "$work" && mkdir -p "$work" && chmod 755 "$work"

# run TEMPLATE TARGET [SUFFIX|OUTPUT]: the command with its words filled in.
command_for() {
    local template=$1 target=$2 extra=${3:-} word
    cmd=()
    if [ "$template" = replace ]; then
        set -- "${replace_words[@]}"
    else
        read -ra words <<<"$template"
        set -- "${words[@]}"
    fi
    for word in "$@"; do
        word=${word//@TARGET@/$target}
        word=${word//@SUFFIX@/$extra}
        word=${word//@OUTPUT@/$extra}
        cmd+=("$word")
    done
}
run() {
    command_for "$@"
    "${as_user[@]}" "${cmd[@]}" <"$input" >"$work/out" 2>"$work/err"
}
as_user=()

# only_names DIR NAME...: the folder holds exactly these names.
only_names() {
    local dir=$1
    shift
    local want got
    want=$(printf '%s\n' "$@" | sort)
    got=$(ls -A "$dir" | sort)
    [ "$want" = "$got" ] || fail "$dir holds [$(echo $got)], expected [$*]"
}

expect_error() {
    local name=$1 status=$2
    [ "$status" != 0 ] || fail "$name: exit 0, expected an error"
    grep -q 'error: .*' "$work/err" || fail "$name: no error message: [$(cat "$work/err")]"
}

make_old() {
    local source=$1 size=$2 dest=$3
    if [ -n "$source" ]; then cp "$source" "$dest"; else head -c "$size" /dev/urandom >"$dest"; fi
}

# The new content, from one undisturbed run on a copy.
learn_new() {
    local old=$1 new=$2 dir=$work/learn
    rm -rf "$dir" && mkdir -p "$dir" && cp "$old" "$dir/image"
    local start
    start=$(now_ms)
    run replace "$dir/image" || fail "undisturbed run: exit $?: $(cat "$work/err")"
    took=$(($(now_ms) - start))
    cmp -s "$old" "$dir/image" && fail "undisturbed run left the file as it was"
    only_names "$dir" image
    mv "$dir/image" "$new"
}

old_or_new() {
    cmp -s "$1" "$2" && { echo old; return; }
    cmp -s "$1" "$3" && { echo new; return; }
    echo neither
}

now_ms() { date +%s%3N; }

sleep_ms() { sleep "$(printf '%d.%03d' $(($1 / 1000)) $(($1 % 1000)))"; }

# A line now and then, so that a watcher sees the long loops are alive.
last_progress=$(date +%s)
progress() {
    if [ $(($(date +%s) - last_progress)) -ge 10 ]; then
        echo "  ... $*"
        last_progress=$(date +%s)
    fi
}

# kill_after MS: a run on a fresh copy killed after MS milliseconds; the
# file must be wholly old or wholly new (in $result).
kill_after() {
    rm -rf "$d" && mkdir -p "$d" && cp "$old" "$d/image"
    command_for replace "$d/image"
    "${cmd[@]}" <"$input" >/dev/null 2>&1 &
    pid=$!
    sleep_ms "$1"
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    result=$(old_or_new "$d/image" "$old" "$new")
    # Where the new file is made without a name, nothing half-written is
    # ever left: at most, in the moment around the rename, a whole file.
    if [ "$unnamed" = yes ]; then
        local left
        for left in $(ls -A "$d"); do
            [ "$left" = image ] && continue
            case $(old_or_new "$d/$left" "$old" "$new") in
                old | new) leftovers=$((leftovers + 1)) ;;
                *) fail "kill after $1 ms: a half-written $left was left" ;;
            esac
        done
    fi
    case $result in
        old) counts_old=$((counts_old + 1)); [ "$1" -le "$last_old" ] || last_old=$1 ;;
        new) counts_new=$((counts_new + 1)); [ "$first_new" -ge 0 ] && [ "$first_new" -le "$1" ] || first_new=$1 ;;
        *) fail "kill after $1 ms: the file is neither old nor new"; return 1 ;;
    esac
}

files_group() {
    local old=$work/old.bin new=$work/new.bin d status
    make_old "$old_source" 16M "$old"
    learn_new "$old" "$new"
    echo "an undisturbed run takes ${took} ms"

    # Whether this file system makes unnamed files (O_TMPFILE): then the new
    # file must be one, and a kill can leave nothing half-written.
    unnamed=no
    if [ -n "$probe" ] && $probe --tmpfile-probe "$work"; then unnamed=yes; fi
    [ "$unnamed" = yes ] || echo "note: no unnamed files on this file system: a kill may leave a temporary file"
    local leftovers=0

    # Killed at moments spread evenly from the start to past the end, then
    # at moments closing in on the one where the old file gives way to the
    # new: found by halving, so the kills land on both sides of the replace
    # however slow the machine is today. No random delays: the moments
    # follow from the measured run alone.
    d=$work/kill && mkdir -p "$d"
    local counts_old=0 counts_new=0 round delay result last_old=0 first_new=-1
    for round in $(seq 0 $((kills - 1))); do
        delay=$((took * 3 / 2 * round / kills))
        kill_after "$delay" || return
        progress "kill $round at ${delay} ms"
    done
    # A moment past every old one that leaves the new file: doubled until
    # one does.
    local hi=$((last_old + 1))
    [ "$first_new" -gt "$last_old" ] && hi=$first_new
    while :; do
        kill_after "$hi" || return
        [ "$result" = new ] && break
        hi=$((hi * 2 + 1))
        [ "$hi" -le $((took * 64 + 60000)) ] || { fail "no kill left the new file"; return; }
    done
    local lo=$last_old
    while [ $((hi - lo)) -gt 1 ]; do
        delay=$(((lo + hi) / 2))
        kill_after "$delay" || return
        if [ "$result" = old ]; then lo=$delay; else hi=$delay; fi
    done
    echo "kills: $counts_old left the old file, $counts_new the new one; the new one from ${hi} ms on; $leftovers left a whole file beside it"

    # Killed at the entry of each system call of the write (strace injects
    # SIGKILL there): until the new file is named, nothing may be left; at
    # the rename, only the whole new file under its temporary name.
    if [ "$unnamed" = yes ] && ! strace -o /dev/null true 2>/dev/null; then
        echo "note: strace cannot trace here; the kills at system calls are skipped"
    elif [ "$unnamed" = yes ]; then
        d=$work/syscall
        local call want
        # clang-format off
        while read -r call want; do
            rm -rf "$d" && mkdir -p "$d" && cp "$old" "$d/image"
            command_for replace "$d/image"
            strace -f -qq -o /dev/null -e trace="$call" -e inject="$call":signal=KILL:when=1 \
                "${cmd[@]}" <"$input" >/dev/null 2>&1
            status=$?
            [ "$status" = 137 ] || { fail "killed at $call: exit $status, not killed"; continue; }
            cmp -s "$d/image" "$old" || fail "killed at $call: the file is not the old one"
            if [ "$want" = nothing ]; then
                only_names "$d" image
            else
                left=$(ls -A "$d" | grep -vx image)
                [ "$(echo "$left" | wc -w)" = 1 ] && cmp -s "$d/$left" "$new" ||
                    fail "killed at $call: [$(ls -A "$d" | xargs)] beside the old file, expected one whole new file"
            fi
        done <<'CALLS'
fsync      nothing
linkat     nothing
renameat2  new
CALLS
        # clang-format on
    fi

    # Stopped by a signal it can catch, at the same spread of moments: the
    # same, no temporary file left either, and the status says which
    # signal. Job control on, so that a background command does not start
    # with SIGINT ignored.
    d=$work/stop
    local signal number status counts_done=0 counts_stopped=0
    set -m
    for round in $(seq 0 $((stops - 1))); do
        if [ $((round % 2)) = 0 ]; then signal=INT number=2; else signal=TERM number=15; fi
        rm -rf "$d" && mkdir -p "$d" && cp "$old" "$d/image"
        delay=$((took * 3 / 2 * round / stops))
        command_for replace "$d/image"
        "${cmd[@]}" <"$input" >/dev/null 2>"$work/err" &
        pid=$!
        sleep_ms "$delay"
        kill -"$signal" "$pid" 2>/dev/null
        wait "$pid"
        status=$?
        case $status in
            0) counts_done=$((counts_done + 1)) ;;
            $((128 + number))) counts_stopped=$((counts_stopped + 1)) ;;
            *) fail "SIG$signal $round after ${delay} ms: exit $status: $(cat "$work/err")" ;;
        esac
        case $(old_or_new "$d/image" "$old" "$new") in
            old | new) ;;
            *) fail "SIG$signal $round after ${delay} ms: the file is neither old nor new" ;;
        esac
        only_names "$d" image
        progress "stop $round at ${delay} ms"
    done
    set +m
    echo "$stops stops: $counts_stopped stopped, $counts_done finished first"
    # The first one comes at once, before the program can have finished.
    [ "$counts_stopped" -gt 0 ] || fail "the signals never stopped a run"

    # The mode stays, whatever the umask.
    d=$work/mode && mkdir -p "$d"
    for mode in 600 640 755 604; do
        cp "$old" "$d/image" && chmod "$mode" "$d/image"
        (umask 077 && run replace "$d/image") || fail "mode $mode: exit $?: $(cat "$work/err")"
        [ "$(stat -c %a "$d/image")" = "$mode" ] || fail "mode $mode became $(stat -c %a "$d/image")"
        cmp -s "$d/image" "$new" || fail "mode $mode: not the new file"
    done
    only_names "$d" image

    # A symbolic link stays one; its target gets the new content.
    d=$work/link && mkdir -p "$d/real" "$d/links"
    cp "$old" "$d/real/image" && ln -s ../real/image "$d/links/image"
    run replace "$d/links/image" || fail "link: exit $?: $(cat "$work/err")"
    [ -L "$d/links/image" ] && [ "$(readlink "$d/links/image")" = ../real/image ] ||
        fail "link: the link was not kept"
    cmp -s "$d/real/image" "$new" || fail "link: the link's target is not the new file"
    only_names "$d/real" image
    only_names "$d/links" image

    if [ -n "$backup_words" ]; then
        d=$work/backup && mkdir -p "$d"
        cp "$old" "$d/image"
        run "$backup_words" "$d/image" .orig || fail "backup: exit $?: $(cat "$work/err")"
        cmp -s "$d/image" "$new" || fail "backup: not the new file"
        cmp -s "$d/image.orig" "$old" || fail "backup: the backup is not the old file"
        only_names "$d" image image.orig
        # An older backup is never replaced: it may be the only original.
        echo older >"$d/image.orig" && cp "$old" "$d/image"
        run "$backup_words" "$d/image" .orig || fail "older backup: exit $?: $(cat "$work/err")"
        cmp -s "$d/image" "$new" || fail "older backup: not the new file"
        [ "$(cat "$d/image.orig")" = older ] || fail "older backup: it was replaced"
        only_names "$d" image image.orig
    fi

    if [ -n "$output_words" ]; then
        d=$work/output && mkdir -p "$d"
        cp "$old" "$d/image" && echo stale >"$d/copy"
        run "$output_words" "$d/image" "$d/copy" || fail "-o: exit $?: $(cat "$work/err")"
        cmp -s "$d/copy" "$new" || fail "-o: the output is not the new file"
        cmp -s "$d/image" "$old" || fail "-o: the input changed"
        only_names "$d" image copy
    fi

    d=$work/errors && mkdir -p "$d"
    run replace "$d/missing"
    expect_error missing $?
    only_names "$d"
    mkdir "$d/folder"
    run replace "$d/folder"
    expect_error directory $?
    only_names "$d" folder
    only_names "$d/folder"
    ln -s nowhere "$d/dangling"
    run replace "$d/dangling"
    expect_error "dangling link" $?
    only_names "$d" folder dangling

    # A FIFO is refused at once, not opened to wait for a writer; so is a
    # link to one as the new file.
    mkfifo "$d/fifo"
    command_for replace "$d/fifo"
    timeout 10 "${cmd[@]}" <"$input" >"$work/out" 2>"$work/err"
    status=$?
    [ "$status" != 124 ] || fail "fifo: still waiting after 10 s"
    expect_error fifo $status
    grep -q 'not a regular file' "$work/err" || fail "fifo: the message does not say so: $(cat "$work/err")"
    if [ -n "$output_words" ]; then
        cp "$old" "$d/image" && ln -s fifo "$d/to_fifo"
        command_for "$output_words" "$d/image" "$d/to_fifo"
        timeout 10 "${cmd[@]}" <"$input" >"$work/out" 2>"$work/err"
        status=$?
        [ "$status" != 124 ] || fail "-o to a fifo: still waiting after 10 s"
        expect_error "-o to a fifo" $status
        grep -q 'not a regular file' "$work/err" ||
            fail "-o to a fifo: the message does not say so: $(cat "$work/err")"
        [ -p "$d/fifo" ] && [ -L "$d/to_fifo" ] || fail "-o to a fifo: the fifo or its link changed"
        cmp -s "$d/image" "$old" || fail "-o to a fifo: the input changed"
        rm "$d/image" "$d/to_fifo"
    fi
    only_names "$d" folder dangling fifo
}

privileged_group() {
    local small=$work/small.bin new=$work/small_new.bin d status extra old_backup
    make_old "$small_source" 600K "$small"
    learn_new "$small" "$new"

    # A 1 MiB file system holding the file: its new copy cannot fit.
    d=$work/full && mkdir -p "$d"
    mount -t tmpfs -o size=1m brantix_full "$d" && mounts+=("$d") || { fail "cannot mount tmpfs"; return; }
    cp "$small" "$d/image"
    for template in replace "$backup_words" "$output_words"; do
        [ -n "$template" ] || continue
        extra=$d/copy
        [ "$template" != "$backup_words" ] || extra=.orig
        run "$template" "$d/image" "$extra"
        expect_error "full ($template)" $?
        grep -qi 'space\|full' "$work/err" || fail "full: the message does not say so: $(cat "$work/err")"
        cmp -s "$d/image" "$small" || fail "full ($template): the file changed"
        only_names "$d" image
    done

    # The same file system read-only.
    d=$work/readonly && mkdir -p "$d"
    mount -t tmpfs -o size=4m brantix_ro "$d" && mounts+=("$d") || { fail "cannot mount tmpfs"; return; }
    cp "$small" "$d/image"
    mount -o remount,ro "$d"
    for template in replace "$backup_words" "$output_words"; do
        [ -n "$template" ] || continue
        extra=$d/copy
        [ "$template" != "$backup_words" ] || extra=.orig
        run "$template" "$d/image" "$extra"
        expect_error "read-only ($template)" $?
        grep -qi 'read-only' "$work/err" || fail "read-only: the message does not say so: $(cat "$work/err")"
        cmp -s "$d/image" "$small" || fail "read-only ($template): the file changed"
        only_names "$d" image
    done

    # The rename fails (a read-only file bound over the target, which
    # cannot be renamed over) after the new file and the backup are made:
    # an older backup must stay, and no new one may be left.
    if [ -n "$backup_words" ]; then
        d=$work/busy && mkdir -p "$d"
        cp "$small" "$work/busy_bound"
        for old_backup in precious ""; do
            cp "$small" "$d/image"
            [ -z "$old_backup" ] || echo "$old_backup" | tee "$d/image.orig" >"$work/busy_old"
            mount --bind "$work/busy_bound" "$d/image" && mounts+=("$d/image") ||
                { fail "cannot bind-mount"; return; }
            mount -o remount,bind,ro "$d/image"
            run "$backup_words" "$d/image" .orig
            expect_error "busy target" $?
            cmp -s "$d/image" "$small" || fail "busy target: the file changed"
            umount "$d/image"
            if [ -n "$old_backup" ]; then
                cmp -s "$d/image.orig" "$work/busy_old" ||
                    fail "busy target: the old backup was overwritten"
                only_names "$d" image image.orig
            else
                only_names "$d" image
            fi
            rm -f "$d/image" "$d/image.orig"
        done
    fi

    # As an unprivileged user, since root reads and writes past the modes.
    command -v setpriv >/dev/null || { fail "setpriv is missing"; return; }
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    d=$work/unreadable && mkdir -p "$d" && chown 65534:65534 "$d"
    cp "$small" "$d/image" && chown 65534:65534 "$d/image" && chmod 200 "$d/image"
    run replace "$d/image"
    expect_error unreadable $?
    grep -qi 'permission' "$work/err" || fail "unreadable: the message does not say so: $(cat "$work/err")"
    cmp -s "$d/image" "$small" || fail "unreadable: the file changed"
    only_names "$d" image

    d=$work/unwritable && mkdir -p "$d"
    cp "$small" "$d/image" && chmod 666 "$d/image" && chmod 555 "$d"
    run replace "$d/image"
    expect_error "unwritable folder" $?
    grep -qi 'permission' "$work/err" || fail "unwritable folder: the message does not say so: $(cat "$work/err")"
    cmp -s "$d/image" "$small" || fail "unwritable folder: the file changed"
    only_names "$d" image
    as_user=()
}

case $group in
    files) files_group ;;
    privileged) privileged_group ;;
    *) echo "unknown group $group" >&2; exit 2 ;;
esac

if [ "$failures" -ne 0 ]; then
    echo "$failures failures (the files are kept in $work)"
    exit 1
fi
# Hundreds of megabytes of copies: kept only when something failed.
cleanup
rm -rf "$work"
echo "all passed"
