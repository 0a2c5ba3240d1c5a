# MERVOLT.EXE for DOS, built with the toolchain of cmake/dos-i386.cmake: the
# run's own sources and the DOS host, linked into one flat image that must fit,
# with its data and stack, in a 64 KB segment.
enable_language(ASM)
include(${CMAKE_CURRENT_LIST_DIR}/core_sources.cmake)

add_executable(mervolt ${mervolt_core_sources} src/driver/main.cpp ${mervolt_host_sources})
target_include_directories(mervolt PRIVATE src ${mervolt_host_dir})
# Small before fast, whatever the build type: the whole program must fit its segment.
# The first three arguments of a call go in registers (start.S calls main so),
# which spares every call its pushes: some 4.8 KB of code.
target_compile_options(mervolt PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Os -mregparm=3>)
target_compile_definitions(mervolt PRIVATE MERVOLT_VERSION="${PROJECT_VERSION}")
set_target_properties(mervolt PROPERTIES OUTPUT_NAME MERVOLT SUFFIX .EXE
                      LINK_DEPENDS ${PROJECT_SOURCE_DIR}/src/platform/dos/tiny_model.ld)

# DOS gives a .COM image the 64 KB of its segment less the program segment prefix.
add_custom_command(TARGET mervolt POST_BUILD
  COMMAND ${CMAKE_COMMAND} -DIMAGE=$<TARGET_FILE:mervolt> -DLIMIT=65280
          -P ${PROJECT_SOURCE_DIR}/cmake/dos_image_size.cmake)
