# The page's converter (convert_host.cpp): picture/convert with libimagequant, in a module of its
# own, page/intro_convert.{js,wasm}, that the page loads only when a picture that is not ILBM
# arrives. The quantizer is compiled from Debian's source of the libimagequant that the native tool
# links (scripts/install-deps.sh puts it in third_party/), so that both give the same colours.
file(GLOB quantizer_sources ${CMAKE_SOURCE_DIR}/third_party/libimagequant-*/libimagequant.c)
if(NOT quantizer_sources)
  message(STATUS "web page: no quantizer source (scripts/install-deps.sh fetches it); the page will not convert images")
  return()
endif()
list(GET quantizer_sources 0 quantizer_main)
get_filename_component(quantizer_dir ${quantizer_main} DIRECTORY)

add_library(imagequant_wasm STATIC
  ${quantizer_dir}/blur.c ${quantizer_dir}/kmeans.c ${quantizer_dir}/libimagequant.c ${quantizer_dir}/mediancut.c
  ${quantizer_dir}/mempool.c ${quantizer_dir}/nearest.c ${quantizer_dir}/pam.c)
target_include_directories(imagequant_wasm PUBLIC ${quantizer_dir})
# Its own build flags (C99, optimised for speed as Debian builds it); its warnings are not ours.
target_compile_options(imagequant_wasm PRIVATE -std=c99 -O3 -w)
set_target_properties(imagequant_wasm PROPERTIES INTRO_THIRD_PARTY ON)

add_library(picture_convert_web STATIC
  ${CMAKE_SOURCE_DIR}/picture/convert.cpp ${CMAKE_SOURCE_DIR}/picture/image_fit.cpp ${CMAKE_SOURCE_DIR}/picture/quantize.cpp)
target_include_directories(picture_convert_web PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(picture_convert_web PUBLIC picture_ilbm imagequant_wasm)
# A conversion takes a photo's worth of arithmetic: built for speed, not size.
target_compile_options(picture_convert_web PRIVATE -O2)

add_executable(intro_convert convert_host.cpp)
target_link_libraries(intro_convert PRIVATE picture_convert_web)
target_compile_options(intro_convert PRIVATE -O2)
set_target_properties(intro_convert PROPERTIES SUFFIX ".js" RUNTIME_OUTPUT_DIRECTORY ${page_dir})
target_link_options(intro_convert PRIVATE
  -O2 -sENVIRONMENT=web -sMODULARIZE=1 -sEXPORT_ES6=1 -sEXPORT_NAME=createConverter
  -sALLOW_MEMORY_GROWTH=1 -sMAXIMUM_MEMORY=2GB -sMALLOC=emmalloc
  -sEXPORTED_RUNTIME_METHODS=UTF8ToString -sINCOMING_MODULE_JS_API=print,printErr)
if(INTRO_TERSER)
  add_custom_command(TARGET intro_convert POST_BUILD
    COMMAND ${INTRO_TERSER} ${page_dir}/intro_convert.js --module --compress --mangle -o ${page_dir}/intro_convert.js
    COMMENT "Minifying intro_convert.js")
endif()

# The page's side of it, beside the module.
if(INTRO_TERSER)
  set(convert_script_command ${INTRO_TERSER} ${CMAKE_CURRENT_SOURCE_DIR}/convert.js --module --compress --mangle
                             -o ${page_dir}/convert.js)
else()
  set(convert_script_command ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/convert.js ${page_dir}/convert.js)
endif()
add_custom_command(OUTPUT ${page_dir}/convert.js COMMAND ${convert_script_command}
                   DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/convert.js)
add_custom_target(intro_convert_script ALL DEPENDS ${page_dir}/convert.js)
add_dependencies(intro_convert intro_convert_script)
