# Cross-building MERVOLT.EXE for 64-bit Windows with Debian's mingw-w64 (the
# POSIX thread variant, which GoogleTest needs), run and tested under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# Debian's names, which another system's mingw-w64 may set otherwise.
set(MERVOLT_MINGW_TRIPLE x86_64-w64-mingw32 CACHE STRING "The mingw-w64 target's triple, the tools' prefix")
set(MERVOLT_MINGW_VARIANT -posix CACHE STRING "The compilers' suffix: the thread variant")
set(MERVOLT_MINGW_ROOT /usr/${MERVOLT_MINGW_TRIPLE} CACHE PATH "Where the target's headers and libraries are")
set(MERVOLT_EMULATOR wine CACHE STRING "What runs the built program and its tests")

set(CMAKE_C_COMPILER ${MERVOLT_MINGW_TRIPLE}-gcc${MERVOLT_MINGW_VARIANT})
set(CMAKE_CXX_COMPILER ${MERVOLT_MINGW_TRIPLE}-g++${MERVOLT_MINGW_VARIANT})
set(CMAKE_RC_COMPILER ${MERVOLT_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH ${MERVOLT_MINGW_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained file: the C and C++ runtimes and the threads linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

set(CMAKE_CROSSCOMPILING_EMULATOR ${MERVOLT_EMULATOR})
