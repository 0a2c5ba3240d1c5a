# The example units, as installed but naming the binary just built, pass
# systemd-analyze verify: their settings, the timer's unit and the man page they name.
find_program(SYSTEMD_ANALYZE systemd-analyze)
if(NOT SYSTEMD_ANALYZE)
  message(FATAL_ERROR "systemd-analyze is not installed (Debian: systemd)")
endif()
set(scratch ${BINARY_DIR}/systemd-units-test)
file(REMOVE_RECURSE ${scratch})
file(MAKE_DIRECTORY ${scratch}/man/man1)
file(READ ${BINARY_DIR}/mervolt.service service)
get_filename_component(built_bindir ${MERVOLT} DIRECTORY)
string(REGEX REPLACE "ExecStart=[^ ]*/mervolt " "ExecStart=${built_bindir}/mervolt " service "${service}")
file(WRITE ${scratch}/mervolt.service "${service}")
file(COPY ${SOURCE_DIR}/examples/systemd/mervolt.timer ${BINARY_DIR}/mervolt.1 DESTINATION ${scratch})
file(RENAME ${scratch}/mervolt.1 ${scratch}/man/man1/mervolt.1)
execute_process(COMMAND ${CMAKE_COMMAND} -E env MANPATH=${scratch}/man
                        ${SYSTEMD_ANALYZE} verify ${scratch}/mervolt.timer ${scratch}/mervolt.service
                RESULT_VARIABLE status OUTPUT_VARIABLE report ERROR_VARIABLE report)
if(NOT status EQUAL 0 OR NOT report STREQUAL "")
  message(FATAL_ERROR "systemd-analyze verify (status ${status}):\n${report}")
endif()
file(REMOVE_RECURSE ${scratch})
