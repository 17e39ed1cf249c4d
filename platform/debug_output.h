#pragma once
// The two diagnostic outputs of the libraries: the trace output (diagnostics while running,
// silent unless someone listens) and the debugger output (the heap's leak dump at library
// close). Texts are CP932, as the system's own texts are. A program or a test installs its
// own sink to see them.

namespace platform {

using DebugOutputSink = void (*)(const char* text);

// Null restores the default: the trace output writes nothing; the debugger output writes the
// text, turned into UTF-8, to standard error.
void SetTraceOutputSink(DebugOutputSink sink);
void SetDebuggerOutputSink(DebugOutputSink sink);

void TraceOutput(const char* text);
void DebuggerOutput(const char* text);

}  // namespace platform
