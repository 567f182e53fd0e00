# SPDX-License-Identifier: GPL-2.0-or-later
# bash completion for cartsim. Needs nothing but bash itself; the command
# after `run ... --` gets its own completion where bash-completion is loaded.

# File names are completed as cartlink's completion does it, so that names
# with spaces, quotes or glob characters come out whole: its file lies in
# this one's folder (cartlink.bash in the source tree, cartlink where
# bash-completion looks).
if ! declare -F _cartlink_files >/dev/null; then
    for _cartsim_helper in "${BASH_SOURCE[0]%/*}"/cartlink "${BASH_SOURCE[0]%/*}"/cartlink.bash; do
        if [[ -f $_cartsim_helper ]]; then
            # shellcheck source=cartlink.bash
            . "$_cartsim_helper"
            break
        fi
    done
    unset _cartsim_helper
fi

_cartsim() {
    local cur=${COMP_WORDS[COMP_CWORD]} value_of=""
    local options="--mode --after-exec --version-record --rom --load --state --rom-time
        --flash-time --faults --seed --log --log-file --trace --no-batches --help"
    local i command="" socket="" program=0
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
        --mode | --after-exec | --version-record | --rom | --load | --state | --rom-time | \
            --flash-time | --faults | --seed | --log-file | --trace | --lpt)
            # The word after is this option's value, whatever it looks like.
            ((i + 1 == COMP_CWORD)) && value_of=${COMP_WORDS[i]}
            ((i++))
            ;;
        --)
            if [[ $command == run ]]; then
                program=$((i + 1))
                break
            fi
            ;;
        -*) ;;
        *)
            if [[ -z $command ]]; then command=${COMP_WORDS[i]}
            elif [[ $command == serve && -z $socket ]]; then socket=${COMP_WORDS[i]}
            fi
            ;;
        esac
    done

    # run ... -- PROGRAM ARGS: the program's name, then its own completion.
    if ((program)); then
        if ((program == COMP_CWORD)); then
            mapfile -t COMPREPLY < <(compgen -c -- "$cur")
        elif declare -F _command_offset >/dev/null; then
            _command_offset "$program"
        else
            _cartlink_files "$cur"
        fi
        return
    fi
    case $value_of in
    --mode | --after-exec)
        _cartlink_words "game nogame reflash" "$cur"
        return
        ;;
    --lpt)
        _cartlink_words "1 2 3 4" "$cur"
        return
        ;;
    --rom | --load | --state | --log-file | --trace)
        _cartlink_files "$cur"
        return
        ;;
    --version-record | --rom-time | --flash-time | --faults | --seed)
        COMPREPLY=()
        return
        ;;
    esac
    case $command in
    "")
        if [[ $cur == -* ]]; then _cartlink_words "--help --version" "$cur"
        else _cartlink_words "serve run" "$cur"; fi
        ;;
    serve)
        # The socket, then options only.
        if [[ -z $socket && $cur != -* ]]; then _cartlink_files "$cur"
        else _cartlink_words "$options" "$cur"; fi
        ;;
    run) _cartlink_words "$options --lpt --" "$cur" ;;
    esac
}
complete -o filenames -F _cartsim cartsim
