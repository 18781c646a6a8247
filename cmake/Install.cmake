# Install rules that belong to no one folder: the log reader, the examples,
# the library guide and the API reference. The Debian packages are built from
# debian/ (dpkg-buildpackage), which splits this installation into tavelo,
# libtavelo3 and libtavelo-dev.
include(GNUInstallDirs)

# The log reader is one of the package's tools; its folder has no install rule.
if(TARGET tavelo-logread)
  tavelo_install_program(tavelo-logread ${CMAKE_INSTALL_BINDIR})
endif()

set(TAVELO_DEV_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/libtavelo-dev)

# The examples, for building against the installed library.
install(FILES
  ${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt
  ${PROJECT_SOURCE_DIR}/examples/Makefile
  ${PROJECT_SOURCE_DIR}/examples/README.md
  ${PROJECT_SOURCE_DIR}/examples/example_item.h
  ${PROJECT_SOURCE_DIR}/examples/item_emitter.cpp
  ${PROJECT_SOURCE_DIR}/examples/item_receiver.cpp
  ${PROJECT_SOURCE_DIR}/examples/report_failures.cpp
  DESTINATION ${TAVELO_DEV_DOCDIR}/examples)
install(FILES ${PROJECT_SOURCE_DIR}/docs/library.md DESTINATION ${TAVELO_DEV_DOCDIR})

# The API reference: HTML pages made by Doxygen from the installed headers
# (declarations, and each header's own text with its comments), beside the
# library guide as its front page.
option(TAVELO_API_REFERENCE "Generate and install the API reference (needs doxygen)" OFF)
if(TAVELO_API_REFERENCE)
  find_program(TAVELO_DOXYGEN doxygen REQUIRED)
  set(doxygen_input ${PROJECT_SOURCE_DIR}/docs/library.md)
  foreach(header IN LISTS TAVELO_PUBLIC_HEADERS)
    string(APPEND doxygen_input " \\\n  ${PROJECT_SOURCE_DIR}/${header}")
  endforeach()
  set(doxygen_output ${CMAKE_BINARY_DIR}/docs/api)
  configure_file(${PROJECT_SOURCE_DIR}/docs/Doxyfile.in ${CMAKE_BINARY_DIR}/docs/Doxyfile @ONLY)
  list(TRANSFORM TAVELO_PUBLIC_HEADERS PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE doxygen_depends)
  add_custom_command(OUTPUT ${doxygen_output}/html/index.html
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${doxygen_output}
    COMMAND ${TAVELO_DOXYGEN} ${CMAKE_BINARY_DIR}/docs/Doxyfile
    DEPENDS ${CMAKE_BINARY_DIR}/docs/Doxyfile ${PROJECT_SOURCE_DIR}/docs/library.md ${doxygen_depends}
    COMMENT "Generating the API reference")
  add_custom_target(tavelo_api_reference ALL DEPENDS ${doxygen_output}/html/index.html)
  install(DIRECTORY ${doxygen_output}/html/ DESTINATION ${TAVELO_DEV_DOCDIR}/html)
endif()
