# For the package tests: runs a packed mervolt on a copy of the sample board
# in `board` and fails unless it writes the committed bulletins.
#   expect_sample_bulletins(BOARD dir WHAT "the installed mervolt" COMMAND program ...)
function(expect_sample_bulletins)
  cmake_parse_arguments(PARSE_ARGV 0 run "" "BOARD;WHAT" "COMMAND")
  file(COPY ${EXAMPLES}/USERS.DAT ${EXAMPLES}/header.ans ${EXAMPLES}/header.asc DESTINATION ${run_BOARD})
  execute_process(COMMAND ${run_COMMAND} 10 header.ans header.asc
                  WORKING_DIRECTORY ${run_BOARD} RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${run_WHAT} ended with status ${status}")
  endif()
  foreach(bulletin ZANDRIK.ANS ZANDRIK.ASC)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${run_BOARD}/${bulletin} ${EXAMPLES}/${bulletin}
                    RESULT_VARIABLE differs)
    if(differs)
      message(FATAL_ERROR "${run_WHAT} wrote a different ${bulletin}")
    endif()
  endforeach()
endfunction()
