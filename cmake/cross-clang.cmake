# Cross-building mervolt for another Linux machine with clang and Debian's
# cross libraries (libstdc++-12-dev-<arch>-cross, binutils-<triple>), which
# install beside g++-multilib as Debian's cross g++ does not; the programs and
# tests then run under qemu-user. MERVOLT_TARGET names the machine by its
# triple: aarch64-linux-gnu (a Raspberry Pi on a 64-bit system), s390x-linux-gnu
# (big-endian), and the like.
set(MERVOLT_TARGET aarch64-linux-gnu CACHE STRING "The target's triple")
set(MERVOLT_CLANG_VERSION 16 CACHE STRING "The clang to cross-build with (clang-<version>)")
string(REGEX MATCH "^[^-]+" target_processor ${MERVOLT_TARGET})
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${target_processor})

set(CMAKE_C_COMPILER clang-${MERVOLT_CLANG_VERSION})
set(CMAKE_CXX_COMPILER clang++-${MERVOLT_CLANG_VERSION})
set(CMAKE_C_COMPILER_TARGET ${MERVOLT_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${MERVOLT_TARGET})

set(MERVOLT_TARGET_ROOT /usr/${MERVOLT_TARGET} CACHE PATH "The target's libraries, as Debian's cross packages put them")
set(CMAKE_FIND_ROOT_PATH ${MERVOLT_TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Not the build machine's libraries: FUSE, which the target lacks here, is left out.
set(ENV{PKG_CONFIG_LIBDIR} ${MERVOLT_TARGET_ROOT}/lib/pkgconfig)

# The target's own loader, run by qemu-user: with -L, every open("/") would go
# into the target's root instead of the machine's.
file(GLOB target_loader ${MERVOLT_TARGET_ROOT}/lib/ld-linux-*.so.* ${MERVOLT_TARGET_ROOT}/lib/ld64.so.*)
list(GET target_loader 0 target_loader)
set(MERVOLT_EMULATOR qemu-${target_processor}-static ${target_loader} --library-path ${MERVOLT_TARGET_ROOT}/lib
    CACHE STRING "What runs the target's programs here")
set(CMAKE_CROSSCOMPILING_EMULATOR ${MERVOLT_EMULATOR})
