# Helpers shared by every folder's CMakeLists.

# The installation tree: one folder per program kind under the install prefix,
# as the programs find each other relative to their own folder.
set(ZOMA_STORE_DIR "Store")

# zoma_add_test(NAME name SOURCES ... LIBS ... [THREADED] [TIMEOUT seconds])
# One GoogleTest program; each test case becomes a ctest entry, ended after
# TIMEOUT seconds (120 unless given). THREADED tests also run in the
# ThreadSanitizer pass.
function(zoma_add_test)
  cmake_parse_arguments(T "THREADED" "NAME;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(ZOMA_THREADED_TESTS_ONLY AND NOT T_THREADED)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} zoma_test_support GTest::gtest_main GTest::gmock)
  set(labels unit)
  if(T_THREADED)
    set(labels threaded)
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${labels}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "TZ=UTC;LANG=C")
endfunction()
include(${CMAKE_CURRENT_LIST_DIR}/ZomaModule.cmake)
