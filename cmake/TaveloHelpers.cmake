# Shared build helpers: warning flags for every target and one way to add a test.

# tavelo_warnings(<target>): the project's warning set, errors when asked.
function(tavelo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
    -Wno-sign-conversion)
  if(TAVELO_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# tavelo_library(<name> <alias> SOURCES ... [DEPS ...])
function(tavelo_library name alias)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  add_library(${alias} ALIAS ${name})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_DEPS})
  tavelo_warnings(${name})
endfunction()

# tavelo_add_test(<name> LABELS unit|gui|integration|stress|tsan SOURCES ... DEPS ... [NO_MAIN])
# tsan: in-process concurrency tests, run with the unit tests and also under
# ThreadSanitizer. One label per target (the discovery cannot carry a list).
# NO_MAIN: the test brings its own main (for example one that creates a QApplication).
# One GoogleTest executable, registered case by case with CTest under the given labels.
# Tests fix their own environment (locale, config directory, display) in code.
function(tavelo_add_test name)
  cmake_parse_arguments(ARG "NO_MAIN;OWN_SESSION" "" "LABELS;SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock)
  if(ARG_OWN_SESSION)
    # Tests that read the task list of their own session run in a new one.
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/own_session_main.cpp)
  elseif(NOT ARG_NO_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  tavelo_warnings(${name})
  include(GoogleTest)
  gtest_discover_tests(${name}
    NO_PRETTY_VALUES
    PROPERTIES LABELS "${ARG_LABELS}"
    DISCOVERY_TIMEOUT 60)
endfunction()
