# tamberlyn_add_test(NAME name SOURCES ... LIBS ... [NEEDS_FIXTURES]
#                    [SHARED_ARCHIVES group])
# One GoogleTest executable beside its library. Every test runs with its own
# home, configuration, data, runtime and temporary folders below the build
# tree, so no test touches the user's real settings or a running program.
# NEEDS_FIXTURES: its tests read the PST fixtures (TAMBERLYN_FIXTURE_DIR) and
# are not run when the pst_fixtures check finds none there.
# SHARED_ARCHIVES: its tests read the generated archives of that group,
# which the shared_archives_<group> fixture makes (itself needing the PST
# fixtures), from the folder SHARED_ARCHIVE_DIR names.
# The slowest tests get their costs from cmake/TestCosts.cmake.
# The tests' python3 (their reference readers and servers) is Debian's, the
# one scripts/packages.txt installs, whatever else comes first on PATH: a
# version manager's stand-in there runs another Python, and took two
# seconds a start on a busy machine. Tests name it TAMBERLYN_PYTHON3.
find_program(TAMBERLYN_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(TAMBERLYN_PYTHON3 python3 REQUIRED)

include(${CMAKE_CURRENT_LIST_DIR}/TestCosts.cmake)

function(tamberlyn_add_test)
  cmake_parse_arguments(T "NEEDS_FIXTURES" "NAME;SHARED_ARCHIVES" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${T_NAME} PRIVATE TAMBERLYN_PYTHON3="${TAMBERLYN_PYTHON3}")
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set(sandbox ${CMAKE_BINARY_DIR}/test-sandbox/${T_NAME})
  # The sandbox's variables reach the test through env(1), started in the
  # test's place for discovery and every run. (A test property would need a
  # list of variables, and the discovery script splits every list it is
  # handed into separate arguments, so only the first variable arrived.)
  set_target_properties(${T_NAME} PROPERTIES CROSSCOMPILING_EMULATOR
    "/usr/bin/env;HOME=${sandbox}/home;XDG_CONFIG_HOME=${sandbox}/config;XDG_DATA_HOME=${sandbox}/data;XDG_RUNTIME_DIR=;TMPDIR=${sandbox}/tmp;TAMBERLYN_SOURCE_DIR=${CMAKE_SOURCE_DIR};TAMBERLYN_BINARY_DIR=${CMAKE_BINARY_DIR}")
  # One fixture each: the discovery script would split a list of them.
  if(T_SHARED_ARCHIVES)
    gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES FIXTURES_REQUIRED shared_archives_${T_SHARED_ARCHIVES})
    target_compile_definitions(${T_NAME} PRIVATE SHARED_ARCHIVE_DIR="${TAMBERLYN_SHARED_ARCHIVE_DIR}")
  elseif(T_NEEDS_FIXTURES)
    gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES FIXTURES_REQUIRED pst_fixtures)
  else()
    gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60)
  endif()
  # The slowest tests' costs, read after this executable's list (and again
  # after any later one's in the directory).
  get_property(includes DIRECTORY PROPERTY TEST_INCLUDE_FILES)
  list(REMOVE_ITEM includes "${TAMBERLYN_TEST_COSTS_FILE}")
  list(APPEND includes "${TAMBERLYN_TEST_COSTS_FILE}")
  set_property(DIRECTORY PROPERTY TEST_INCLUDE_FILES "${includes}")
  add_custom_command(TARGET ${T_NAME} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${sandbox}/home ${sandbox}/config ${sandbox}/data ${sandbox}/tmp)
endfunction()
