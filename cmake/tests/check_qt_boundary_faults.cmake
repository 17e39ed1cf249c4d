# The boundary check run over sources that go round the guard in every way it must find: it
# fails, and names each of them.
#   cmake -DSOURCE_DIR=<repository> -P check_qt_boundary_faults.cmake
execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${SOURCE_DIR}/cmake/tests/qt_boundary_faults
                        -P ${SOURCE_DIR}/cmake/check_qt_boundary.cmake
                RESULT_VARIABLE result ERROR_VARIABLE report OUTPUT_QUIET)
if(result EQUAL 0)
  message(FATAL_ERROR "the check passed sources that go round the guard")
endif()
set(expected
    "connect goes round the guard"
    "callOnTimeout goes round the guard"
    "addAction is handed a slot"
    "QShortcut is handed a slot"
    "the body of closeEvent does not run through the guard")
foreach(fault ${expected})
  string(FIND "${report}" "${fault}" at)
  if(at LESS 0)
    message(FATAL_ERROR "the check missed: ${fault}\n${report}")
  endif()
endforeach()
# Two functor addActions, one QShortcut, and nothing of what is guarded.
string(REGEX MATCHALL "addAction is handed" actions "${report}")
string(REGEX MATCHALL "QShortcut is handed" shortcuts "${report}")
list(LENGTH actions actionCount)
list(LENGTH shortcuts shortcutCount)
if(NOT actionCount EQUAL 2 OR NOT shortcutCount EQUAL 1 OR report MATCHES "showEvent")
  message(FATAL_ERROR "the check named what is guarded, or missed some:\n${report}")
endif()
message(STATUS "the check finds every way round the guard")
