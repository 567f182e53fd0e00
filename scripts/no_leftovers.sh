#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Runs a command (a test suite) with TMPDIR a new, empty folder and then
# checks that everything it started ended with it: no file or folder left
# in that folder, no process still running with that TMPDIR. Whatever is
# left is listed on stderr (the processes are then killed, the folder
# removed) and the run fails.
#
#   scripts/no_leftovers.sh ctest --preset default -j 2
#
# Exit status: the command's, or 1 where it succeeded but left something.
set -uo pipefail

# In /tmp: the tests' socket addresses under it must fit in 107 bytes.
tmp=$(mktemp -d /tmp/cartlink-suite.XXXXXX) || exit 2
# As /tmp is: a test that acts as another user writes here too.
chmod 1777 "$tmp"
status=0
TMPDIR=$tmp "$@" || status=$?

# The processes that got this TMPDIR from the command and still run.
still_running() {
    grep -lzxF "TMPDIR=$tmp" /proc/[0-9]*/environ 2>/dev/null |
        sed -e 's|^/proc/||' -e 's|/environ$||' | grep -vx "$$"
}

left=0
# A process on its way out gets a few seconds.
for _ in $(seq 50); do
    [ -n "$(still_running)" ] || break
    sleep 0.1
done
for pid in $(still_running); do
    echo "left running: $({ tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null)" >&2
    kill -KILL "$pid" 2>/dev/null
    left=1
done
while IFS= read -r path; do
    echo "left behind: $path" >&2
    left=1
done < <(find "$tmp" -mindepth 1 -maxdepth 1 | sort)
rm -rf "$tmp"
if [ $left = 1 ] && [ $status = 0 ]; then
    echo "no_leftovers: $* left the files or processes above" >&2
    status=1
fi
exit $status
