# 64-bit ARM Linux cross-build with Debian's cross toolchain (crossbuild-essential-arm64) and the
# arm64 development packages installed beside the host's (multiarch). scripts/arm64-deps.sh
# installs them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(ORVANE_ARM64_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${ORVANE_ARM64_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ORVANE_ARM64_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${ORVANE_ARM64_TRIPLE})

# Multiarch: the target's libraries and package files live in /usr/lib/aarch64-linux-gnu of this
# very system, beside the host's; the library architecture alone picks them, so there is no
# separate root to search.

# pkg-config reads only the target's .pc files. libftdi1-dev is not co-installable across
# architectures in Debian 12 (the host's build needs the amd64 one), so scripts/arm64-deps.sh
# unpacks the arm64 one into build/arm64-libftdi1 and points its .pc there.
get_filename_component(_orvane_libftdi1 ${CMAKE_CURRENT_LIST_DIR}/../build/arm64-libftdi1 ABSOLUTE)
set(ORVANE_ARM64_LIBFTDI1_ROOT ${_orvane_libftdi1}
    CACHE PATH "Where scripts/arm64-deps.sh unpacked libftdi1-dev:arm64")
if(NOT EXISTS ${ORVANE_ARM64_LIBFTDI1_ROOT}/usr/lib/${ORVANE_ARM64_TRIPLE}/pkgconfig/libftdi1.pc)
    message(FATAL_ERROR "No libftdi1 for arm64 in ${ORVANE_ARM64_LIBFTDI1_ROOT}: run scripts/arm64-deps.sh")
endif()
set(ENV{PKG_CONFIG_LIBDIR}
    "${ORVANE_ARM64_LIBFTDI1_ROOT}/usr/lib/${ORVANE_ARM64_TRIPLE}/pkgconfig:/usr/lib/${ORVANE_ARM64_TRIPLE}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Programs the build runs (tests, help2man through a wrapper) run under qemu's user-mode emulator.
# Their loader and every library come from the multiarch packages (libc6:arm64, libstdc++6:arm64
# ...), not from the cross toolchain's copy in /usr/aarch64-linux-gnu: with `-L` there, that
# loader would still find the multiarch libc.so.6 first, and a loader and C library of two
# builds deadlock in the first pthread_create.
find_program(ORVANE_QEMU_AARCH64 qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ORVANE_QEMU_AARCH64})
