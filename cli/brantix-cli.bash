# bash completion for brantix-cli: commands, options and their values.
# Made from the program's command and option tables by
# BashCompletionScript (cli/completion.cpp); a test keeps them equal.
_brantix_cli() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=""
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    # --option=value: bash splits at the = sign.
    if [[ $cur == "=" ]]; then
        cur=""
    elif [[ $prev == "=" ]] && ((COMP_CWORD > 1)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi
    local command=encode words=0 i
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            decode|DECODE|find|FIND|patch|PATCH|-) ((words == 0)) && command=${COMP_WORDS[i],,} ;;
            --format|--isa|--arch|--output|-o|--backup|--expect|--build-id|--cave|--veneer-at|--veneer-register|--veneer|--base|--slice|--overlay)
                [[ ${COMP_WORDS[i + 1]} == "=" ]] && ((i++))
                ((i++))
                continue
                ;;
            -?*) continue ;;
        esac
        ((words++))
    done
    COMPREPLY=()
    case "$command $prev" in
        "encode --format") COMPREPLY=($(compgen -W "memory word bytes c asm" -- "$cur")); return ;;
        "encode --isa") COMPREPLY=($(compgen -W "arm thumb a64" -- "$cur")); return ;;
        "encode --arch") COMPREPLY=($(compgen -W "armv4t armv5 armv7 armv8" -- "$cur")); return ;;
        "encode --veneer-at") COMPREPLY=(); return ;;
        "encode --veneer-register") COMPREPLY=($(compgen -W "r12 x16 x17" -- "$cur")); return ;;
        "encode --veneer") COMPREPLY=($(compgen -W "short long" -- "$cur")); return ;;
        "decode --format") COMPREPLY=($(compgen -W "memory word bytes c asm" -- "$cur")); return ;;
        "decode --isa") COMPREPLY=($(compgen -W "arm thumb a64" -- "$cur")); return ;;
        "decode --arch") COMPREPLY=($(compgen -W "armv4t armv5 armv7 armv8" -- "$cur")); return ;;
        "find --isa") COMPREPLY=($(compgen -W "arm thumb a64" -- "$cur")); return ;;
        "find --arch") COMPREPLY=($(compgen -W "armv4t armv5 armv7 armv8" -- "$cur")); return ;;
        "find --base") COMPREPLY=(); return ;;
        "find --slice") COMPREPLY=(); return ;;
        "find --overlay") COMPREPLY=(); return ;;
        "patch --format") COMPREPLY=($(compgen -W "ips ips32 pchtxt" -- "$cur")); return ;;
        "patch --isa") COMPREPLY=($(compgen -W "arm thumb a64" -- "$cur")); return ;;
        "patch --arch") COMPREPLY=($(compgen -W "armv4t armv5 armv7 armv8" -- "$cur")); return ;;
        "patch --output"|"patch -o") COMPREPLY=($(compgen -f -- "$cur")); return ;;
        "patch --backup") COMPREPLY=(); return ;;
        "patch --expect") COMPREPLY=(); return ;;
        "patch --build-id") COMPREPLY=(); return ;;
        "patch --cave") COMPREPLY=($(compgen -W "auto" -- "$cur")); return ;;
        "patch --veneer-register") COMPREPLY=($(compgen -W "r12 x16 x17" -- "$cur")); return ;;
        "patch --veneer") COMPREPLY=($(compgen -W "short long" -- "$cur")); return ;;
        "patch --base") COMPREPLY=(); return ;;
        "patch --slice") COMPREPLY=(); return ;;
        "patch --overlay") COMPREPLY=(); return ;;
        "- --format") COMPREPLY=($(compgen -W "memory word bytes c asm" -- "$cur")); return ;;
        "- --isa") COMPREPLY=($(compgen -W "arm thumb a64" -- "$cur")); return ;;
        "- --arch") COMPREPLY=($(compgen -W "armv4t armv5 armv7 armv8" -- "$cur")); return ;;
        "- --veneer-at") COMPREPLY=(); return ;;
        "- --veneer-register") COMPREPLY=($(compgen -W "r12 x16 x17" -- "$cur")); return ;;
        "- --veneer") COMPREPLY=($(compgen -W "short long" -- "$cur")); return ;;
    esac
    local options=""
    case $command in
        encode) options="--format --isa --arch --veneer-at --veneer-register --veneer --opcode-only --check --strict --lenient --help -h --version" ;;
        decode) options="--format --isa --arch --opcode-only --check --strict --lenient --help -h --version" ;;
        find) options="--isa --arch --calls --count --through-veneers --base --slice --overlay --arm7 --help -h --version" ;;
        patch) options="--format --isa --arch --output -o --in-place --backup --dry-run --expect --build-id --cave --veneer-register --veneer --base --slice --overlay --arm7 --help -h --version" ;;
        -) options="--format --isa --arch --veneer-at --veneer-register --veneer --opcode-only --check --strict --lenient --help -h --version" ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    elif ((words == 0)); then
        COMPREPLY=($(compgen -W "decode find patch -" -- "$cur"))
    fi
}
complete -F _brantix_cli brantix-cli
