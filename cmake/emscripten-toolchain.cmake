# WebAssembly with Debian's emscripten: its own CMake platform file, plus what its compiler needs
# on a Debian machine. emcc runs parts of itself under Node.js, which finds the parser acorn only
# when NODE_PATH names the folder that Debian's node-acorn installs it in.
#   cmake -S . -B build-web -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/emscripten-toolchain.cmake
# (or: cmake --preset web)
find_program(INTRO_EM_CONFIG em-config)
if(NOT INTRO_EM_CONFIG)
  message(FATAL_ERROR "emscripten is not installed (bash scripts/install-deps.sh installs it)")
endif()
execute_process(COMMAND ${INTRO_EM_CONFIG} EMSCRIPTEN_ROOT
                OUTPUT_VARIABLE INTRO_EMSCRIPTEN_ROOT OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
include(${INTRO_EMSCRIPTEN_ROOT}/cmake/Modules/Platform/Emscripten.cmake)

set(INTRO_NODE_PATH "$ENV{NODE_PATH}")
if(NOT INTRO_NODE_PATH)
  foreach(candidate /usr/share/nodejs /usr/lib/nodejs /usr/lib/node_modules)
    if(EXISTS ${candidate}/acorn)
      set(INTRO_NODE_PATH ${candidate})
      break()
    endif()
  endforeach()
endif()
if(INTRO_NODE_PATH)
  set(CMAKE_C_COMPILER_LAUNCHER env NODE_PATH=${INTRO_NODE_PATH})
  set(CMAKE_CXX_COMPILER_LAUNCHER env NODE_PATH=${INTRO_NODE_PATH})
  set(CMAKE_C_LINKER_LAUNCHER env NODE_PATH=${INTRO_NODE_PATH})
  set(CMAKE_CXX_LINKER_LAUNCHER env NODE_PATH=${INTRO_NODE_PATH})
endif()
