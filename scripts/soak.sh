#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Fault soak: builds the tools, cartsim and the soak driver, then runs every
# tool against cartsim with random injected faults for SECONDS (default 300).
#   scripts/soak.sh [SECONDS] [driver options...]
# e.g. scripts/soak.sh 600 --seed 42 --jobs 8
# Environment: BUILD_DIR (default build-soak-run). Each run's seed is printed
# with any soak failure; run it again with
#   <build>/tests/soak/soak_driver --cartsim <build>/sim/cartsim \
#     --tools <build>/tools --replay SEED
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-soak-run}
seconds=${1:-300}
shift || true
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCARTLINK_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j "$jobs" --target soak_driver >/dev/null

exec "$build/tests/soak/soak_driver" --cartsim "$build/sim/cartsim" --tools "$build/tools" \
  --seconds "$seconds" --jobs "$(( jobs > 2 ? jobs / 2 : 1 ))" "$@"
