#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Checks a guest run from the host: check_cases.sh RUN_DIR WORK_DIR [--stopped]
# RUN_DIR holds the guest's records (results.log), cartsim's log and its
# state directory; WORK_DIR the files the host gave the guest. Each case of
# guest_cases.sh has a function check_NAME below; the exact bytes the guest
# saw on stdout and stderr, the exit status and the cartridge's state
# afterwards are compared with what a user must see. Prints one line per
# case and exits 1 when any failed.
# --stopped: the host stopped the guest at its time limit. The cases it
# finished are checked as usual; those it never reached or was still
# running are listed as not run and fail nothing, and when none of the
# others failed the exit status is 77 (nothing is wrong but time).
# The expected texts are printf formats (\n for a line end).
# shellcheck disable=SC2059
set -euo pipefail

run=$1 work=$2 stopped=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
cases=$run/cases
state=$run/state
rm -rf "$cases"
mkdir -p "$cases"

# Splits the records into one folder per case: stdout, stderr, status,
# time_cs, notes, md5 (lines "FILE SUM") and the files it gave whole, in
# files/.
while read -r name key rest; do
    [ -n "${name:-}" ] || continue
    d=$cases/$name
    mkdir -p "$d"
    case $key in
    stdout | stderr) printf '%s' "$rest" | base64 -d >"$d/$key" 2>/dev/null || echo "bad base64" >"$d/$key" ;;
    status | time_cs) echo "$rest" >"$d/$key" ;;
    md5) echo "$rest" >>"$d/md5" ;;
    skipped) echo "$rest" >"$d/skipped" ;;
    end) : >"$d/ended" ;;
    file)
        mkdir -p "$d/files"
        # A file cut short on the way is no file at all.
        printf '%s' "${rest#* }" | base64 -d 2>/dev/null | gunzip -c >"$d/files/${rest%% *}" 2>/dev/null \
            || rm -f "$d/files/${rest%% *}"
        ;;
    note | up | node | done | insmod | unknown) echo "$key $rest" >>"$d/notes" ;;
    dmesg) printf '%s' "$rest" | base64 -d >"$d/dmesg" 2>/dev/null || true ;;
    esac
done < <(tr -d '\r' <"$run/results.log")

failures=()
fail() { failures+=("$*"); }
# A check that could not be made here; the case passes as skipped.
unchecked=''

# The case being checked and its folder.
c='' d=''
field() { cat "$d/$1" 2>/dev/null || true; }

expect_status() {
    local got
    got=$(field status)
    [ "$got" = "$1" ] || fail "exit status ${got:-none}, expected $1"
}
# expect_output STREAM TEXT: the stream holds exactly TEXT (printf format).
expect_output() {
    local want
    want=$(printf "$2" | od -An -c)
    [ "$(od -An -c <"$d/$1" 2>/dev/null)" = "$want" ] \
        || fail "$1 was '$(field "$1")', expected '$(printf "$2")'"
}
expect_contains() {
    grep -qF -- "$2" "$d/$1" 2>/dev/null || fail "$1 '$(field "$1")' does not say '$2'"
}
expect_faster_than() {
    local t
    t=$(field time_cs)
    if [ -z "$t" ] || [ "$t" -ge "$1" ]; then
        fail "took ${t:-?} cs, expected under $1 cs"
    fi
}
# expect_in_kernel_log TEXT FAILURE: the guest's kernel log, recorded at the
# end of the run, says TEXT. A guest stopped before that leaves it unchecked.
expect_in_kernel_log() {
    if [ "$stopped" = --stopped ] && [ ! -f "$cases/guest/dmesg" ]; then
        unchecked="the guest was stopped before it recorded its kernel log"
        return
    fi
    grep -qF -- "$1" "$cases/guest/dmesg" 2>/dev/null || fail "$2"
}
# expect_md5 FILE HOST_FILE: the guest's FILE has HOST_FILE's content.
expect_md5() {
    local got want
    got=$(grep -F "$1 " "$d/md5" 2>/dev/null | cut -d' ' -f2 || true)
    want=$(md5sum <"$2" | cut -d' ' -f1)
    [ "$got" = "$want" ] || fail "$1 has md5 ${got:-none}, expected $want"
}
# expect_bytes FILE OFFSET HOST_FILE: the cartridge's state FILE holds
# HOST_FILE at OFFSET.
expect_bytes() {
    local size
    size=$(stat -c %s "$3")
    cmp -s <(tail -c +$(($2 + 1)) "$state/$1" | head -c "$size") "$3" \
        || fail "cartridge's $1 at $2 does not hold $(basename "$3")"
}

