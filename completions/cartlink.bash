# SPDX-License-Identifier: GPL-2.0-or-later
# bash completion for cartlink. Needs nothing but bash itself.

# The file names that begin with the word being completed, one per entry of
# COMPREPLY however many spaces, quotes or glob characters they hold: the
# word is taken as typed (an opening quote or backslashes undone), compgen's
# lines are read one by one, and readline quotes each name it inserts.
_cartlink_files() {
    local word=$1 plain="" i
    case $word in
    \'*) plain=${word#\'} ;;
    \"*) plain=${word#\"} ;;
    *)
        for ((i = 0; i < ${#word}; i++)); do
            [[ ${word:i:1} == \\ ]] && ((i++))
            plain+=${word:i:1}
        done
        ;;
    esac
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$plain")
}

# The words of the list $1 that begin with $2, one per entry.
_cartlink_words() {
    mapfile -t COMPREPLY < <(compgen -W "$1" -- "$2")
}

_cartlink() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    local commands="ports status doctor run put get rom serve help runexe upload dumpram dumprom flashrom cartver"
    local options="-p --port -P --device -v -vv --log --json -q --quiet -h --help --version"
    local i word command="" sub=""
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
        -p | --port | -P | --device | --log | --backup | --allow) ((i++)) ;;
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
        _cartlink_files "$cur"
        return
        ;;
    esac
    case $prev in
    -p | --port)
        _cartlink_words "1 2 3 4" "$cur"
        return
        ;;
    --backup | --log)
        _cartlink_files "$cur"
        return
        ;;
    --allow)
        _cartlink_words "read read,write read,run read,flash read,write,run,flash" "$cur"
        return
        ;;
    -P | --device)
        _cartlink_files "$cur"
        local files=("${COMPREPLY[@]}")
        _cartlink_words "parport: unix: ssh:" "$cur"
        COMPREPLY+=("${files[@]}")
        return
        ;;
    esac
    if [[ $cur == -* ]]; then
        case "$command $sub" in
        "run ") options+=" --force --zero-bss" ;;
        "put ") options+=" --force" ;;
        "rom backup") options+=" --force" ;;
        "rom flash") options+=" --backup --no-backup --no-verify --full --force" ;;
        "serve ") options+=" --stdio --allow" ;;
        esac
        _cartlink_words "$options" "$cur"
        return
    fi
    case $command in
    "") _cartlink_words "$commands" "$cur" ;;
    help) _cartlink_words "$commands" "$cur" ;;
    rom)
        if [[ -z $sub ]]; then _cartlink_words "backup verify flash info last" "$cur"
        else _cartlink_files "$cur"; fi
        ;;
    run | put | get) _cartlink_files "$cur" ;;
    esac
}
complete -o filenames -F _cartlink cartlink
