#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Shows that the Debian package is reproducible: builds it twice from the
# same tree (scripts/package.sh: the last commit with the changes to
# tracked files) in two build paths of different length,
# with different umasks, time zones and locales, the first build with its
# tests and the second without (nocheck), and compares the binary packages
# and the upstream tarballs (scripts/orig_tarball.sh) byte for byte. Both dates come from debian/changelog (SOURCE_DATE_EPOCH,
# set by dpkg-buildpackage).
#   scripts/reproducible.sh [OUTDIR]
# The two builds' results are left in OUTDIR/first and OUTDIR/second
# (default: build/package). On a difference, diffoscope (when installed)
# says where. Exit status 0 when identical, 1 otherwise.
# FIRST_BUILD_OPTIONS=nocheck builds the first one's tests without running
# them, for a caller that has just run the same suite.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/package}
rm -rf "$out/first" "$out/second"
mkdir -p "$out"
out=$(cd "$out" && pwd)
# The build with the tests in a short path (their sockets live under the
# build folder, and a Unix socket's path has at most 107 bytes), the one
# without them in a long one.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/clr.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# One tree for both builds: the last commit with the changes to tracked files.
tree=$(git stash create)
export PACKAGE_TREE=${tree:-$(git rev-parse HEAD)}

(
  umask 022
  env -u DEB_BUILD_PROFILES DEB_BUILD_OPTIONS="${FIRST_BUILD_OPTIONS:-}" TZ=UTC LC_ALL=C.UTF-8 \
    scripts/package.sh "$out/first" "$scratch/1" >/dev/null
)
(
  umask 002
  env TZ=Pacific/Kiritimati LC_ALL=C DEB_BUILD_OPTIONS=nocheck DEB_BUILD_PROFILES=nocheck \
    scripts/package.sh "$out/second" "$scratch/a/much/longer/build/path/2" >/dev/null
)

status=0
for deb in "$out"/first/*.deb "$out"/first/*.orig.tar.*; do
  name=$(basename "$deb")
  if cmp -s "$deb" "$out/second/$name"; then
    echo "identical: $name ($(sha256sum <"$deb" | cut -c1-16))"
  else
    echo "DIFFERENT: $name"
    if command -v diffoscope >/dev/null; then
      diffoscope --text - "$deb" "$out/second/$name" | head -n 200 || true
    fi
    status=1
  fi
done
exit "$status"
