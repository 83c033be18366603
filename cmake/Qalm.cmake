# Helpers shared by every library, test and benchmark folder.

set(QALM_WARNINGS -Wall -Wextra -Werror -Wformat=2)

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
# folder, each case registered with CTest and run in its own process.
function(qalm_test name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name}Test ${srcs})
  target_compile_options(${name}Test PRIVATE ${QALM_WARNINGS})
  target_link_libraries(${name}Test PRIVATE ${name} ${ARG_DEPS} TestSupport GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}Test
    DISCOVERY_TIMEOUT 60
    PROPERTIES
      TIMEOUT 120
      ENVIRONMENT "TZ=UTC;ASAN_OPTIONS=halt_on_error=1:detect_leaks=1;UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
endfunction()
