# The tests run as many at once as this machine has cores: each takes one
# core of the CTest resource file written here, which every test preset names, so
# that a machine of two cores runs two tests at a time and one of fifteen runs
# fifteen. The cores are counted as `nproc` counts them, within the CPU set
# the build is given (taskset, a container's cpuset). A preset's "jobs" is
# only the most it runs at once on any machine.
execute_process(COMMAND nproc OUTPUT_VARIABLE test_cores OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                RESULT_VARIABLE nproc_failed)
if(nproc_failed OR NOT test_cores MATCHES "^[1-9][0-9]*$")
  cmake_host_system_information(RESULT test_cores QUERY NUMBER_OF_LOGICAL_CORES)
endif()
file(WRITE ${CMAKE_BINARY_DIR}/test-cores.json
     "{\"version\": {\"major\": 1, \"minor\": 0}, \"local\": [{\"cores\": [{\"id\": \"machine\", \"slots\": ${test_cores}}]}]}\n")

# What each test takes of them; tests found in a test binary take it as a property too.
set(ONE_CORE RESOURCE_GROUPS cores:1)
function(each_takes_a_core)
  set_tests_properties(${ARGN} PROPERTIES ${ONE_CORE})
endfunction()
