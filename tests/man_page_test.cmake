# Renders the man page with every warning turned on; any warning fails the test.
# The page as rendered keeps the board's clear-screen code and its full stops.
include(${CMAKE_CURRENT_LIST_DIR}/needs_tool.cmake)
needs_tool(groff groff-base)
needs_tool(man man-db)
execute_process(COMMAND groff -t -man -ww -z -Tutf8 ${MAN_PAGE}
                RESULT_VARIABLE status ERROR_VARIABLE warnings OUTPUT_QUIET)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff on ${MAN_PAGE} (status ${status}):\n${warnings}")
endif()
execute_process(COMMAND man --warnings -l ${MAN_PAGE}
                RESULT_VARIABLE status ERROR_VARIABLE warnings OUTPUT_QUIET)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "man --warnings -l ${MAN_PAGE} (status ${status}):\n${warnings}")
endif()
# As plain text, without bold or underline, and with the lines of each paragraph joined.
execute_process(COMMAND groff -t -man -Tascii -P-bcou ${MAN_PAGE} OUTPUT_VARIABLE page)
string(REGEX REPLACE "[ \n]+" " " page "${page}")
foreach(words "clear-screen code @CLS@ and end with the byte 0x01." "-t UTF-8. Names, locations")
  string(FIND "${page}" "${words}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the rendered man page lacks \"${words}\":\n${page}")
  endif()
endforeach()
