#!/usr/bin/env bash
# The main job without hardware: builds the tools and runs them against the
# emulated cartridge, printing each command and what it printed.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

bin=$PWD/build/default
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export PATH="$bin/tools:$bin/sim:$PATH"

# One emulated cartridge for the whole session; its state lives in $work/cart.
show() {
  echo "\$ $*"
  "$@" 2>&1 | sed 's/^/  /'
  echo
}

head -c 4096 /dev/urandom >upload.bin

show cartsim run --state cart --mode game -- cartver
show cartsim run --state cart --mode game -- upload upload.bin 80010000
show cartsim run --state cart --mode game -- dumpram back.bin 80010000 1000
show cmp upload.bin back.bin
echo "upload.bin and back.bin are the same 4096 bytes."
echo
show cartsim run --state cart --mode reflash -- dumprom rom.bin
show ls -l rom.bin
show od -A x -t x1z -N 64 rom.bin
