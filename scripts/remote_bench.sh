#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# What a job costs over ssh: `cartlink rom backup` against cartsim (batches)
# run locally, through a real sshd on 127.0.0.1 (started here as this user,
# on a free port, with generated keys and a forced command), and through the
# same sshd with 20 ms added to every chunk each way (the tests' stand-in
# for ssh, relaying). Prints the median of RUNS runs (default 5) of each,
# in seconds.
#
#   scripts/remote_bench.sh [RUNS]     needs build/default and openssh-server
set -euo pipefail

runs=${1:-5}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/default
cartlink=$build/bin/cartlink
cartsim=$build/sim/cartsim
[ -x "$cartlink" ] && [ -x "$cartsim" ] || { echo "remote_bench: build the default preset first" >&2; exit 2; }
[ -x /usr/sbin/sshd ] || { echo "remote_bench: openssh-server is not installed" >&2; exit 2; }

work=$(mktemp -d)
sshd_pid=
sim_pid=
cleanup() {
  [ -n "$sshd_pid" ] && kill "$sshd_pid" 2>/dev/null || true
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$cartsim" serve "$work/cable.sock" --state "$work/state" 2>"$work/cartsim.err" &
sim_pid=$!
ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$work/user_key"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf 'command="env CARTLINK_CABLE_BATCHES=1 XDG_STATE_HOME=%s %s serve --stdio -P unix:%s",restrict %s\n' \
  "$work/xdg" "$cartlink" "$work/cable.sock" "$(cat "$work/user_key.pub")" >"$work/authorized_keys"
cat >"$work/sshd_config" <<CONFIG
Port $port
ListenAddress 127.0.0.1
HostKey $work/host_key
AuthorizedKeysFile $work/authorized_keys
PidFile $work/sshd.pid
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin forced-commands-only
LogLevel ERROR
CONFIG
echo "[127.0.0.1]:$port $(cat "$work/host_key.pub")" >"$work/known_hosts"
[ "$(id -u)" -eq 0 ] && mkdir -p /run/sshd
/usr/sbin/sshd -D -e -f "$work/sshd_config" 2>"$work/sshd.err" &
sshd_pid=$!
for _ in $(seq 100); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 0.1)" 2>/dev/null && break
  sleep 0.05
done
ssh="ssh -F /dev/null -o IdentitiesOnly=yes -o StrictHostKeyChecking=yes -o UserKnownHostsFile=$work/known_hosts -i $work/user_key"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
measure() {  # NAME, then the environment and command
  local name=$1
  shift
  for _ in $(seq "$runs"); do
    rm -f "$work/x.rom"
    local start end
    start=$(date +%s.%N)
    env "$@" rom backup "$work/x.rom" >/dev/null 2>"$work/run.err" || { cat "$work/run.err" >&2; exit 1; }
    end=$(date +%s.%N)
    echo "$end - $start" | bc
  done | median | xargs printf '%-32s %.3f s\n' "$name"
}

measure "local" CARTLINK_LPT1="unix:$work/cable.sock" CARTLINK_CABLE_BATCHES=1 "$cartlink"
measure "ssh on localhost" CARTLINK_SSH="$ssh" "$cartlink" -P "ssh:127.0.0.1:$port"
measure "ssh, 20 ms each way" CARTLINK_SSH="$root/tests/tools/ssh_stand_in.py" \
  CARTLINK_TEST_REAL_SSH="$ssh" CARTLINK_TEST_DELAY_MS=20 "$cartlink" -P "ssh:127.0.0.1:$port"
# The connection alone: the forced command refuses "true" at once.
for _ in $(seq "$runs"); do
  start=$(date +%s.%N)
  $ssh -T -o BatchMode=yes -p "$port" 127.0.0.1 true </dev/null >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  echo "$end - $start" | bc
done | median | xargs printf '%-32s %.3f s\n' "ssh connection alone"
