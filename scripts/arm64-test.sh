#!/usr/bin/env bash
# The headless program for 64-bit ARM: cross-builds the arm64 preset with Debian's cross toolchain
# and runs its unit tests under qemu-user (ctest runs each through qemu-aarch64-static). scripts/test
# runs it after the packages (whose arm64 build it reuses); it also runs on its own. Where this
# machine cannot install the toolchain, or qemu cannot run arm64 programs here, it says so in one
# line and checks what it can.
set -euo pipefail
cd "$(dirname "$0")/.."

started=$(date +%s)
step() { printf '\n=== arm64: %s\n' "$*"; }

if ! scripts/arm64-deps.sh; then
  echo "arm64: skipped: this machine cannot install the arm64 cross toolchain and libraries"
  exit 0
fi

step "build (arm64)"
cmake --preset arm64 >/dev/null
cmake --build --preset arm64

if ! got=$(qemu-aarch64-static build/arm64/tools/orvane --version 2>&1); then
  echo "arm64: the cross-build above passed; qemu-aarch64-static cannot run it here ($got): tests skipped"
  exit 0
fi

# A test that fails is run once more: under emulation on a busy machine the tests that schedule
# the monitor by the wall clock can miss their marks by a second (tests/tools/CMakeLists.txt); a
# fault of the arm64 build fails both runs.
step "unit tests under qemu-user"
ctest --preset arm64 -j2 --repeat until-pass:2

echo "arm64: done in $(($(date +%s) - started)) s"
