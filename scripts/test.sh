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
# of cartlink run and the console with real programs (setup.sh has
# libunicorn-dev, which cartsim's CPU needs to build), gdb-multiarch for
# those of cartlink gdb; mandoc, python3-jsonschema and zsh for the checks
# of the manual pages, the JSON schema and the shell completion; strace for
# the count of the cable's round trips; openssh-server for the tests of the
# ssh: port against a real sshd (each test starts its own, on a free port;
# setup.sh leaves no system sshd running); Debian's packaging tools for the
# package and its autopkgtest; ccache, which the builds share.
scripts/setup.sh ccache clang libclang-rt-14-dev clang-format sigrok-cli libsigrokdecode4 \
  qemu-system-x86 linux-image-amd64 busybox-static \
  gcc-mipsel-linux-gnu binutils-mipsel-linux-gnu libc6-dev-mipsel-cross \
  gdb-multiarch mandoc python3-jsonschema zsh \
  strace openssh-server \
  build-essential debhelper dpkg-dev fakeroot bash-completion lintian devscripts \
  autopkgtest diffoscope-minimal
steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(format default asan vm fuzz soak package)
jobs=$(nproc 2>/dev/null || echo 2)

# The default, asan, vm and fuzz builds compile through ccache, so that a
# second run (or a second clone: paths are taken relative to the tree)
# compiles only what changed. The package's two builds do not: they are
# independent clean builds for the comparison (see the package step).
export CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
default_built=

for step in "${steps[@]}"; do
  echo "== $step ==" >&2
  step_started=$SECONDS
  case "$step" in
  format)
    scripts/check_format.sh
    ;;
  default | asan)
    cmake --preset "$step" "${launcher[@]}" >/dev/null
    cmake --build --preset "$step" -j "$jobs"
    # Every file and process a test makes ends with it: the suite runs with
    # a TMPDIR of its own, which must be empty and unused afterwards. One
    # test more than the CPUs: a test spends part of its time waiting on
    # the programs it runs (on two CPUs, 59 s instead of 64 s).
    scripts/no_leftovers.sh ctest --preset "$step" -j "$((jobs + 1))"
    if [ "$step" = default ]; then suite_ran=yes default_built=yes; fi
    ;;
  vm)
    # The guest runs the default build's programs: built once for both.
    if [ -z "$default_built" ]; then
      cmake --preset default "${launcher[@]}" >/dev/null
      cmake --build --preset default -j "$jobs"
      default_built=yes
    fi
    # Verbose: a skip (no QEMU, or a host too slow for the guest) says why.
    scripts/no_leftovers.sh ctest --preset vm -V
    ;;
  fuzz)
    # The coverage ignore list is read by the compiler: ccache hashes it too.
    CCACHE_EXTRAFILES=$PWD/tests/fuzz/coverage_ignorelist.txt scripts/fuzz.sh "${FUZZ_SECONDS:-15}"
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
    env -u CMAKE_CXX_COMPILER_LAUNCHER -u CCACHE_BASEDIR -u CCACHE_NOHASHDIR \
      FIRST_BUILD_OPTIONS=$first_options JOBS=$jobs scripts/check_package.sh
    ;;
  *)
    echo "unknown step: $step (format, default, asan, vm, fuzz, soak, package)" >&2
    exit 2
    ;;
  esac
  echo "== $step: $((SECONDS - step_started)) s ==" >&2
done
