# Helpers shared by the areas' CMakeLists.txt files.

# Runtime options of a sanitizer build: stop at the first report, and keep
# the uninstrumented Qt and glib threads out of ThreadSanitizer's reports.
set(MPTOOL_SANITIZER_ENV "")
if(MPTOOL_SANITIZE_KIND STREQUAL "address")
  set(MPTOOL_SANITIZER_ENV "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
elseif(MPTOOL_SANITIZE_KIND STREQUAL "thread")
  set(MPTOOL_SANITIZER_ENV "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${CMAKE_SOURCE_DIR}/cmake/tsan.supp")
endif()

# mptool_library(NAME SOURCES ... [LIBS ...])
# A static library whose public include root is the repository root, so that
# code includes "common/IniFile.h", "settings/SystemIni.h" and so on.
function(mptool_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  if(ARG_LIBS)
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  endif()
endfunction()

# mptool_test(NAME SOURCES ... [LIBS ...] [ENV ...])
# One GoogleTest executable registered as one ctest entry. Tests find their
# fixtures below tests/ through MPTOOL_SOURCE_DIR.
function(mptool_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE MPTOOL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                             MPTOOL_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  set(env ${ARG_ENV} ${MPTOOL_SANITIZER_ENV})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 600)
endfunction()
