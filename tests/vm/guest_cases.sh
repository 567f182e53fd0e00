# SPDX-License-Identifier: GPL-2.0-or-later
# shellcheck shell=sh
# The cases the guest runs, in order, sourced by the guest's init after the
# port drivers are loaded. Each one is checked on the host by the function
# of the same name in check_cases.sh. A case whose program is not in the
# guest is recorded as skipped.
#
# The users: alice is in group lp, bob is not. /data holds the files the
# host made: up.bin (16 KiB), small.rom (4 KiB), trace.bin (2 KiB),
# tiny.exe.

by_name=parport:parport0
by_path=parport:/dev/parport0

# The first job after boot: the cartridge has seen only the kernel's own
# probing of the port. The port is found by discovery (LPT1 unset).
run_case first_job alice 20 -- cartver

# In group lp, the port ready: every check ok. Outside it: the usermod line.
run_case doctor_member alice 20 -- cartlink doctor
run_case doctor_not_in_group bob 20 -- cartlink doctor

run_case cartver_by_name alice 20 CARTLINK_LPT1=$by_name -- cartver
run_case cartver_by_path root 20 CARTLINK_LPT1=$by_path -- cartver

run_case upload alice 30 CARTLINK_LPT1=$by_name -- upload -p1 /data/up.bin 80010000
run_case dumpram alice 30 CARTLINK_LPT1=$by_name -- dumpram back.bin 80010000 4000
md5_of dumpram /tmp/dumpram/back.bin

# While dumprom holds the port, a second process is told it is in use.
run_case dumprom alice 120 CARTLINK_LPT1=$by_name -- dumprom rom.bin &
holder=$!
n=0
while [ "$(cat /proc/sys/dev/parport/parport0/devices/active 2>/dev/null)" = none ] && [ $n -lt 100 ]; do
    sleep 0.05
    n=$((n + 1))
done
record "port_held note active $(cat /proc/sys/dev/parport/parport0/devices/active 2>&1)"
run_case port_held alice 10 CARTLINK_LPT1=$by_name -- cartver
run_case doctor_port_held alice 10 -- cartlink doctor
wait $holder
md5_of dumprom /tmp/dumprom/rom.bin

run_case flashrom alice 120 CARTLINK_LPT1=$by_name -- flashrom -p1 /data/small.rom
run_case runexe alice 30 CARTLINK_LPT1=$by_name -- runexe -p1 /data/tiny.exe

run_case denied_by_name bob 20 CARTLINK_LPT1=$by_name -- cartver
run_case denied_found bob 20 -- cartver

run_case cartlink_ports alice 20 -- cartlink ports
run_case cartlink_status alice 20 CARTLINK_LPT1=$by_name -- cartlink status
run_case cartlink_get alice 30 CARTLINK_LPT1=$by_name -- cartlink get 80010000 4000 -

# Small jobs traced with CARTLINK_TRACE: the traces and the files read come
# out to the host, which decodes each trace with the sigrok decoder.
run_case trace_upload alice 30 CARTLINK_LPT1=$by_name CARTLINK_TRACE=/tmp/trace_upload/trace.vcd -- upload -p1 /data/trace.bin 80030000
file_of trace_upload /tmp/trace_upload/trace.vcd
run_case trace_dumpram alice 30 CARTLINK_LPT1=$by_name CARTLINK_TRACE=/tmp/trace_dumpram/trace.vcd -- dumpram trace.bin 80030000 800
file_of trace_dumpram /tmp/trace_dumpram/trace.vcd
file_of trace_dumpram /tmp/trace_dumpram/trace.bin
run_case trace_get alice 30 CARTLINK_LPT1=$by_name CARTLINK_TRACE=/tmp/trace_get/trace.vcd -- cartlink get 80030000 800 got.bin
file_of trace_get /tmp/trace_get/trace.vcd
file_of trace_get /tmp/trace_get/got.bin

# The printer driver registers itself on the port: the tools share it.
insmod /lib/modules/lp.ko || record "guest insmod lp failed"
record "lp_shared note lp0 $(ls /dev/lp0 2>&1)"
run_case lp_shared alice 20 CARTLINK_LPT1=$by_name -- cartver
run_case doctor_lp alice 20 -- cartlink doctor
run_case lp_dumpram alice 30 CARTLINK_LPT1=$by_name -- dumpram lp.bin 80010000 400
md5_of lp_dumpram /tmp/lp_dumpram/lp.bin
