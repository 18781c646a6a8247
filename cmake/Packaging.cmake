# The Debian package: `cpack -G DEB` in the build directory makes
# tavelo_<version>-1_<arch>.deb from the install rules, with its dependencies
# worked out from the binaries by dpkg-shlibdeps and its binaries stripped.
include(GNUInstallDirs)

# The log reader is one of the package's tools; its folder has no install rule.
if(TARGET tavelo-logread)
  install(TARGETS tavelo-logread RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

set(CPACK_PACKAGE_NAME tavelo)
set(CPACK_PACKAGE_VENDOR "The Tavelo developers")
set(CPACK_PACKAGE_CONTACT "The Tavelo developers <tavelo@example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "euro converter for the currencies the euro replaced")
set(CPACK_PACKAGE_DESCRIPTION
    "Tavelo converts amounts between the euro and the eleven national currencies\n"
    "that the euro replaced, at their fixed rates, on every key released, with a\n"
    "number of decimals from 0 to 12. The package holds the converter window,\n"
    "tavelo-convert for scripts, which prints the window's digits,\n"
    "tavelo-logread, which prints the program's error log,\n"
    "tavelo-errserver, which receives the error records of programs built on\n"
    "its library live, and tavelo-inspect, which shows how those programs link.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGE_INSTALL_DIRECTORY tavelo)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION math)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.example.org/tavelo/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

include(CPack)
