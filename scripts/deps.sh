#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that are missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev clang-format
  libgtest-dev libgmock-dev googletest libbenchmark-dev libpng-dev
  qt6-base-dev libftdi1-dev
  xvfb xauth xdotool x11-utils imagemagick libx11-dev openbox
  mingw-w64 g++-mingw-w64-i686-posix
  wine wine32:i386
  help2man lintian appstream dpkg-dev fakeroot file nsis zip unzip
  libmosquitto-dev mosquitto mosquitto-clients openssl
  libcli11-dev libfftw3-dev nlohmann-json3-dev libcsv-dev poppler-utils fonts-dejavu-core
  # Debian 12's qt6-charts-dev does not pull in the OpenGL module its CMake files require.
  qt6-charts-dev libqt6opengl6-dev
  libsystemd-dev systemd qemu-system-x86 busybox-static cpio gzip
)

. "$(dirname "$0")/apt-install-missing.sh"
apt_install_missing deps "${packages[@]}"