# expect_file NAME HOST_FILE: the file NAME the guest gave whole is HOST_FILE.
expect_file() {
    if [ ! -f "$d/files/$1" ]; then
        fail "$1 did not come out of the guest whole"
    elif ! cmp -s "$d/files/$1" "$2"; then
        fail "the guest's $1 is not $(basename "$2")"
    fi
}
# expect_trace [--read FILE] [--write FILE]: the case's CARTLINK_TRACE trace
# decodes with the sigrok decoder and no option, with no warning, and the
# data of its read or write blocks is FILE.
expect_trace() {
    [ -f "$d/files/trace.vcd" ] || {
        fail "trace.vcd did not come out of the guest whole"
        return
    }
    local tool
    for tool in sigrok-cli python3; do
        command -v "$tool" >/dev/null || {
            unchecked="$tool is not installed: the trace was not decoded"
            return
        }
    done
    local said status=0
    said=$(python3 "$here/../contrib/decoder_trace_test.py" --decoders "$here/../../contrib/sigrok" \
        --trace "$d/files/trace.vcd" "$@" 2>&1) || status=$?
    [ $status -eq 77 ] && unchecked="the trace was not decoded: $said"
    [ $status -eq 0 ] || [ $status -eq 77 ] || fail "trace: $said"
}

version=$'0301001a "cartsim emulated cartridge"\n'

check_first_job() {
    expect_status 0
    expect_output stdout "$version"
    expect_output stderr ''
}
check_cartver_by_name() { check_first_job; }
check_cartver_by_path() { check_first_job; }

check_upload() {
    expect_status 0
    expect_output stdout ''
    expect_output stderr 'Done.\n'
    expect_bytes ram.bin $((0x10000)) "$work/data/up.bin"
}

check_dumpram() {
    expect_status 0
    expect_output stdout '80010000 to 80013fff > [back.bin], Using LPT1.\n'
    expect_output stderr 'Done.\n'
    expect_md5 /tmp/dumpram/back.bin "$work/data/up.bin"
}

check_dumprom() {
    expect_status 0
    expect_output stdout ''
    expect_output stderr 'Reading...\nDone.\n'
    expect_md5 /tmp/dumprom/rom.bin "$work/cart_rom.bin"
}

# A second process, while dumprom holds the port: a reason at once, never
# a wait for the port.
check_port_held() {
    expect_contains notes 'active ppdev'
    expect_status 1
    expect_output stdout ''
    expect_contains stderr 'LPT1: cannot open parport0 (/dev/parport0): '
    grep -qF 'in use by another program' "$d/stderr" || fail "stderr '$(field stderr)' does not say the port is in use by another program"
    expect_faster_than 100
    # The kernel refused the claim because an exclusive user holds the port.
    expect_in_kernel_log 'parport0: no more devices allowed' \
        "the kernel never refused a second device on parport0"
}

check_flashrom() {
    expect_status 0
    expect_output stdout ''
    expect_output stderr 'Sending...\nFlashing...\nDone.\n'
    local padded=$run/padded.rom
    { cat "$work/data/small.rom"; head -c $((524288 - 4096)) /dev/zero | tr '\0' '\377'; } >"$padded"
    expect_bytes rom.bin 0 "$padded"
}

check_runexe() {
    expect_status 0
    expect_output stdout 'text=80020000\npc=80020010\n'
    expect_output stderr 'Done.\n'
    expect_bytes ram.bin $((0x20000)) "$work/exe_body.bin"
    grep -qx 'exec 80020010' "$run/cartsim.log" || fail "cartsim's log has no 'exec 80020010'"
}

# bob is not in group lp: the reason is the permission, naming the group.
check_denied_by_name() {
    expect_status 1
    expect_output stdout ''
    expect_output stderr 'LPT1: cannot open parport0 (/dev/parport0): permission denied; add yourself to the group that owns /dev/parport0 (lp)\nConnection refused.\n'
}
check_denied_found() { check_denied_by_name; }

# cartlink lists the kernel's port with its address and can open it.
check_cartlink_ports() {
    expect_status 0
    expect_contains stdout 'LPT1  system: parport0  base 0x378, opens'
    expect_contains stdout '/dev/parport0'
}
check_cartlink_status() {
    expect_status 0
    expect_contains stdout '0x48'
    expect_contains stdout '0301001a "cartsim emulated cartridge"'
}
# The uploaded 16 KiB come back on stdout and nothing else does.
check_cartlink_get() {
    expect_status 0
    cmp -s "$d/stdout" "$work/data/up.bin" || fail "stdout is not the 16 KiB uploaded"
}

# doctor before the drivers are loaded: the modules and the port are missing.
check_doctor_no_modules() {
    expect_status 1
    expect_contains stdout 'fail  modules: parport, parport_pc and ppdev are not loaded; sudo modprobe -a parport_pc ppdev'
    expect_contains stdout 'fail  ports: the kernel lists no parallel port'
}
# A member of group lp on a ready port: every line ok, the cartridge answers.
check_doctor_member() {
    expect_status 0
    expect_output stderr ''
    expect_contains stdout 'ok    device /dev/parport0: group lp, open to you'
    expect_contains stdout 'ok    version: 0301001a "cartsim emulated cartridge"'
    local bad
    bad=$(grep -v '^ok    ' "$d/stdout" || true)
    [ -z "$bad" ] && return
    fail "lines that are not ok: $bad"
}
check_doctor_not_in_group() {
    expect_status 1
    expect_contains stdout 'fail  device /dev/parport0: group lp, and you (bob) are not in it; sudo usermod -aG lp bob, then log in again'
}
# While dumprom holds the port: who holds it, and the port does not open.
check_doctor_port_held() {
    expect_status 1
    expect_contains stdout 'fail  holder parport0: claimed now by ppdev'
    expect_contains stdout 'in use by another program'
}
check_doctor_lp() {
    expect_contains stdout 'fail  lp: the printer driver lp is loaded and takes ports; sudo modprobe -r lp'
}

