#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The main job without hardware: builds cartlink, cartsim and the classic
# tools (the shipped programs alone, not the tests, benchmarks or fuzzers)
# and a small C program for the PSX (Debian's MIPS cross toolchain), and
# runs them against the emulated cartridge, printing each command and what
# it printed.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh gcc-mipsel-linux-gnu
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc 2>/dev/null || echo 2)" --target programs >/dev/null

bin=$PWD/build/default
src=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export PATH="$bin/bin:$bin/tools:$bin/sim:$PATH"

# One emulated cartridge for the whole session; its state lives in $work/cart.
show() {
  echo "\$ $*"
  "$@" 2>&1 | sed 's/^/  /'
  echo
}

head -c 4096 /dev/urandom >upload.bin

# A PS-X EXE: the 2048-byte header ("PS-X EXE", pc at 0x10, text address at
# 0x18, text size at 0x1C, little-endian), then a body of 1 KiB.
{
  printf 'PS-X EXE\0\0\0\0\0\0\0\0\x10\x00\x01\x80\0\0\0\0\x00\x00\x01\x80\x00\x04\x00\x00'
  head -c $((2048 - 32)) /dev/zero
  head -c 1024 /dev/urandom
} >demo.exe
# A ROM image of 100 KiB (padded with 0xFF to 512 KiB when flashed) that the
# PSX would start: a pre-boot header at 0x80, the entry point 0x1F000100
# (little-endian) and the ID the BIOS looks for, then a message.
{
  head -c 128 /dev/urandom
  printf '\x00\x01\x00\x1fLicensed by Sony Computer Entertainment Inc.'
  printf 'cartlink demo\0'
  head -c $((100 * 1024 - 128 - 4 - 44 - 14)) /dev/urandom
} >new.rom

# The PSX program: prints through the console header and exits with 3.
mipsel-linux-gnu-gcc -O2 -march=r3000 -msoft-float -mno-abicalls -fno-pic -static -nostdlib -G0 \
  -I"$src/share/cartlink" -Wl,-Ttext-segment=0x80010000 -Wl,-e,start \
  -o hello.elf "$src/share/cartlink/examples/hello.c"

echo "== a program on the PSX, its console on the PC =="
echo
echo "\$ cartsim run -- cartlink run --console hello.elf"
set +e
cartsim run -- cartlink run --console hello.elf 2>&1 | sed 's/^/  /'
status=${PIPESTATUS[0]}
set -e
echo "  (exit status $status: the code the program gave cartlink_exit)"
echo

echo "== cartlink =="
echo
show cartsim run --state cart -- cartlink status
show cartsim run --state cart -- cartlink run demo.exe
show cartsim run --state cart --mode game -- cartlink put upload.bin 80010000
show cartsim run --state cart --mode game -- cartlink get 80010000 1000 back.bin
show cmp upload.bin back.bin
echo "upload.bin and back.bin are the same 4096 bytes."
echo
show cartlink rom info new.rom
show cartsim run --state cart --mode reflash -- cartlink rom flash new.rom --backup old.rom
show ls -l old.rom new.rom
show cartsim run --state cart -- cartlink --json rom verify new.rom

echo "== the classic tools, through cartlink =="
echo
show cartsim run --state cart --mode game -- cartlink cartver
show cartsim run --state cart --mode game -- cartlink upload upload.bin 80010000
show cartsim run --state cart --mode game -- cartlink dumpram back.bin 80010000 1000
show cmp upload.bin back.bin
echo "upload.bin and back.bin are the same 4096 bytes."
echo
show cartsim run --state cart --mode reflash -- cartlink dumprom rom.bin
show cmp -n $((100 * 1024)) new.rom rom.bin
echo "The first 100 KiB of the ROM are new.rom."
echo
