#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The whole stack on a real Linux kernel: boots the installed Debian kernel
# under QEMU with an ISA parallel port at 0x378 whose registers reach
# `cartsim serve` through the ppdev stand-in preloaded into QEMU, runs the
# cases of tests/vm/guest_cases.sh in the guest (the kernel's parport,
# parport_pc, ppdev and lp drivers, the real libieee1284, the tools) and
# checks each one from the host: what the guest printed and what the
# cartridge holds afterwards.
#
#   scripts/vm_test.sh [BUILD_DIR]           the test (default build/default)
#   scripts/vm_test.sh --bench [BUILD_DIR]   the figures of docs/benchmarks.md
#                                            (four boots, about three minutes)
#
# Exit status: 0 every case passed, 1 a case failed, 77 the guest cannot run
# here (no QEMU, kernel, busybox or stand-in, or the kernel did not boot) or
# the host was too slow for it (the boot's time limit came before the last
# case, and every case that finished passed); the reason is one line on
# stderr.
#
# Settings: VM_BOOT_SECONDS (bound on each boot, default 200), VM_KEEP=1
# (keep the work directory and say where), VM_IOCTL_LOG=1 (log every ioctl
# QEMU makes in the test's run too), VM_QEMU (the QEMU program).
set -euo pipefail
cd "$(dirname "$0")/.."

bench=0
if [ "${1:-}" = --bench ]; then
    bench=1
    shift
fi
build=$(cd "${1:-build/default}" && pwd)
# Each boot is ended after this many seconds, whatever the guest does.
boot_limit=${VM_BOOT_SECONDS:-200} boot_status=0

skip() {
    echo "vm test skipped: $*" >&2
    exit 77
}

