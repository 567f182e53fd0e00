#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The virtual cable under load: whole runs through `cartsim run`, for each
# protocol (byte: one round trip per status read; batches: one per block
# frame), on two idle CPUs, on one CPU, and on two CPUs shared with two busy
# loops, beside the same command run in-process (the floor: no cable at all).
# Prints one dated Markdown table: wall seconds, CPU seconds (user + sys of
# cartsim and the tool), round trips per payload byte, and each run's ratio to
# the same protocol's idle run; then, for the byte protocol, a bare socket
# round trip in each condition (bench/socket_round_trip) beside its runs.
#   scripts/cable_load_bench.sh
# Each figure is the median of RUNS runs (default 5; BYTE_RUNS, default 1, for
# the byte protocol, whose runs take minutes), the floor's too, and each
# batched run is also given against the floor of its job.
# Environment: BUILD_DIR (default build-bench), CPUS (two CPU numbers, default
# 5,6), JOBS (any of dumprom get flash, default all three), PROTOCOLS (any of
# byte batches, default both), CONDITIONS (any of idle one loaded, default all),
# RUNS, BYTE_RUNS.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
cpus=${CPUS:-5,6}
first_cpu=${cpus%%,*}
read -r -a jobs <<<"${JOBS:-dumprom get flash}"
read -r -a protocols <<<"${PROTOCOLS:-byte batches}"
read -r -a conditions <<<"${CONDITIONS:-idle one loaded}"
runs=${RUNS:-5}
byte_runs=${BYTE_RUNS:-1}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j 4 --target cartsim dumprom cartlink_command in_process_dumprom \
  in_process_cartlink socket_round_trip >/dev/null
cartsim=$build/sim/cartsim
tools=$build/tools
in_process=$build/tests/support/in_process

work=$(mktemp -d "${TMPDIR:-/tmp}/cartlink-cable-bench.XXXXXX")
busy=()
stop_busy() {
  local pid
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${busy[@]}"; do wait "$pid" 2>/dev/null || true; done
  busy=()
}
trap 'stop_busy; rm -rf "$work"' EXIT
head -c $((100 * 1024)) /dev/urandom >"$work/new.rom"

# The command line of a job (after `cartsim run OPTIONS --`) and its payload
# in bytes: what crosses the cable for the user's sake.
job_mode() {
  case $1 in get) echo game ;; *) echo reflash ;; esac
}
job_command() {  # job classic_tools_dir cartlink_program
  case $1 in
    dumprom) echo "$2/dumprom rom.bin" ;;
    get) echo "$3 get 80000000 200000 ram.bin" ;;
    flash) echo "$3 rom flash new.rom --backup old.rom --force" ;;  # random bytes: no boot header
  esac
}
job_payload() {
  case $1 in
    dumprom) echo $((512 * 1024)) ;;
    get) echo $((2 * 1024 * 1024)) ;;
    flash) echo $((3 * 512 * 1024)) ;;  # backup, flash, read back
  esac
}

# Runs a prepared command in $work/run (fresh), under the condition; sets
# wall and cpu (seconds).
timed() {  # condition command...
  local condition=$1
  shift
  local pin=()
  case $condition in
    idle) pin=(taskset -c "$cpus") ;;
    one) pin=(taskset -c "$first_cpu") ;;
    loaded)
      pin=(taskset -c "$cpus")
      taskset -c "$cpus" bash -c 'while :; do :; done' &
      busy+=($!)
      taskset -c "$cpus" bash -c 'while :; do :; done' &
      busy+=($!)
      ;;
  esac
  rm -rf "$work/run" && mkdir "$work/run" && cp "$work/new.rom" "$work/run/"
  # The wall time to the microsecond (time's own is in 10 ms steps, a sixth
  # of a 512 KiB dump's floor); time gives the CPU.
  if ! (cd "$work/run" && start=$EPOCHREALTIME &&
    /usr/bin/time -f '%U %S' -o "$work/time" "${pin[@]}" "$@" >"$work/out" 2>&1 &&
    echo "$start $EPOCHREALTIME" >"$work/wall"); then
    stop_busy
    echo "cable_load_bench.sh: failed: $*" >&2
    cat "$work/out" >&2
    exit 1
  fi
  stop_busy
  read -r user sys <"$work/time"
  read -r start end <"$work/wall"
  wall=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# timed, n times: wall and cpu become the medians.
timed_runs() {  # n condition command...
  local n=$1 walls=() cpu_times=() i
  shift
  for ((i = 0; i < n; i++)); do
    timed "$@"
    walls+=("$wall") cpu_times+=("$cpu")
  done
  wall=$(median "${walls[@]}") cpu=$(median "${cpu_times[@]}")
}

