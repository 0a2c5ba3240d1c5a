# Renders the man page with every warning turned on; any warning fails the test.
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
