#include "platform/debug_output.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/codepage.h"

namespace platform {

namespace {

void WriteNothing(const char*) {}

void WriteToStandardError(const char* text) {
    std::string utf8;
    if (!Cp932ToUtf8(text, utf8)) utf8 = text;
    std::fputs(utf8.c_str(), stderr);
}

std::atomic<DebugOutputSink> g_trace{WriteNothing};
std::atomic<DebugOutputSink> g_debugger{WriteToStandardError};
thread_local std::vector<std::string>* t_held = nullptr;

}  // namespace

void SetTraceOutputSink(DebugOutputSink sink) { g_trace.store(sink ? sink : WriteNothing); }
void SetDebuggerOutputSink(DebugOutputSink sink) { g_debugger.store(sink ? sink : WriteToStandardError); }

void TraceOutput(const char* text) {
    if (!text) return;
    if (t_held) {
        t_held->push_back(text);
        return;
    }
    g_trace.load()(text);
}
void DebuggerOutput(const char* text) {
    if (text) g_debugger.load()(text);
}

TraceHold::TraceHold(std::vector<std::string>& into) : previous(t_held) { t_held = &into; }
TraceHold::~TraceHold() { t_held = previous; }

}  // namespace platform
