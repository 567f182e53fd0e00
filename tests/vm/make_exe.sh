#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Makes a tiny PS-X EXE: make_exe.sh EXE BODY
# A 2 KiB header (text at 0x80020000, pc0 0x80020010, 512 bytes of text)
# and 512 random bytes of text, also written alone to BODY so the host can
# compare them with the cartridge's RAM afterwards.
set -euo pipefail
exe=$1 body=$2
head -c 512 /dev/urandom >"$body"
{
    printf 'PS-X EXE'
    head -c 8 /dev/zero
    printf '\x10\x00\x02\x80'   # 0x10 pc0
    head -c 4 /dev/zero         # 0x14 gp0
    printf '\x00\x00\x02\x80'   # 0x18 text address
    printf '\x00\x02\x00\x00'   # 0x1c text size
    head -c $((0x800 - 0x20)) /dev/zero
    cat "$body"
} >"$exe"
