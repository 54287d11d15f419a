#!/usr/bin/env bash
# Installs what the arm64 cross-build needs, only what is missing: Debian's cross toolchain, qemu's
# user-mode emulator and the arm64 development packages of what the headless program links, beside
# the host's (multiarch). Exits non-zero when this machine cannot have them.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  crossbuild-essential-arm64 qemu-user-static libstdc++6:arm64
  libftdi1-2:arm64 libusb-1.0-0-dev:arm64 libmosquitto-dev:arm64 libpng-dev:arm64
  libgtest-dev:arm64 libgmock-dev:arm64 libsystemd-dev:arm64
)

. scripts/apt-install-missing.sh
apt_install_missing arm64-deps "${packages[@]}"

# libftdi1-dev has no Multi-Arch field in Debian 12, so its arm64 build would replace the host's.
# Its arm64 files are unpacked into the build tree instead, with the .pc pointed there and the
# link-time name pointed at the installed libftdi1-2:arm64; the toolchain file reads it from there.
root=build/arm64-libftdi1
version=$(dpkg-query -W -f='${Version}' libftdi1-2:arm64)
if [ "$(cat "$root/version" 2>/dev/null)" != "$version" ]; then
  rm -rf "$root" && mkdir -p "$root"
  (cd "$root" && apt-get download "libftdi1-dev:arm64=$version" >/dev/null 2>&1) ||
    { echo "arm64-deps: cannot download libftdi1-dev:arm64 $version"; exit 1; }
  dpkg-deb -x "$root"/libftdi1-dev_*_arm64.deb "$root"
  rm "$root"/libftdi1-dev_*_arm64.deb
  abs=$(cd "$root" && pwd)
  lib=usr/lib/aarch64-linux-gnu
  sed -i -e "s|=/usr|=$abs/usr|" "$root/$lib/pkgconfig/libftdi1.pc"
  ln -sfn "/$lib/libftdi1.so.2" "$root/$lib/libftdi1.so"
  echo "$version" >"$root/version"
fi
