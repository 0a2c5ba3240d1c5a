# Prints how the DOS image fills its 64 KB segment, from the image and the
# linker's map, and fails the build when the image itself is too large for DOS
# to load (the linker script has already checked the zeroed data and the stack).
file(SIZE "${IMAGE}" image)
# The linker script is the one home of the layout: every address comes from its map.
file(STRINGS "${IMAGE}.map" found REGEX "^ +0x[0-9a-f]+ +__(bss_start|stack_bottom|stack_top) = ")
foreach(line IN LISTS found)
  string(REGEX MATCH "0x[0-9a-f]+" address "${line}")
  string(REGEX MATCH "__[a-z_]+" symbol "${line}")
  math(EXPR ${symbol} "${address}")
endforeach()
math(EXPR zeroed "${__stack_bottom} - ${__bss_start}")
math(EXPR stack "${__stack_top} - ${__stack_bottom}")
message(STATUS "MERVOLT.EXE: ${image} bytes of code and data (DOS loads at most ${LIMIT}), "
               "${zeroed} of zeroed data, ${stack} left for the stack")
if(image GREATER LIMIT)
  message(FATAL_ERROR "MERVOLT.EXE is ${image} bytes: more than the ${LIMIT} a DOS program may have")
endif()
