# Packs the zip for Windows, unpacks it, checks what it holds, and runs the
# MERVOLT.EXE in it under wine on a copy of the sample board: the bulletins
# must be the committed ones.
include(${CMAKE_CURRENT_LIST_DIR}/sample_board.cmake)
set(scratch ${BINARY_DIR}/windows-package-test)
file(REMOVE_RECURSE ${scratch})
file(MAKE_DIRECTORY ${scratch}/unpacked ${scratch}/board)

execute_process(COMMAND ${CMAKE_CPACK_COMMAND} -G ZIP -B ${scratch} --config ${BINARY_DIR}/CPackConfig.cmake
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
set(zip ${scratch}/mervolt-1.0.0-win64.zip)
if(NOT status EQUAL 0 OR NOT EXISTS ${zip})
  message(FATAL_ERROR "cpack -G ZIP failed (${status}), or made no ${zip}:\n${output}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zip} WORKING_DIRECTORY ${scratch}/unpacked RESULT_VARIABLE status)
file(GLOB held RELATIVE ${scratch}/unpacked ${scratch}/unpacked/*)
list(SORT held)
if(NOT status EQUAL 0 OR NOT held STREQUAL "LICENSE.TXT;MERVOLT.EXE;README.TXT")
  message(FATAL_ERROR "the zip holds: ${held}")
endif()
foreach(text README.TXT LICENSE.TXT)
  # CR LF text: every LF follows a CR. Read as hex, a byte is two digits.
  file(READ ${scratch}/unpacked/${text} bytes HEX)
  string(REGEX MATCH "^0a|^(..)*([^0].|0[^d])0a" lone_lf "${bytes}")
  string(FIND "${bytes}" "0d0a" crlf)
  if(lone_lf OR crlf EQUAL -1)
    message(FATAL_ERROR "${text} is not CR LF text")
  endif()
endforeach()

expect_sample_bulletins(BOARD ${scratch}/board WHAT "the packed MERVOLT.EXE" COMMAND ${WINE} ${scratch}/unpacked/MERVOLT.EXE)
file(REMOVE_RECURSE ${scratch})
