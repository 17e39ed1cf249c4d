# The boundary check run over one source at a time, a table of the ways round the guard it must
# name and of guarded or harmless code it must pass.
#   cmake -DSOURCE_DIR=<repository> -P check_qt_boundary_faults.cmake
cmake_policy(VERSION 3.20)
set(cases "")
macro(check_case name expected source)
  list(APPEND cases ${name})
  set(expected_${name} "${expected}")
  set(source_${name} "${source}")
endmacro()

# Ways round the guard, and what the check says of each.
check_case(connect_spaced "connect goes round the guard"
  [=[void F(QObject* s) { QObject::connect (s, &QObject::destroyed, s, []() {}); }]=])
check_case(single_shot "singleShot goes round the guard"
  [=[void F(QObject* s) { QTimer::singleShot(0, s, []() {}); }]=])
check_case(invoke_method "invokeMethod goes round the guard"
  [=[void F(QObject* s) { QMetaObject::invokeMethod(s, []() {}); }]=])
check_case(call_on_timeout "callOnTimeout goes round the guard"
  [=[void F(QTimer* t) { t->callOnTimeout([]() {}); }]=])
check_case(action_lambda "addAction is handed a slot"
  [=[void F(QMenu* m, QWidget* w) { m->addAction(QStringLiteral("開く"), w, [w]() { w->close(); }); }]=])
check_case(action_member "addAction is handed a slot"
  [=[void F(QMenu* m, QWidget* w) { m->addAction(QStringLiteral("閉じる"), w, &QWidget::close); }]=])
check_case(action_slot "addAction is handed a slot"
  [=[void F(QMenu* m, QWidget* w) { m->addAction("x", w, SLOT(close())); }]=])
check_case(shortcut_lambda "QShortcut is handed a slot"
  [=[void F(QWidget* w) { new QShortcut(QKeySequence::Close, w, [w]() { w->close(); }); }]=])
check_case(shortcut_braces "QShortcut is handed a slot"
  [=[void F(QWidget* w) { new QShortcut{QKeySequence::Close, w, [w] { w->close(); }}; }]=])
check_case(shortcut_made "QShortcut is handed a slot"
  [=[void F(QWidget* w) { auto s = std::make_unique<QShortcut>(QKeySequence::Close, w, [w] { w->close(); }); }]=])
check_case(handler_comment "the body of closeEvent does not run through the guard"
  [=[struct W : QWidget { void closeEvent(QCloseEvent* e) override { /* asks first */ e->ignore(); } };]=])
check_case(after_url "singleShot goes round the guard"
  [=[const char* kHome = "http://example.invalid/"; void F(QObject* s) { QTimer::singleShot(0, s, []() {}); }]=])
check_case(after_comment_text "singleShot goes round the guard"
  [=[const char* kOpen = "/*"; void F(QObject* s) { QTimer::singleShot(0, s, []() {}); } const char* kClose = "*/";]=])

# Guarded or harmless code: passed.
check_case(action_guarded ""
  [=[void F(QMenu* m, QWidget* w) { m->addAction(QStringLiteral("保存"), w, Guard([w]() { w->close(); })); }]=])
check_case(shortcut_guarded ""
  [=[void F(QWidget* w) { new QShortcut(QKeySequence::Save, w, Guard([]() {})); }]=])
check_case(action_plain ""
  [=[void F(QMenu* m, QWidget* w) { m->addAction(m->menuAction()); m->addAction(w->actions()[0]); }]=])
check_case(action_connected ""
  [=[void F(QMenu* m, QWidget* w) { Connect(m->addAction(QStringLiteral("x")), &QAction::triggered, w, [w]() {}); }]=])
check_case(handler_guarded ""
  [=[struct W : QWidget { void showEvent(QShowEvent* e) override { /* guarded */ GuardEvent(e, []() {}); } };]=])
check_case(words_in_literals ""
  [=[const char* kText = "connect( singleShot( addAction(x, y, [](){})"; // connect( in a comment
/* QTimer::singleShot(0, s, []() {}); */ char kQuote = '"';]=])

set(scratch "${CMAKE_CURRENT_BINARY_DIR}/qt_boundary_cases")
set(wrong "")
foreach(name ${cases})
  file(REMOVE_RECURSE "${scratch}/${name}")
  file(WRITE "${scratch}/${name}/editor/case.cpp" "${source_${name}}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${scratch}/${name}
                          -P ${SOURCE_DIR}/cmake/check_qt_boundary.cmake
                  RESULT_VARIABLE result ERROR_VARIABLE report OUTPUT_QUIET)
  if(expected_${name} STREQUAL "")
    if(NOT result EQUAL 0)
      list(APPEND wrong "${name}: passes, but the check said:\n${report}")
    endif()
  else()
    string(FIND "${report}" "${expected_${name}}" at)
    if(result EQUAL 0 OR at LESS 0)
      list(APPEND wrong "${name}: should say \"${expected_${name}}\", the check said:\n${report}")
    endif()
  endif()
endforeach()
file(REMOVE_RECURSE "${scratch}")
if(wrong)
  list(JOIN wrong "\n" text)
  message(FATAL_ERROR "${text}")
endif()
message(STATUS "the check names every way round the guard and passes the rest")
