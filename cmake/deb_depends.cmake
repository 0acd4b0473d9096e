# Read by cpack before it packs (CPACK_PROJECT_CONFIG_FILE). For the Debian package, Depends
# come from the libraries the shipped binaries link, as dpkg-shlibdeps finds them.
#
# CPack's own CPACK_DEBIAN_PACKAGE_SHLIBDEPS would do the same, but it also writes postinst
# and postrm scripts that call ldconfig for any shared object below usr/lib, and ours is a
# private module in usr/lib/glimmerton-tovan, outside the linker's path: those calls would
# do nothing.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

# The shipped binaries as the build wrote them, one path a line.
file(STRINGS "${CPACK_GLIMMERTON_DEB_BINARIES}" binaries)
string(RANDOM LENGTH 8 run)
set(scratch "${CPACK_GLIMMERTON_BUILD_DIR}/deb-depends-${run}")
file(REMOVE_RECURSE "${scratch}")
# dpkg-shlibdeps wants a source package's control file, even an empty one.
file(MAKE_DIRECTORY "${scratch}/debian")
file(TOUCH "${scratch}/debian/control")
execute_process(COMMAND dpkg-shlibdeps -O ${binaries}
                WORKING_DIRECTORY "${scratch}"
                RESULT_VARIABLE status
                OUTPUT_VARIABLE found
                ERROR_VARIABLE problems)
file(REMOVE_RECURSE "${scratch}")
if(NOT status EQUAL 0 OR NOT found MATCHES "shlibs:Depends=([^\n]+)")
  message(FATAL_ERROR "dpkg-shlibdeps could not list the package's dependencies:\n${problems}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
