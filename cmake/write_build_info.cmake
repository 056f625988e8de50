# Writes the header that gives the programs their version and the git commit they were built
# from. Run with cmake -P at every build; the file is only rewritten when its text changes, so
# that nothing is recompiled for nothing.
#   -DSOURCE_DIR=... -DOUTPUT=.../intro_build_info.h -DVERSION=x.y.z
set(commit "unknown")
find_program(GIT_PROGRAM git)
if(GIT_PROGRAM AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND "${GIT_PROGRAM}" -C "${SOURCE_DIR}" rev-parse --short=12 HEAD
                  OUTPUT_VARIABLE head RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT failed)
    set(commit "${head}")
    # Tracked files changed since that commit: the program is not quite that commit.
    execute_process(COMMAND "${GIT_PROGRAM}" -C "${SOURCE_DIR}" diff --quiet HEAD --
                    RESULT_VARIABLE changed OUTPUT_QUIET ERROR_QUIET)
    if(changed EQUAL 1)
      string(APPEND commit "-modified")
    endif()
  endif()
endif()

set(text "// Made by cmake/write_build_info.cmake at build time; do not edit.
#pragma once
#define INTRO_VERSION \"${VERSION}\"
#define INTRO_GIT_COMMIT \"${commit}\"
")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
