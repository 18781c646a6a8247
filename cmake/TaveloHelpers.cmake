# Shared build helpers: warning flags for every target and one way to add a test.

# tavelo_warnings(<target>): the project's warning set, errors when asked.
function(tavelo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
    -Wno-sign-conversion)
  if(TAVELO_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# The static parts that make up the shared utility library libtavelo (see
# lib/CMakeLists.txt). Compiled once, position-independent and with symbols
# hidden unless a public header exports them; tests link the parts themselves
# and so reach internals the shared library hides.
set(TAVELO_LIBRARY_PARTS tavelo::platform_base tavelo::platform tavelo::text tavelo::errors tavelo::buffer tavelo::messaging)

# tavelo_library(<name> <alias> SOURCES ... [DEPS ...] [PUBLIC_DEPS ...])
# A dependency on a part of the utility library, in a target that is not one
# of its parts, resolves per program: a program marked with tavelo_program()
# links the shared libtavelo, anything else (tests, benchmarks) the static part.
function(tavelo_library name alias)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  add_library(${alias} ALIAS ${name})
  # Internal headers by their path in the tree ("lib/...", "platform/..."),
  # public ones as <tavelo/...> from include/.
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  if(alias IN_LIST TAVELO_LIBRARY_PARTS)
    # Inline functions and template instances hidden too: a header's inline
    # function needs no entry in the library's dynamic symbol table.
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden
      VISIBILITY_INLINES_HIDDEN ON)
    # Position-independent code would otherwise treat every exported function
    # as replaceable at load time and stop inlining calls to it inside the
    # library; nothing here is meant to be replaced that way.
    target_compile_options(${name} PRIVATE -fno-semantic-interposition)
    target_link_libraries(${name} PUBLIC tavelo_export_header)
  else()
    set(public)
    foreach(dep IN LISTS ARG_PUBLIC_DEPS)
      if(dep IN_LIST TAVELO_LIBRARY_PARTS)
        # A program takes the stateless platform pieces from a copy of its
        # own: libtavelo does not export them.
        list(APPEND public "$<$<BOOL:$<TARGET_PROPERTY:TAVELO_PROGRAM>>:tavelo::platform_base>")
        set(dep "$<IF:$<BOOL:$<TARGET_PROPERTY:TAVELO_PROGRAM>>,tavelo::tavelo,${dep}>")
      endif()
      list(APPEND public "${dep}")
    endforeach()
    set(ARG_PUBLIC_DEPS ${public})
  endif()
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_DEPS})
  tavelo_warnings(${name})
endfunction()

# tavelo_program(<target>): an executable that ships (or runs as the shipped
# one would): it links the utility library as the shared libtavelo.
function(tavelo_program target)
  set_target_properties(${target} PROPERTIES TAVELO_PROGRAM ON)
  target_link_libraries(${target} PRIVATE tavelo::tavelo tavelo::platform_base)
endfunction()

# tavelo_install_program(<target> <destination>): installs a program to
# <destination> under the prefix (after tavelo_program() when it is one). A
# program that links libtavelo finds it from where it lies
# ($ORIGIN/../lib/<arch>), so an installation to any prefix
# (cmake --install build --prefix ~/.local) runs without LD_LIBRARY_PATH.
# Installed under /usr (the Debian packages) it carries no run path: the
# library is then in the loader's own directories, and Debian allows none.
function(tavelo_install_program target destination)
  install(TARGETS ${target} RUNTIME DESTINATION ${destination})
  get_target_property(links_shared ${target} TAVELO_PROGRAM)
  if(links_shared)
    file(RELATIVE_PATH to_libdir /prefix/${destination} /prefix/${CMAKE_INSTALL_LIBDIR})
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${to_libdir}")
    install(CODE "
      if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
        file(RPATH_REMOVE FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/$<TARGET_FILE_NAME:${target}>\")
      endif()")
  endif()
endfunction()

# tavelo_add_test(<name> LABELS unit|gui|integration|stress|tsan SOURCES ... DEPS ... [NO_MAIN])
# tsan: in-process concurrency tests, run with the unit tests and also under
# ThreadSanitizer. One label per target (the discovery cannot carry a list).
# NO_MAIN: the test brings its own main (for example one that creates a QApplication).
# RESOURCE_LOCK name: cases of tests that share the name never run at the same time.
# One GoogleTest executable, registered case by case with CTest under the given labels.
# Tests fix their own environment (locale, config directory, display) in code.
function(tavelo_add_test name)
  cmake_parse_arguments(ARG "NO_MAIN;OWN_SESSION" "RESOURCE_LOCK" "LABELS;SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} tavelo::testing GTest::gtest GTest::gmock)
  if(ARG_OWN_SESSION)
    # Tests that read the task list of their own session run in a new one.
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/own_session_main.cpp)
  elseif(NOT ARG_NO_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  tavelo_warnings(${name})
  include(GoogleTest)
  set(properties LABELS "${ARG_LABELS}")
  if(ARG_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${name}
    NO_PRETTY_VALUES
    PROPERTIES ${properties}
    DISCOVERY_TIMEOUT 60)
endfunction()
