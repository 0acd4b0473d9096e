# Install layout and the Debian package.
#
#   <prefix>/bin/glimmerton-tovan
#   <prefix>/lib/glimmerton-tovan/libglimmerton-desktop.so   (where main looks for it)
#   <prefix>/share/applications/io.glimmerton.tovan.desktop
#   <prefix>/share/metainfo/io.glimmerton.tovan.metainfo.xml
#   <prefix>/share/icons/hicolor/<N>x<N>/apps/io.glimmerton.tovan.png
#   <prefix>/share/man/man1/glimmerton-tovan.1.gz
#   <prefix>/share/doc/glimmerton-tovan/copyright                (machine-readable, DEP-5)
#   <prefix>/share/doc/glimmerton-tovan/changelog.gz             (from the metainfo's releases)
#
# tovan-bridge and the local stand-in service are development tools and stay out.
# `cpack -G DEB` in the build folder makes glimmerton-tovan_<version>_<arch>.deb.

# GLIMMERTON_APP_ID and GLIMMERTON_VERSION (as the app and its AppStream file write it) come
# from src/support/product.json (cmake/product.cmake).
set(GLIMMERTON_PACKAGE_NAME glimmerton-tovan)
# Debian orders "~" before anything, so 0.3.0~rc.2 sorts before the final 0.3.0.
string(REPLACE "-" "~" GLIMMERTON_PACKAGE_VERSION "${GLIMMERTON_VERSION}")
set(GLIMMERTON_MAINTAINER "Glimmerton <support@glimmerton.io>")

# The metainfo's release list is where release notes are written: its newest release must
# be this build's, and it gives the manual page its date and the Debian changelog its text.
set(glimmerton_metainfo ${CMAKE_SOURCE_DIR}/packaging/${GLIMMERTON_APP_ID}.metainfo.xml)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${glimmerton_metainfo})
file(STRINGS ${glimmerton_metainfo} newest_release REGEX "<release " LIMIT_COUNT 1)
if(NOT newest_release MATCHES "version=\"([^\"]+)\".* date=\"([0-9]+-[0-9]+-[0-9]+)")
  message(FATAL_ERROR "${glimmerton_metainfo}: the first <release> needs a version and then a date (YYYY-MM-DD)")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL GLIMMERTON_VERSION)
  message(FATAL_ERROR "${glimmerton_metainfo}: the newest release is ${CMAKE_MATCH_1}, this build is ${GLIMMERTON_VERSION}")
endif()
set(GLIMMERTON_RELEASE_DATE ${CMAKE_MATCH_2})

find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(GLIMMERTON_GZIP gzip REQUIRED)
set(doc_dir ${CMAKE_BINARY_DIR}/doc)
configure_file(${CMAKE_SOURCE_DIR}/packaging/glimmerton-tovan.1.in ${doc_dir}/glimmerton-tovan.1 @ONLY)
# -n: no name or time in the header, so the same page gives the same bytes.
add_custom_command(OUTPUT ${doc_dir}/glimmerton-tovan.1.gz
                   COMMAND ${GLIMMERTON_GZIP} -9nkf ${doc_dir}/glimmerton-tovan.1
                   DEPENDS ${doc_dir}/glimmerton-tovan.1
                   VERBATIM)
add_custom_command(OUTPUT ${doc_dir}/changelog.gz
                   COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/packaging/debian_changelog.py
                           ${glimmerton_metainfo} ${GLIMMERTON_PACKAGE_NAME} ${GLIMMERTON_MAINTAINER} ${doc_dir}/changelog.gz
                   DEPENDS ${CMAKE_SOURCE_DIR}/packaging/debian_changelog.py ${glimmerton_metainfo}
                   VERBATIM)
add_custom_target(package_docs ALL DEPENDS ${doc_dir}/glimmerton-tovan.1.gz ${doc_dir}/changelog.gz)

install(TARGETS glimmerton-tovan RUNTIME DESTINATION bin)
install(TARGETS glimmerton-desktop LIBRARY DESTINATION lib/glimmerton-tovan)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/${GLIMMERTON_APP_ID}.desktop
        DESTINATION share/applications)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/${GLIMMERTON_APP_ID}.metainfo.xml
        DESTINATION share/metainfo)
foreach(size 16 32 48 64 128 256 512)
  install(FILES ${CMAKE_SOURCE_DIR}/icons/hicolor/${size}x${size}.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps
          RENAME ${GLIMMERTON_APP_ID}.png)
endforeach()
install(FILES ${doc_dir}/glimmerton-tovan.1.gz DESTINATION share/man/man1)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${doc_dir}/changelog.gz
        DESTINATION share/doc/${GLIMMERTON_PACKAGE_NAME})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${GLIMMERTON_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${GLIMMERTON_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "Glimmerton")
set(CPACK_PACKAGE_CONTACT "${GLIMMERTON_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop companion for game studios")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_NAME ${GLIMMERTON_PACKAGE_NAME})
set(CPACK_DEBIAN_PACKAGE_VERSION ${GLIMMERTON_PACKAGE_VERSION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${GLIMMERTON_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://glimmerton.io")
# CPack puts the summary on the synopsis line and indents this text below it.
set(CPACK_PACKAGE_DESCRIPTION "Glimmerton is a small always-on-top window with a panel above two animated
birds. It answers questions about a studio's games, players and playtests
from the studio's data held by the Glimmerton service.

The same program, started by a coding agent's hook, records which agent
skills an approved project uses into private local storage.")
# Dependencies come from the libraries the binaries actually link (dpkg-shlibdeps), found by
# our own pass so that no maintainer script calls ldconfig for the private module.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/deb_depends.cmake)
set(CPACK_GLIMMERTON_BUILD_DIR ${CMAKE_BINARY_DIR})
set(CPACK_GLIMMERTON_DEB_BINARIES ${CMAKE_BINARY_DIR}/deb-binaries.txt)
file(GENERATE OUTPUT ${CPACK_GLIMMERTON_DEB_BINARIES}
     CONTENT "$<TARGET_FILE:glimmerton-tovan>\n$<TARGET_FILE:glimmerton-desktop>\n")
# The desktop side keeps its secrets in a Secret Service; hook mode needs none. The show/hide
# shortcut runs `gapplication` (libglib2.0-bin).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | keepassxc, libglib2.0-bin")
include(CPack)
