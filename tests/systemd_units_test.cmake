# The example units as each install ships them pass systemd-analyze verify in
# a root of that install's own: as the Debian package puts them (naming
# /usr/bin/mervolt) and as `cmake --install` does (naming /usr/local/bin/mervolt),
# each copied to /etc/systemd/system as a sysop would, with the man page they
# name, for the board in /srv/bbs and for one in a directory whose name has a
# space. And systemd-analyze security scores the service 1.0 or less: a run
# that reads one file and replaces two in one directory is exposed to little.
include(${CMAKE_CURRENT_LIST_DIR}/needs_tool.cmake)
needs_tool(systemd-analyze systemd)
needs_tool(mkdir coreutils)
needs_tool(file file)                    # cpack's, for the package
needs_tool(dpkg-shlibdeps dpkg-dev)      # cpack's, for the package's Depends
set(SYSTEMD_ANALYZE ${needed_systemd-analyze})
set(scratch ${BINARY_DIR}/systemd-units-test)
file(REMOVE_RECURSE ${scratch})

# The package's root.
execute_process(COMMAND ${CMAKE_CPACK_COMMAND} -G DEB -B ${scratch}/package --config ${BINARY_DIR}/CPackConfig.cmake
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE output)
file(GLOB packages ${scratch}/package/*.deb)
if(NOT status EQUAL 0 OR NOT packages)
  message(FATAL_ERROR "cpack failed (${status}):\n${output}")
endif()
execute_process(COMMAND dpkg-deb -x ${packages} ${scratch}/package-root RESULT_VARIABLE status)
# `cmake --install`'s root, at its default prefix.
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${scratch}/install-root
                        ${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix /usr/local
                RESULT_VARIABLE install_status OUTPUT_QUIET)
if(NOT status EQUAL 0 OR NOT install_status EQUAL 0)
  message(FATAL_ERROR "unpacking the package or installing failed")
endif()

foreach(install package:/usr install:/usr/local)
  string(REPLACE ":" ";" install ${install})
  list(GET install 0 kind)
  list(GET install 1 prefix)
  set(root ${scratch}/${kind}-root)
  file(COPY "${root}${prefix}/share/doc/mervolt/examples/mervolt@.service" "${root}${prefix}/share/doc/mervolt/examples/mervolt@.timer"
       DESTINATION ${root}/etc/systemd/system)
  file(STRINGS "${root}/etc/systemd/system/mervolt@.service" exec REGEX "^ExecStart=")
  if(NOT exec STREQUAL "ExecStart=${prefix}/bin/mervolt --quiet --log logs/mervolt.log 25 header.ans header.asc")
    message(FATAL_ERROR "the ${kind}'s unit says ${exec}")
  endif()
  # What the units stand on: the system's own units, and mkdir, which makes the log's directory.
  file(COPY /usr/lib/systemd/system DESTINATION ${root}/usr/lib/systemd)
  file(COPY ${needed_mkdir} DESTINATION ${root}/usr/bin)
  foreach(instance srv-bbs "var-boards-night\\x20one")
    execute_process(COMMAND ${CMAKE_COMMAND} -E env MANPATH=${root}${prefix}/share/man
                            ${SYSTEMD_ANALYZE} verify --root=${root} "mervolt@${instance}.timer" "mervolt@${instance}.service"
                    RESULT_VARIABLE status OUTPUT_VARIABLE report ERROR_VARIABLE report)
    if(NOT status EQUAL 0 OR NOT report STREQUAL "")
      message(FATAL_ERROR "systemd-analyze verify of the ${kind}'s mervolt@${instance} (status ${status}):\n${report}")
    endif()
  endforeach()
  message(STATUS "the ${kind}'s units pass systemd-analyze verify, naming ${prefix}/bin/mervolt")
endforeach()

# The exposure, as systemd-analyze security scores the package's service offline.
execute_process(COMMAND ${SYSTEMD_ANALYZE} security --offline=yes --root=${scratch}/package-root mervolt@srv-bbs.service
                RESULT_VARIABLE status OUTPUT_VARIABLE report ERROR_VARIABLE report)
file(REMOVE_RECURSE ${scratch})
if(NOT report MATCHES "Overall exposure level for mervolt@srv-bbs.service: ([0-9]+\\.[0-9]+)")
  if(report MATCHES "offline")
    message("SKIPPED: this systemd-analyze cannot score a unit offline (Debian package systemd, 250 or later):\n${report}")
    return()
  endif()
  message(FATAL_ERROR "systemd-analyze security gave no exposure level (status ${status}):\n${report}")
endif()
set(exposure ${CMAKE_MATCH_1})
if(exposure GREATER 1.0)
  message(FATAL_ERROR "systemd-analyze security scores the service ${exposure}, more than 1.0:\n${report}")
endif()
message(STATUS "systemd-analyze security scores mervolt@srv-bbs.service ${exposure}")
