# The sources every host builds: the run itself, apart from the host layer.
set(mervolt_core_sources
  ${CMAKE_CURRENT_LIST_DIR}/../src/common/ascii_case.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/ranking/rank_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/ranking/user_file_scan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/bulletins/header_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/bulletins/bulletin_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/bulletins/bulletin_name.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/driver/count_argument.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/driver/console_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/driver/switches.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/driver/run_options.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/driver/board_lock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/platform/shared_host.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/platform/error_stop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/platform/run_log.cpp
)