# Round trips of a batched run: the tool's sends (each batch, each status
# read made outside one, each send of writes alone), counted by strace in a
# run of its own. In the byte protocol every status read is one round trip:
# 6 per byte exchange, 276 byte exchanges per 256-byte block, 6.47 per
# payload byte (bench/tool_path_bench counts them); strace would take minutes
# over its millions of sends.
round_trips() {  # job protocol payload
  local job=$1 protocol=$2 payload=$3
  if [ "$protocol" = byte ]; then
    awk -v p="$payload" 'BEGIN { printf "%.0f", p / 256 * 276 * 6 }'
    return
  fi
  rm -rf "$work/run" && mkdir "$work/run" && cp "$work/new.rom" "$work/run/"
  # shellcheck disable=SC2046
  (cd "$work/run" && "$cartsim" run --mode "$(job_mode "$job")" -- \
    strace -f -c -e trace=sendto -o "$work/strace" $(job_command "$job" "$tools" "$build/bin/cartlink") \
    >/dev/null 2>&1) || true
  awk '$NF == "sendto" { print $4 }' "$work/strace"
}

declare -A byte_wall=() byte_trips=()
load=$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo "?")
echo "## The cable under load, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo
echo "Host: $(nproc) CPUs, load average $load at the start; CPUs $cpus; build RelWithDebInfo."
echo
echo "Medians of $runs runs ($byte_runs for the byte protocol)."
echo
echo "| Job | Protocol | Condition | Wall | CPU | Round trips per payload byte | Wall / idle | CPU / idle | Wall / floor |"
echo "|---|---|---|---|---|---|---|---|---|"
for job in "${jobs[@]}"; do
  payload=$(job_payload "$job")
  # shellcheck disable=SC2046
  timed_runs "$runs" idle env CARTSIM_IN_PROCESS="--mode
$(job_mode "$job")" $(job_command "$job" "$in_process" "$in_process/cartlink")
  floor_wall=$wall
  echo "| $job | in-process floor | idle | $wall s | $cpu s | 0 | | | 1.00 |"
  for protocol in "${protocols[@]}"; do
    batches=()
    [ "$protocol" = byte ] && batches=(--no-batches)
    trips=$(round_trips "$job" "$protocol" "$payload")
    per_byte=$(awk -v t="${trips:-0}" -v p="$payload" 'BEGIN { printf "%.4f", t / p }')
    idle_wall="" idle_cpu=""
    for condition in "${conditions[@]}"; do
      echo "running $job, $protocol, $condition ..." >&2
      # shellcheck disable=SC2046
      n=$runs
      [ "$protocol" = byte ] && n=$byte_runs
      timed_runs "$n" "$condition" "$cartsim" run "${batches[@]}" --log-file "$work/$job.$protocol.$condition.log" \
        --mode "$(job_mode "$job")" -- \
        $(job_command "$job" "$tools" "$build/bin/cartlink")
      [ -z "$idle_wall" ] && idle_wall=$wall idle_cpu=$cpu
      ratio_wall=$(awk -v a="$wall" -v b="$idle_wall" 'BEGIN { printf "%.2f", a / b }')
      ratio_cpu=$(awk -v a="$cpu" -v b="$idle_cpu" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
      ratio_floor=$(awk -v a="$wall" -v b="$floor_wall" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
      echo "| $job | $protocol | $condition | $wall s | $cpu s | $per_byte | $ratio_wall | $ratio_cpu | $ratio_floor |"
      if [ "$protocol" = byte ]; then byte_wall[$job.$condition]=$wall byte_trips[$job]=$trips; fi
    done
  done
done
echo
# A bare socket round trip in each condition, between two processes waiting
# as the cable's ends do (bench/socket_round_trip), and what the byte
# protocol's run took beside its round trips at that figure.
if [ ${#byte_trips[@]} -gt 0 ]; then
  echo "| Condition | Socket round trip, no work | Its ratio to idle |$(for job in "${jobs[@]}"; do printf ' %s, byte protocol / its round trips at that figure |' "$job"; done)"
  echo "|---|---|---|$(for _ in "${jobs[@]}"; do printf -- '---|'; done)"
  idle_bare=""
  for condition in "${conditions[@]}"; do
    timed "$condition" "$build/bench/socket_round_trip" 1000000
    bare=$(cut -d' ' -f1 "$work/out")
    [ -n "$idle_bare" ] || idle_bare=$bare
    row="| $condition | $bare µs | $(awk -v a="$bare" -v b="$idle_bare" 'BEGIN { printf "%.2f", a / b }') |"
    for job in "${jobs[@]}"; do
      row+=" $(awk -v w="${byte_wall[$job.$condition]:-0}" -v t="${byte_trips[$job]:-0}" -v f="$bare" \
        'BEGIN { printf "%.2f", (t > 0 ? w / (t * f / 1e6) : 0) }') |"
    done
    echo "$row"
  done
  echo
fi
# cartsim's command log of every run against the first one's of its job.
for job in "${jobs[@]}"; do
  first=""
  same=yes
  for log in "$work/$job".*.log; do
    [ -z "$first" ] && first=$log
    cmp -s "$first" "$log" || same=no
  done
  echo "- $job: cartsim's command log the same in every run: $same"
done
