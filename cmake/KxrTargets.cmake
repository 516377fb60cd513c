# Conventions shared by every folder:
#   foo.cpp / foo.cu     library code
#   foo_test.cpp         unit tests (GoogleTest) beside the code they test
#   foo_apitest.cpp      engine tests that go through the exported interface only
#   foo_bench.cpp        Google Benchmark programs (built, never run by the test command)
#   foo_testutil.cpp     helpers for the tests of that folder (test programs only)
# Sources are collected by glob, so adding a file needs no CMake edit.

# Sample files that tests read (kept in the repository; a test whose file is missing fails).
set(KXR_TEST_DATA_DIR "${PROJECT_SOURCE_DIR}/data")

# kxr_collect(<out-var> <kind> <dir>...): kind is SOURCES, TESTS, APITESTS or BENCHES.
function(kxr_collect out kind)
  set(patterns)
  foreach(dir IN LISTS ARGN)
    if(kind STREQUAL "SOURCES")
      list(APPEND patterns ${dir}/*.cpp ${dir}/*.c)
      if(KXR_HAVE_CUDA)
        list(APPEND patterns ${dir}/*.cu)
      endif()
    elseif(kind STREQUAL "TESTS")
      list(APPEND patterns ${dir}/*_test.cpp ${dir}/*_testutil.cpp)
    elseif(kind STREQUAL "APITESTS")
      list(APPEND patterns ${dir}/*_apitest.cpp ${dir}/*_testutil.cpp)
    elseif(kind STREQUAL "BENCHES")
      list(APPEND patterns ${dir}/*_bench.cpp ${dir}/*_testutil.cpp)
    endif()
  endforeach()
  if(patterns)
    file(GLOB files CONFIGURE_DEPENDS ${patterns})
  else()
    set(files)
  endif()
  if(kind STREQUAL "SOURCES")
    list(FILTER files EXCLUDE REGEX "_(test|apitest|bench|testutil)\\.cpp$")
  endif()
  list(SORT files)
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# How long CTest lets one test run, in seconds: a sanitizer's build runs every
# program (the host programs the tests start too) several times slower, and its
# tests are given three times as long (as are the programs they start:
# sanitizerScaled, platform/host/program_testutil.h).
if(KXR_SANITIZE)
  set(KXR_TEST_TIMEOUT 900)
else()
  set(KXR_TEST_TIMEOUT 300)
endif()

# kxr_add_tests(<target> SOURCES ... LIBS ...): one GoogleTest program, each case a CTest test.
function(kxr_add_tests target)
  if(NOT KXR_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT T_SOURCES)
    return()
  endif()
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE ${T_LIBS} kxr_test_support GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${target}
    TEST_PREFIX "${target}."
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${KXR_TEST_TIMEOUT} ENVIRONMENT "KXR_TEST_DATA=${KXR_TEST_DATA_DIR}")
endfunction()

# kxr_add_vector_target_tests(<target> <gtest filter>): the cases of a test program
# kxr_add_tests made that the filter picks run again, capped at each narrower vector
# target (KXR_SIMD_MAX=avx2, baseline) as CTest tests <target>.<cap>.<case>, so that
# whole frames are drawn on the roads other processors take on whatever processor
# runs the tests (the widest target runs in the cases themselves).
function(kxr_add_vector_target_tests target filter)
  if(NOT KXR_BUILD_TESTS OR NOT TARGET ${target})
    return()
  endif()
  foreach(cap IN ITEMS avx2 baseline)
    gtest_discover_tests(${target}
      TEST_PREFIX "${target}.${cap}."
      TEST_FILTER "${filter}"
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${KXR_TEST_TIMEOUT} ENVIRONMENT "KXR_TEST_DATA=${KXR_TEST_DATA_DIR}"
                 ENVIRONMENT_MODIFICATION "KXR_SIMD_MAX=set:${cap}" LABELS vector_${cap})
  endforeach()
endfunction()

# kxr_add_bench(<target> SOURCES ... LIBS ...)
function(kxr_add_bench target)
  if(NOT KXR_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT B_SOURCES)
    return()
  endif()
  add_executable(${target} ${B_SOURCES})
  target_link_libraries(${target} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main Threads::Threads)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
