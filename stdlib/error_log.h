#pragma once
// The error log written after an unhandled processor exception: the module, the thread,
// the exception code and name, the registers, and hexadecimal dumps of the code around
// the instruction pointer, of the stack and of the memory the registers point at.
// CP932 text with CR LF line ends.
//
// Everything here that runs after a fault is signal-safe: the text is built in a fixed
// buffer, memory is read with a call that cannot fault, and the file is written with
// plain system calls. The CP932 texts are prepared once by PrepareErrorLog.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <type_traits>

#include "platform/unhandled_exception.h"

// One argument of FixedText::Format: a text for "%s", a number for "%X".
struct FormatArg {
    FormatArg(const char* t) : text(t) {}
    template <typename T>
    requires std::is_integral_v<T> FormatArg(T n) : number(static_cast<uint64_t>(n)) {}
    const char* text = nullptr;
    uint64_t number = 0;
};

// Text in a buffer of fixed size that never allocates. What does not fit is dropped and
// remembered in truncated().
class FixedText {
  public:
    FixedText(char* storage, size_t capacity) : data_(storage), capacity_(capacity) { Clear(); }
    FixedText(const FixedText&) = delete;
    FixedText& operator=(const FixedText&) = delete;

    void Clear();
    void Append(const char* text);
    void Append(const char* text, size_t size);
    void AppendChar(char c);
    // A format of the printf kind that knows "%s", "%<width>s" (right-aligned), "%X",
    // "%0<width>X" (upper-case hexadecimal of an unsigned 64-bit value) and "%%".
    void Format(const char* format, std::initializer_list<FormatArg> args);

    const char* data() const { return data_; }  // NUL-terminated
    size_t size() const { return size_; }
    bool truncated() const { return truncated_; }

  private:
    char* data_;
    size_t capacity_;
    size_t size_ = 0;
    bool truncated_ = false;
};

template <size_t N>
class FixedTextBuffer : public FixedText {
  public:
    FixedTextBuffer() : FixedText(storage_, N) {}

  private:
    char storage_[N];
};

// Room for the whole log: the header, 32 lines of code, 32 of stack and 8 for each of
// the fifteen registers that may point at memory.
constexpr size_t kErrorLogCapacity = 64 * 1024;

// Converts the log's texts to CP932 and notes the program's path. Not signal-safe; run
// before any fault (the filter's installation does). Further calls do nothing.
void PrepareErrorLog();

// Writes one line per 16 bytes from base + first up to base + end: the line at offset 0
// begins with label, right-aligned to the width of an address, every other line with
// its address; then the bytes in hexadecimal and as characters. Bytes that cannot be
// read show as "??".
void WriteHexDump(FixedText& out, uint64_t base, const char* label, int64_t first, int64_t end);

// Formats the whole log. exceptionName is CP932.
void FormatErrorLog(FixedText& out, const platform::ExceptionRecord& record, const platform::ExceptionContext& context,
                    const char* exceptionName, uint32_t threadId);

// Writes text to a temporary file beside path and renames it over path, so that an
// existing file is replaced only by a complete log. False when any step fails.
bool SaveErrorLog(const FixedText& text, const char* path);
