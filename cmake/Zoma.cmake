# Helpers shared by every folder's CMakeLists.

# The installation tree: one folder per program kind under the install prefix,
# as the programs find each other relative to their own folder.
set(ZOMA_STORE_DIR "Store")

# zoma_add_test(NAME name SOURCES ... LIBS ... [THREADED])
# One GoogleTest program; each test case becomes a ctest entry. THREADED tests
# also run in the ThreadSanitizer pass.
function(zoma_add_test)
  cmake_parse_arguments(T "THREADED" "NAME" "SOURCES;LIBS" ${ARGN})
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
    PROPERTIES LABELS "${labels}" TIMEOUT 120
    ENVIRONMENT "TZ=UTC;LANG=C")
endfunction()
include(${CMAKE_CURRENT_LIST_DIR}/ZomaModule.cmake)
