#!/usr/bin/env bash
# scripts/guest-kernel.sh DIR: puts Debian's current amd64 kernel (the image linux-image-amd64
# depends on) into DIR as DIR/vmlinuz and DIR/modules/NAME.ko, for the USB guest of
# scripts/usb-guest-test.sh. Only the modules that guest may load are kept. The package is fetched
# with apt-get download and unpacked with dpkg-deb; nothing is installed on this machine. DIR is
# kept as a cache: once it holds the image of the version apt names, nothing is fetched.
set -euo pipefail

dir=${1:?usage: scripts/guest-kernel.sh DIR}
# The modules the guest may load (scripts/usb-guest-test.sh picks those of its USB host
# controller, in the order they must load: they carry no modules.dep).
modules=(usb-common usbcore xhci-hcd xhci-pci ohci-hcd ohci-pci usbserial ftdi_sio)

sudo=()
[ "$(id -u)" = 0 ] || sudo=(sudo)

image_package() {
  apt-cache depends linux-image-amd64 2>/dev/null |
    sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*\)$/\1/p' | head -n1
}

package=$(image_package)
if [ -z "$package" ]; then
  # A fresh machine may have no package lists yet.
  "${sudo[@]}" apt-get update -q >/dev/null
  package=$(image_package)
fi
[ -n "$package" ] || { echo "guest-kernel: apt names no kernel image for linux-image-amd64" >&2; exit 1; }

stamp="$package ${modules[*]}"
if [ -f "$dir/stamp" ] && [ "$(cat "$dir/stamp")" = "$stamp" ] && [ -f "$dir/vmlinuz" ]; then
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# As root apt downloads unsandboxed; saying so up front keeps it from warning about it.
(cd "$work" && apt-get download -q -o APT::Sandbox::User=root "$package" >/dev/null)
deb=$(ls "$work"/*.deb)
# Only the image and the modules we load: the whole package unpacks to several hundred MB.
wanted=(./boot/vmlinuz-\*)
for m in "${modules[@]}"; do
  wanted+=("./lib/modules/*/$m.ko")
done
mkdir "$work/root"
dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$work/root" --wildcards "${wanted[@]}"

rm -rf "$dir"
mkdir -p "$dir/modules"
cp "$work"/root/boot/vmlinuz-* "$dir/vmlinuz"
for m in "${modules[@]}"; do
  found=$(find "$work/root/lib/modules" -name "$m.ko" | head -n1)
  [ -n "$found" ] || { echo "guest-kernel: $package has no $m.ko" >&2; exit 1; }
  cp "$found" "$dir/modules/"
done
echo "$stamp" >"$dir/stamp"
echo "guest-kernel: $package in $dir"
