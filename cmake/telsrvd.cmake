# Helpers that turn the source folders into libraries and tests.

# Every .cpp of a folder except tests, main and the pool goes into the
# folder's static library.
function(telsrvd_folder_library folder)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  list(FILTER sources EXCLUDE REGEX "/runtime/main\\.cpp$")
  list(FILTER sources EXCLUDE REGEX "/core/pool\\.cpp$")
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

# Each name_test.cpp is its own test program, so one unit's crash cannot
# hide another's results. A test needing the real pool (not the sanitizer
# routing) names itself pool_*_test.cpp or pool_test.cpp.
function(telsrvd_folder_tests folder)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*_test.cpp)
  foreach(src ${tests})
    get_filename_component(name ${src} NAME_WE)
    set(target ${folder}_${name})
    add_executable(${target} ${src})
    if(name MATCHES "^pool(_.*)?_test$")
      telsrvd_link(${target} pool_pooled)
    else()
      telsrvd_link(${target} ${TELSRVD_POOL})
    endif()
    target_link_libraries(${target} PRIVATE GTest::gtest GTest::gtest_main)
    # Tests write files (dumps, logs): each runs in a scratch folder.
    set(rundir ${CMAKE_BINARY_DIR}/testrun/${target})
    file(MAKE_DIRECTORY ${rundir})
    add_test(NAME ${folder}/${name} COMMAND ${target} WORKING_DIRECTORY ${rundir})
    set(env "TELSRVD_SOURCE=${CMAKE_SOURCE_DIR}")
    if(TARGET telsrvd)
      list(APPEND env "TELSRVD_BINARY=$<TARGET_FILE:telsrvd>")
      add_dependencies(${target} telsrvd)
    endif()
    set_tests_properties(${folder}/${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 600)
  endforeach()
endfunction()
