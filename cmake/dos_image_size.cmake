# Prints the DOS image's size and fails the build when it outgrows its segment.
file(SIZE "${IMAGE}" size)
math(EXPR room "${LIMIT} - ${size}")
message(STATUS "MERVOLT.EXE: ${size} bytes of code and data; ${room} of ${LIMIT} left for the rest")
if(size GREATER LIMIT)
  message(FATAL_ERROR "MERVOLT.EXE is ${size} bytes: more than the ${LIMIT} a DOS program may have")
endif()
