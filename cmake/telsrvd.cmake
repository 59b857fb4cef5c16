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
    if(TELSRVD_UNITY_LIBRARIES AND TELSRVD_UNITY_BATCH GREATER 1)
      telsrvd_unity(${folder} "${sources}")
    endif()
  endif()
endfunction()

# Compiles a target's files in unity batches of up to TELSRVD_UNITY_BATCH.
# cmake/unity_groups.py packs them so that no two files whose file-scope
# names clash meet; the packing is redone whenever one of the files changes.
# Files in TELSRVD_UNITY_EXCLUDE, and those with compile options of their
# own, compile alone.
function(telsrvd_unity target sources)
  set(batched ${sources})
  foreach(rel ${TELSRVD_UNITY_EXCLUDE})
    list(REMOVE_ITEM batched ${CMAKE_SOURCE_DIR}/${rel})
  endforeach()
  execute_process(COMMAND python3 ${CMAKE_SOURCE_DIR}/cmake/unity_groups.py ${CMAKE_SOURCE_DIR}
                          ${TELSRVD_UNITY_BATCH} ${target} ${batched}
                  OUTPUT_VARIABLE groups RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cmake/unity_groups.py failed for ${target}")
  endif()
  string(REPLACE "\n" ";" groups "${groups}")
  foreach(line ${groups})
    if(line MATCHES "^(.+)[|]([A-Za-z0-9_]+)$")
      set_source_files_properties(${CMAKE_MATCH_1} PROPERTIES UNITY_GROUP ${CMAKE_MATCH_2})
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # A class in an anonymous namespace is, for gcc, one in a header once its
  # file is included by the batch; it stays inside that one unit.
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${sources})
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

# The test files that take longest: file, the ctest entries it runs as
# ("<file>/1" ... "<file>/<n>", each a gtest shard of its tests, so their
# waits overlap), and about the seconds the whole file takes alone. ctest
# starts the costliest first, so none is left to run on its own at the end
# (a later run orders by the times it measured). Only tests that start their
# daemon or peers per test split; a file of one test, or whose tests share
# one daemon, keeps one entry but its cost.
set(TELSRVD_LONG_TESTS
  tests/mailbox_daemon_test 6 330
  crypto/tls_handshake_test 3 170
  tests/conference_room_test 4 163
  tests/park_test 4 155
  tests/sip_call_test 4 147
  tests/sip_call_carrier_test 4 145
  tests/acd_queue_test 3 142
  tests/wakeup_call_test 1 135
  tests/star_code_test 3 128
  tests/attendant_call_test 3 156
  tests/attendant_keypad_test 3 154
  tests/sip_keypad_test 2 119
  tests/sip_register_test 2 115
  tests/sip_wire_test 2 97
  tests/sip_transactions_test 1 87
  tests/paging_group_test 1 80
  tests/acd_callup_test 1 79
  tests/hunt_group_test 2 77
)

# Test files that compile on their own rather than in a batch of others.
set(TELSRVD_UNITY_EXCLUDE
)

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
  # Test files compile in batches of one translation unit each: the
  # templates and inline functions they share (gtest's, the standard
  # library's, our headers') are then parsed and generated once per batch
  # instead of once per file, the larger part of a test file's cost.
  if(TELSRVD_UNITY_BATCH GREATER 1)
    telsrvd_unity(${target} "${sources}")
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
    set(pieces 1)
    set(cost 0)
    list(FIND TELSRVD_LONG_TESTS ${entry} at)
    if(at GREATER_EQUAL 0)
      math(EXPR at_pieces "${at} + 1")
      math(EXPR at_cost "${at} + 2")
      list(GET TELSRVD_LONG_TESTS ${at_pieces} pieces)
      list(GET TELSRVD_LONG_TESTS ${at_cost} cost)
    elseif(folder STREQUAL "tests")
      # A daemon's start alone outlasts most unit test files.
      set(cost 20)
    endif()
    if(pieces GREATER 1)
      # gtest's sharding deals the file's tests out round-robin.
      math(EXPR last "${pieces} - 1")
      math(EXPR cost "${cost} / ${pieces}")
      foreach(i RANGE ${last})
        math(EXPR n "${i} + 1")
        file(MAKE_DIRECTORY ${rundir}_${n})
        add_test(NAME ${entry}/${n} COMMAND ${target} --test-file=${rel} WORKING_DIRECTORY ${rundir}_${n})
        set_tests_properties(${entry}/${n} PROPERTIES TIMEOUT 1200 COST ${cost}
          ENVIRONMENT "${env};GTEST_TOTAL_SHARDS=${pieces};GTEST_SHARD_INDEX=${i}")
      endforeach()
      continue()
    endif()
    add_test(NAME ${entry} COMMAND ${target} --test-file=${rel} WORKING_DIRECTORY ${rundir})
    # A file of many calls takes over 5 minutes on a loaded 2-core machine.
    set_tests_properties(${entry} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 1200)
    if(cost GREATER 0)
      set_tests_properties(${entry} PROPERTIES COST ${cost})
    endif()
  endforeach()
endfunction()
