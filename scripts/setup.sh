#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs the Debian packages the build needs, and those named as arguments,
# when missing. No service a package brings is started by the installation
# (policy-rc.d), and an openssh-server installed here (the tests start their
# own sshd on a free port) is left stopped and disabled: no system sshd on
# port 22 comes of it.
set -euo pipefail

packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev libieee1284-3-dev python3)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}" >&2
if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null; then
  as_root=(sudo)
else
  echo "These packages are missing and this user cannot install them: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
policy=/usr/sbin/policy-rc.d
own_policy=no
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\n# setup.sh: no service starts while packages are installed\nexit 101\n' |
    "${as_root[@]}" tee "$policy" >/dev/null
  "${as_root[@]}" chmod 755 "$policy"
  own_policy=yes
fi
status=0
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" || status=$?
[ "$own_policy" = yes ] && "${as_root[@]}" rm -f "$policy"
for p in "${missing[@]}"; do
  [ "$p" = openssh-server ] || continue
  # Debian's init script and units honour this file; the units are also disabled.
  "${as_root[@]}" touch /etc/ssh/sshd_not_to_be_run
  if command -v systemctl >/dev/null && [ -d /run/systemd/system ]; then
    "${as_root[@]}" systemctl disable --now ssh.service ssh.socket >/dev/null 2>&1 || true
  fi
  "${as_root[@]}" update-rc.d ssh disable >/dev/null 2>&1 || true
done
exit "$status"
