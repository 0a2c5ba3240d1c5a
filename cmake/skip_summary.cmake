# The tests that skipped, and why: a test run ends with a line for each,
#
#   Skipped: TEST — REASON
#
# the reason as the test gave it: a GoogleTest test's GTEST_SKIP message, a
# script test's words after "SKIPPED: " (tests/needs_tool.cmake). ctest counts
# both as skipped (gtest_discover_tests gives each GoogleTest test its
# "[  SKIPPED ]" line as SKIP_REGULAR_EXPRESSION, and tests/CMakeLists.txt gives
# the script tests "SKIPPED: "), but shows a skipped test's output nowhere but in
# its log, Testing/Temporary/LastTest.log.
#
# Included by a project, skip_summary_after_tests() has ctest run this file
# after the tests, from CTestCustom.cmake in the build directory, which ctest
# reads wherever it runs the build's tests (`ctest --test-dir`, a test preset).
# Run so, it reads the run's log and prints the lines, sorted by name; it prints
# nothing where nothing skipped, or where no test ran (`ctest -N`), and ends
# with status 0 whatever it finds, so that it never fails a run.

if(NOT CMAKE_SCRIPT_MODE_FILE)
  function(skip_summary_after_tests)
    set(script ${CMAKE_CURRENT_FUNCTION_LIST_FILE})
    # Touched as each run begins: a log older than it is an earlier run's.
    set(start ${CMAKE_CURRENT_BINARY_DIR}/skip-summary-start)
    file(WRITE ${CMAKE_BINARY_DIR}/CTestCustom.cmake
         "# Written by ${script}: the skipped tests, and why, after each run.\n"
         "set(CTEST_CUSTOM_PRE_TEST [==[\"${CMAKE_COMMAND}\" -E touch \"${start}\"]==])\n"
         "set(CTEST_CUSTOM_POST_TEST [==[\"${CMAKE_COMMAND}\" \"-DSTART=${start}\" "
         "\"-DTESTING=${CMAKE_BINARY_DIR}/Testing\" -P \"${script}\"]==])\n")
  endfunction()
  return()
endif()
cmake_policy(VERSION 3.25)

# The run's log, the newest one written since the run began: LastTest.log
# (LastTest_<time>.log in a dashboard's run), which ctest writes as
# LastTest.log.tmp and renames only once this has run.
file(GLOB logs LIST_DIRECTORIES false "${TESTING}/Temporary/LastTest.log" "${TESTING}/Temporary/LastTest.log.tmp"
     "${TESTING}/Temporary/LastTest_*.log" "${TESTING}/Temporary/LastTest_*.log.tmp")
set(log "")
foreach(candidate IN LISTS logs)
  if("${candidate}" IS_NEWER_THAN "${START}" AND (log STREQUAL "" OR "${candidate}" IS_NEWER_THAN "${log}"))
    set(log "${candidate}")
  endif()
endforeach()
if(log STREQUAL "")
  return()
endif()

# One list item a line: the characters a list gives a meaning stand in for
# themselves until printed.
file(READ "${log}" text)
string(ASCII 1 backslash)
string(ASCII 2 semicolon)
string(ASCII 3 open_bracket)
string(ASCII 4 close_bracket)
string(REPLACE "\\" "${backslash}" text "${text}")
string(REPLACE ";" "${semicolon}" text "${text}")
string(REPLACE "[" "${open_bracket}" text "${text}")
string(REPLACE "]" "${close_bracket}" text "${text}")
string(REPLACE "\r" "" text "${text}")
string(REPLACE "\n" ";" lines "${text}")

# Each test's entry: "N/M Testing: NAME", then its output between "Output:"
# and a line of dashes, and "<end of output>".
set(gtest_banner "^${open_bracket}==========${close_bracket} ")
set(gtest_skipped "^${open_bracket}  SKIPPED ${close_bracket} ")
set(where "between")
set(skips "")
foreach(line IN LISTS lines)
  if(where STREQUAL "output")
    if(line STREQUAL "<end of output>")
      if(skipped)
        string(STRIP "${reason}" reason)
        if(reason STREQUAL "")
          set(reason "(it gave no reason)")
        endif()
        list(APPEND skips "Skipped: ${name} — ${reason}")
      endif()
      set(where "between")
    elseif(gtest)
      # GoogleTest: "FILE:LINE: Skipped", the message's lines, then "[  SKIPPED ] TEST".
      if(line MATCHES "${gtest_skipped}")
        set(skipped TRUE)
        set(in_reason FALSE)
      elseif(in_reason)
        string(STRIP "${line}" line)
        if(NOT line STREQUAL "")
          string(APPEND reason " ${line}")
        endif()
      elseif(line MATCHES ": Skipped$")
        set(in_reason TRUE)
        set(reason "")
      endif()
    elseif(line MATCHES "${gtest_banner}")
      set(gtest TRUE)
    elseif(NOT skipped AND line MATCHES "SKIPPED: (.*)$")
      set(skipped TRUE)
      set(reason "${CMAKE_MATCH_1}")
    endif()
  elseif(line MATCHES "^[0-9]+/[0-9]+ Testing: (.*)$")
    set(name "${CMAKE_MATCH_1}")
    set(where "entry")
  elseif(where STREQUAL "entry" AND line STREQUAL "Output:")
    set(where "dashes")
  elseif(where STREQUAL "dashes")
    set(where "output")
    set(skipped FALSE)
    set(gtest FALSE)
    set(in_reason FALSE)
    set(reason "")
  endif()
endforeach()

if(skips)
  # A test run again (ctest --repeat) that skipped each time is named once.
  list(REMOVE_DUPLICATES skips)
  list(SORT skips)
  string(REPLACE ";" "\n" summary "${skips}")
  string(REPLACE "${backslash}" "\\" summary "${summary}")
  string(REPLACE "${semicolon}" ";" summary "${summary}")
  string(REPLACE "${open_bracket}" "[" summary "${summary}")
  string(REPLACE "${close_bracket}" "]" summary "${summary}")
  message("\n${summary}")
endif()
