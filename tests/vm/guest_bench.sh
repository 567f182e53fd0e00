# SPDX-License-Identifier: GPL-2.0-or-later
# shellcheck shell=sh
# The measured jobs, picked by $cases (cartlink.cases= on the kernel command
# line): a comma-separated list of dumprom and upload, each moving 512 KiB.
# A boot that runs one job with the stand-in's ioctl log, less a boot that
# only loads the drivers, gives that job's own traffic.
# shellcheck disable=SC2154  # set by the init that sources this
for job in $(echo "$cases" | tr , ' '); do
    case $job in
    dumprom)
        run_case bench_dumprom alice 180 CARTLINK_LPT1=parport:parport0 -- dumprom rom.bin
        md5_of bench_dumprom /tmp/bench_dumprom/rom.bin
        ;;
    upload)
        run_case bench_upload alice 180 CARTLINK_LPT1=parport:parport0 -- upload -p1 /data/big.bin 80010000
        ;;
    *)
        record "guest unknown job $job"
        ;;
    esac
done
