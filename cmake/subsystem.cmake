# kot_subsystem(<name> DEPS <libs>... TEST_LIBS <optional pkgs>...)
#
# Every .cpp directly in the folder goes into the static library <name>; every
# tests/<x>_test.cpp becomes the test executable <name>_<x>_test, registered with
# CTest as "<name>.<x>". Files are found by glob so that new sources need no edit here.
function(kot_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS;SYSTEM_LIBS;TEST_LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} ${ARG_SYSTEM_LIBS} Threads::Threads)
  else()
    # A folder whose first code has not arrived yet.
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} ${ARG_SYSTEM_LIBS} Threads::Threads)
  endif()

  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  file(GLOB test_support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/*.cpp)
  if(test_support)
    add_library(${name}_test_support STATIC ${test_support})
    target_link_libraries(${name}_test_support PUBLIC ${name} GTest::gtest)
  endif()
  foreach(test ${tests})
    get_filename_component(stem ${test} NAME_WE)
    string(REGEX REPLACE "_test$" "" short ${stem})
    set(exe ${name}_${short}_test)
    add_executable(${exe} ${test})
    target_link_libraries(${exe} PRIVATE ${name} GTest::gtest GTest::gtest_main GTest::gmock)
    if(test_support)
      target_link_libraries(${exe} PRIVATE ${name}_test_support)
    endif()
    kot_link_optional(${exe} ${ARG_TEST_LIBS})
    add_test(NAME ${name}.${short} COMMAND ${exe})
    set_tests_properties(${name}.${short} PROPERTIES TIMEOUT 900
      ENVIRONMENT "KOT_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR}/tests/data;QT_QPA_PLATFORM=offscreen")
  endforeach()
endfunction()
