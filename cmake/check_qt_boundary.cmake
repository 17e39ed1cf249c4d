# Checks that the editor's code reaches Qt only through the guard of editor/boundary.h: no
# connection, queued call or delayed call of its own goes round it, and every event handler and
# other virtual of Qt that it overrides runs its body through it.
#   cmake -DSOURCE_DIR=<repository> -P check_qt_boundary.cmake
file(GLOB_RECURSE sources ${SOURCE_DIR}/editor/*.cpp ${SOURCE_DIR}/editor/*.h)
set(faults "")
foreach(source ${sources})
  file(RELATIVE_PATH name ${SOURCE_DIR} ${source})
  if(name MATCHES "/tests/" OR name STREQUAL "editor/boundary.h")
    continue()
  endif()
  file(READ ${source} text)
  # Comments say nothing to Qt: block comments, then line comments.
  string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" " " text "${text}")
  string(REGEX REPLACE "//[^\n]*" "" text "${text}")
  # Connections, queued and delayed calls that the guard does not wrap.
  string(REGEX MATCHALL "[^A-Za-z_](connect|invokeMethod|singleShot|callOnTimeout)[ \t\r\n]*\\(" raw "${text}")
  foreach(call ${raw})
    string(REGEX REPLACE "^.([A-Za-z]*).*$" "\\1" call "${call}")
    list(APPEND faults "${name}: ${call} goes round the guard (use Connect, Post or Later)")
  endforeach()
  # Actions and shortcuts handed a slot of their own (a lambda, a member function, a SLOT) that
  # is not wrapped in Guard.
  string(REGEX MATCHALL "[^A-Za-z_](addAction|QShortcut)[ \t\r\n]*\\([^;{]*" slots "${text}")
  foreach(call ${slots})
    if(call MATCHES "Guard[ \t\r\n]*\\(")
      continue()
    endif()
    if(call MATCHES "\\[[^]]*\\][ \t\r\n]*(\\(|$)|&[A-Za-z_:]+::[A-Za-z_]+|SLOT[ \t]*\\(")
      string(REGEX REPLACE "^.([A-Za-z]*).*$" "\\1" kind "${call}")
      list(APPEND faults "${name}: ${kind} is handed a slot that goes round the guard (wrap it in Guard)")
    endif()
  endforeach()
  # Bodies of overridden handlers: the first thing they do is to enter the guard.
  string(REGEX MATCHALL
         "([a-z][A-Za-z]*Event|[^A-Za-z]event|eventFilter|[^A-Za-z](accept|reject|done)|loadResource)\\([^;{()]*\\)[^;{()]*\\{[ \t\r\n]*(return )?[A-Za-z]+"
         bodies "${text}")
  foreach(body ${bodies})
    if(NOT body MATCHES "(GuardEvent|Guarded|GuardedOr)$")
      string(REGEX REPLACE "\\(.*" "" handler "${body}")
      string(REGEX REPLACE "^[^A-Za-z]" "" handler "${handler}")
      list(APPEND faults "${name}: the body of ${handler} does not run through the guard")
    endif()
  endforeach()
endforeach()
if(faults)
  list(JOIN faults "\n" report)
  message(FATAL_ERROR "${report}")
endif()
message(STATUS "every entry from Qt into the editor runs through its guard")
