#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The bash completion of cartsim (completions/cartsim.bash): its words, file
# names with spaces and quotes as one word each, the command after `run --`,
# and every option that `cartsim --help` lists, no more and no fewer.
# usage: bash_cartsim_completion_test.sh COMPLETION_FILE CARTSIM
set -u
completion=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
cartsim=$(realpath "$2")
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
touch "my rom.bin" "my other.rom" "it's.rom" 'star*.rom' cable.sock
mkdir "sub dir" bin
printf '#!/bin/sh\n' >bin/cartsim-test-program
chmod +x bin/cartsim-test-program
PATH=$dir/bin:$PATH
# shellcheck source=/dev/null
source "$completion"

complete_function=_cartsim
# shellcheck source=completion_expect.sh
source "$here/completion_expect.sh"

[[ $(complete -p cartsim) == "complete -o filenames -F _cartsim cartsim" ]] ||
    { echo "FAIL: $(complete -p cartsim)"; failures=$((failures + 1)); }
expect "cartsim" "" serve run
expect "cartsim" "--" --help --version
expect "cartsim serve" "my" "my rom.bin" "my other.rom"
expect "cartsim serve" "'my r" "my rom.bin"
expect "cartsim serve cable.sock" "--st" --state
expect "cartsim serve cable.sock --rom" "it" "it's.rom"
expect "cartsim run --load" "star\\*" 'star*.rom'
expect "cartsim run --state" "sub" "sub dir"
expect "cartsim run --trace" "my\\ o" "my other.rom"
expect "cartsim run --mode" "" game nogame reflash
expect "cartsim serve s --after-exec" "no" nogame
expect "cartsim run --lpt" "" 1 2 3 4
expect "cartsim run --faults" ""
expect "cartsim run --mode game --lpt 2 --" "cartsim-test-p" cartsim-test-program
# Without bash-completion, the program's arguments are file names.
expect "cartsim run -- cartlink rom flash" "my" "my rom.bin" "my other.rom"
# A value that looks like an option is still the value.
expect "cartsim run --faults --mode" "--lp" --lpt
expect "cartsim run --seed" "--"

# The options offered are the options cartsim takes.
help_options=$("$cartsim" --help | grep -o -- '--[a-z][a-z-]*' | sort -u)
COMP_WORDS=(cartsim run --)
COMP_CWORD=2
_cartsim
offered=$( (printf '%s\n' "${COMPREPLY[@]}" | grep -vx -- '--'; echo --version) | sort -u)
if [[ -z $help_options || $offered != "$help_options" ]]; then
    echo "FAIL: the options offered differ from cartsim --help's:"
    diff <(echo "$help_options") <(echo "$offered")
    failures=$((failures + 1))
fi

if ((failures)); then
    echo "$failures cases failed"
    exit 1
fi
echo "all cases passed"
