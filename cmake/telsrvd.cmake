# Helpers that turn the source folders into libraries and tests.

# Every .cpp under a folder (sub-folders included) except tests, the
# pool and *_check.cpp programs goes into the folder's static library.
function(telsrvd_folder_library folder)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  list(FILTER sources EXCLUDE REGEX "/core/pool\\.cpp$")
  # Programs of their own (crypto/constant_time_check.cpp).
  list(FILTER sources EXCLUDE REGEX "_check\\.cpp$")
  if(sources)
    add_library(${folder} STATIC ${sources})
  endif()
endfunction()

# The layer table of scripts/check-layers.sh is the one list of which folder
# may use which; the build reads it so each folder library links only what
# its row allows. Sets TELSRVD_ALLOWED_<folder>, TELSRVD_STARTUP (the
# start-up files) and TELSRVD_UNIT_<folder>: the folder itself, or for the
# folders that use each other both ways (core and runtime), the name of
# their group, which links as one unit.
function(telsrvd_read_layers)
  file(READ ${CMAKE_SOURCE_DIR}/scripts/check-layers.sh script)
  string(REGEX MATCH "ALLOWED='([^']*)'" _ "${script}")
  string(REPLACE "\n" ";" rows "${CMAKE_MATCH_1}")
  set(folders)
  foreach(row ${rows})
    if(row MATCHES "^([a-z]+):(.*)$")
      set(folder ${CMAKE_MATCH_1})
      string(REGEX REPLACE "=[A-Z_]+" "" uses "${CMAKE_MATCH_2}")
      separate_arguments(uses)
      set(allowed_${folder} ${uses})
      set(TELSRVD_ALLOWED_${folder} ${uses} PARENT_SCOPE)
      list(APPEND folders ${folder})
    endif()
  endforeach()
  foreach(folder ${folders})
    set(group)
    foreach(other ${folders})
      if(other STREQUAL folder OR (other IN_LIST allowed_${folder} AND folder IN_LIST allowed_${other}))
        list(APPEND group ${other})
      endif()
    endforeach()
    list(JOIN group "_" unit)
    set(TELSRVD_UNIT_${folder} ${unit} PARENT_SCOPE)
    set(TELSRVD_GROUP_${unit} ${group} PARENT_SCOPE)
  endforeach()
  set(TELSRVD_LAYER_FOLDERS ${folders} PARENT_SCOPE)
  # Start-up (startup/) sits above every folder: its files but main build
  # a library of their own.
  file(GLOB top RELATIVE ${CMAKE_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/startup/*.cpp)
  list(FILTER top EXCLUDE REGEX "_test\\.cpp$")
  list(REMOVE_ITEM top startup/main.cpp)
  set(TELSRVD_STARTUP ${top} PARENT_SCOPE)
endfunction()

# Each folder library links the units of the folders its row allows, apart
# from its own group; a group of several folders is an interface target that
# links them as one rescanned group. Nothing is linked that the row does
# not name, so an upward call fails to link wherever the library is used.
# Sets TELSRVD_UNITS, every unit that exists, in layer order.
function(telsrvd_link_layers)
  set(units)
  foreach(folder ${TELSRVD_LAYER_FOLDERS})
    if(NOT TARGET ${folder})
      continue()
    endif()
    set(unit ${TELSRVD_UNIT_${folder}})
    set(deps)
    foreach(lower ${TELSRVD_ALLOWED_${folder}})
      set(lower_unit ${TELSRVD_UNIT_${lower}})
      if(TARGET ${lower} AND NOT lower_unit STREQUAL unit)
        list(APPEND deps ${lower_unit})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES deps)
    target_link_libraries(${folder} PUBLIC ${deps})
    if(NOT unit IN_LIST units)
      list(APPEND units ${unit})
      if(NOT unit STREQUAL folder)
        set(members)
        foreach(member ${TELSRVD_GROUP_${unit}})
          if(TARGET ${member})
            list(APPEND members ${member})
          endif()
        endforeach()
        list(JOIN members "," members)
        add_library(${unit} INTERFACE)
        target_link_libraries(${unit} INTERFACE "$<LINK_GROUP:RESCAN,${members}>")
      endif()
    endif()
  endforeach()
  set(TELSRVD_UNITS ${units} PARENT_SCOPE)
endfunction()

# The daemon, start-up's tests, benchmarks and fuzzers link start-up, which
# links every folder.
function(telsrvd_link target pool)
  target_link_libraries(${target} PRIVATE startup ${pool} pthread)
endfunction()

# A folder's tests link the folder's unit, and through it what its row of
# the layer table allows, nothing above; the end-to-end tests (tests/) and
# the tests of start-up files link start-up.
function(telsrvd_link_folder target pool folder)
  target_link_libraries(${target} PRIVATE ${pool} ${TELSRVD_UNIT_${folder}} pthread)
endfunction()

# One test program per folder holds all of its *_test.cpp (sub-folders
# included); ctest runs it once per file (cmake/test_main.cpp), in a scratch
# folder of its own, so one file's crash cannot hide another's results. Tests
# needing the real pool rather than the sanitizer routing name themselves
# pool_test.cpp or pool_*_test.cpp and go into <folder>_pool_tests.
function(telsrvd_test_program target pool sources folder)
  add_executable(${target} ${sources} ${CMAKE_SOURCE_DIR}/cmake/test_main.cpp)
  if(folder)
    telsrvd_link_folder(${target} ${pool} ${folder})
  else()
    telsrvd_link(${target} ${pool})
  endif()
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
  if(TARGET dictionary)
    add_dependencies(${target} dictionary)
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

# A test of a start-up file (startup/startup.cpp's startup/startup_test.cpp)
# links every folder, as start-up does; it goes into startup_tests.
function(telsrvd_test_kind src out)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
  get_filename_component(name ${src} NAME_WE)
  string(REGEX REPLACE "_test\\.cpp$" ".cpp" unit ${rel})
  if(name MATCHES "^pool(_.*)?_test$")
    set(${out} pooled PARENT_SCOPE)
  elseif(unit IN_LIST TELSRVD_STARTUP)
    set(${out} startup PARENT_SCOPE)
  else()
    set(${out} plain PARENT_SCOPE)
  endif()
endfunction()

function(telsrvd_folder_tests folder)
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*_test.cpp)
  if(NOT tests)
    return()
  endif()
  set(program ${folder}_tests)
  set(link_folder ${folder})
  if(folder STREQUAL "tests")
    set(program daemon_tests)
    set(link_folder "")
  endif()
  set(plain)
  set(pooled)
  set(startup)
  foreach(src ${tests})
    telsrvd_test_kind(${src} kind)
    list(APPEND ${kind} ${src})
  endforeach()
  if(plain)
    telsrvd_test_program(${program} ${TELSRVD_POOL} "${plain}" "${link_folder}")
  endif()
  if(pooled)
    telsrvd_test_program(${folder}_pool_tests pool_pooled "${pooled}" "${link_folder}")
  endif()
  if(startup)
    telsrvd_test_program(startup_tests ${TELSRVD_POOL} "${startup}" "")
  endif()

  # Every daemon a test starts inherits it and never reboots the host.
  # TELSRVD_DICTIONARY: the built-in files as the build packed them, for
  # the tests that copy them into a daemon's working directory.
  # TELSRVD_VOICE: the prompt, tone and music folders the build made.
  set(env "TELSRVD_SOURCE=${CMAKE_SOURCE_DIR}" "TELSRVD_NO_REBOOT=1"
      "TELSRVD_DICTIONARY=${CMAKE_BINARY_DIR}/telsrvd.dat" "TELSRVD_VOICE=${CMAKE_BINARY_DIR}/voice")
  if(TARGET telsrvd)
    list(APPEND env "TELSRVD_BINARY=$<TARGET_FILE:telsrvd>")
  endif()
  foreach(src ${tests})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    string(REGEX REPLACE "\\.cpp$" "" entry ${rel})
    telsrvd_test_kind(${src} kind)
    set(target ${program})
    if(kind STREQUAL "pooled")
      set(target ${folder}_pool_tests)
    elseif(kind STREQUAL "startup")
      set(target startup_tests)
    endif()
    string(REPLACE "/" "_" rundir_name ${entry})
    set(rundir ${CMAKE_BINARY_DIR}/testrun/${rundir_name})
    file(MAKE_DIRECTORY ${rundir})
    add_test(NAME ${entry} COMMAND ${target} --test-file=${rel} WORKING_DIRECTORY ${rundir})
    # A file of many calls takes over 5 minutes on a loaded 2-core machine.
    set_tests_properties(${entry} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 1200)
  endforeach()
endfunction()
