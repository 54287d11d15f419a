#!/usr/bin/env bash
# scripts/service-test.sh [BUILD_DIR]: the field logger's systemd unit under a real systemd.
# Boots Debian's kernel (scripts/guest-kernel.sh) in QEMU with this machine's own root file
# system, read-only over 9p under a tmpfs overlay, and this machine's systemd as init; inside,
# tests/service/in-guest.sh installs the unit and the build's orvane and starts them on the
# simulated sensor. KVM where it works, else QEMU's emulation. Says SKIP in one line and exits 0
# where the machine cannot do this. BUILD_DIR defaults to build/release.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
build=$(realpath "${1:-build/release}")
work=$source_dir/build/service-test
skip() {
  echo "SKIP: systemd service test: $*"
  exit 0
}

[ "$(uname -m)" = x86_64 ] || skip "needs an x86_64 machine, this is $(uname -m)"
[ "$(id -u)" = 0 ] || skip "needs root, to share this machine's whole root file system"
for tool in qemu-system-x86_64 cpio gzip systemd-analyze; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
busybox=/bin/busybox
[[ $(ldd "$busybox" 2>&1 || true) == *"not a dynamic executable"* ]] ||
  skip "no static busybox (busybox-static)"
[ -x "$build/tools/orvane" ] || skip "no $build/tools/orvane: build it first"
kernel=$(scripts/guest-kernel.sh "$work/kernel") || skip "no kernel for the guest"
modules=$work/kernel/lib/modules/$(basename "$kernel" | sed 's/^vmlinuz-//')

# --- initramfs: busybox, the modules that reach the host's root, and guest-init.sh as /init ------
stage=$work/initramfs
rm -rf "$stage"
mkdir -p "$stage"/{bin,dev,proc,sys,lower,rw,newroot,modules}
cp "$busybox" "$stage/bin/busybox"
install -m 0755 tests/service/guest-init.sh "$stage/init"
# Each module after those it depends on (the depends= of its .modinfo).
declare -A loaded=()
add_module() {
  local name=$1 file dep
  [ -n "${loaded[$name]:-}" ] && return
  loaded[$name]=1
  file=$(find "$modules/kernel" -name "$name.ko" -o -name "${name//_/-}.ko" | head -n1)
  if [ -z "$file" ] && grep -q -E "/($name|${name//_/-})\.ko\$" "$modules/modules.builtin"; then
    return # built into this kernel
  fi
  [ -n "$file" ] || {
    echo "service-test: no module $name in $modules" >&2
    exit 1
  }
  for dep in $(strings "$file" | sed -n 's/^depends=//p' | tr ',' ' '); do
    add_module "$dep"
  done
  cp "$file" "$stage/modules/$name.ko"
  echo "$name" >>"$stage/modules/order"
}
for module in virtio_pci 9pnet_virtio 9p overlay; do
  add_module "$module"
done
(cd "$stage" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initrd.gz"

# --- run ------------------------------------------------------------------------------------------
out=$work/out
rm -rf "$out"
mkdir -p "$out"
# What the test needs of the tree and the build goes to the machine in the share: the tree may
# lie where the machine sees a directory of its own (under /tmp, say). guest-init.sh copies it
# to $guest_tree.
guest_tree=/opt/orvane-service-test
mkdir -p "$out/tree/tests/service" "$out/tree/resources" "$out/tree/build/tools"
cp tests/service/in-guest.sh "$out/tree/tests/service/"
cp resources/orvane-monitor@.service resources/orvane.sysusers "$out/tree/resources/"
cp "$build/tools/orvane" "$out/tree/build/tools/"
printf 'SOURCE=%q\nBUILD=%q\n' "$guest_tree" "$guest_tree/build" >"$out/params"
# KVM only where this machine shows the processor's virtualisation (a nested machine may offer
# /dev/kvm without it, and a guest there hangs). QEMU's emulation runs its default processor,
# whose baseline code paths it emulates fastest.
accel=(-machine "q35,accel=tcg")
if [ -r /dev/kvm ] && [ -w /dev/kvm ] && grep -q -E -w 'vmx|svm' /proc/cpuinfo; then
  accel=(-machine "q35,accel=kvm" -cpu host)
fi
echo "service-test: booting $(basename "$kernel") under QEMU (${accel[1]#*=})" \
  "with this machine's systemd"
started=$SECONDS
status=0
timeout 300 qemu-system-x86_64 "${accel[@]}" -smp 2 -m 1536 \
  -nographic -no-reboot -nic none \
  -kernel "$kernel" -initrd "$work/initrd.gz" \
  -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
  -virtfs local,path="$out",mount_tag=out,security_model=none,multidevs=remap \
  -append "console=ttyS0 panic=-1 quiet fstab=no systemd.show_status=0 \
systemd.run=$guest_tree/tests/service/in-guest.sh \
systemd.run_success_action=poweroff-force systemd.run_failure_action=poweroff-force" \
  </dev/null >"$work/console.log" 2>&1 || status=$?
echo "service-test: the machine ran $((SECONDS - started)) s; its console: $work/console.log"
[ -f "$out/results" ] && cat "$out/results"
if [ "$status" != 0 ]; then
  echo "FAIL: QEMU ended with status $status"
  exit 1
fi
grep -q '^status 0$' "$out/results" 2>/dev/null || {
  grep -q '^status ' "$out/results" 2>/dev/null ||
    echo "FAIL: the test in the machine did not finish"
  exit 1
}
