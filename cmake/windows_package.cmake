# The download for Windows boards (cpack -G ZIP): MERVOLT.EXE with its
# README.TXT and LICENSE.TXT, plain text with CR LF, at the top of the zip.
install(TARGETS mervolt RUNTIME DESTINATION .)

# Text files as Windows' own editors want them, with the version filled in
# (and nothing else: the board's own @CLS@ stays as it is).
function(windows_text source target)
  file(READ ${source} text)
  string(REPLACE "@PROJECT_VERSION@" "${PROJECT_VERSION}" text "${text}")
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${PROJECT_BINARY_DIR}/${target} "${text}")
  install(FILES ${PROJECT_BINARY_DIR}/${target} DESTINATION .)
endfunction()
windows_text(${PROJECT_SOURCE_DIR}/docs/README-windows.txt README.TXT)
windows_text(${PROJECT_SOURCE_DIR}/LICENSE LICENSE.TXT)

set(CPACK_PACKAGE_NAME mervolt)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME mervolt-${PROJECT_VERSION}-win64)
set(CPACK_GENERATOR ZIP)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
include(CPack)
