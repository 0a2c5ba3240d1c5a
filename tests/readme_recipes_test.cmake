# The README's cron recipes, pasted as written onto a copy of the sample board.
# The /etc/cron.d line, root's line through runuser, the line to try by hand and
# the man page's line run one command. Run as the board's account it logs one
# dated line ending in the status, after a failed run's console; run as root
# without runuser it does nothing and says why. Each line runs in the
# environment cron gives it (PATH=/usr/bin:/bin, SHELL=/bin/sh, HOME and
# LOGNAME, nothing else), as the account cron runs it as. Only the board's
# directory, the program's path and the account are this machine's.
# Read whole: the lines hold ";", which a CMake list would split at.
file(READ ${SOURCE_DIR}/README.md readme)
string(REGEX MATCH "\n    10 4 \\* \\* \\* bbs [^\n]*" cron_d_line "${readme}")
string(REGEX MATCH "\n    10 4 \\* \\* \\* /usr/sbin/runuser -u bbs -- sh -c '[^\n]*'\n" root_line "${readme}")
string(REGEX MATCH "\n    runuser -u bbs -- sh -c '[^\n]*'\n" by_hand_line "${readme}")
if(NOT cron_d_line OR NOT root_line OR NOT by_hand_line)
  message(FATAL_ERROR "the README should have a cron.d line, a line for root's crontab and a line to try it by hand")
endif()
string(REGEX REPLACE "^\n    10 4 \\* \\* \\* bbs " "" command "${cron_d_line}")
string(REGEX REPLACE "^\n    10 4 \\* \\* \\* /usr/sbin/runuser -u bbs -- sh -c '(.*)'\n$" "\\1" root_command "${root_line}")
# Root's line whole, as cron's shell runs it: all after the time fields.
string(REGEX REPLACE "^\n    10 4 \\* \\* \\* (.*)\n$" "\\1" root_cron_line "${root_line}")
string(REGEX REPLACE "^\n    runuser -u bbs -- sh -c '(.*)'\n$" "\\1" by_hand_command "${by_hand_line}")
file(READ ${SOURCE_DIR}/docs/mervolt.1 man_page)
string(REGEX MATCH "\n10 4 \\* \\* \\* bbs [^\n]*" man_line "${man_page}")
string(REPLACE "\\-" "-" man_line "${man_line}")
string(REPLACE "\\e" "\\" man_line "${man_line}")
string(REGEX REPLACE "^\n10 4 \\* \\* \\* bbs " "" man_command "${man_line}")
foreach(other root_command by_hand_command man_command)
  if(NOT command STREQUAL ${other})
    message(FATAL_ERROR "${other} differs from the cron.d line's command:\n${command}\n${${other}}")
  endif()
endforeach()
if(command MATCHES "%")
  message(FATAL_ERROR "a crontab would need a backslash before each %:\n${command}")
endif()

# Outside the build tree, which the board's account may not be able to reach.
execute_process(COMMAND mktemp -d /tmp/mervolt-recipes-XXXXXX OUTPUT_VARIABLE scratch OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "mktemp failed")
endif()
# The scratch board goes whatever the outcome.
macro(fail text)
  file(REMOVE_RECURSE ${scratch})
  message(FATAL_ERROR "${text}")
endmacro()
file(CHMOD ${scratch} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(MAKE_DIRECTORY ${scratch}/bin ${scratch}/board)
file(COPY ${MERVOLT} DESTINATION ${scratch}/bin FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
     GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
foreach(name USERS.DAT header.ans header.asc)
  file(COPY ${SOURCE_DIR}/examples/${name} DESTINATION ${scratch}/board)
endforeach()
string(REPLACE "/srv/bbs" "${scratch}/board" command "${command}")
string(REPLACE "/usr/local/bin/mervolt" "${scratch}/bin/mervolt" command "${command}")
string(REPLACE "/srv/bbs" "${scratch}/board" root_cron_line "${root_cron_line}")
string(REPLACE "/usr/local/bin/mervolt" "${scratch}/bin/mervolt" root_cron_line "${root_cron_line}")
string(REPLACE "runuser -u bbs" "runuser -u nobody" root_cron_line "${root_cron_line}")
# What cron gives a line, and nothing else.
set(as_cron env -i PATH=/usr/bin:/bin SHELL=/bin/sh)

function(read_log)
  set(log "")
  if(EXISTS ${scratch}/board/logs/mervolt.log)
    file(READ ${scratch}/board/logs/mervolt.log log)
  endif()
  set(log "${log}" PARENT_SCOPE)
endfunction()

execute_process(COMMAND id -u OUTPUT_VARIABLE user OUTPUT_STRIP_TRAILING_WHITESPACE)
set(as_board_account "")
if(user STREQUAL "0")
  # Root: the board's account is nobody here. The command alone gets nothing
  # done as root, and says why; through runuser, as root's line runs it, it works.
  execute_process(COMMAND chown -R nobody:nogroup ${scratch}/board)
  execute_process(COMMAND ${as_cron} HOME=/root LOGNAME=root /bin/sh -c "${command}" RESULT_VARIABLE status
                  ERROR_VARIABLE said)
  if(status EQUAL 0 OR EXISTS ${scratch}/board/logs OR NOT said MATCHES "runuser -u bbs")
    fail("run as root, the recipe did something or said nothing (status ${status}): ${said}")
  endif()
  # Root's own line, as cron runs it from root's table: the first night.
  execute_process(COMMAND ${as_cron} HOME=/root LOGNAME=root /bin/sh -c "${root_cron_line}" RESULT_VARIABLE status
                  ERROR_VARIABLE said)
  read_log()
  if(NOT status EQUAL 0 OR NOT log MATCHES "^20[0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9:+-]+ mervolt status 0\n$")
    fail("root's line, as cron runs it, ended with ${status} (${said}), its log:\n${log}")
  endif()
  file(REMOVE_RECURSE ${scratch}/board/logs)
  set(as_board_account runuser -u nobody --)
endif()

# Two nights as cron runs the line from the board account's table: the first
# complete, the second without its plain header.
list(APPEND as_board_account ${as_cron} HOME=${scratch}/board LOGNAME=nobody)
execute_process(COMMAND ${as_board_account} /bin/sh -c "${command}" RESULT_VARIABLE status)
read_log()
if(NOT status EQUAL 0 OR NOT log MATCHES "^20[0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9:+-]+ mervolt status 0\n$"
   OR NOT EXISTS ${scratch}/board/ZANDRIK.ASC)
  fail("the first night as the board's account ended with ${status}, its log:\n${log}")
endif()
file(READ ${scratch}/board/logs/last-run.txt last_run)
if(NOT last_run MATCHES "ZANDRIK.ASC...done!")
  fail("logs/last-run.txt lacks the run's console:\n${last_run}")
endif()
file(REMOVE ${scratch}/board/header.asc)
execute_process(COMMAND ${as_board_account} /bin/sh -c "${command}" RESULT_VARIABLE status)
read_log()
string(REGEX MATCH "[^\n]*\n$" last_line "${log}")
if(NOT log MATCHES "Runtime error 002 at 0002:0001.\n" OR NOT log MATCHES "header.asc: file not found \\(open\\)\n"
   OR NOT last_line MATCHES "^20[0-9-]+T[0-9:+-]+ mervolt status 2\n$" OR log MATCHES "\r")
  fail("the failed night's log, which should end in the failure, its words and a dated status 2:\n${log}")
endif()
message(STATUS "the recipes run one command; as the board's account each night ends the log with \"${last_line}\"")
file(REMOVE_RECURSE ${scratch})
