#!/bin/busybox sh
# SPDX-License-Identifier: GPL-2.0-or-later
# shellcheck shell=dash disable=SC2016,SC2086,SC1091,SC2013
# PID 1 of the test guest: mounts the kernel's file systems, loads the port
# drivers, runs the cases of /cases.sh and powers off. Every result goes to
# the second serial port (/dev/ttyS1) as one line per record, so the kernel's
# own console messages on ttyS0 never mix with them:
#   NAME begin
#   NAME stdout BASE64 | NAME stderr BASE64   (the exact bytes, base64)
#   NAME status N | NAME time_cs N           (exit status, centiseconds)
#   NAME md5 FILE SUM | NAME note TEXT | NAME skipped REASON
#   NAME file BASENAME BASE64               (a file, gzipped, then base64)
#   NAME end
# and at the very end "guest done".
/bin/busybox mkdir -p /proc /sys /dev /tmp /usr/sbin /sbin
/bin/busybox --install -s /bin
export PATH=/usr/bin:/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
chmod 1777 /tmp

out=/dev/ttyS1
record() { echo "$*" >"$out"; }

# The time since boot in centiseconds ("12.05" in /proc/uptime is 1205; the
# 1 in front keeps "05" from being read as an octal number).
uptime_cs() {
    read -r up _ </proc/uptime
    echo $((${up%.*} * 100 + 1${up#*.} - 100))
}

# run_case NAME USER SECONDS [VAR=VALUE...] -- PROGRAM ARGS...
# Runs PROGRAM as USER (root, alice in group lp, bob outside it) in the
# case's own directory with only the given variables set, ended after
# SECONDS, and records its output, status and duration.
run_case() {
    local name=$1 user=$2 limit=$3 vars='' dir start end status word
    shift 3
    while [ "$1" != -- ]; do
        vars="$vars $1"
        shift
    done
    shift
    dir=/tmp/$name
    mkdir -p "$dir"
    chmod 777 "$dir"
    record "$name begin"
    if [ ! -x "/usr/bin/$1" ]; then
        record "$name skipped $1 is not built"
        record "$name end"
        return
    fi
    # The command as a script, every word quoted, so su passes none of it
    # through its own option parsing.
    {
        printf 'exec env -i PATH=/usr/bin:/bin %s timeout %s' "$vars" "$limit"
        for word in "$@"; do
            printf " '%s'" "$(printf '%s' "$word" | sed "s/'/'\\\\''/g")"
        done
        echo
    } >"$dir/command"
    start=$(uptime_cs)
    (
        cd "$dir" || exit 125
        if [ "$user" = root ]; then
            exec sh "$dir/command"
        fi
        exec su -p -s /bin/sh "$user" -c "sh $dir/command"
    ) >"$dir/stdout" 2>"$dir/stderr" </dev/null
    status=$?
    end=$(uptime_cs)
    record "$name stdout $(base64 -w 0 "$dir/stdout")"
    record "$name stderr $(base64 -w 0 "$dir/stderr")"
    record "$name status $status"
    record "$name time_cs $((end - start))"
    record "$name end"
}

# md5_of NAME FILE: the checksum of a file a case left behind.
md5_of() {
    if [ -f "$2" ]; then
        record "$1 md5 $2 $(md5sum "$2" | cut -d' ' -f1)"
    else
        record "$1 md5 $2 missing"
    fi
}

# file_of NAME FILE: a file a case left behind, whole, for the host.
file_of() {
    if [ -f "$2" ]; then
        record "$1 file $(basename "$2") $(gzip -1 -c "$2" | base64 -w 0)"
    else
        record "$1 note $2 missing"
    fi
}

record "guest up $(uname -r)"
# cartlink.cases= on the kernel command line picks what runs: "main" (the
# test), "none" (only the drivers are loaded), or a job of bench.sh.
cases=main
for word in $(cat /proc/cmdline); do
    case $word in
    cartlink.cases=*) cases=${word#*=} ;;
    esac
done
# Before the drivers: doctor names the missing modules and finds no port.
if [ "$cases" = main ]; then run_case doctor_no_modules alice 20 -- cartlink doctor; fi
for m in parport parport_pc ppdev; do
    args=
    [ "$m" = parport_pc ] && args="io=0x378 irq=none"
    insmod "/lib/modules/$m.ko" $args || record "guest insmod $m failed"
done

# devtmpfs makes the node root's alone; give it to group lp as udev would.
n=0
while [ ! -c /dev/parport0 ] && [ $n -lt 50 ]; do
    sleep 0.1
    n=$((n + 1))
done
chown root:lp /dev/parport0 && chmod 660 /dev/parport0
record "guest node $(ls -l /dev/parport0 2>&1)"

case $cases in
main) . /cases.sh ;;
none) ;;
*) . /bench.sh ;;
esac

record "guest dmesg $(dmesg | base64 -w 0)"
record "guest done"
sync
poweroff -f
