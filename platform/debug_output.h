#pragma once
// The two diagnostic outputs of the libraries: the trace output (diagnostics while running,
// silent unless someone listens) and the debugger output (the heap's leak dump at library
// close). Texts are CP932, as the system's own texts are. A program or a test installs its
// own sink to see them.

#include <string>
#include <vector>

namespace platform {

using DebugOutputSink = void (*)(const char* text);

// Null restores the default: the trace output writes nothing; the debugger output writes the
// text, turned into UTF-8, to standard error.
void SetTraceOutputSink(DebugOutputSink sink);
void SetDebuggerOutputSink(DebugOutputSink sink);

void TraceOutput(const char* text);
void DebuggerOutput(const char* text);

// While a hold lives, the texts its thread traces are appended to the list instead of going
// out, so that work done on other threads or out of turn can be traced later in its turn.
// Holds nest; the innermost one of the thread keeps the texts.
class TraceHold {
  public:
    explicit TraceHold(std::vector<std::string>& into);
    ~TraceHold();
    TraceHold(const TraceHold&) = delete;
    TraceHold& operator=(const TraceHold&) = delete;

  private:
    std::vector<std::string>* previous;
};

}  // namespace platform
