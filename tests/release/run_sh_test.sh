#!/bin/sh
# run.sh without a usable display: it builds, then says why it cannot show
# the window and what works instead, and exits 1; never 0 with no window.
# Usage: run_sh_test.sh PATH/TO/run.sh
set -u
run_sh=$1
failures=0

expect() {  # expect NAME STATUS REGEX...: checks the last run
    name=$1 expected=$2
    shift 2
    if [ "$status" -ne "$expected" ]; then
        echo "$name: exit status $status, expected $expected"; failures=$((failures + 1))
    fi
    for pattern in "$@"; do
        if ! grep -q -E "$pattern" "$log"; then
            echo "$name: no line matching [$pattern] in:"; cat "$log"; failures=$((failures + 1))
        fi
    done
}

log=$(mktemp)
trap 'rm -f "$log"' EXIT

env -u DISPLAY sh "$run_sh" >"$log" 2>&1; status=$?
expect "DISPLAY unset" 1 '^run\.sh: no X display: DISPLAY is not set' 'xvfb-run -a \./run\.sh' \
    '^run\.sh: brantix-cli is built at /.*/build/native/cli/brantix-cli '

# A display number no server holds, like a stale one from an old SSH login.
n=42
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
DISPLAY=":$n" sh "$run_sh" >"$log" 2>&1; status=$?
expect "DISPLAY=:$n" 1 "^run\.sh: cannot open the X display DISPLAY=:$n" 'xvfb-run -a \./run\.sh'

[ "$failures" -eq 0 ]
