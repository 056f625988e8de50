# The web page, built with emscripten in a build tree of its own (${CMAKE_BINARY_DIR}/web) as part
# of the native build, so that the web tests find it next to the native player they compare it
# with. Without emscripten the page is left out, and so are its browser tests.
find_program(INTRO_EMCC emcc)
if(NOT INTRO_EMCC)
  message(STATUS "web page: emscripten not found (bash scripts/install-deps.sh installs it); not built")
  return()
endif()

set(INTRO_WEB_BUILD ${CMAKE_BINARY_DIR}/web)
set(INTRO_WEB_PAGE ${INTRO_WEB_BUILD}/page)
add_custom_command(OUTPUT ${INTRO_WEB_BUILD}/CMakeCache.txt
  COMMAND ${CMAKE_COMMAND} -S ${CMAKE_SOURCE_DIR} -B ${INTRO_WEB_BUILD} -G ${CMAKE_GENERATOR}
          -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/emscripten-toolchain.cmake
          -DCMAKE_BUILD_TYPE=MinSizeRel
  COMMENT "Configuring the web page (emscripten)")
# Always run: the page's own build knows what changed.
add_custom_target(intro_web_page ALL
  COMMAND ${CMAKE_COMMAND} --build ${INTRO_WEB_BUILD}
  DEPENDS ${INTRO_WEB_BUILD}/CMakeCache.txt
  COMMENT "Building the web page (emscripten)")

# The page's DOS bundle takes INTRO.COM from the page's folder: the DOS build's, copied in after
# both are built.
if(TARGET intro_com)
  add_custom_target(intro_web_page_dos ALL
    COMMAND ${CMAKE_COMMAND} -E make_directory ${INTRO_WEB_PAGE}/dos
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${INTRO_COM_DIR}/INTRO.COM ${INTRO_WEB_PAGE}/dos/INTRO.COM
    COMMENT "INTRO.COM into the web page's DOS bundle")
  add_dependencies(intro_web_page_dos intro_com intro_web_page)
endif()

# Installed beside the DOS build, where `intro-picture share` finds them: a shared intro's
# template and the DOS bundle's files.
include(GNUInstallDirs)
install(FILES ${INTRO_WEB_PAGE}/share.html DESTINATION ${CMAKE_INSTALL_DATADIR}/intro/page OPTIONAL)
install(FILES ${INTRO_WEB_PAGE}/dos/README.TXT ${INTRO_WEB_PAGE}/dos/dosbox.conf
        DESTINATION ${CMAKE_INSTALL_DATADIR}/intro/page/dos OPTIONAL)
if(TARGET intro_com)
  install(FILES ${INTRO_COM_DIR}/INTRO.COM DESTINATION ${CMAKE_INSTALL_DATADIR}/intro/page/dos)
endif()
