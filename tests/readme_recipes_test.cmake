# The README's cron recipe, pasted as written onto a copy of the sample board,
# gives status 0 and a dated log line as the board's account, both as cron runs
# it and as the README says to try it by hand; run as root it does nothing.
# Only the board's directory and the program's path are this machine's.
# Read whole: the lines hold ";", which a CMake list would split at.
file(READ ${SOURCE_DIR}/README.md readme)
string(REGEX MATCHALL "\n    10 4 \\* \\* \\* bbs [^\n]*" cron_lines "${readme}")
string(REGEX MATCHALL "\n    sudo -u bbs sh -c '[^\n]*'\n" by_hand_lines "${readme}")
if(NOT cron_lines OR NOT by_hand_lines)
  message(FATAL_ERROR "the README should have a cron line and a line to try it by hand")
endif()
string(REGEX REPLACE "^\n    10 4 \\* \\* \\* bbs " "" cron_command "${cron_lines}")
string(REGEX REPLACE "^\n    sudo -u bbs sh -c '(.*)'\n$" "\\1" by_hand_command "${by_hand_lines}")
if(NOT cron_command STREQUAL by_hand_command)
  message(FATAL_ERROR "trying it by hand runs another command than cron:\n${cron_command}\n${by_hand_command}")
endif()

# Outside the build tree, which the board's account may not be able to reach.
execute_process(COMMAND mktemp -d /tmp/mervolt-recipes-XXXXXX OUTPUT_VARIABLE scratch OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "mktemp failed")
endif()
file(CHMOD ${scratch} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(MAKE_DIRECTORY ${scratch}/bin ${scratch}/board)
file(COPY ${MERVOLT} DESTINATION ${scratch}/bin FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
     GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
foreach(name USERS.DAT header.ans header.asc)
  file(COPY ${SOURCE_DIR}/examples/${name} DESTINATION ${scratch}/board)
endforeach()
string(REPLACE "/srv/bbs" "${scratch}/board" command "${cron_command}")
string(REPLACE "/usr/local/bin/mervolt" "${scratch}/bin/mervolt" command "${command}")

execute_process(COMMAND id -u OUTPUT_VARIABLE user OUTPUT_STRIP_TRAILING_WHITESPACE)
set(as_board_account "")
if(user STREQUAL "0")
  # Root: the board's account is nobody here. Root itself must get nothing done.
  execute_process(COMMAND chown -R nobody:nogroup ${scratch}/board)
  execute_process(COMMAND chmod 755 ${scratch}/bin)
  execute_process(COMMAND sh -c "${command}" RESULT_VARIABLE status)
  if(status EQUAL 0 OR EXISTS ${scratch}/board/logs)
    message(FATAL_ERROR "run as root, the recipe did something (status ${status})")
  endif()
  set(as_board_account setpriv --reuid=nobody --regid=nogroup --clear-groups)
endif()
execute_process(COMMAND ${as_board_account} sh -c "${command}" RESULT_VARIABLE status)
set(log "")
if(EXISTS ${scratch}/board/logs/mervolt.log)
  file(READ ${scratch}/board/logs/mervolt.log log)
endif()
# A date, the console (the banner and both progress lines), and the status.
string(REGEX MATCH "^[^\n]*" dated "${log}")
string(FIND "${log}" "ZANDRIK.ASC...done!" done)
if(NOT status EQUAL 0 OR NOT dated MATCHES " 20[0-9][0-9]$" OR done EQUAL -1 OR NOT log MATCHES "\nstatus 0\n$"
   OR NOT EXISTS ${scratch}/board/ZANDRIK.ASC)
  message(FATAL_ERROR "the recipe as the board's account ended with ${status}, its log:\n${log}")
endif()
message(STATUS "the recipe ran as the board's account; its log begins \"${dated}\" and ends \"status 0\"")
file(REMOVE_RECURSE ${scratch})
