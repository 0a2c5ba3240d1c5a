# Builds the Debian package, unpacks it into a scratch root, runs the installed
# mervolt on a copy of the sample board and compares its bulletins with the
# committed ones; then asks lintian, where it is installed, for errors.
include(${CMAKE_CURRENT_LIST_DIR}/sample_board.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/needs_tool.cmake)
needs_tool(file file)                    # cpack's, for the package
needs_tool(dpkg-shlibdeps dpkg-dev)      # cpack's, for the package's Depends
set(scratch ${BINARY_DIR}/package-test)
file(REMOVE_RECURSE ${scratch})
file(MAKE_DIRECTORY ${scratch}/root ${scratch}/board)

execute_process(COMMAND ${CMAKE_CPACK_COMMAND} -G DEB -B ${scratch} --config ${BINARY_DIR}/CPackConfig.cmake
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
file(GLOB packages ${scratch}/*.deb)
if(NOT status EQUAL 0 OR NOT packages)
  message(FATAL_ERROR "cpack failed (${status}):\n${output}")
endif()
list(GET packages 0 package)

execute_process(COMMAND dpkg-deb -x ${package} ${scratch}/root RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "dpkg-deb -x ${package} failed")
endif()
# The examples, and the sample board in a folder of its own, which a trial
# copies whole into a directory of its own.
set(examples usr/share/doc/mervolt/examples)
foreach(installed usr/bin/mervolt usr/share/man/man1/mervolt.1.gz usr/share/doc/mervolt/copyright
                  ${examples}/mervolt@.service ${examples}/mervolt@.timer ${examples}/mervolt.logrotate
                  ${examples}/board/USERS.DAT ${examples}/board/header.ans ${examples}/board/header.asc)
  if(NOT EXISTS "${scratch}/root/${installed}")
    message(FATAL_ERROR "the package lacks /${installed}")
  endif()
endforeach()
file(GLOB board RELATIVE ${scratch}/root/${examples}/board ${scratch}/root/${examples}/board/*)
file(GLOB beside RELATIVE ${scratch}/root/${examples} ${scratch}/root/${examples}/*)
list(SORT board)
list(SORT beside)
if(NOT board STREQUAL "USERS.DAT;header.ans;header.asc"
   OR NOT beside STREQUAL "board;mervolt.logrotate;mervolt@.service;mervolt@.timer")
  message(FATAL_ERROR "the examples are ${beside}, the sample board ${board}")
endif()
# The sample board is dated long ago, so that a run on a copy that keeps the
# times (cp -p) has no just-written file to wait for.
foreach(name ${board})
  file(TIMESTAMP ${scratch}/root/${examples}/board/${name} written "%Y-%m-%dT%H:%M:%S" UTC)
  if(NOT written STREQUAL "2000-01-01T00:00:00")
    message(FATAL_ERROR "the sample board's ${name} is dated ${written}")
  endif()
endforeach()

execute_process(COMMAND dpkg-deb -f ${package} Package Version Section Maintainer Depends
                OUTPUT_VARIABLE fields)
message("${fields}")
if(NOT fields MATCHES "Section: utils" OR NOT fields MATCHES "Depends: libc6")
  message(FATAL_ERROR "unexpected control fields:\n${fields}")
endif()

expect_sample_bulletins(BOARD ${scratch}/board WHAT "the installed mervolt" COMMAND ${scratch}/root/usr/bin/mervolt)

find_program(LINTIAN lintian)
if(LINTIAN)
  execute_process(COMMAND ${LINTIAN} --fail-on error --pedantic -I ${package} RESULT_VARIABLE status
                  OUTPUT_VARIABLE report ERROR_VARIABLE report)
  message("lintian:\n${report}")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "lintian found errors")
  endif()
  # Built as Debian's own packages are: hardened, with no section it would strip.
  if(report MATCHES "hardening-|unneeded-section")
    message(FATAL_ERROR "lintian finds the binary built otherwise than Debian builds its packages")
  endif()
else()
  message("lintian is not installed: the package was not checked by it")
endif()
file(REMOVE_RECURSE ${scratch})
