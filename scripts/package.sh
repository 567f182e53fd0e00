#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds the Debian package with dpkg-buildpackage (source and binaries,
# unsigned) from a copy of the tree, so that nothing is written beside the
# source folder, and leaves in OUTDIR the .deb, the debug symbols (.ddeb),
# the source package (the upstream tarball, the Debian changes, the .dsc),
# the .buildinfo, the .changes and build.log:
#   scripts/package.sh OUTDIR [SCRATCH]
# The copy is the last commit with the changes to tracked files (untracked
# files are left out), or the commit PACKAGE_TREE names, made in SCRATCH
# (default: a new folder in $TMPDIR, removed afterwards) from the upstream
# tarball of that commit and its debian/. DEB_BUILD_OPTIONS, DEB_BUILD_PROFILES and the umask
# are passed through; JOBS (default: the number of cores) is the build's
# parallelism.
set -euo pipefail
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: scripts/package.sh OUTDIR [SCRATCH]" >&2
  exit 2
fi
top=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)
if [ $# -eq 2 ]; then
  mkdir -p "$2"
  scratch=$(cd "$2" && pwd)
else
  # A short path: the test suite's sockets live under the build folder, and
  # a Unix socket's path has at most 107 bytes.
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/clp.XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
fi

version=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)
upstream=${version%-*}
tree=${PACKAGE_TREE:-$(git -C "$top" stash create)}
tree=${tree:-HEAD}
# The source tree as dpkg-source unpacks it: the upstream tarball
# (scripts/orig_tarball.sh) beside it and unpacked, debian/ added.
src=$scratch/cartlink-$upstream
rm -rf "$src"
orig=$("$top/scripts/orig_tarball.sh" "$scratch" "$tree")
tar -xf "$orig" -C "$scratch"
git -C "$top" archive --format=tar "$tree" debian | tar -x -C "$src"

profiles=()
[ -n "${DEB_BUILD_PROFILES:-}" ] && profiles=(-P"${DEB_BUILD_PROFILES// /,}")
echo "Building cartlink $version in $src (DEB_BUILD_OPTIONS='${DEB_BUILD_OPTIONS:-}', umask $(umask))" >&2
if ! (cd "$src" && dpkg-buildpackage -us -uc -j"${JOBS:-$(nproc)}" "${profiles[@]}") >"$out/build.log" 2>&1; then
  tail -n 40 "$out/build.log" >&2
  echo "The package build failed: $out/build.log" >&2
  exit 1
fi
for f in "$orig" "$scratch"/cartlink*_"$version"* "$scratch"/python3-cartlink_"$version"*; do
  cp "$f" "$out/"
done
ls "$out"
