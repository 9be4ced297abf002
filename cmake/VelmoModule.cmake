# velmo_tests(<label> <library> <test sources>...)
#   One test executable per module, "<label>_tests", linked to the module's
#   library; every test case becomes a ctest test carrying the module's label,
#   so `ctest -L <label>` runs one module.
function(velmo_tests label library)
  if(NOT VELMO_TESTS)
    return()
  endif()
  set(target ${label}_tests)
  add_executable(${target} ${ARGN})
  target_link_libraries(${target} PRIVATE ${library} GTest::gtest GTest::gmock GTest::gtest_main)
  if(TARGET velmo_testing)
    target_link_libraries(${target} PRIVATE velmo_testing)
  endif()
  gtest_discover_tests(${target}
    PROPERTIES LABELS ${label}
    DISCOVERY_TIMEOUT 60)
endfunction()
