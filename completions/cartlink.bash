# SPDX-License-Identifier: GPL-2.0-or-later
# bash completion for cartlink. Needs nothing but bash itself.

_cartlink() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    local commands="ports status run put get rom help runexe upload dumpram dumprom flashrom cartver"
    local options="-p --port --json -q --quiet -h --help --version"
    local i word command="" sub=""
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
        -p | --port | --backup) ((i++)) ;;
        -*) ;;
        *)
            if [[ -z $command ]]; then command=$word
            elif [[ $command == rom && -z $sub ]]; then sub=$word
            fi
            ;;
        esac
    done

    case $command in
    runexe | upload | dumpram | dumprom | flashrom | cartver)
        # The classic tools take their own words.
        COMPREPLY=($(compgen -f -- "$cur"))
        return
        ;;
    esac
    case $prev in
    -p | --port)
        COMPREPLY=($(compgen -W "1 2 3 4" -- "$cur"))
        return
        ;;
    --backup)
        COMPREPLY=($(compgen -f -- "$cur"))
        return
        ;;
    esac
    if [[ $cur == -* ]]; then
        case "$command $sub" in
        "run ") options+=" --force --zero-bss" ;;
        "put ") options+=" --force" ;;
        "rom flash") options+=" --backup --no-backup --no-verify --force" ;;
        esac
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    case $command in
    "") COMPREPLY=($(compgen -W "$commands" -- "$cur")) ;;
    help) COMPREPLY=($(compgen -W "ports status run put get rom" -- "$cur")) ;;
    rom)
        if [[ -z $sub ]]; then COMPREPLY=($(compgen -W "backup verify flash info" -- "$cur"))
        else COMPREPLY=($(compgen -f -- "$cur")); fi
        ;;
    run | put | get) COMPREPLY=($(compgen -f -- "$cur")) ;;
    esac
}
complete -o filenames -F _cartlink cartlink
