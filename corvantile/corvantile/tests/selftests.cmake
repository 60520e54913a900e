# The engine self test as a CTest test: the whole catalogue (`corvantile -test`) on two fresh
# empty directories, with a data root of its own that the install step fills first, so the
# test's saved pair state and directory record never meet another test's.
#
# This file is read twice: included by the utility's CMakeLists (it adds the test), and run
# by that test with `cmake -P` (the branch below), given PROGRAM, SETUP and WORK.

if(CMAKE_SCRIPT_MODE_FILE)
  foreach(var PROGRAM SETUP WORK)
    if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
      message(FATAL_ERROR "selftests.cmake: ${var} is not given")
    endif()
  endforeach()
  file(REMOVE_RECURSE "${WORK}")
  file(MAKE_DIRECTORY "${WORK}/root" "${WORK}/A" "${WORK}/B")
  set(ENV{CORVANTILE_ROOT} "${WORK}/root")
  execute_process(COMMAND "${SETUP}" -conf_name corvan RESULT_VARIABLE setup_result)
  if(NOT setup_result EQUAL 0)
    message(FATAL_ERROR "the install step failed (${setup_result})")
  endif()
  execute_process(COMMAND "${PROGRAM}" -test -source "${WORK}/A" -dest "${WORK}/B"
                  RESULT_VARIABLE test_result)
  if(NOT test_result EQUAL 0)
    # The trees and the data root stay for a look at what failed.
    message(FATAL_ERROR "corvantile -test failed (${test_result}); trees kept in ${WORK}")
  endif()
  file(REMOVE_RECURSE "${WORK}")
  return()
endif()

add_test(NAME corvantile_selftest
         COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:corvantile>
                 -DSETUP=$<TARGET_FILE:corvantile-setup>
                 -DWORK=${CMAKE_CURRENT_BINARY_DIR}/selftest-work
                 -P ${CMAKE_CURRENT_LIST_FILE})
# Three-second waits between rewrites make the run take a minute or two.
set_tests_properties(corvantile_selftest PROPERTIES TIMEOUT 900)
