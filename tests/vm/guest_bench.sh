# SPDX-License-Identifier: GPL-2.0-or-later
# shellcheck shell=sh
# The measured jobs, one per boot, picked by $cases (cartlink.cases= on the
# kernel command line). Each boot runs only its job, so the stand-in's
# ioctl log of that boot less that of a boot that only loads the drivers is
# the job's own traffic.
# shellcheck disable=SC2154  # set by the init that sources this
case $cases in
dumprom)
    run_case bench_dumprom alice 120 CARTLINK_LPT1=parport:parport0 -- dumprom rom.bin
    md5_of bench_dumprom /tmp/bench_dumprom/rom.bin
    ;;
upload)
    run_case bench_upload alice 120 CARTLINK_LPT1=parport:parport0 -- upload -p1 /data/big.bin 80010000
    ;;
*)
    record "guest unknown cases $cases"
    ;;
esac
