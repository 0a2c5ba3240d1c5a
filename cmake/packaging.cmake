# Installing mervolt and packing it as a Debian package (cpack -G DEB).
include(GNUInstallDirs)

install(TARGETS mervolt RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The man page carries the version; it is installed compressed, as Debian wants it.
# Only the version is filled in: the page also names the board's own @CLS@.
file(READ ${PROJECT_SOURCE_DIR}/docs/mervolt.1 man_page)
string(REPLACE "@PROJECT_VERSION@" "${PROJECT_VERSION}" man_page "${man_page}")
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/mervolt.1 CONTENT "${man_page}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/mervolt.1)
find_program(GZIP_PROGRAM gzip REQUIRED)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/mervolt.1.gz
  COMMAND ${GZIP_PROGRAM} -9n -c ${PROJECT_BINARY_DIR}/mervolt.1 > ${PROJECT_BINARY_DIR}/mervolt.1.gz
  DEPENDS ${PROJECT_BINARY_DIR}/mervolt.1)
add_custom_target(man-page ALL DEPENDS ${PROJECT_BINARY_DIR}/mervolt.1.gz)
install(FILES ${PROJECT_BINARY_DIR}/mervolt.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Examples for a board's nightly run, in share/doc/mervolt/examples: a logrotate
# file for its log and the systemd units, which name the program where this
# install puts it, known only as it installs (/usr/local/bin for `cmake
# --install`, /usr/bin in the package); and in examples/board the sample board,
# to try a run on before pointing one at the real board.
install(CODE "
  file(READ \"${PROJECT_SOURCE_DIR}/examples/systemd/mervolt@.service.in\" unit)
  string(REPLACE \"@MERVOLT_INSTALLED_BINARY@\" \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/mervolt\" unit \"\${unit}\")
  set(unit_file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}/examples/mervolt@.service\")
  message(STATUS \"Installing: \${unit_file}\")
  file(WRITE \"\${unit_file}\" \"\${unit}\")
")
install(FILES ${PROJECT_SOURCE_DIR}/examples/systemd/mervolt@.timer ${PROJECT_SOURCE_DIR}/examples/logrotate/mervolt.logrotate
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
set(sample_board ${PROJECT_SOURCE_DIR}/examples/USERS.DAT ${PROJECT_SOURCE_DIR}/examples/header.ans
                 ${PROJECT_SOURCE_DIR}/examples/header.asc)
install(FILES ${sample_board} DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/board)
# The sample board's files are dated long ago, as a board's USERS.DAT is between
# two callers: a run reads a file written within the last two seconds again once
# it is quiet, and a first trial on a copy that keeps the times (cp -p) has no
# reason to wait. The date is fixed, so that every build packs the same files.
find_program(TOUCH_PROGRAM touch REQUIRED)
foreach(file ${sample_board})
  get_filename_component(name ${file} NAME)
  install(CODE "
    execute_process(COMMAND \"${CMAKE_COMMAND}\" -E env TZ=UTC0 \"${TOUCH_PROGRAM}\" -t 200001010000.00
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}/examples/board/${name}\"
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR \"touch could not date the sample board's ${name}\")
    endif()
  ")
endforeach()

set(MERVOLT_MAINTAINER "mervolt developers <dev@mervolt.invalid>" CACHE STRING "The package's Maintainer field")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)

# What Debian asks of every package: the copyright file, and the changelogs
# (ours and the package's own), compressed.
install(FILES ${PROJECT_SOURCE_DIR}/debian-copyright DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
configure_file(${PROJECT_SOURCE_DIR}/cmake/changelog.Debian.in ${PROJECT_BINARY_DIR}/changelog.Debian @ONLY)
foreach(changelog changelog changelog.Debian)
  set(source ${PROJECT_BINARY_DIR}/${changelog})
  if(changelog STREQUAL "changelog")
    set(source ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
  endif()
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${changelog}.gz
    COMMAND ${GZIP_PROGRAM} -9n -c ${source} > ${PROJECT_BINARY_DIR}/${changelog}.gz
    DEPENDS ${source})
  list(APPEND changelogs ${PROJECT_BINARY_DIR}/${changelog}.gz)
endforeach()
add_custom_target(changelogs ALL DEPENDS ${changelogs})
install(FILES ${changelogs} DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME mervolt)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "top callers bulletins from a board's user file")
set(CPACK_PACKAGE_DESCRIPTION "mervolt reads a bulletin-board system's user file USERS.DAT, ranks the users by\n\
their total calls, and writes the two top callers bulletins the board shows to\n\
callers, ZANDRIK.ANS in ANSI colour and ZANDRIK.ASC in plain text. The\n\
bulletins are replaced atomically, so callers never see half a file.")
set(CPACK_PACKAGE_CONTACT ${MERVOLT_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${MERVOLT_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
# Only the program, its man page and its documents go in the package.
set(CPACK_DEB_COMPONENT_INSTALL OFF)
include(CPack)
