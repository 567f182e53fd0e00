#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds the test guest's initramfs:
#   make_initramfs.sh OUTPUT KERNEL_VERSION BUILD_DIR DATA_DIR
# It holds the static busybox, the kernel's parport, parport_pc, ppdev and lp
# modules, the programs found in BUILD_DIR with every library ldd names for
# them, the users and groups of the cases, DATA_DIR's files under /data, and
# the init and the case list beside this script.
set -euo pipefail

output=$1 kver=$2 build=$3 data=$4
here=$(cd "$(dirname "$0")" && pwd)
programs=(cartver upload dumpram dumprom flashrom runexe cartlink)

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
chmod 755 "$root"
mkdir -p "$root"/{bin,usr/bin,lib/modules,etc,data,root}

busybox=$(command -v busybox || true)
if [ -z "$busybox" ] || ldd "$busybox" >/dev/null 2>&1; then
    echo "no static busybox (install busybox-static)" >&2
    exit 1
fi
cp "$busybox" "$root/bin/busybox"

# The modules, uncompressed, so busybox's insmod takes them as they are.
moddir=/lib/modules/$kver/kernel/drivers
for m in parport/parport parport/parport_pc char/ppdev char/lp; do
    base=$(basename "$m")
    if [ -f "$moddir/$m.ko" ]; then
        cp "$moddir/$m.ko" "$root/lib/modules/$base.ko"
    elif [ -f "$moddir/$m.ko.xz" ]; then
        xz -dc "$moddir/$m.ko.xz" >"$root/lib/modules/$base.ko"
    elif [ -f "$moddir/$m.ko.zst" ] && command -v zstd >/dev/null; then
        zstd -qdc "$moddir/$m.ko.zst" >"$root/lib/modules/$base.ko"
    else
        echo "kernel $kver has no module $m" >&2
        exit 1
    fi
done

# Each program with the libraries it loads, at the paths ldd resolves them
# to, so the guest's dynamic loader finds them where the host's does.
for p in "${programs[@]}"; do
    # The shipped build of each, never a test's copy linked to a fake library.
    file=$(find "$build" -type f -name "$p" -perm -u+x -not -path "$build/tests/*" \
        -not -path '*/CMakeFiles/*' | head -n 1)
    [ -n "$file" ] || continue
    # Without debug information: a third of the size, the same code.
    strip --strip-debug -o "$root/usr/bin/$p" "$file" 2>/dev/null || cp "$file" "$root/usr/bin/$p"
    ldd "$file" | grep -o '/[^ ]*' | while read -r lib; do
        mkdir -p "$root$(dirname "$lib")"
        cp -L "$lib" "$root$lib"
    done
done

# cartlink finds the classic tools in ../libexec/cartlink beside it.
mkdir -p "$root/usr/libexec/cartlink"
for p in "${programs[@]}"; do
    [ "$p" = cartlink ] || [ ! -f "$root/usr/bin/$p" ] || ln -s "../../bin/$p" "$root/usr/libexec/cartlink/$p"
done

cat >"$root/etc/passwd" <<'EOF'
root:x:0:0:root:/root:/bin/sh
alice:x:1000:1000:in group lp:/tmp:/bin/sh
bob:x:1001:1001:not in group lp:/tmp:/bin/sh
EOF
cat >"$root/etc/group" <<'EOF'
root:x:0:
lp:x:7:alice
alice:x:1000:
bob:x:1001:
EOF
cp "$data"/* "$root/data/"
cp "$here/guest_init.sh" "$root/init"
cp "$here/guest_cases.sh" "$root/cases.sh"
cp "$here/guest_bench.sh" "$root/bench.sh"
chmod 755 "$root/init"

(cd "$root" && find . | cpio -o -H newc --quiet) | gzip -1 >"$output"
