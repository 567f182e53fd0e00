#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds the libFuzzer targets (CMake preset "fuzz", clang) and runs each one
# for a bounded time, all at once.
#
#   scripts/fuzz.sh [SECONDS]     seconds per target, default 60
#
# Each target starts from its seeds in tests/fuzz/corpus/<target> and grows a
# working corpus in build/fuzz/corpus/<target> (kept between runs). Prints,
# per target, the runs made, the coverage libFuzzer reached and the outcome.
# Exits non-zero when any target found a crash, a leak, a timeout or ran out
# of memory; the input that did it is in build/fuzz/artifacts/<target>/, and
# belongs in tests/fuzz/corpus/<target>/ as crash-<name> once it is fixed.
#
# Needs clang++ and the clang runtime (Debian: clang libclang-rt-14-dev), and
# the build's own dependencies.
set -u

seconds=${1:-60}
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [seconds per target]" >&2
  exit 2
fi

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root" || exit 2

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ not found (Debian: apt-get install clang libclang-rt-14-dev)" >&2
  exit 2
fi

targets=(front_end cartlink_line exe_header load_image link cable_batch elf_symbol gdb_session remote_protocol serve_request)
build=build/fuzz
log=$build/logs
mkdir -p "$build"

# A compiler launcher (ccache) in the environment applies also to a build
# folder configured before without one.
if ! cmake --preset fuzz ${CMAKE_CXX_COMPILER_LAUNCHER:+"-DCMAKE_CXX_COMPILER_LAUNCHER=$CMAKE_CXX_COMPILER_LAUNCHER"} \
  >"$build/configure.log" 2>&1; then
  cat "$build/configure.log" >&2
  echo "fuzz: configuring the fuzz preset failed" >&2
  exit 2
fi
if ! cmake --build --preset fuzz -j"$(nproc)" >"$build/build.log" 2>&1; then
  tail -n 40 "$build/build.log" >&2
  echo "fuzz: building the fuzz targets failed" >&2
  exit 2
fi

mkdir -p "$log"
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t" "$build/artifacts/$t"
  # -timeout: one input taking this long is a hang. Leaks are reported at
  # the end of each input (-detect_leaks is on by default).
  "$build/tests/fuzz/fuzz_$t" \
    -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$t/" \
    "$build/corpus/$t" "tests/fuzz/corpus/$t" >"$log/$t.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  wait "${pids[$i]}"
  status=$?
  file=$log/$t.log
  runs=$(grep -o '^stat::number_of_executed_units: *[0-9]*' "$file" | grep -o '[0-9]*$' | tail -n 1)
  [ -n "$runs" ] || runs=$(grep -o '^#[0-9]*' "$file" | tail -n 1 | tr -d '#')
  cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$file" | tail -n 1)
  if [ "$status" -eq 0 ]; then
    outcome=ok
  else
    failed=1
    if grep -q 'ERROR: LeakSanitizer' "$file"; then outcome=LEAK
    elif grep -q 'ERROR: libFuzzer: timeout' "$file"; then outcome=TIMEOUT
    elif grep -q 'out-of-memory' "$file"; then outcome=OUT-OF-MEMORY
    else outcome=CRASH
    fi
    artifact=$(grep -o 'Test unit written to [^ ]*' "$file" | tail -n 1 | sed 's/Test unit written to //')
    [ -n "$artifact" ] && outcome="$outcome, input: $artifact"
  fi
  printf '%-13s runs: %-10s %-22s %s\n' "$t" "${runs:-?}" "${cov:-cov: ?}" "$outcome"
  if [ "$status" -ne 0 ]; then
    echo "---- $file (last 40 lines)"
    tail -n 40 "$file"
    echo "----"
  fi
done
exit "$failed"
