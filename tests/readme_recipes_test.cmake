# The nightly crontab lines of the README and the man page, each taken exactly
# as written and run as cron runs it: in cron's own environment
# (PATH=/usr/bin:/bin, SHELL=/bin/sh, HOME and LOGNAME, nothing else), in the
# account's home, as the account of the table it is in, on a copy of the sample
# board. A cron.d line runs as the account it names; a crontab line as the
# board's account, and as root, as root's table runs it, in a board that
# belongs to the board's account: the log and the bulletins must come out the
# board's. Only the board's directory, the program's path and the account
# (nobody here) are this machine's.
#
# Each line has three nights: a complete one (no word for cron to mail, one
# dated "mervolt status 0" in the log, the bulletins a direct run writes), one
# without USERS.DAT (the failure for cron to mail, the log's last line
# "... mervolt status 2: USERS.DAT: file not found (open)", the bulletins as
# they were), and one whose log directory was never made (status 3, the
# failure for cron to mail, the bulletins written all the same). Where cron
# is installed (Debian package cron), the README's cron.d line also runs
# through cron itself, in namespaces of the test's own (below).
set(README ${SOURCE_DIR}/README.md)
set(MAN_PAGE ${SOURCE_DIR}/docs/mervolt.1)
file(READ ${README} readme)
file(READ ${MAN_PAGE} man_page)
# A CMake list splits at ";", which a shell line may hold: it is kept as a byte of its own until the line runs.
string(ASCII 1 semicolon)
string(REPLACE ";" "${semicolon}" readme "${readme}")
string(REPLACE ";" "${semicolon}" man_page "${man_page}")
# The man page's line as it renders: its dashes and backslashes unescaped.
string(REPLACE "\\-" "-" man_page "${man_page}")
string(REPLACE "\\e" "\\" man_page "${man_page}")

# A crontab line: five time fields, then the command (a cron.d line names its account first).
set(time_fields "[0-9*][^ \n]* [0-9*][^ \n]* [0-9*][^ \n]* [0-9*][^ \n]* [0-9*][^ \n]*")
string(REGEX MATCHALL "\n    ${time_fields} [^\n]*" readme_lines "${readme}")
string(REGEX MATCHALL "\n${time_fields} [^\n]*" man_lines "${man_page}")
set(lines "")
foreach(line IN LISTS readme_lines)
  string(REGEX REPLACE "^\n    " "" line "${line}")
  list(APPEND lines "${line}")
endforeach()
foreach(line IN LISTS man_lines)
  string(REGEX REPLACE "^\n" "" line "${line}")
  list(APPEND lines "${line}")
endforeach()

# The board's account in the recipes, and the program's path from each install.
set(board_account_named bbs)
set(board_directory_named /srv/bbs)
set(program_paths /usr/bin/mervolt /usr/local/bin/mervolt)

set(cron_d_lines 0)
set(crontab_lines 0)
# What a failure shows of a line: the line as written.
function(refuse text)
  string(REPLACE "${semicolon}" ";" text "${text}")
  message(FATAL_ERROR "${text}")
endfunction()
foreach(line IN LISTS lines)
  string(LENGTH "${line}" length)
  if(length GREATER 200)
    refuse("a nightly line of ${length} characters, past 200:\n${line}")
  endif()
  if(line MATCHES "%")
    refuse("a crontab takes % as a line end; the line needs a backslash before each:\n${line}")
  endif()
  if(NOT line MATCHES "--log[ =]")
    refuse("a nightly line without --log, whose night leaves no line to read back:\n${line}")
  endif()
  if(NOT line MATCHES "^${time_fields} (${board_account_named} )?cd ${board_directory_named} && (/usr/bin/mervolt|/usr/local/bin/mervolt) ")
    refuse("a nightly line should go to ${board_directory_named} and name the program by its installed path:\n${line}")
  endif()
  if(line MATCHES "^${time_fields} ${board_account_named} ")
    math(EXPR cron_d_lines "${cron_d_lines} + 1")
  else()
    math(EXPR crontab_lines "${crontab_lines} + 1")
  endif()
endforeach()
list(LENGTH man_lines man_line_count)
if(cron_d_lines EQUAL 0 OR crontab_lines EQUAL 0 OR man_line_count EQUAL 0)
  message(FATAL_ERROR "the README should have a cron.d line and a crontab line, and the man page a cron.d line, "
                      "each with --log (found ${cron_d_lines} cron.d and ${crontab_lines} crontab lines in both, "
                      "${man_line_count} in the man page)")
endif()

# The sample board, wherever the tree keeps it.
set(sample ${SOURCE_DIR}/examples)
if(EXISTS ${SOURCE_DIR}/examples/board/USERS.DAT)
  set(sample ${SOURCE_DIR}/examples/board)
endif()

