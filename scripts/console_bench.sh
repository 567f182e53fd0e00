#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The console's figures on the emulated cable: how long 64 KiB of a
# program's output takes to arrive (wait mode, with guarded batches and on
# the byte protocol), what `cartlink console` costs in CPU while the
# program prints nothing, in the tool and in cartsim beyond what the
# emulated CPU takes itself, and what a delay loop costs cartsim.
#   scripts/console_bench.sh [SECONDS]     (each idle measure's length, default 5)
# Environment: BUILD_DIR (default build/default, built already).
# Needs: gcc-mipsel-linux-gnu.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/default}
seconds=${1:-5}
cartsim=$build/sim/cartsim
cartlink=$build/bin/cartlink
work=$(mktemp -d "${TMPDIR:-/tmp}/cartlink-console-bench.XXXXXX")
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"

build_program() {  # name source
  printf '%s\n' "$2" >"$1.c"
  mipsel-linux-gnu-gcc -O2 -march=r3000 -msoft-float -mno-abicalls -fno-pic -static -nostdlib \
    -G0 -I"$root/share/cartlink" -Wl,-Ttext-segment=0x80010000 -Wl,-e,start -o "$1.elf" "$1.c"
}
build_program burst '#include "cartlink_console.h"
void start(void) {
  for (unsigned i = 0; i < 1024; ++i) cartlink_printf("%05u %057u\n", i, i * 2654435761u);
  cartlink_exit(0);
}'
# Busy without a store or a word of output: a loop of two blocks.
build_program idle '#include "cartlink_console.h"
void start(void) {
  cartlink_print("idle\n");
  for (unsigned i = 0;; ++i) __asm__ volatile("" : "+r"(i));
}'

# A delay loop: one block of two instructions, a branch to itself and the
# count in its delay slot, run over and over ($0 is the zero register).
# shellcheck disable=SC2016
build_program delay '#include "cartlink_console.h"
void start(void) {
  cartlink_print("delay\n");
  for (;;) {
    unsigned n = 1000000;
    __asm__ volatile(".set push\n.set noreorder\n1: bne %0, $0, 1b\n addiu %0, %0, -1\n.set pop"
                     : "+r"(n));
  }
}'

now() { date +%s.%N; }
# CPU seconds (user + system) a process has used so far.
cpu_of() { awk -v hz="$(getconf CLK_TCK)" '{ printf "%.3f", ($14 + $15) / hz }' "/proc/$1/stat"; }

echo "| measure | figure |"
echo "|---|---|"
for cable in batches no-batches; do
  options=()
  [ $cable = no-batches ] && options=(--no-batches)
  best=
  for _ in 1 2 3; do
    start=$(now)
    "$cartsim" run "${options[@]}" -- "$cartlink" -q run --console burst.elf >out.txt
    took=$(awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }')
    [ "$(wc -c <out.txt)" -eq 65536 ] || { echo "burst: $(wc -c <out.txt) bytes, not 65536" >&2; exit 1; }
    if [ -z "$best" ] || awk -v a="$took" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$took; fi
  done
  echo "| 64 KiB of output, load and run included ($cable), best of 3 | $best s |"
done

"$cartsim" serve "$work/cable.sock" 2>serve.err &
server=$!
for _ in $(seq 500); do [ -S "$work/cable.sock" ] && break; sleep 0.01; done
export CARTLINK_LPT1=unix:$work/cable.sock CARTLINK_CABLE_BATCHES=1
"$cartlink" -q run idle.elf
sleep 0.5
before=$(cpu_of "$server")
sleep "$seconds"
alone=$(awk -v a="$before" -v b="$(cpu_of "$server")" -v s="$seconds" 'BEGIN { printf "%.1f", 100 * (b - a) / s }')
echo "| cartsim while the program runs, nobody polling | $alone % of one CPU |"

before=$(cpu_of "$server")
start=$(now)
/usr/bin/time -f '%U %S' -o tool.txt "$cartlink" -q console --elf idle.elf --timeout "$seconds" \
  >/dev/null 2>&1 || true
spent=$(awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }')
polled=$(awk -v a="$before" -v b="$(cpu_of "$server")" -v s="$spent" 'BEGIN { printf "%.1f", 100 * (b - a) / s }')
tool=$(tail -n 1 tool.txt | awk -v s="$spent" '{ printf "%.1f", 100 * ($1 + $2) / s }')
echo "| cartsim while cartlink console polls the idle program | $polled % of one CPU |"
echo "| cartlink console polling the idle program | $tool % of one CPU |"

# A fresh cartridge (the first one's PSX is in game mode now).
kill "$server"
wait "$server" 2>/dev/null || true
"$cartsim" serve "$work/delay.sock" 2>>serve.err &
server=$!
for _ in $(seq 500); do [ -S "$work/delay.sock" ] && break; sleep 0.01; done
CARTLINK_LPT1=unix:$work/delay.sock "$cartlink" -q run delay.elf
sleep 0.5
before=$(cpu_of "$server")
sleep "$seconds"
delay=$(awk -v a="$before" -v b="$(cpu_of "$server")" -v s="$seconds" 'BEGIN { printf "%.1f", 100 * (b - a) / s }')
echo "| cartsim while a delay loop runs, nobody polling | $delay % of one CPU |"
