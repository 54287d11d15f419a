#!/usr/bin/env bash
# scripts/guest-kernel.sh DIR: puts the kernel that Debian's linux-image-ARCH depends on into DIR
# for the tests' virtual machines, unpacked, never installed: DIR/boot/vmlinuz-VERSION and
# DIR/lib/modules/VERSION. Prints the kernel's path. A DIR that already holds that version is
# kept as it is. Fails (status 1, one line) when the package cannot be had.
set -euo pipefail
dir=${1:?usage: scripts/guest-kernel.sh DIR}
arch=$(dpkg --print-architecture)

image_package() {
  apt-cache depends "linux-image-$arch" 2>/dev/null |
    sed -n "s/^ *Depends: \(linux-image-[0-9][^ ]*\)$/\1/p" | head -n1
}
package=$(image_package)
if [ -z "$package" ]; then
  # A fresh machine may not have read the archive's lists yet.
  apt-get update -q >/dev/null 2>&1 || true
  package=$(image_package)
fi
if [ -z "$package" ]; then
  echo "guest-kernel: no package linux-image-$arch in the archive's lists" >&2
  exit 1
fi
version=${package#linux-image-}
kernel=$dir/boot/vmlinuz-$version
if [ -f "$kernel" ] && [ -d "$dir/lib/modules/$version" ]; then
  echo "$kernel"
  exit 0
fi

mkdir -p "$dir"
download=$(mktemp -d)
trap 'rm -rf "$download"' EXIT
# apt's download sandbox user must be able to write there.
chown _apt "$download" 2>/dev/null || true
if ! (cd "$download" && apt-get download -q "$package" >/dev/null 2>&1); then
  echo "guest-kernel: cannot download $package" >&2
  exit 1
fi
rm -rf "${dir:?}/boot" "${dir:?}/lib"
dpkg-deb -x "$download"/"$package"_*.deb "$dir"
echo "$kernel"
