# velmo_tests(<label> <library> [TARGET <name>] <test sources>...)
#   One test executable per module, "<label>_tests" (or the TARGET name, for a
#   module whose folder name another module already uses), linked to the
#   module's library; every test case becomes a ctest test carrying the
#   module's label, so `ctest -L <label>` runs one module.
function(velmo_tests label library)
  if(NOT VELMO_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TARGET" "" ${ARGN})
  set(target ${label}_tests)
  if(ARG_TARGET)
    set(target ${ARG_TARGET})
  endif()
  add_executable(${target} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${target} PRIVATE ${library} GTest::gtest GTest::gmock GTest::gtest_main)
  if(TARGET velmo_testing)
    target_link_libraries(${target} PRIVATE velmo_testing)
  endif()
  gtest_discover_tests(${target}
    PROPERTIES LABELS ${label}
    DISCOVERY_TIMEOUT 60)
endfunction()
