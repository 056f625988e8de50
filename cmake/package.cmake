# A Debian package of what `cmake --install` installs: cpack -G DEB in the build folder (or
# `cmake --build build --target package`). The manual pages and the package's changelog go in
# gzipped and the copyright file in Debian's machine-readable form, as Debian policy asks; the
# binaries are stripped, and the dependencies come from dpkg-shlibdeps.
#
# The package is intro-player, after its player (see the install rules in the root CMakeLists.txt):
# Debian's manpages package (priority standard) owns /usr/share/man/man1/intro.1.gz.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${INTRO_INSTALLED_PLAYER})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "intro developers <intro@localhost.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# No Homepage: the project has no public one.
# Without bash-completion nothing loads a completion; with it, Debian's default .bashrc loads it
# and it loads ours at the first Tab.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS bash-completion)
# The package was called intro before, and shipped the same files (intro-picture, share/intro):
# apt takes the old one away rather than stop on a file of both.
set(CPACK_DEBIAN_PACKAGE_BREAKS "intro (<< 0.1.0-2)")
set(CPACK_DEBIAN_PACKAGE_REPLACES "intro (<< 0.1.0-2)")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "PC intro player: two 16-colour pictures faded in and out")
# The extended description; cpack puts the summary above it and indents each line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "intro-player plays a PC intro on a software PC of its own: it switches a VGA to
640 x 480 with 16 colours and shows two IFF ILBM pictures, each faded in from
black, held until a key is pressed or 240 frames have passed, and faded out.
It shows the frames in a window, or records them headless as GIF, APNG, WebM,
MP4 or Matroska. intro-picture makes such pictures from any image.
.
The package also holds INTRO.COM, the same intro as a real MS-DOS program,
and two sample pictures.")

# Debian's own documentation files, made in the build folder.
set(package_doc ${CMAKE_BINARY_DIR}/package-doc)
file(MAKE_DIRECTORY ${package_doc})
string(TIMESTAMP package_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${package_doc}/changelog.Debian
"${CPACK_PACKAGE_NAME} (${PROJECT_VERSION}-1) unstable; urgency=medium

  * Packaged with cpack; the project's history is in CHANGELOG.md.

 -- ${CPACK_PACKAGE_CONTACT}  ${package_date}
")
file(WRITE ${package_doc}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: intro

Files: *
Copyright: 2026 the intro developers
License: Expat
 The player, the DOS program, the tools' own code and the sample pictures are
 under the MIT (Expat) licence; the full text is in /usr/share/doc/${CPACK_PACKAGE_NAME}/LICENSE.
 .
 intro-picture links libimagequant (GPL-3.0+) and the video module
 /usr/lib/intro/libintro_video.so links Debian's FFmpeg libraries built with
 x264 (GPL-2.0+): those two binaries are distributed under the GNU General
 Public License, whose text is in /usr/share/common-licenses/GPL-3 and GPL-2.
")
find_program(INTRO_GZIP gzip REQUIRED)
set(package_gz)
# Each as SOURCE=NAME: the player's page installs under the player's installed name.
foreach(pair ${INTRO_PLAYER_PAGE}=${INTRO_INSTALLED_PLAYER}.1 docs/man/intro-picture.1=intro-picture.1
        ${package_doc}/changelog.Debian=changelog.Debian)
  string(REPLACE "=" ";" pair ${pair})
  list(GET pair 0 file)
  list(GET pair 1 name)
  get_filename_component(source ${file} ABSOLUTE BASE_DIR ${CMAKE_SOURCE_DIR})
  add_custom_command(OUTPUT ${package_doc}/${name}.gz
    COMMAND ${INTRO_GZIP} -9n -c ${source} > ${package_doc}/${name}.gz
    DEPENDS ${source} VERBATIM)
  list(APPEND package_gz ${package_doc}/${name}.gz)
endforeach()
add_custom_target(package_docs ALL DEPENDS ${package_gz})
install(FILES ${package_doc}/${INTRO_INSTALLED_PLAYER}.1.gz ${package_doc}/intro-picture.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT package EXCLUDE_FROM_ALL)
install(FILES ${package_doc}/changelog.Debian.gz ${package_doc}/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT package EXCLUDE_FROM_ALL)
# Everything installed, but the plain manual pages (the gzipped ones stand in for them).
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};intro;Unspecified;/;${CMAKE_BINARY_DIR};intro;package;/")
include(CPack)
