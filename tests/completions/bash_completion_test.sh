#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The bash completion (completions/cartlink.bash) on file names with
# spaces, quotes and glob characters: each completes as one word, whether
# the word is typed bare, with a backslash or inside quotes.
# usage: bash_completion_test.sh COMPLETION_FILE
set -u
completion=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
touch "my rom.bin" "my other.rom" "it's.rom" 'say "hi".bin' 'star*.rom' starfish.rom '[ab].bin' \
    'back slash\.bin' plain.exe
mkdir "sub dir"
# shellcheck source=/dev/null
source "$completion"

complete_function=_cartlink
# shellcheck source=completion_expect.sh
source "$here/completion_expect.sh"

expect "cartlink rom flash" "my" "my rom.bin" "my other.rom"
expect "cartlink rom flash" "my\\ r" "my rom.bin"
expect "cartlink rom flash" "'my r" "my rom.bin"
expect "cartlink rom flash" "\"my r" "my rom.bin"
expect "cartlink rom flash" "it" "it's.rom"
expect "cartlink run" "say" 'say "hi".bin'
# Glob characters are letters of a name, not patterns.
expect "cartlink rom verify" "star" 'star*.rom' starfish.rom
expect "cartlink rom verify" "star\\*" 'star*.rom'
expect "cartlink rom verify" "'star*" 'star*.rom'
expect "cartlink put" "[" '[ab].bin'
expect "cartlink put" "back" 'back slash\.bin'
expect "cartlink get 80010000 400" "sub" "sub dir"
expect "cartlink rom flash new.rom --backup" "my\\ o" "my other.rom"
expect "cartlink dumprom" "my" "my rom.bin" "my other.rom"
# The words are completed as before.
expect "cartlink" "st" status
expect "cartlink rom" "" backup verify flash info last
expect "cartlink rom flash x.rom" "--no-" --no-backup --no-verify
expect "cartlink -p" "" 1 2 3 4
expect "cartlink help" "dump" dumpram dumprom

if ((failures)); then
    echo "$failures cases failed"
    exit 1
fi
echo "all cases passed"
