# needs_tool(PROGRAM PACKAGE): a test script that cannot run without PROGRAM
# says so, naming the Debian package that has it, and ends as skipped
# (the tests' SKIP_REGULAR_EXPRESSION). A macro, so that its return() ends the script.
macro(needs_tool program package)
  find_program(needed_${program} ${program} HINTS /usr/sbin /sbin)
  if(NOT needed_${program})
    message("SKIPPED: ${program} is not installed (Debian package ${package})")
    return()
  endif()
endmacro()
