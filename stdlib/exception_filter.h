#pragma once
// The process's filter for processor exceptions that no handler catches. It names the
// exception in Japanese, lets the user save an error log, and then goes on or ends the
// process as the user chooses. The task start-up installs it for every thread that
// starts a task.

#include <cstddef>
#include <cstdint>

#include "platform/unhandled_exception.h"

struct ExceptionNameEntry {
    uint32_t code;
    const char* name;  // UTF-8 here; GetExceptionName gives the CP932 form
};

// Searched in order; the last entry, with code -1, names every code that is not listed.
extern const ExceptionNameEntry ExceptionNameTable[];
extern const size_t ExceptionNameTableSize;

// The CP932 name of an exception code. Signal-safe once the filter is installed.
const char* GetExceptionName(uint32_t code);

// Answers platform::EXCEPTION_CONTINUE_EXECUTION or platform::EXCEPTION_CONTINUE_SEARCH.
// Runs inside the signal handler of the faulting thread.
long TopLevelExceptionFilter(platform::ExceptionPointers* info);

// Makes TopLevelExceptionFilter the process's filter on the first call, and gives the
// calling thread the alternate signal stack it needs to report a stack overflow. Every
// thread that starts a task calls it; further calls on a thread do nothing more.
void InstallTopLevelExceptionFilter();
