#!/bin/bash
# The shipped completion script in bash itself: what a Tab offers after
# each command line. Usage: completion.sh SCRIPT
set -u
# shellcheck disable=SC1090
source "$1"
failures=0

# expect LINE... -- OFFERS: the words of the line, the last one being
# completed, and what bash should offer.
expect() {
    local words=()
    while [ "$1" != "--" ]; do
        words+=("$1")
        shift
    done
    shift
    COMP_WORDS=("${words[@]}")
    COMP_CWORD=$((${#words[@]} - 1))
    COMPREPLY=()
    _brantix_cli
    local got="${COMPREPLY[*]}"
    if [ "$got" != "$*" ]; then
        echo "FAIL: [${words[*]}] offered [$got], expected [$*]"
        failures=$((failures + 1))
    fi
}

expect brantix-cli "" -- decode find patch -
expect brantix-cli d -- decode
expect brantix-cli --i -- --isa
expect brantix-cli --isa "" -- arm thumb a64
expect brantix-cli --isa t -- thumb
expect brantix-cli --format = "" -- memory word bytes c asm
expect brantix-cli --format = w -- word
expect brantix-cli --arch armv -- armv4t armv5 armv7 armv8
expect brantix-cli --isa thumb "" -- decode find patch -
expect brantix-cli --isa = thumb "" -- decode find patch -
expect brantix-cli decode --st -- --strict
expect brantix-cli find --c -- --calls --count
expect brantix-cli DECODE 1000 --opcode -- --opcode-only
expect brantix-cli - --for -- --format
expect brantix-cli 1000 "" --
expect brantix-cli --ver -- --version
expect brantix-cli --veneer -- --veneer-at --veneer-register --veneer
expect brantix-cli patch --veneer-register "" -- r12 x16 x17
expect brantix-cli find --th -- --through-veneers
expect brantix-cli -h -- -h
expect brantix-cli patch --format "" -- ips ips32 pchtxt
expect brantix-cli patch --in -- --in-place
expect brantix-cli patch --bu -- --build-id
expect brantix-cli decode --in --

# File names only where a file is named: an address, bytes or a suffix
# are typed, and no command name is offered in their place.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
touch rom.gba rom.ips
expect brantix-cli patch -o rom.i -- rom.ips
expect brantix-cli patch --output = rom.g -- rom.gba
expect brantix-cli patch --base "" --
expect brantix-cli find --base r --
expect brantix-cli find --base = "" --
expect brantix-cli patch --expect r --
expect brantix-cli patch --build-id "" --
expect brantix-cli patch --backup "" --
# A cave is typed, but auto is a word of its own.
expect brantix-cli patch --cave "" -- auto
expect brantix-cli patch --cave a -- auto
expect brantix-cli patch --cave 8 --

if [ "$failures" -ne 0 ]; then
    echo "$failures completion(s) wrong"
    exit 1
fi
echo "all completions as expected"