# lp registered on the port: the tools share it and the job succeeds.
check_lp_shared() {
    expect_contains notes 'lp0 /dev/lp0'
    check_first_job
    # The exclusive claim was refused, so the job ran on a shared port.
    expect_in_kernel_log 'parport0: cannot grant exclusive access for device ppdev0' \
        "the kernel never refused exclusive access with lp loaded"
}
check_lp_dumpram() {
    expect_status 0
    expect_output stdout '80010000 to 800103ff > [lp.bin], Using LPT1.\n'
    expect_output stderr 'Done.\n'
    expect_md5 /tmp/lp_dumpram/lp.bin <(head -c 1024 "$work/data/up.bin")
}

# The traced jobs: the trace decodes cleanly and its blocks are the data
# moved; the files read are the 2 KiB uploaded.
check_trace_upload() {
    expect_status 0
    expect_output stdout ''
    expect_output stderr 'Done.\n'
    expect_bytes ram.bin $((0x30000)) "$work/data/trace.bin"
    expect_trace --write "$work/data/trace.bin"
}
check_trace_dumpram() {
    expect_status 0
    expect_output stdout '80030000 to 800307ff > [trace.bin], Using LPT1.\n'
    expect_output stderr 'Done.\n'
    expect_file trace.bin "$work/data/trace.bin"
    expect_trace --read "$work/data/trace.bin"
}
check_trace_get() {
    expect_status 0
    expect_output stdout ''
    expect_output stderr 'Saved 2048 bytes from 0x80030000 to got.bin.\n'
    expect_file got.bin "$work/data/trace.bin"
    expect_trace --read "$work/data/trace.bin"
}

# The guest as a whole: the kernel found the port, every driver loaded, the
# run went to its end.
check_guest() {
    expect_contains notes 'done'
    grep -q 'insmod' "$d/notes" 2>/dev/null && fail "$(grep insmod "$d/notes")"
    expect_contains dmesg 'parport0: PC-style at 0x378'
    expect_contains dmesg 'lp0: using parport0'
    # The cartver cases reached this cartridge, not something else.
    local versions
    versions=$(grep -cx version "$run/cartsim.log" || true)
    [ "$versions" -ge 4 ] || fail "cartsim gave the version record $versions times, expected 4 or more"
}

all=(guest doctor_no_modules first_job doctor_member doctor_not_in_group cartver_by_name
    cartver_by_path upload dumpram dumprom port_held doctor_port_held
    flashrom runexe denied_by_name denied_found cartlink_ports cartlink_status cartlink_get
    trace_upload trace_dumpram trace_get lp_shared doctor_lp lp_dumpram)
passed=0 failed=0 skipped=0 not_run=0
for c in "${all[@]}"; do
    d=$cases/$c
    failures=() unchecked=''
    # A case is finished once it has its end record; the guest's own, once
    # it said it was done.
    if [ "$stopped" = --stopped ] && [ ! -f "$d/ended" ] &&
        ! { [ "$c" = guest ] && grep -qx 'done' "$d/notes" 2>/dev/null; }; then
        echo "NOT RUN $c: the guest was stopped first"
        not_run=$((not_run + 1))
        continue
    fi
    if [ -f "$d/skipped" ]; then
        echo "SKIP $c: $(cat "$d/skipped")"
        skipped=$((skipped + 1))
        continue
    fi
    if [ ! -d "$d" ]; then
        fail "the guest did not run it"
    else
        "check_$c" || true
    fi
    time=$(field time_cs)
    if [ ${#failures[@]} -eq 0 ] && [ -n "$unchecked" ]; then
        echo "SKIP $c: $unchecked"
        skipped=$((skipped + 1))
    elif [ ${#failures[@]} -eq 0 ]; then
        echo "PASS $c${time:+ ($time cs)}"
        passed=$((passed + 1))
    else
        echo "FAIL $c"
        printf '     %s\n' "${failures[@]}"
        failed=$((failed + 1))
    fi
done
for d in "$cases"/*; do
    c=$(basename "$d")
    [[ " ${all[*]} " == *" $c "* ]] || { echo "FAIL $c: no check for this case"; failed=$((failed + 1)); }
done
echo "vm cases: $passed passed, $failed failed, $skipped skipped${stopped:+, $not_run not run}"
[ $failed -eq 0 ] || exit 1
[ $not_run -eq 0 ] || exit 77
