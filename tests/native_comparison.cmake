# The cross-built mervolt, run under its emulator, writes the same bulletins to
# the byte as the build machine's own on boards of every order: the user file
# is little-endian whatever the machine, and so are the bulletins' counts.
#
#   cmake -DNATIVE=<native build dir> -DEMULATOR=<words> -DCROSS=<mervolt> -DWORK=<dir> -P native_comparison.cmake
separate_arguments(emulator UNIX_COMMAND "${EMULATOR}")
foreach(order random rising falling equal skew adversarial)
  foreach(count 5000 100000)
    set(board ${WORK}/${order}-${count})
    file(REMOVE_RECURSE ${board})
    file(MAKE_DIRECTORY ${board}/native ${board}/cross)
    execute_process(COMMAND ${NATIVE}/make_users --generate ${order} ${count} ${board}/native/USERS.DAT
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "make_users failed for ${order} ${count}")
    endif()
    file(COPY ${board}/native/USERS.DAT DESTINATION ${board}/cross)
    execute_process(COMMAND ${NATIVE}/mervolt 200 WORKING_DIRECTORY ${board}/native RESULT_VARIABLE native_status
                    OUTPUT_QUIET ERROR_QUIET)
    execute_process(COMMAND ${emulator} ${CROSS} 200 WORKING_DIRECTORY ${board}/cross RESULT_VARIABLE cross_status
                    OUTPUT_QUIET ERROR_QUIET)
    if(NOT native_status EQUAL 0 OR NOT cross_status EQUAL 0)
      message(FATAL_ERROR "${order} ${count}: the native run ended with ${native_status}, the cross-built one with ${cross_status}")
    endif()
    foreach(bulletin ZANDRIK.ANS ZANDRIK.ASC)
      file(SHA256 ${board}/native/${bulletin} native_hash)
      file(SHA256 ${board}/cross/${bulletin} cross_hash)
      if(NOT native_hash STREQUAL cross_hash)
        message(FATAL_ERROR "${order} ${count}: ${bulletin} differs from the native build's")
      endif()
    endforeach()
    file(REMOVE_RECURSE ${board})
    message(STATUS "${order} ${count}: both bulletins as the native build's")
  endforeach()
endforeach()
