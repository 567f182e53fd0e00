#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The Debian package as Debian's tools see it: builds it twice and compares
# (scripts/reproducible.sh), runs lintian on it (failing on an error or a
# warning), hardening-check on every program in it, and its autopkgtest
# (debian/tests) on this machine with the null runner, which installs the
# package: as root only, and the package is removed again afterwards when it
# was not installed before. A machine without the tools skips it all.
#   scripts/check_package.sh [OUTDIR]     (default: build/package)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/package}

missing=()
for tool in dpkg-buildpackage dh dh_bash-completion fakeroot lintian; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "package: skipped (not installed: ${missing[*]})"
  exit 0
fi

start=$SECONDS
scripts/reproducible.sh "$out"
first=$out/first
changes=$(echo "$first"/cartlink_*.changes)
echo "package: built and compared in $((SECONDS - start)) s"

lint_status=0
# lintian leaves its ELF caches (mldbm-elf-*) in TMPDIR: a folder of its own.
lint_tmp=$(mktemp -d)
TMPDIR=$lint_tmp lintian --pedantic --info --display-info --fail-on error,warning "$changes" \
  >"$out/lintian.txt" 2>&1 || lint_status=$?
rm -rf "$lint_tmp"
grep -v -e '^running with root privileges' -e '^N:' "$out/lintian.txt" || true
if [ "$lint_status" -ne 0 ]; then
  echo "lintian: status $lint_status, an error or a warning above (all of it: $out/lintian.txt)"
  exit 1
fi
echo "lintian: no error, no warning, $(grep -c '^[IPX]: ' "$out/lintian.txt" || true) other tags; the overridden ones and why in debian/source/lintian-overrides and debian/cartlink.lintian-overrides"

if command -v hardening-check >/dev/null; then
  unpacked=$out/unpacked
  rm -rf "$unpacked"
  dpkg-deb -x "$(echo "$first"/cartlink_*.deb)" "$unpacked"
  # Control-flow protection (IBT, SHSTK) is marked only when every object
  # linked in has it; the C library's startup files of Debian 12 do not.
  skip=(--nocfprotection)
  probe=$(mktemp -d)
  echo 'int main(void) { return 0; }' >"$probe/p.c"
  if cc -fcf-protection -o "$probe/p" "$probe/p.c" 2>/dev/null &&
    readelf -n "$probe/p" | grep -q 'x86 feature: IBT, SHSTK'; then
    skip=()
  fi
  rm -rf "$probe"
  [ ${#skip[@]} -eq 0 ] || echo "hardening-check: control-flow protection not checked (this toolchain's startup files lack it)"
  hardening-check "${skip[@]}" --quiet "$unpacked"/usr/bin/* "$unpacked"/usr/libexec/cartlink/*
  echo "hardening-check: every program passes"
fi

if ! command -v autopkgtest >/dev/null; then
  echo "autopkgtest: skipped (not installed)"
elif [ "$(id -u)" -ne 0 ]; then
  echo "autopkgtest: skipped (the null runner installs the package on this machine: run as root)"
else
  installed=$(dpkg-query -W -f='${Status}' cartlink 2>/dev/null || true)
  status=0
  autopkgtest "$changes" -- null >"$out/autopkgtest.log" 2>&1 || status=$?
  sed -n '/@@@@ summary/,/^autopkgtest \[.*Binaries/p' "$out/autopkgtest.log" | sed '1d;$d'
  case $installed in
  *"ok installed"*) ;;
  *) dpkg --purge python3-cartlink cartlink >/dev/null ;;
  esac
  if [ "$status" -ne 0 ]; then
    echo "autopkgtest failed (status $status): $out/autopkgtest.log"
    exit 1
  fi
fi
echo "package: done in $((SECONDS - start)) s"
