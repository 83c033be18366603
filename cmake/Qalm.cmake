# Helpers shared by every library, test and benchmark folder.

set(QALM_WARNINGS -Wall -Wextra -Werror -Wformat=2)
# In a unity build gcc takes the sources of a batch for headers and warns of every test fixture
# in an anonymous namespace that a test derives from; that warning is meant for headers.
if(QALM_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND QALM_WARNINGS -Wno-subobject-linkage)
endif()

# qalm_library(<name> [DEPS lib...]): one static library from the *.cpp of the folder.
function(qalm_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;SYSTEM_LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${QALM_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} ${ARG_SYSTEM_LIBS})
endfunction()

# qalm_test(<name> [DEPS lib...]): one GoogleTest executable <name>Test from the *.cpp of the
# folder, each suite of cases registered with CTest under its name and run in its own process.
function(qalm_test name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name}Test ${srcs})
  target_compile_options(${name}Test PRIVATE ${QALM_WARNINGS})
  target_link_libraries(${name}Test PRIVATE ${name} ${ARG_DEPS} TestSupport GTest::gtest GTest::gmock GTest::gtest_main)
  qalm_test_code(${name}Test)
  qalm_test_suites(${name}Test)
endfunction()

# qalm_test_suites(<target>): after each build of the GoogleTest program <target>, its suites are
# listed and each becomes one CTest test running that suite's cases in one process. A process a
# case costs more in start-up (an ASan program of 80 MB) than most cases take.
set(QALM_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/QalmSuites.cmake)
function(qalm_test_suites target)
  set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
    BYPRODUCTS ${ctest_file}
    COMMAND ${CMAKE_COMMAND} -D TEST_EXECUTABLE=$<TARGET_FILE:${target}>
            -D TEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR} -D CTEST_FILE=${ctest_file}
            -P ${QALM_SUITES_SCRIPT}
    VERBATIM)
  # A change of the script relinks the program, so that its suites are listed again.
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${QALM_SUITES_SCRIPT})
  # Until the program is built its suites are unknown: one test that fails says so.
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake)
  file(WRITE ${include_file}
    "if(EXISTS [=[${ctest_file}]=])\n"
    "  include([=[${ctest_file}]=])\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "  set_tests_properties(${target}_NOT_BUILT PROPERTIES RESOURCE_GROUPS cores:1)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# The precompiled header of the tests (the test framework and the standard headers they use),
# built once by QalmTestPch and used by every test target: their flags differ from its flags only
# in include folders and definitions the headers do not read.
set(QALM_TEST_PCH_HEADERS <gtest/gtest.h> <gmock/gmock.h> <string> <vector> <memory> <functional>
    <map> <set> <list> <sstream> <cstring> <cstdint>)
option(QALM_TEST_PCH "precompile the test framework's headers for the tests" ON)

function(qalm_test_pch_target)
  if(NOT QALM_TEST_PCH OR TARGET QalmTestPch)
    return()
  endif()
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/QalmTestPch.cpp
       CONTENT "// Builds the precompiled header of the tests.\n")
  add_library(QalmTestPch OBJECT ${CMAKE_BINARY_DIR}/QalmTestPch.cpp)
  set_target_properties(QalmTestPch PROPERTIES UNITY_BUILD OFF)
  target_compile_options(QalmTestPch PRIVATE ${QALM_WARNINGS} "$<$<CONFIG:asan>:${QALM_TEST_FLAGS}>")
  target_link_libraries(QalmTestPch PRIVATE GTest::gtest GTest::gmock)
  target_precompile_headers(QalmTestPch PRIVATE ${QALM_TEST_PCH_HEADERS})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_LAUNCHER)
    target_compile_options(QalmTestPch PRIVATE -fpch-preprocess)
  endif()
endfunction()

# The tests' own code in the asan configuration: the expanded test macros cost several times as
# much to compile at -O1 as at -O0, the libraries under test keep -O1, and both keep the sanitizers.
set(QALM_TEST_OPT "-O0" CACHE STRING "optimisation of the tests' own code in the asan configuration")
# CI gives the tests' own code no debug information (-g0): compiling the expanded test macros with
# line tables costs a third more, and a report still names the test's functions; the libraries
# keep theirs. Empty: as the libraries.
set(QALM_TEST_DEBUG "" CACHE STRING "debug information of the tests' own code in the asan configuration")
set(QALM_TEST_FLAGS ${QALM_TEST_OPT} ${QALM_TEST_DEBUG})

# qalm_test_code(<target>): a target of test code (tests and their support libraries): the tests'
# optimisation and precompiled header.
function(qalm_test_code target)
  target_compile_options(${target} PRIVATE "$<$<CONFIG:asan>:${QALM_TEST_FLAGS}>")
  qalm_test_pch(${target})
endfunction()

# qalm_test_pch(<target>): the target compiles with the tests' precompiled header.
function(qalm_test_pch target)
  if(NOT QALM_TEST_PCH)
    return()
  endif()
  qalm_test_pch_target()
  target_precompile_headers(${target} REUSE_FROM QalmTestPch)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_LAUNCHER)
    target_compile_options(${target} PRIVATE -fpch-preprocess)
  endif()
endfunction()
