# Helpers that turn the source folders into libraries and tests.

# Every .cpp under a folder (sub-folders included) except tests, main, the
# pool and *_check.cpp programs goes into the folder's static library.
function(telsrvd_folder_library folder)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  list(FILTER sources EXCLUDE REGEX "/runtime/main\\.cpp$")
  list(FILTER sources EXCLUDE REGEX "/core/pool\\.cpp$")
  # Programs of their own (crypto/constant_time_check.cpp).
  list(FILTER sources EXCLUDE REGEX "_check\\.cpp$")
  if(sources)
    add_library(${folder} STATIC ${sources})
    set(TELSRVD_LIBS ${TELSRVD_LIBS} ${folder} PARENT_SCOPE)
  endif()
endfunction()

# The folder libraries call each other in both directions (core and
# runtime serve each other), so they are linked as one rescanned group.
function(telsrvd_link target pool)
  target_link_libraries(${target} PRIVATE ${pool}
    "$<LINK_GROUP:RESCAN,${TELSRVD_LIBS}>" pthread)
endfunction()

# One test program per folder holds all of its *_test.cpp (sub-folders
# included); ctest runs it once per file (cmake/test_main.cpp), in a scratch
# folder of its own, so one file's crash cannot hide another's results. Tests
# needing the real pool rather than the sanitizer routing name themselves
# pool_test.cpp or pool_*_test.cpp and go into <folder>_pool_tests.
function(telsrvd_test_program target pool sources)
  add_executable(${target} ${sources} ${CMAKE_SOURCE_DIR}/cmake/test_main.cpp)
  telsrvd_link(${target} ${pool})
  target_link_libraries(${target} PRIVATE GTest::gtest)
  # The code under test keeps the tree's optimisation; the test bodies are
  # compiled without it, which makes them about 2.5 times cheaper to build
  # (gtest's macros are most of what the optimiser would chew on).
  if(TELSRVD_SANITIZE OR TELSRVD_TSAN)
    target_compile_options(${target} PRIVATE -O0)
  endif()
  if(TELSRVD_TEST_PCH_FROM)
    target_precompile_headers(${target} REUSE_FROM ${TELSRVD_TEST_PCH_FROM})
  endif()
  if(TARGET telsrvd)
    add_dependencies(${target} telsrvd)
  endif()
endfunction()

# GoogleTest and the standard headers most tests include, parsed once for
# all test programs (gtest alone is some 100,000 lines per file).
function(telsrvd_test_pch)
  add_library(test_pch OBJECT ${CMAKE_SOURCE_DIR}/cmake/test_pch.cpp)
  target_link_libraries(test_pch PRIVATE GTest::gtest)
  if(TELSRVD_SANITIZE OR TELSRVD_TSAN)
    target_compile_options(test_pch PRIVATE -O0)
  endif()
  target_precompile_headers(test_pch PRIVATE <gtest/gtest.h> <string> <vector>
    <fstream> <cstdio> <cstdlib> <random> <thread> <map>)
  set(TELSRVD_TEST_PCH_FROM test_pch PARENT_SCOPE)
endfunction()

function(telsrvd_folder_tests folder)
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*_test.cpp)
  if(NOT tests)
    return()
  endif()
  set(program ${folder}_tests)
  if(folder STREQUAL "tests")
    set(program daemon_tests)
  endif()
  set(plain)
  set(pooled)
  foreach(src ${tests})
    get_filename_component(name ${src} NAME_WE)
    if(name MATCHES "^pool(_.*)?_test$")
      list(APPEND pooled ${src})
    else()
      list(APPEND plain ${src})
    endif()
  endforeach()
  if(plain)
    telsrvd_test_program(${program} ${TELSRVD_POOL} "${plain}")
  endif()
  if(pooled)
    telsrvd_test_program(${folder}_pool_tests pool_pooled "${pooled}")
  endif()

  set(env "TELSRVD_SOURCE=${CMAKE_SOURCE_DIR}")
  if(TARGET telsrvd)
    list(APPEND env "TELSRVD_BINARY=$<TARGET_FILE:telsrvd>")
  endif()
  foreach(src ${tests})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    string(REGEX REPLACE "\\.cpp$" "" entry ${rel})
    get_filename_component(name ${src} NAME_WE)
    set(target ${program})
    if(name MATCHES "^pool(_.*)?_test$")
      set(target ${folder}_pool_tests)
    endif()
    string(REPLACE "/" "_" rundir_name ${entry})
    set(rundir ${CMAKE_BINARY_DIR}/testrun/${rundir_name})
    file(MAKE_DIRECTORY ${rundir})
    add_test(NAME ${entry} COMMAND ${target} --test-file=${rel} WORKING_DIRECTORY ${rundir})
    set_tests_properties(${entry} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 600)
  endforeach()
endfunction()
