# build_info: an interface library whose users include "intro_build_info.h" for INTRO_VERSION and
# INTRO_GIT_COMMIT. The header is written at configure time and checked again at every build.
set(INTRO_BUILD_INFO_DIR ${CMAKE_BINARY_DIR}/generated)
set(INTRO_BUILD_INFO_HEADER ${INTRO_BUILD_INFO_DIR}/intro_build_info.h)
set(intro_build_info_command ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DOUTPUT=${INTRO_BUILD_INFO_HEADER}
    -DVERSION=${PROJECT_VERSION} -P ${CMAKE_SOURCE_DIR}/cmake/write_build_info.cmake)
execute_process(COMMAND ${intro_build_info_command})
add_custom_target(build_info_header COMMAND ${intro_build_info_command} BYPRODUCTS ${INTRO_BUILD_INFO_HEADER} VERBATIM)
add_library(build_info INTERFACE)
target_include_directories(build_info INTERFACE ${INTRO_BUILD_INFO_DIR})
add_dependencies(build_info build_info_header)
