#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds the benchmarks (RelWithDebInfo: optimised, with the symbols callgrind
# needs) and prints their figures as one dated Markdown table on stdout.
#   scripts/bench.sh
# Environment: BUILD_DIR (default build-bench), CABLE_KIB (size moved through
# cartsim by upload and dumpram, default 128), BIG_MIB (the large upload of the
# memory measure, default 100).
# Absolute paths go after -p1: a first word that begins with "/" is an option.
# Needs: cmake, g++, libbenchmark-dev, valgrind (callgrind_annotate).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
cable_kib=${CABLE_KIB:-128}
big_mib=${BIG_MIB:-100}
jobs=$(nproc 2>/dev/null || echo 2)

# The in-process benchmarks are built on the tests' support (scratch
# directories, data, EXE files), so the build keeps the tests; only the
# targets below are built.
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCARTLINK_BUILD_TESTS=ON)
cmake -S "$root" -B "$build" "${options[@]}" >/dev/null
cmake --build "$build" -j "$jobs" --target tool_path_bench link_cost upload_rss cable_bench \
  cartsim_bench trace_bench rom_flash_cost cartsim upload dumpram >/dev/null
bench=$build/bench
cartsim=$build/sim/cartsim

work=$(mktemp -d "${TMPDIR:-/tmp}/cartlink-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Value of "key" in the JSON record of benchmark `name` (Google Benchmark
# writes one key per line).
json_value() {  # file name key
  awk -v name="\"$2\"" -v key="\"$3\":" '
    $1 == "\"name\":" { inside = ($2 == name ",") }
    inside && $1 == key { v = $2; sub(/,$/, "", v); gsub(/"/, "", v); print v; exit }
  ' "$1"
}
fmt() { awk -v v="$1" -v f="$2" 'BEGIN { printf f, v }'; }

echo "running tool_path_bench ..." >&2
"$bench/tool_path_bench" --benchmark_format=json --benchmark_min_time=0.5 >"$work/tool.json" 2>/dev/null

echo "running link_cost under callgrind ..." >&2
(cd "$work" && valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" \
  "$bench/link_cost" 64 >"$work/link_cost.txt" 2>/dev/null)
callgrind_annotate --inclusive=yes --threshold=100 "$work/cg.out" >"$work/cg.txt" 2>/dev/null
# Inclusive instructions of a function (its own entry, the one that names the
# program in brackets).
incl() {
  grep -F "$1" "$work/cg.txt" | grep -F "[$bench/link_cost]" | head -1 | awk '{ gsub(",", "", $1); print $1 }'
}
ops=$(awk '$1 == "register_ops" { print $2 }' "$work/link_cost.txt")
total=$(incl 'measured_run(')
outb=$(incl 'port_outb(')
inb=$(incl 'port_inb(')
wr=$(incl 'counting_port::write_register(')
rd=$(incl 'counting_port::read_status(')
peer_data=$(incl 'emulated_cartridge::on_data(')
peer_status=$(incl 'emulated_cartridge::on_status_read(')
per_op() { awk -v a="$1" -v n="$ops" 'BEGIN { printf "%.1f", a / n }'; }
link_ir=$((total - outb - inb))
route_ir=$((outb - wr + inb - rd))
counter_ir=$((wr - peer_data + rd - peer_status))
peer_ir=$((peer_data + peer_status))
mhz=$(awk '$1 == "\"mhz_per_cpu\":" { v = $2; sub(/,$/, "", v); print v; exit }' "$work/tool.json")

echo "measuring peak RSS of uploads of 1 MiB and $big_mib MiB ..." >&2
head -c $((1 << 20)) /dev/urandom >"$work/small.bin"
head -c $((big_mib << 20)) /dev/urandom >"$work/big.bin"
rss_small=$("$bench/upload_rss" "$work/small.bin" | awk '$1 == "peak_rss_after_kib" { print $2 }')
rss_big=$("$bench/upload_rss" "$work/big.bin" | awk '$1 == "peak_rss_after_kib" { print $2 }')
rm -f "$work/big.bin"

echo "running cable_bench and cartsim_bench ..." >&2
"$bench/cable_bench" --benchmark_format=json >"$work/cable.json" 2>/dev/null
"$bench/cartsim_bench" --benchmark_format=json >"$work/cartsim.json" 2>/dev/null
reads_per_s=$(json_value "$work/cable.json" BM_StatusRead/real_time items_per_second)
read64_bps=$(json_value "$work/cartsim.json" BM_CartsimRead64KiB/real_time bytes_per_second)

echo "running trace_bench ..." >&2
"$bench/trace_bench" --benchmark_format=json >"$work/trace.json" 2>/dev/null
# CPU time of one iteration (a data write and a status read), per access.
untraced_ns=$(awk -v t="$(json_value "$work/trace.json" BM_RegisterAccessUntraced cpu_time)" 'BEGIN { printf "%.1f", t / 2 }')
traced_ns=$(awk -v t="$(json_value "$work/trace.json" BM_RegisterAccessTraced cpu_time)" 'BEGIN { printf "%.1f", t / 2 }')

echo "timing upload and dumpram of $cable_kib KiB through cartsim ..." >&2
head -c $((cable_kib << 10)) /dev/urandom >"$work/cable_in.bin"
seconds() {  # command... ; prints the wall-clock seconds it took
  local t0 t1
  t0=$(date +%s%N)
  if ! "$@" >"$work/run.out" 2>&1; then
    echo "bench.sh: failed: $*" >&2
    cat "$work/run.out" >&2
    exit 1
  fi
  t1=$(date +%s%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", (b - a) / 1e9 }'
}
up_s=$(seconds "$cartsim" run --mode game -- "$build/tools/upload" -p1 "$work/cable_in.bin" 80000000)
down_s=$(seconds "$cartsim" run --mode game -- "$build/tools/dumpram" -p1 "$work/cable_out.bin" 80000000 \
  "$(printf %x $((cable_kib << 10)))")
# 10.78 register operations per payload byte, 6 of every 10 status reads.
cable_ops_per_byte=$(awk -v k="$cable_kib" 'BEGIN { n = k * 1024; b = 4 + int(n / 256) * 276 + 4; print (2 * 4 + b * 10 + 2) / n }')

tool_row() {  # benchmark label
  local name=$1 label=$2
  local got least ratio t ns
  got=$(json_value "$work/tool.json" "$name" ops_per_byte)
  least=$(json_value "$work/tool.json" "$name" min_per_byte)
  ratio=$(json_value "$work/tool.json" "$name" ratio)
  t=$(json_value "$work/tool.json" "$name" real_time)
  ns=$(awk -v t="$t" -v n="$(json_value "$work/tool.json" "$name" reg_ops)" 'BEGIN { printf "%.1f", t * 1e6 / n }')
  printf '| Register ops per payload byte, %s | %s | %s | ratio %s; %s ns per op in-process |\n' \
    "$label" "$(fmt "$got" %.4f)" "$(fmt "$least" %.4f)" "$(fmt "$ratio" %.3f)" "$ns"
}

load=$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo "?")
echo "## Benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo
echo "Host: $(nproc) CPUs at ${mhz} MHz, load average $load; build RelWithDebInfo."
echo
echo "| Measure | Figure | Minimum or reference | Note |"
echo "|---|---|---|---|"
tool_row BM_Upload "upload 64 KiB + 100 B"
tool_row BM_DumpRam "dumpram 64 KiB + 100 B"
tool_row BM_DumpRom "dumprom 512 KiB"
tool_row BM_FlashRom "flashrom 300000 B image"
tool_row BM_RunExe "runexe 64 KiB + 100 B body"
echo "| Instructions per register op, all (dumpram 64 KiB, callgrind) | $(per_op "$total") | one real port access ≈ 1 µs ≈ ${mhz} cycles | $ops register ops |"
echo "| - link library and job | $(per_op "$link_ir") | | link/, jobs/ |"
echo "| - port routing | $(per_op "$route_ir") | | platform/ port_inb, port_outb |"
echo "| - counting backend | $(per_op "$counter_ir") | | bench only |"
echo "| - emulated cartridge | $(per_op "$peer_ir") | | sim/ on_data, on_status_read |"
echo "| Peak RSS, upload of 1 MiB (in-process) | $rss_small KiB | | includes the 2.5 MiB emulated cartridge |"
echo "| Peak RSS, upload of $big_mib MiB (in-process) | $rss_big KiB | same as 1 MiB | constant: one 256-byte block buffer |"
echo "| Register access through the port table, CARTLINK_TRACE unset | $untraced_ns ns | | trace_bench, CPU time; the backend unwrapped |"
echo "| Register access through the port table, CARTLINK_TRACE set | $traced_ns ns | one real port access ≈ 1 µs | trace_bench, CPU time; every access changes a line |"
echo "| Status reads per second, virtual cable | $(fmt "$reads_per_s" %.0f) | real port: 0.3 to 1 million | cable_bench BM_StatusRead |"
echo "| Payload bytes per second, 64 KiB block reads from cartsim | $(fmt "$read64_bps" %.0f) | | cartsim_bench |"
echo "| Payload bytes per second, upload $cable_kib KiB through cartsim | $(awk -v k="$cable_kib" -v s="$up_s" 'BEGIN { printf "%.0f", k * 1024 / s }') | | ${up_s} s, whole run incl. cartsim start |"
echo "| Payload bytes per second, dumpram $cable_kib KiB through cartsim | $(awk -v k="$cable_kib" -v s="$down_s" 'BEGIN { printf "%.0f", k * 1024 / s }') | | ${down_s} s, $(fmt "$cable_ops_per_byte" %.2f) register ops per byte |"
echo
echo "### rom flash, register operations (exact, the same on every machine)"
echo
"$bench/rom_flash_cost"
