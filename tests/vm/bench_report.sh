#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The figures of docs/benchmarks.md from three guest runs of
# scripts/vm_test.sh --bench: bench_report.sh WORK_DIR
# boot_only loads the drivers and runs nothing; bench_dumprom and
# bench_upload each run one 512 KiB job. The stand-in's ioctl log of a run
# ("parport0 PPWDATA 5a ...", one line per ioctl QEMU made) less that of
# boot_only is the job's own traffic. Cable messages: one per data write,
# control write and status read the stand-in passes on.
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
echo "  control values written: $(awk '$2 == "PPWCONTROL" { printf "%s ", $3 }' "$work/boot_only/ioctl.log")"
echo "  cartsim log after it: $(tr '\n' ';' <"$work/boot_only/cartsim.log")"
base_ioctls=$(wc -l <"$work/boot_only/ioctl.log")
base_messages=$(messages boot_only)

for job in dumprom upload; do
    run=bench_$job
    t=$(job_time_cs "$run" "$run")
    ioctls=$(($(wc -l <"$work/$run/ioctl.log") - base_ioctls))
    msgs=$(($(messages "$run") - base_messages))
    echo "== $job of $payload bytes (status $(job_status "$run" "$run"))"
    echo "  time in the guest: ${t} cs, $((payload * 100 / t / 1024)) KiB/s"
    awk -v p=$payload -v i=$ioctls -v m=$msgs 'BEGIN {
        printf "  ioctls: %d, %.2f per payload byte\n", i, i / p
        printf "  cable messages: %d, %.2f per payload byte\n", m, m / p }'
    awk '{ n[$2]++ } END { for (k in n) printf "  %-12s %d\n", k, n[k] }' "$work/$run/ioctl.log" | sort
done
