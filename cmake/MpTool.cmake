# Helpers shared by the areas' CMakeLists.txt files.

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
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${ARG_ENV}" TIMEOUT 600)
endfunction()
