#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Sets up, builds and runs the whole test suite:
#   format    the sources follow .clang-format and carry their SPDX line
#   default   the optimised build and every test
#   asan      the same suite under AddressSanitizer and UndefinedBehaviorSanitizer
#   vm        the tools on the real Linux kernel in a QEMU guest (scripts/vm_test.sh)
#   fuzz      each libFuzzer target for a short while (FUZZ_SECONDS, default 15)
#   soak      every tool against cartsim with random faults (SOAK_SECONDS, default 60)
#   package   the Debian package: built twice and compared, lintian, hardening-check
#             and its autopkgtest (scripts/check_package.sh)
# With no arguments all seven run, in this order; name steps to run only those.
set -euo pipefail
cd "$(dirname "$0")/.."

# Besides the build: clang for the fuzzers, clang-format, sigrok for the
# decoder's and the wire trace's tests, QEMU, a kernel and busybox for the
# virtual-machine test, the MIPS cross toolchain and its glibc for the tests
# of cartlink run with real programs; mandoc, python3-jsonschema and zsh for
# the checks of the manual pages, the JSON schema and the shell completion;
# strace for the count of the cable's round trips; openssh-server for the
# tests of the ssh: port against a real sshd (each test starts its own, on a
# free port; setup.sh leaves no system sshd running); Debian's packaging
# tools for the package and its autopkgtest.
scripts/setup.sh clang libclang-rt-14-dev clang-format sigrok-cli libsigrokdecode4 \
  qemu-system-x86 linux-image-amd64 busybox-static \
  gcc-mipsel-linux-gnu binutils-mipsel-linux-gnu libc6-dev-mipsel-cross \
  mandoc python3-jsonschema zsh \
  strace openssh-server \
  build-essential debhelper dpkg-dev fakeroot bash-completion lintian devscripts \
  autopkgtest diffoscope-minimal
steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(format default asan vm fuzz soak package)
jobs=$(nproc 2>/dev/null || echo 2)

for step in "${steps[@]}"; do
  echo "== $step ==" >&2
  case "$step" in
  format)
    scripts/check_format.sh
    ;;
  default | asan)
    cmake --preset "$step" >/dev/null
    cmake --build --preset "$step" -j "$jobs"
    ctest --preset "$step" -j "$jobs"
    if [ "$step" = default ]; then suite_ran=yes; fi
    ;;
  vm)
    cmake --preset default >/dev/null
    cmake --build --preset default -j "$jobs"
    ctest --preset vm
    ;;
  fuzz)
    scripts/fuzz.sh "${FUZZ_SECONDS:-15}"
    ;;
  soak)
    # Reuses the optimised build when it is there.
    cmake --preset default >/dev/null
    CARTLINK_LPT1= CARTLINK_LPT2= CARTLINK_LPT3= CARTLINK_LPT4= \
      BUILD_DIR=build/default scripts/soak.sh "${SOAK_SECONDS:-60}"
    ;;
  package)
    # After the default step the package's own build compiles the tests but
    # does not run the same suite again.
    first_options=
    if [ "${suite_ran:-}" = yes ]; then first_options=nocheck; fi
    FIRST_BUILD_OPTIONS=$first_options JOBS=$jobs scripts/check_package.sh
    ;;
  *)
    echo "unknown step: $step (format, default, asan, vm, fuzz, soak, package)" >&2
    exit 2
    ;;
  esac
done
