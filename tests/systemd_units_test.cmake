# The example units as each install ships them pass systemd-analyze verify in
# a root of that install's own: as the Debian package puts them (naming
# /usr/bin/mervolt) and as `cmake --install` does (naming /usr/local/bin/mervolt),
# each copied to /etc/systemd/system as a sysop would, with the man page they name.
include(${CMAKE_CURRENT_LIST_DIR}/needs_tool.cmake)
needs_tool(systemd-analyze systemd)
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
  file(COPY ${root}${prefix}/share/doc/mervolt/examples/mervolt.service ${root}${prefix}/share/doc/mervolt/examples/mervolt.timer
       DESTINATION ${root}/etc/systemd/system)
  file(STRINGS ${root}/etc/systemd/system/mervolt.service exec REGEX "^ExecStart=")
  if(NOT exec STREQUAL "ExecStart=${prefix}/bin/mervolt --quiet 25 header.ans header.asc")
    message(FATAL_ERROR "the ${kind}'s unit says ${exec}")
  endif()
  # What the units stand on: the system's own units.
  file(COPY /usr/lib/systemd/system DESTINATION ${root}/usr/lib/systemd)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env MANPATH=${root}${prefix}/share/man
                          ${SYSTEMD_ANALYZE} verify --root=${root} /etc/systemd/system/mervolt.timer /etc/systemd/system/mervolt.service
                  RESULT_VARIABLE status OUTPUT_VARIABLE report ERROR_VARIABLE report)
  if(NOT status EQUAL 0 OR NOT report STREQUAL "")
    message(FATAL_ERROR "systemd-analyze verify of the ${kind}'s units (status ${status}):\n${report}")
  endif()
  message(STATUS "the ${kind}'s units pass systemd-analyze verify, naming ${prefix}/bin/mervolt")
endforeach()
file(REMOVE_RECURSE ${scratch})
