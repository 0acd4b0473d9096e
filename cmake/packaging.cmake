# Install layout and the Debian package.
#
#   <prefix>/bin/glimmerton-tovan
#   <prefix>/lib/glimmerton-tovan/libglimmerton-desktop.so   (where main looks for it)
#   <prefix>/share/applications/io.glimmerton.tovan.desktop
#   <prefix>/share/metainfo/io.glimmerton.tovan.metainfo.xml
#   <prefix>/share/icons/hicolor/<N>x<N>/apps/io.glimmerton.tovan.png
#
# tovan-bridge and the local stand-in service are development tools and stay out.
# `cpack -G DEB` in the build folder makes glimmerton-tovan_<version>_<arch>.deb.

set(GLIMMERTON_APP_ID "io.glimmerton.tovan")
# Debian orders "~" before anything, so 0.3.0~rc.2 sorts before the final 0.3.0.
set(GLIMMERTON_PACKAGE_VERSION "0.3.0~rc.2")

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

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME glimmerton-tovan)
set(CPACK_PACKAGE_VERSION ${GLIMMERTON_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "Glimmerton")
set(CPACK_PACKAGE_CONTACT "Glimmerton <support@glimmerton.io>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop companion for game studios")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_NAME glimmerton-tovan)
set(CPACK_DEBIAN_PACKAGE_VERSION ${GLIMMERTON_PACKAGE_VERSION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Glimmerton <support@glimmerton.io>")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://glimmerton.io")
# CPack puts the summary on the synopsis line and indents this text below it.
set(CPACK_PACKAGE_DESCRIPTION "Glimmerton is a small always-on-top window with a panel above two animated
birds. It answers questions about a studio's games, players and playtests
from the studio's data held by the Glimmerton service.

The same program, started by a coding agent's hook, records which agent
skills an approved project uses into private local storage.")
# Dependencies come from the libraries the binaries actually link (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The desktop side keeps its secrets in a Secret Service; hook mode needs none. The show/hide
# shortcut runs `gapplication` (libglib2.0-bin).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | keepassxc, libglib2.0-bin")
include(CPack)
