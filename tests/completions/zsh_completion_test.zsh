#!/usr/bin/env zsh
# SPDX-License-Identifier: GPL-2.0-or-later
# The zsh completion (completions/_cartlink) on file names with spaces,
# quotes and glob characters, in an interactive zsh on a pseudo-terminal:
# Tab on each line, then the line as completion left it.
# usage: zsh_completion_test.zsh COMPLETIONS_DIR
zmodload zsh/zpty || exit 77
compdir=${1:A}
dir=$(mktemp -d) || exit 1
trap 'zpty -d z 2>/dev/null; rm -rf $dir' EXIT
cd $dir || exit 1
touch "my rom.bin" "it's.rom" 'say "hi".bin' 'star*.rom' starfish.rom '[ab].bin'

# No pseudo-terminal (a chroot without /dev/pts): skipped, and zpty says why.
zpty -b z "env -i HOME=$dir TERM=dumb PATH=$PATH zsh -f -i" || { print "skipped: no pseudo-terminal"; exit 77 }
zpty -w z "PS1='> '; fpath=($compdir \$fpath); autoload -Uz compinit; compinit -u -D"
# The markers are written as escapes, so that the terminal's echo of these
# lines never matches what the reads below wait for.
zpty -w z "show-line() { print -r -- \$'\\x3c\\x3c'\"\$BUFFER\"\$'\\x3e\\x3e'; BUFFER= }; zle -N show-line"
zpty -w z "bindkey '^T' show-line; bindkey '^I' complete-word; print \$'\\x52EADY'"
zpty -r z junk '*READY*' || exit 1

failures=0
# expect TYPED COMPLETED: Tab after TYPED must leave COMPLETED.
expect() {
  zpty -n -w z "$1"$'\t\C-T'
  local out
  zpty -r z out '*<<*>>*' || { print "FAIL: no answer to $1"; exit 1 }
  out=${out##*<<}
  out=${out%%>>*}
  if [[ $out != "$2" ]]; then
    print -r -- "FAIL: $1"$'\n'"  want: <$2>"$'\n'"  got:  <$out>"
    (( failures++ ))
  fi
}

expect 'cartlink rom flash my' 'cartlink rom flash my\ rom.bin '
expect "cartlink rom flash 'my" "cartlink rom flash 'my rom.bin' "
expect 'cartlink rom flash it' "cartlink rom flash it\\'s.rom "
expect 'cartlink run say' 'cartlink run say\ \"hi\".bin '
expect 'cartlink rom verify star\*' 'cartlink rom verify star\*.rom '
expect 'cartlink put \[' 'cartlink put \[ab\].bin '
expect 'cartlink rom flash x.rom --backup my' 'cartlink rom flash x.rom --backup my\ rom.bin '
expect 'cartlink st' 'cartlink status '

(( failures )) && { print "$failures cases failed"; exit 1 }
print "all cases passed"
