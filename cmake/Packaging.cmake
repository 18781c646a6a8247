# The Debian packages: `cpack -G DEB` in the build directory makes, from the
# install rules' components,
#   tavelo_<version>-1_<arch>.deb         the programs (the default component)
#   libtavelo2_<version>-1_<arch>.deb     the shared library
#   libtavelo-dev_<version>-1_<arch>.deb  headers, CMake package, tavelo.pc, examples
# with their dependencies on system libraries worked out from the binaries by
# dpkg-shlibdeps, their binaries stripped, and each with its copyright file.
include(GNUInstallDirs)

# The log reader is one of the package's tools; its folder has no install rule.
if(TARGET tavelo-logread)
  tavelo_install_program(tavelo-logread ${CMAKE_INSTALL_BINDIR})
endif()

# Each package's copyright file, in the machine-readable format Debian asks for.
foreach(component tavelo libtavelo2 libtavelo-dev)
  install(FILES ${PROJECT_SOURCE_DIR}/debian/copyright
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${component} COMPONENT ${component})
  # Debian wants a changelog in every package: the release notes, compressed
  # without name or time stamp so that the same notes give the same bytes.
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/debian/${component}/changelog.Debian.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/debian/${component}
    COMMAND ${TAVELO_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/debian/changelog
            > ${CMAKE_BINARY_DIR}/debian/${component}/changelog.Debian.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/debian/changelog)
  list(APPEND tavelo_changelogs ${CMAKE_BINARY_DIR}/debian/${component}/changelog.Debian.gz)
  install(FILES ${CMAKE_BINARY_DIR}/debian/${component}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${component} COMPONENT ${component})
endforeach()
add_custom_target(tavelo_changelogs ALL DEPENDS ${tavelo_changelogs})

# The examples, for building against the installed package.
install(FILES
  ${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt
  ${PROJECT_SOURCE_DIR}/examples/Makefile
  ${PROJECT_SOURCE_DIR}/examples/README.md
  ${PROJECT_SOURCE_DIR}/examples/example_item.h
  ${PROJECT_SOURCE_DIR}/examples/item_emitter.cpp
  ${PROJECT_SOURCE_DIR}/examples/item_receiver.cpp
  ${PROJECT_SOURCE_DIR}/examples/report_failures.cpp
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libtavelo-dev/examples COMPONENT libtavelo-dev)

set(CPACK_PACKAGE_NAME tavelo)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_VENDOR "The Tavelo developers")
set(CPACK_PACKAGE_CONTACT "The Tavelo developers <tavelo@example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# No CPACK_PACKAGE_DESCRIPTION_SUMMARY: CPack would put it first in every
# package's description; each package's description below starts with its own.
set(tavelo_summary "euro converter for the currencies the euro replaced")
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

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tavelo libtavelo2 libtavelo-dev)
set(tavelo_deb_version ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})

set(CPACK_DEBIAN_TAVELO_PACKAGE_NAME tavelo)
set(CPACK_COMPONENT_TAVELO_DESCRIPTION "${tavelo_summary}\n${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_TAVELO_PACKAGE_DEPENDS "libtavelo2 (= ${tavelo_deb_version})")
# The programs link libtavelo.so.2 from the package above; dpkg-shlibdeps is
# shown where it is, and the dependency on it is the one stated just above.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)

set(CPACK_DEBIAN_LIBTAVELO2_PACKAGE_NAME libtavelo2)
set(CPACK_DEBIAN_LIBTAVELO2_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_LIBTAVELO2_DESCRIPTION
    "Tavelo's utility library\n"
    "The shared library that Tavelo's programs and other programs of its family\n"
    "link: a 720-byte error record with traced operations and an error log, a\n"
    "shared-memory item buffer, a task list and a message manager that links\n"
    "programs through the mapping server and reports failures live to the\n"
    "error server.")
string(REPLACE ";" "" CPACK_COMPONENT_LIBTAVELO2_DESCRIPTION "${CPACK_COMPONENT_LIBTAVELO2_DESCRIPTION}")
# The shlibs file, so that packages built against it depend on it (only the
# library's package holds a shared library), and the trigger that runs
# ldconfig once after all packages are unpacked.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
configure_file(${PROJECT_SOURCE_DIR}/debian/libtavelo2.triggers ${CMAKE_BINARY_DIR}/debian/libtavelo2/triggers COPYONLY)
set(CPACK_DEBIAN_LIBTAVELO2_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/libtavelo2/triggers)

set(CPACK_DEBIAN_LIBTAVELO-DEV_PACKAGE_NAME libtavelo-dev)
set(CPACK_DEBIAN_LIBTAVELO-DEV_PACKAGE_SECTION libdevel)
# tavelo.pc names libsystemd for static links, so pkg-config wants its file.
set(CPACK_DEBIAN_LIBTAVELO-DEV_PACKAGE_DEPENDS "libtavelo2 (= ${tavelo_deb_version}), libsystemd-dev")
set(CPACK_DEBIAN_LIBTAVELO-DEV_PACKAGE_SHLIBDEPS OFF)
set(CPACK_COMPONENT_LIBTAVELO-DEV_DESCRIPTION
    "Tavelo's utility library: development files\n"
    "Headers, the CMake package (find_package(Tavelo 2)), the pkg-config file\n"
    "tavelo.pc, and examples: a program that sends items, one that receives\n"
    "and prints them, and one that reports its failures to the error server.")
string(REPLACE ";" "" CPACK_COMPONENT_LIBTAVELO-DEV_DESCRIPTION "${CPACK_COMPONENT_LIBTAVELO-DEV_DESCRIPTION}")

include(CPack)