# Outside the build tree, which the board's account may not be able to reach.
execute_process(COMMAND mktemp -d /tmp/mervolt-recipes-XXXXXX OUTPUT_VARIABLE scratch OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "mktemp failed")
endif()
# The scratch boards go whatever the outcome. (A function: what a run said may hold backslashes.)
function(fail text)
  file(REMOVE_RECURSE ${scratch})
  string(REPLACE "${semicolon}" ";" text "${text}")
  message(FATAL_ERROR "${text}")
endfunction()
file(CHMOD ${scratch} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(MAKE_DIRECTORY ${scratch}/bin)
file(COPY_FILE ${MERVOLT} ${scratch}/bin/mervolt)
file(CHMOD ${scratch}/bin/mervolt PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
     WORLD_EXECUTE)

execute_process(COMMAND id -u OUTPUT_VARIABLE user OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND id -un OUTPUT_VARIABLE user_name OUTPUT_STRIP_TRAILING_WHITESPACE)
if(user STREQUAL "0")
  # The board's account is nobody here, and root's runs are root's.
  find_program(RUNUSER runuser HINTS /usr/sbin /sbin REQUIRED)
  set(board_account nobody)
  set(as_board_account ${RUNUSER} -u nobody --)
else()
  # Without root every table is this account's own, and root's table is not run.
  set(board_account ${user_name})
  set(as_board_account "")
  message(STATUS "not root: each line runs as ${user_name}, and root's crontab is not tried")
endif()

# A board as the README has it: the sample's files, the board account's, long
# settled (a user file written in the last two seconds is read again once it
# has been quiet that long), and the log's directory `log_directory` made by
# hand as that account, unless it is "".
function(make_board board log_directory)
  file(REMOVE_RECURSE ${board})
  file(MAKE_DIRECTORY ${board})
  foreach(name USERS.DAT header.ans header.asc)
    file(COPY ${sample}/${name} DESTINATION ${board})
  endforeach()
  execute_process(COMMAND touch -d "-1 minute" ${board}/USERS.DAT)
  if(as_board_account)
    execute_process(COMMAND chown -R ${board_account}: ${board})
  endif()
  if(NOT log_directory STREQUAL "")
    execute_process(COMMAND ${as_board_account} mkdir -p ${board}/${log_directory} RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      fail("mkdir ${log_directory} as ${board_account} failed")
    endif()
  endif()
endfunction()

# Runs `command` as cron runs a job of `table` ("board" or "root"): the
# account's HOME (the board directory, as the README's account has it;
# /root for root) as its working directory and in its environment. Sets
# `status` and `said`, standard output and error as cron mails them.
function(run_as_cron table board command)
  string(REPLACE "${semicolon}" ";" command "${command}")
  if(table STREQUAL "root")
    set(prefix "")
    set(home /root)
    set(name root)
  else()
    set(prefix ${as_board_account})
    set(home ${board})
    set(name ${board_account})
  endif()
  execute_process(COMMAND ${prefix} env -i PATH=/usr/bin:/bin SHELL=/bin/sh HOME=${home} LOGNAME=${name}
                          /bin/sh -c "${command}"
                  WORKING_DIRECTORY ${home} RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE said
                  TIMEOUT 120)
  set(status "${status}" PARENT_SCOPE)
  set(said "${said}" PARENT_SCOPE)
endfunction()

function(read_file path variable)
  set(text "")
  if(EXISTS ${path})
    file(READ ${path} text)
  endif()
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()

set(dated "20[0-9][0-9]-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-6][0-9][+-][0-9][0-9]:[0-9][0-9]")
set(tried "")
set(number 0)
foreach(line IN LISTS lines)
  math(EXPR number "${number} + 1")
  set(board ${scratch}/board-${number})
  string(REGEX REPLACE "^${time_fields} " "" command "${line}")
  set(tables board)
  if(command MATCHES "^${board_account_named} ")
    # A cron.d line: the account it names, then the command.
    string(REGEX REPLACE "^${board_account_named} " "" command "${command}")
  elseif(as_board_account)
    # The board account's crontab, or root's.
    list(APPEND tables root)
  endif()
  string(REPLACE "${board_directory_named}" "${board}" command "${command}")
  foreach(path IN LISTS program_paths)
    string(REPLACE "${path}" "${scratch}/bin/mervolt" command "${command}")
  endforeach()
  # The log as the line names it, from the board directory, and its directory.
  string(REGEX MATCH "--log[ =][^ ]+" log "${command}")
  string(REGEX REPLACE "^--log[ =]" "" log "${log}")
  get_filename_component(log_directory "${log}" DIRECTORY)
  if(NOT IS_ABSOLUTE "${log}")
    set(log ${board}/${log})
  endif()
  if(IS_ABSOLUTE "${log_directory}")
    fail("the log should be named from the board directory:\n${line}")
  endif()
  # The bulletins a direct run with the line's arguments writes.
  string(REGEX REPLACE ".*${scratch}/bin/mervolt " "" arguments "${command}")
  separate_arguments(arguments UNIX_COMMAND "${arguments}")
  make_board(${scratch}/reference "${log_directory}")
  execute_process(COMMAND ${scratch}/bin/mervolt ${arguments} WORKING_DIRECTORY ${scratch}/reference
                  RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(NOT status EQUAL 0)
    fail("the line's own arguments, run directly, ended with status ${status}:\n${line}")
  endif()

  foreach(table IN LISTS tables)
    set(what "the line run from the ${table} account's table (${line})")
    make_board(${board} "${log_directory}")

    # A complete night: nothing for cron to mail, a dated status 0, the bulletins.
    run_as_cron(${table} ${board} "${command}")
    read_file(${log} logged)
    if(NOT status EQUAL 0 OR NOT said STREQUAL "" OR NOT logged MATCHES "^${dated} mervolt status 0\n$")
      fail("${what}: a complete night ended with ${status}, said \"${said}\", logged:\n${logged}")
    endif()
    foreach(bulletin ZANDRIK.ANS ZANDRIK.ASC)
      execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${board}/${bulletin} ${scratch}/reference/${bulletin}
                      RESULT_VARIABLE differs)
      if(differs)
        fail("${what}: ${bulletin} is not the one a direct run writes")
      endif()
      file(READ ${board}/${bulletin} kept_${bulletin} HEX)
    endforeach()
    if(as_board_account)
      # Root's run too: nothing in the board is anyone's but the board account's.
      execute_process(COMMAND find ${board} ! -user ${board_account} OUTPUT_VARIABLE others_files)
      if(NOT others_files STREQUAL "")
        fail("${what}: files that are not ${board_account}'s:\n${others_files}")
      endif()
    endif()

    # A night without the user file: the failure for cron to mail, in the log's last line, the bulletins kept.
    file(REMOVE ${board}/USERS.DAT)
    run_as_cron(${table} ${board} "${command}")
    read_file(${log} logged)
    if(NOT status EQUAL 2 OR NOT said MATCHES "Runtime error 002 at 0001:0001\\." OR
       NOT said MATCHES "USERS.DAT: file not found \\(open\\)" OR
       NOT logged MATCHES "^${dated} mervolt status 0\n${dated} mervolt status 2: USERS.DAT: file not found \\(open\\)\n$")
      fail("${what}: a night without USERS.DAT ended with ${status}, said \"${said}\", logged:\n${logged}")
    endif()
    foreach(bulletin ZANDRIK.ANS ZANDRIK.ASC)
      file(READ ${board}/${bulletin} bytes HEX)
      if(NOT bytes STREQUAL kept_${bulletin})
        fail("${what}: a failed night changed ${bulletin}")
      endif()
    endforeach()

    # A board whose log directory was never made: status 3 for cron to mail, the bulletins written.
    if(NOT log_directory STREQUAL "")
      make_board(${board} "")
      run_as_cron(${table} ${board} "${command}")
      if(NOT status EQUAL 3 OR NOT said MATCHES "Runtime error 003 at 0007:0001\\." OR
         NOT EXISTS ${board}/ZANDRIK.ASC OR EXISTS ${board}/${log_directory})
        fail("${what}: a night without the log's directory ended with ${status} and said \"${said}\"")
      endif()
    endif()
    list(APPEND tried "${table}")
  endforeach()
endforeach()
list(LENGTH lines line_count)
list(REMOVE_DUPLICATES tried)
message(STATUS "${line_count} nightly lines, each as cron runs it from the table of: ${tried}")

# Where cron itself is at hand, the README's first cron.d line also runs
# through it, the account field and all: in mount and pid namespaces of the
# test's own, where /etc/cron.d holds that line alone (every minute, in place
# of its time), no other table is read, and the board's account exists for
# that namespace alone, its home the board. cron is stopped by its pid, and
# whatever is left goes with the namespace.
find_program(CRON cron HINTS /usr/sbin /sbin)
find_program(UNSHARE unshare)
set(cron_d_line "")
foreach(line IN LISTS readme_lines)
  string(REGEX REPLACE "^\n    " "" line "${line}")
  if(cron_d_line STREQUAL "" AND line MATCHES "^${time_fields} ${board_account_named} ")
    set(cron_d_line "${line}")
  endif()
endforeach()
if(NOT as_board_account)
  message(STATUS "not root: the cron.d line is not run through cron")
elseif(NOT CRON OR NOT UNSHARE)
  message(STATUS "cron or unshare is not installed (Debian packages cron and util-linux): "
                 "the cron.d line is not run through cron")
else()
  execute_process(COMMAND ${UNSHARE} -m -p -f --mount-proc true RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(NOT status EQUAL 0)
    message(STATUS "no mount and pid namespaces here: the cron.d line is not run through cron")
  else()
    set(board ${scratch}/cron-board)
    string(REGEX REPLACE "^${time_fields} " "* * * * * " job "${cron_d_line}")
    string(REPLACE "${semicolon}" ";" job "${job}")
    string(REPLACE "${board_directory_named}" "${board}" job "${job}")
    foreach(path IN LISTS program_paths)
      string(REPLACE "${path}" "${scratch}/bin/mervolt" job "${job}")
    endforeach()
    make_board(${board} "")
    string(REGEX MATCH "--log[ =][^ ]+" log "${job}")
    string(REGEX REPLACE "^--log[ =]" "" log "${log}")
    get_filename_component(log_directory "${log}" DIRECTORY)
    # The bulletins a direct run with the line's arguments writes.
    string(REGEX REPLACE ".*${scratch}/bin/mervolt " "" arguments "${job}")
    separate_arguments(arguments UNIX_COMMAND "${arguments}")
    make_board(${scratch}/reference "${log_directory}")
    execute_process(COMMAND ${scratch}/bin/mervolt ${arguments} WORKING_DIRECTORY ${scratch}/reference
                    RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
    if(NOT status EQUAL 0)
      fail("the cron.d line's own arguments, run directly, ended with status ${status}:\n${job}")
    endif()
    file(WRITE ${scratch}/cron-job "${job}\n")
    file(WRITE ${scratch}/in-namespace.sh [=[
set -eu
scratch=$1 cron=$2 runuser=$3 account=$4 board=$5 log_directory=$6
# An id no account or group of the machine has.
id=64100
while getent passwd "$id" > /dev/null || getent group "$id" > /dev/null; do id=$((id + 1)); done
echo "$id" > "$scratch/cron-id"
for table in passwd group; do cp "/etc/$table" "$scratch/$table"; done
echo "$account:x:$id:$id::$board:/usr/sbin/nologin" >> "$scratch/passwd"
echo "$account:x:$id:" >> "$scratch/group"
# Only the account's own entry, which cron's account check reads: no other account's.
(umask 077 && echo "$account:*:19000:0:99999:7:::" > "$scratch/shadow")
for table in passwd group shadow; do mount --bind "$scratch/$table" "/etc/$table"; done
# This job alone, and no pid file of the machine's own cron.
mount -t tmpfs tmpfs /etc/cron.d
mount -t tmpfs tmpfs /var/spool
mkdir -p /var/spool/cron/crontabs
mount -t tmpfs tmpfs /run
chown -R "$id:$id" "$board"
[ -z "$log_directory" ] || "$runuser" -u "$account" -- mkdir "$board/$log_directory"
install -m 644 "$scratch/cron-job" /etc/cron.d/mervolt
"$cron" -f > "$scratch/cron-said" 2>&1 &
cron_pid=$!
# The next minute's run, and its line in the log.
for i in $(seq 1 160); do
  [ -s "$board/$log" ] && break
  sleep 0.5
done
kill "$cron_pid"
wait "$cron_pid" || true
]=])
    execute_process(COMMAND ${CMAKE_COMMAND} -E env log=${log}
                            ${UNSHARE} -m -p -f --mount-proc --propagation private
                            bash ${scratch}/in-namespace.sh ${scratch} ${CRON} ${RUNUSER} ${board_account_named} ${board}
                            "${log_directory}"
                    RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE said TIMEOUT 150)
    read_file(${board}/${log} logged)
    read_file(${scratch}/cron-said cron_said)
    read_file(${scratch}/cron-id id)
    string(STRIP "${id}" id)
    if(NOT status EQUAL 0 OR NOT logged MATCHES "^${dated} mervolt status 0\n$")
      fail("the cron.d line through cron (${job}) ended with ${status}, said \"${said}\", cron said "
           "\"${cron_said}\", logged:\n${logged}")
    endif()
    foreach(bulletin ZANDRIK.ANS ZANDRIK.ASC)
      execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${board}/${bulletin} ${scratch}/reference/${bulletin}
                      RESULT_VARIABLE differs)
      if(differs)
        fail("the cron.d line through cron: ${bulletin} is not the one a direct run writes")
      endif()
    endforeach()
    execute_process(COMMAND find ${board} ! -uid ${id} OUTPUT_VARIABLE others_files)
    if(NOT others_files STREQUAL "")
      fail("the cron.d line through cron: files that are not the board account's:\n${others_files}")
    endif()
    message(STATUS "the cron.d line ran through cron as ${board_account_named}: ${logged}")
  endif()
endif()
file(REMOVE_RECURSE ${scratch})
