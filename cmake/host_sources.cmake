# The host layer each build links: one folder a host, chosen by MERVOLT_HOST
# (posix, win32 or dos) and by nothing else. Each host folder also gives the
# run's buffers their sizes (its host_sizes.h), found through its include folder.
set(mervolt_host_dir ${CMAKE_CURRENT_LIST_DIR}/../src/platform/${MERVOLT_HOST})
set(mervolt_host_sources_posix console.cpp identity.cpp errors.cpp names.cpp files.cpp mapping.cpp replacement.cpp
                               temporary_file.cpp board_lock.cpp log_file.cpp)
set(mervolt_host_sources_win32 console.cpp errors.cpp files.cpp replacement.cpp board_lock.cpp wide_names.cpp
                               log_file.cpp)
set(mervolt_host_sources_dos start.S runtime.cpp command_line.cpp console.cpp errors.cpp files.cpp replacement.cpp
                             log_file.cpp)
if(NOT DEFINED mervolt_host_sources_${MERVOLT_HOST})
  message(FATAL_ERROR "MERVOLT_HOST is '${MERVOLT_HOST}': it must be posix, win32 or dos")
endif()
list(TRANSFORM mervolt_host_sources_${MERVOLT_HOST} PREPEND ${mervolt_host_dir}/ OUTPUT_VARIABLE mervolt_host_sources)
