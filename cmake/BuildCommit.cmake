# Run at build time: writes the commit the tree is built from into OUT, and
# rewrites OUT only when that commit changed, so that a new commit recompiles
# one small translation unit and relinks the programs, nothing else.
#   cmake -DSOURCE_DIR=... -DOUT=... -P BuildCommit.cmake
find_package(Git QUIET)
set(commit "")
if(GIT_EXECUTABLE)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --short=12 HEAD
                  OUTPUT_VARIABLE commit RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT status EQUAL 0)
    set(commit "")
  else()
    # Changes not yet committed: the binary is not that commit.
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} diff --quiet HEAD --
                    RESULT_VARIABLE dirty ERROR_QUIET)
    if(NOT dirty EQUAL 0)
      set(commit "${commit}-dirty")
    endif()
  endif()
endif()
file(WRITE ${OUT}.tmp "// Generated at build time by cmake/BuildCommit.cmake.\n#pragma once\n#define MPTOOL_BUILD_COMMIT \"${commit}\"\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
