# Cross-building MERVOLT.EXE for DOS with clang and GNU ld: a tiny-model
# program (code, data and stack in one 64 KB segment) of 32-bit instructions
# in real mode, for a 386 or later. The C++ library's headers are read with
# their 32-bit configuration (lib32stdc++-12-dev, libc6-dev-i386); nothing of
# any library is linked.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(MERVOLT_HOST dos)

# Found by these names unless the cache names them (-DCMAKE_CXX_COMPILER=...).
find_program(CMAKE_CXX_COMPILER NAMES clang++-14 clang++ REQUIRED)
find_program(CMAKE_ASM_COMPILER NAMES clang-14 clang REQUIRED)
find_program(MERVOLT_DOS_LINKER NAMES ld.bfd ld REQUIRED)  # ld.lld writes no flat binary

set(dos_flags "-m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables")
string(APPEND dos_flags " -fno-stack-protector -fno-pic -fno-threadsafe-statics -nostdlib")
set(CMAKE_CXX_FLAGS_INIT "${dos_flags}")
set(CMAKE_ASM_FLAGS_INIT "-m16")

# The linker script lays the image out; there is nothing to link but our own objects.
set(CMAKE_CXX_LINK_EXECUTABLE
    "${MERVOLT_DOS_LINKER} -m elf_i386 -T ${CMAKE_CURRENT_LIST_DIR}/../src/platform/dos/tiny_model.ld -Map <TARGET>.map <OBJECTS> <LINK_LIBRARIES> -o <TARGET>")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
