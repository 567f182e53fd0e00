#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Times cartlink gdb against cartsim run (the cable's batches): a session
# that connects only, one 4-byte read (x/1xw), x/1024xw (1024 reads of 4
# bytes) and print of a 4 KiB structure, each RUNS times (default 5), and
# prints the medians as a Markdown table: gdb-multiarch alone on the ELF
# file (its own start-up), the whole run (gdb-multiarch started, connected,
# the command, detached) and the command alone (the whole run less the
# median of the session that only connects), then the time of one 4-byte
# read, from the two x sessions.
#   scripts/gdb_bench.sh
# Environment: BUILD_DIR (default build-bench, RelWithDebInfo), RUNS.
# Needs: cmake, g++, gdb-multiarch, gcc-mipsel-linux-gnu.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
runs=${RUNS:-5}
jobs=$(nproc 2>/dev/null || echo 2)

options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
[ -f "$build/CMakeCache.txt" ] || options+=(-DCARTLINK_BUILD_TESTS=OFF)
cmake -S "$root" -B "$build" "${options[@]}" >/dev/null
cmake --build "$build" -j "$jobs" --target cartsim cartlink_command >/dev/null
cartsim=$build/sim/cartsim
cartlink=$build/bin/cartlink

work=$(mktemp -d "${TMPDIR:-/tmp}/cartlink-gdb-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
cat >prog.c <<'C'
volatile int counter = 7;
int table[1024] = {1, 2, 3};
struct big { unsigned char bytes[4096]; } big = {{1, 2, 3}};
void start(void) { for (;;) counter++; }
C
mipsel-linux-gnu-gcc -march=r3000 -msoft-float -mno-abicalls -fno-pic -static -no-pie -nostdlib \
  -G0 -O1 -g -Wl,-Ttext-segment=0x80010000 -Wl,-e,start -o prog.elf prog.c
# The sections GDB reads, from .text on, where the ELF file puts them (its
# first segment starts with the notes, which objcopy would put first).
mipsel-linux-gnu-objcopy -O binary -j .text -j .data prog.elf prog.bin
base=$(mipsel-linux-gnu-objdump -h prog.elf | awk '$2 == ".text" { print $4 }')

# Seconds of one run of gdb with these commands.
session() {
  local args=() start end
  for c in "$@"; do args+=(-ex "$c"); done
  start=$(date +%s.%N)
  "$cartsim" run --load "prog.bin@$base" -- gdb-multiarch -q -batch -nx \
    -ex "target remote | $cartlink gdb --stdio --elf prog.elf" ${args[@]+"${args[@]}"} \
    prog.elf >/dev/null
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}
# Seconds of gdb-multiarch alone on the ELF file: its own start-up.
alone() {
  local start end
  start=$(date +%s.%N)
  gdb-multiarch -q -batch -nx prog.elf >/dev/null
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
measure() { for ((i = 0; i < runs; i++)); do session "$@"; done | median; }

# Timed sessions must read the program's bytes, not errors.
seen=$("$cartsim" run --load "prog.bin@$base" -- gdb-multiarch -q -batch -nx \
  -ex "target remote | $cartlink gdb --stdio --elf prog.elf" -ex 'print table[2] + big.bytes[2]' \
  prog.elf 2>&1 | grep '^\$1 = ' || true)
if [ "$seen" != '$1 = 6' ]; then
  echo "gdb_bench.sh: the session read ${seen:-nothing} where it wants \$1 = 6" >&2
  exit 1
fi
gdb_alone=$(for ((i = 0; i < runs; i++)); do alone; done | median)
connect=$(measure)
one=$(measure 'x/1xw &counter')
many=$(measure 'x/1024xw &table')
struct=$(measure 'print big')
less() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a - b }'; }
# One 4-byte read: what x/1024xw takes beyond x/1xw, over the 1023 reads more.
per_read=$(awk -v a="$many" -v b="$one" 'BEGIN { printf "%.0f", (a - b) / 1023 * 1e6 }')

echo "## cartlink gdb, $(date -u '+%Y-%m-%d %H:%M') UTC"
echo
echo "Host: $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg); build RelWithDebInfo;"
echo "$(gdb-multiarch --version | head -1); medians of $runs runs."
echo
echo "| Session | whole run | the command alone |"
echo "|---|---|---|"
echo "| gdb-multiarch alone, no target (its own start-up) | $gdb_alone s | |"
echo "| connect and detach | $connect s | |"
echo "| \`x/1xw &counter\` (one 4-byte read) | $one s | $(less "$one" "$connect") s |"
echo "| \`x/1024xw &table\` (1024 reads of 4 bytes) | $many s | $(less "$many" "$connect") s |"
echo "| \`print big\` (4 KiB structure, one packet) | $struct s | $(less "$struct" "$connect") s |"
echo
echo "One 4-byte read (x/1024xw beyond x/1xw, over 1023 reads): $per_read µs."