qemu=$(command -v "${VM_QEMU:-qemu-system-x86_64}" || true)
[ -n "$qemu" ] || skip "${VM_QEMU:-qemu-system-x86_64} is not installed (qemu-system-x86)"
kernel=
for k in /boot/vmlinuz-*; do
    v=${k#/boot/vmlinuz-}
    [ -r "$k" ] && [ -d "/lib/modules/$v/kernel/drivers/parport" ] && kernel=$k kver=$v
done
[ -n "$kernel" ] || skip "no readable /boot/vmlinuz-* with parport modules (linux-image-amd64)"
command -v busybox >/dev/null || skip "busybox is not installed (busybox-static)"
cartsim=$(find "$build" -type f -name cartsim -perm -u+x -not -path "$build/tests/*" \
    -not -path '*/CMakeFiles/*' | head -n 1)
[ -n "$cartsim" ] || skip "no cartsim in $build"
standin=$(find "$build" -type f -name libppdev_standin.so -not -path '*/CMakeFiles/*' | head -n 1)
[ -n "$standin" ] || skip "no libppdev_standin.so in $build"
# In a sanitizer build the stand-in's cable code needs the sanitizer's
# runtime, which must come first in an uninstrumented QEMU; QEMU's own
# leaks are not ours to find.
preload=$standin qemu_asan=${ASAN_OPTIONS:-}
runtime=$(ldd "$standin" | grep -o '/[^ ]*libasan\.so[^ ]*' || true)
if [ -n "$runtime" ]; then
    preload="$runtime $standin"
    qemu_asan=detect_leaks=0:verify_asan_link_order=0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/cartlink-vm-XXXXXX")
server=
cleanup() {
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
    if [ "${VM_KEEP:-0}" = 1 ]; then
        echo "vm test: files kept in $work" >&2
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT

# The files the cases move, made afresh each run so a stale result cannot
# pass: data to upload (and a small piece for the traced jobs), a ROM for
# the cartridge, an image to flash, an EXE.
mkdir -p "$work/data"
head -c 16384 /dev/urandom >"$work/data/up.bin"
head -c 524288 /dev/urandom >"$work/cart_rom.bin"
head -c 4096 /dev/urandom >"$work/data/small.rom"
head -c 2048 /dev/urandom >"$work/data/trace.bin"
head -c 524288 /dev/urandom >"$work/data/big.bin"
bash tests/vm/make_exe.sh "$work/data/tiny.exe" "$work/exe_body.bin"

# boot NAME CASES [log]: one guest run with a fresh cartridge in $work/NAME;
# CASES is "main" (the test), "none" (the drivers only) or the jobs of
# guest_bench.sh. Leaves there results.log (the guest's records),
# console.log, cartsim.log, cartsim.err, the cartridge's state directory and,
# with "log", ioctl.log: one line per ioctl QEMU made (this slows the guest,
# so the speed is measured in runs without it).
boot() {
    local dir=$work/$1 cases=$2 with_log=${3:-}
    mkdir -p "$dir"
    bash tests/vm/make_initramfs.sh "$dir/initramfs.gz" "$kver" "$build" "$work/data" \
        || skip "cannot build the guest's initramfs"

    "$cartsim" serve "$dir/cable.sock" --state "$dir/state" --rom "$work/cart_rom.bin" \
        --mode reflash --after-exec reflash --cpu off --log-file "$dir/cartsim.log" 2>"$dir/cartsim.err" &
    server=$!
    local n=0
    until grep -q 'serving on' "$dir/cartsim.err" 2>/dev/null; do
        kill -0 "$server" 2>/dev/null || { cat "$dir/cartsim.err" >&2; return 1; }
        [ $n -lt 100 ] || { echo "cartsim did not start" >&2; return 1; }
        sleep 0.05
        n=$((n + 1))
    done

    # The node QEMU opens is a path no real port has, so a stand-in that
    # failed to load can never reach a real device.
    # The test's run logs no ioctl unless asked: it would write hundreds of
    # megabytes.
    local started=$SECONDS status=0 log=
    [ "$with_log" != log ] && [ "${VM_IOCTL_LOG:-0}" = 0 ] || log=$dir/ioctl.log
    PPDEV_STANDIN_PORTS=0 PPDEV_STANDIN_DEVICE="$dir/parport0" \
        PPDEV_STANDIN_SOCKET="$dir/cable.sock" PPDEV_STANDIN_LOG="$log" \
        LD_PRELOAD="$preload" ASAN_OPTIONS="$qemu_asan" timeout -k 5 "$boot_limit" \
        "$qemu" -accel tcg -m 256 -nographic -no-reboot -monitor none \
        -parallel none \
        -chardev parallel,id=cart,path="$dir/parport0" \
        -device isa-parallel,chardev=cart,iobase=0x378,irq=7 \
        -serial file:"$dir/console.log" -serial file:"$dir/results.log" \
        -kernel "$kernel" -initrd "$dir/initramfs.gz" \
        -append "console=ttyS0 loglevel=7 panic=-1 cartlink.cases=$cases" \
        </dev/null >"$dir/qemu.out" 2>&1 || status=$?
    echo "vm test: $1 boot took $((SECONDS - started)) s (qemu status $status)" >&2

    kill "$server"
    wait "$server" || true
    server=
    # A kernel that never reached our init is this machine's limit; an init
    # that did not report is a fault of the test.
    if ! grep -q '^guest up' "$dir/results.log" 2>/dev/null; then
        local said
        said=$(head -n 1 "$dir/qemu.out" | cut -c 1-200)
        grep -q 'Run /init as init process' "$dir/console.log" 2>/dev/null \
            || skip "the guest kernel did not boot (qemu status $status${said:+: $said})"
        echo "vm test: the guest's init did not start (qemu status $status)" >&2
        tail -n 20 "$dir/console.log" >&2
        exit 1
    fi
    boot_status=$status
    if [ $status -eq 124 ]; then
        echo "vm test: the guest was stopped after $boot_limit s" >&2
    fi
}

if [ $bench = 1 ]; then
    boot boot_only none log
    boot count_dumprom dumprom log
    boot count_upload upload log
    boot rates dumprom,upload
    bash tests/vm/bench_report.sh "$work"
    exit 0
fi

boot main main
stopped=
case $boot_status in 124 | 137) stopped=--stopped ;; esac
checked=0
bash tests/vm/check_cases.sh "$work/main" "$work" $stopped || checked=$?
[ $checked -ne 77 ] || skip "the host is too slow: the guest was stopped after $boot_limit s" \
    "(VM_BOOT_SECONDS) before its last case; every case it finished passed"
exit $checked
