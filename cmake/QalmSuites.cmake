# Run by qalm_test_suites after a test program is built: lists its suites and writes the CTest
# file that registers one test per suite (TEST_EXECUTABLE, TEST_WORKING_DIR, CTEST_FILE).
execute_process(COMMAND ${TEST_EXECUTABLE} --gtest_list_tests
  WORKING_DIRECTORY ${TEST_WORKING_DIR}
  TIMEOUT 60
  RESULT_VARIABLE rc
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  file(REMOVE ${CTEST_FILE})
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${rc}):\n${out}${err}")
endif()

set(env "TZ=UTC;ASAN_OPTIONS=halt_on_error=1:detect_leaks=1;UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
# A suite that passed no case and failed none (every case skipped, or disabled) tested nothing:
# reported as skipped, not passed (.ci/run fails on it). GoogleTest's summary then ends the
# output; a failure's lines after it keep the suite failed.
set(skipped [=[SKIP_REGULAR_EXPRESSION "\\[  PASSED  \\] 0 tests\\.\n(\\[  SKIPPED \\] [^\n]*\n)*(\n  YOU HAVE [0-9]+ DISABLED TESTS?\n\n)?$"]=])
# A suite keeps a core busy: it holds one of the "cores" slots of .ci/ctest-ns's resource spec.
set(content "")
string(REPLACE "\n" ";" lines "${out}")
foreach(line IN LISTS lines)
  # A suite's line starts in the first column and ends with "." (and, when typed or
  # parameterised, a comment); its cases' lines are indented.
  if(line MATCHES "^([A-Za-z0-9_/]+)\\.( |$)")
    set(suite ${CMAKE_MATCH_1})
    string(APPEND content
      "add_test([=[${suite}]=] [=[${TEST_EXECUTABLE}]=] [=[--gtest_filter=${suite}.*]=])\n"
      "set_tests_properties([=[${suite}]=] PROPERTIES WORKING_DIRECTORY [=[${TEST_WORKING_DIR}]=]"
      " TIMEOUT 600 RESOURCE_GROUPS cores:1 ENVIRONMENT [==[${env}]==] ${skipped})\n")
  endif()
endforeach()
if(content STREQUAL "")
  message(FATAL_ERROR "${TEST_EXECUTABLE} lists no test suite")
endif()
file(WRITE ${CTEST_FILE} "${content}")
