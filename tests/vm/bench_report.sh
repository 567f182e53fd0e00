#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The figures of docs/benchmarks.md from the guest runs of
# scripts/vm_test.sh --bench: bench_report.sh WORK_DIR
# boot_only loads the drivers and runs nothing; count_dumprom and
# count_upload each run one 512 KiB job. The stand-in's ioctl log of a run
# ("parport0 PPWDATA 5a", one line per ioctl QEMU made) less that of
# boot_only is the job's own traffic. Cable messages: one per data write,
# control write and status read the stand-in passes on. The speed comes from
# "rates", the same two jobs without the log.
set -euo pipefail
work=$1
payload=524288

count() { grep -c -w "$2" "$work/$1/ioctl.log" || true; }
messages() {
    echo $(($(count "$1" PPWDATA) + $(count "$1" PPWCONTROL) + $(count "$1" PPFCONTROL) + $(count "$1" PPRSTATUS)))
}
job_time_cs() { grep "^$2 time_cs " "$work/$1/results.log" | tr -d '\r' | cut -d' ' -f3; }
job_status() { grep "^$2 status " "$work/$1/results.log" | tr -d '\r' | cut -d' ' -f3; }

echo "== driver load (boot_only): ioctls by kind"
awk '{ n[$2]++ } END { for (k in n) printf "  %-12s %d\n", k, n[k] }' "$work/boot_only/ioctl.log" | sort
echo "  data values written: $(awk '$2 == "PPWDATA" { printf "%s ", $3 }' "$work/boot_only/ioctl.log")"
# Bit 4 of a data value is the high digit's lowest bit.
echo "  strobe rises (data bit 4 from 0 to 1): $(awk '$2 == "PPWDATA" {
    b = (index("0123456789abcdef", substr($3, 1, 1)) - 1) % 2
    if (b && !last) n++
    last = b } END { print n + 0 }' "$work/boot_only/ioctl.log")"
echo "  control values written: $(awk '$2 == "PPWCONTROL" { printf "%s ", $3 }' "$work/boot_only/ioctl.log")"
echo "  cartsim log after it: $(tr '\n' ';' <"$work/boot_only/cartsim.log")"
base_ioctls=$(wc -l <"$work/boot_only/ioctl.log")
base_messages=$(messages boot_only)

for job in dumprom upload; do
    run=count_$job
    t=$(job_time_cs rates "bench_$job")
    ioctls=$(($(wc -l <"$work/$run/ioctl.log") - base_ioctls))
    msgs=$(($(messages "$run") - base_messages))
    echo "== $job of $payload bytes (status $(job_status "$run" "bench_$job"), $(job_status rates "bench_$job") without the log)"
    echo "  time in the guest without the log: ${t} cs, $((payload * 100 / t / 1024)) KiB/s"
    echo "  with the log: $(job_time_cs "$run" "bench_$job") cs"
    awk -v p=$payload -v i=$ioctls -v m=$msgs 'BEGIN {
        printf "  ioctls: %d, %.2f per payload byte\n", i, i / p
        printf "  cable messages: %d, %.2f per payload byte\n", m, m / p }'
    awk '{ n[$2]++ } END { for (k in n) printf "  %-12s %d\n", k, n[k] }' "$work/$run/ioctl.log" | sort
done
