#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Writes the upstream tarball of the Debian source package,
# OUTDIR/cartlink_VERSION.orig.tar.xz: the tree of COMMIT (default HEAD)
# without debian/, under cartlink-VERSION/, made by git archive.
#   scripts/orig_tarball.sh OUTDIR [COMMIT]
# The same commit gives the same bytes: every member carries the commit's
# time, git's tar settings that could differ between machines are fixed, and
# xz runs single-threaded at a fixed level. VERSION is the project's
# (CMakeLists.txt) and must be debian/changelog's upstream version. Prints
# the tarball's path.
set -euo pipefail
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: scripts/orig_tarball.sh OUTDIR [COMMIT]" >&2
  exit 2
fi
top=$(cd "$(dirname "$0")/.." && pwd)
out=$1
# A tree alone would be stamped with the time of the run.
commit=$(git -C "$top" rev-parse --verify --quiet "${2:-HEAD}^{commit}") || {
  echo "orig_tarball: ${2:-HEAD} is not a commit" >&2
  exit 2
}

version=$(git -C "$top" show "$commit:CMakeLists.txt" |
  sed -n 's/^project(cartlink VERSION \([0-9][0-9.]*\).*/\1/p')
changelog=$(mktemp)
trap 'rm -f "$changelog"' EXIT
git -C "$top" show "$commit:debian/changelog" >"$changelog"
debian_version=$(dpkg-parsechangelog -l "$changelog" -S Version)
if [ -z "$version" ] || [ "${debian_version%-*}" != "$version" ]; then
  echo "orig_tarball: CMakeLists.txt says version '$version', debian/changelog $debian_version" >&2
  exit 1
fi

mkdir -p "$out"
tarball=$out/cartlink_$version.orig.tar.xz
git -C "$top" -c tar.umask=0022 -c core.autocrlf=false -c core.eol=lf \
  archive --format=tar --prefix="cartlink-$version/" "$commit" -- . ':(exclude)debian' |
  xz -6 -T1 -c >"$tarball.part"
mv "$tarball.part" "$tarball"
echo "$tarball"
