#include "platform/debug_output.h"

#include <atomic>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>

#include "platform/codepage.h"

namespace platform {

namespace {

void WriteNothing(const char*) {}

// A short text is turned into UTF-8 in room of its own, so that the leak dump at close needs no
// memory; a text that cannot be turned, or not for want of memory, goes out as it is.
void WriteToStandardError(const char* text) {
    const std::string_view cp932(text);
    char room[4096];
    size_t length = 0;
    if (cp932.size() * 3 < sizeof room) {
        if (Cp932ToUtf8(cp932, room, sizeof room - 1, length)) {
            room[length] = '\0';
            std::fputs(room, stderr);
            return;
        }
    } else {
        try {
            std::string utf8;
            if (Cp932ToUtf8(cp932, utf8)) {
                std::fputs(utf8.c_str(), stderr);
                return;
            }
        } catch (const std::bad_alloc&) {
        }
    }
    std::fputs(text, stderr);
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
