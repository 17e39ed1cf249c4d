/*
 * Turns a processor exception into a text report in a fixed buffer and saves that report to a
 * file. FormatErrorLog fills in the header with registers and module path, then has WriteHexDump
 * add the memory around RIP, at RSP and behind the other general registers. All output goes
 * through FixedText, so running out of room shortens the log instead of allocating. The converted
 * texts and the path live in g_texts, which PrepareErrorLog fills once; it has to run before a
 * fault, because it uses std::string. SaveErrorLog comes last, on the finished text.
 */
#include "stdlib/error_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/codepage.h"
#include "platform/system_text.h"

namespace {

struct ErrorLogTexts {
    const char* header = "";
    const char* codeDump = "";
    const char* stackDump = "";
    const char* dataDump = "";
    char modulePath[PATH_MAX * 2] = "";
};

ErrorLogTexts g_texts;
// Set only after g_texts is complete. The release store pairs with the acquire load in Texts, so a
// thread that sees true also sees the finished texts.
std::atomic<bool> g_prepared{false};

// Once prepared, this costs one atomic load and never enters call_once. Without earlier
// preparation the work happens here, which is not signal-safe.
const ErrorLogTexts& Texts() {
    if (!g_prepared.load(std::memory_order_acquire)) PrepareErrorLog();
    return g_texts;
}

// An address is shown as 16 digits and "H"; the label of offset 0 takes the same width.
constexpr const char* kAddressFormat = "%016XH : ";
constexpr const char* kLabelFormat = "%17s : ";

constexpr uint64_t kSmallestAddress = 0x10000;  // smaller register values are not taken as addresses

}  // namespace

void FixedText::Clear() {
    size_ = 0;
    truncated_ = false;
    if (capacity_) data_[0] = '\0';
}

// One byte is kept back for the terminator: with capacity 8 and size 5 there is room for 2 more. A
// text that is too long is cut, not refused, which leaves the buffer full, so later appends add
// nothing. Capacity 0 gives room 0 and storage is not written at all.
void FixedText::Append(const char* text, size_t size) {
    size_t room = capacity_ ? capacity_ - 1 - size_ : 0;
    if (size > room) {
        size = room;
        truncated_ = true;
    }
    memcpy(data_ + size_, text, size);
    size_ += size;
    if (capacity_) data_[size_] = '\0';
}

void FixedText::Append(const char* text) { Append(text, strlen(text)); }

void FixedText::AppendChar(char c) { Append(&c, 1); }

// Arguments are taken in order, one per conversion, and "%%" takes none. Width is a minimum: 0x2B
// under "%04X" yields the digits "2B" and two zeros before them, while a longer value is written
// in full.
void FixedText::Format(const char* format, std::initializer_list<FormatArg> args) {
    const FormatArg* arg = args.begin();
    for (const char* p = format; *p; ++p) {
        if (*p != '%') {
            AppendChar(*p);
            continue;
        }
        ++p;
        if (*p == '%') {
            AppendChar('%');
            continue;
        }
        const bool zero = *p == '0';
        if (zero) ++p;
        size_t width = 0;
        while (*p >= '0' && *p <= '9') width = width * 10 + static_cast<size_t>(*p++ - '0');
        // A format that ends inside a conversion stops here; otherwise the loop's ++p would step
        // past the terminator.
        if (*p == '\0') break;
        // With too few arguments the value is number 0 with a null text, so "%X" writes "0" and
        // "%s" writes nothing.
        const FormatArg value = arg != args.end() ? *arg++ : FormatArg(0);
        char digits[16];
        const char* text;
        size_t length;
        if (*p == 's') {
            text = value.text ? value.text : "";
            length = strlen(text);
        } else {  // 'X'
            uint64_t n = value.number;
            size_t i = sizeof digits;
            // Digits are filled in from the end of the array, lowest first. The do loop gives one
            // digit even for 0, and 16 places hold any 64-bit value.
            do {
                digits[--i] = "0123456789ABCDEF"[n & 15];
                n >>= 4;
            } while (n);
            text = digits + i;
            length = sizeof digits - i;
        }
        for (size_t i = length; i < width; ++i) AppendChar(zero ? '0' : ' ');
        Append(text, length);
    }
}

void PrepareErrorLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_texts.header = platform::SystemText(
            "モジュール：%s\r\n"
            "例外エラーがスレッド %08XH で発生しました。\r\n"
            "例外エラーコード：%08XH\r\n"
            "例外エラーの種類：%s\r\n"
            "\r\n\r\n"
            "レジスタダンプ；\r\n"
            "CS:RIP  = %04X:%016X\r\n"
            "RAX = %016X, RBX = %016X, RCX = %016X, RDX = %016X\r\n"
            "RSI = %016X, RDI = %016X, RBP = %016X, RSP = %016X\r\n"
            "R8  = %016X, R9  = %016X, R10 = %016X, R11 = %016X\r\n"
            "R12 = %016X, R13 = %016X, R14 = %016X, R15 = %016X\r\n"
            "DS = %04X, ES = %04X, FS = %04X, GS = %04X, SS = %04X\r\n"
            "\r\n\r\n");
        g_texts.codeDump = platform::SystemText("コードダンプ；\r\n");
        g_texts.stackDump = platform::SystemText("スタックダンプ；\r\n");
        g_texts.dataDump = platform::SystemText("データダンプ；\r\n");
        char path[PATH_MAX];
        // readlink does not terminate its result, so the count n is what delimits the path. A
        // failure counts as an empty path.
        ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
        if (n < 0) n = 0;
        std::string cp932;
        // A path that has no CP932 form is written as it is.
        if (!platform::Utf8ToCp932(std::string_view(path, static_cast<size_t>(n)), cp932))
            cp932.assign(path, static_cast<size_t>(n));
        size_t size = cp932.size() < sizeof g_texts.modulePath ? cp932.size() : sizeof g_texts.modulePath - 1;
        memcpy(g_texts.modulePath, cp932.data(), size);
        g_texts.modulePath[size] = '\0';
        g_prepared.store(true, std::memory_order_release);
    });
}

void WriteHexDump(FixedText& out, uint64_t base, const char* label, int64_t first, int64_t end) {
    for (int64_t offset = first; offset < end; offset += 16) {
        // A negative offset wraps in unsigned arithmetic, so adding -256 gives base - 256.
        const uint64_t address = base + static_cast<uint64_t>(offset);
        if (offset == 0)
            out.Format(kLabelFormat, {label});
        else
            out.Format(kAddressFormat, {address});
        unsigned char bytes[16];
        bool readable[16];
        // The whole line is tried in one call first; single-byte reads follow only for positions
        // that call did not deliver.
        const size_t n = platform::ReadMemorySafely(address, bytes, sizeof bytes);
        for (size_t i = 0; i < sizeof bytes; ++i) {
            // Past a short read, the rest of the line may lie on a readable page again.
            readable[i] = i < n || platform::ReadMemorySafely(address + i, &bytes[i], 1) == 1;
        }
        for (size_t i = 0; i < sizeof bytes; ++i) {
            if (readable[i])
                out.Format("%02X ", {bytes[i]});
            else
                out.Append("?? ");
        }
        out.Append("    ");
        for (size_t i = 0; i < sizeof bytes; ++i) {
            if (!readable[i])
                out.AppendChar('?');
            else
                out.AppendChar(bytes[i] < 32 ? '.' : static_cast<char>(bytes[i]));
        }
        // When the sixteenth character is a double-byte lead byte, the space follows it, not the
        // CR.
        out.Append(" \r\n");
    }
    out.Append("\r\n\r\n");
}

void FormatErrorLog(FixedText& out, const platform::ExceptionRecord& record, const platform::ExceptionContext& c,
                    const char* exceptionName, uint32_t threadId) {
    const ErrorLogTexts& texts = Texts();
    // The order must match the conversions in the header text, 27 in all. A number that lands on
    // "%s" would print as nothing.
    out.Format(texts.header, {texts.modulePath,
                              threadId,
                              record.ExceptionCode,
                              exceptionName,
                              c.SegCs,
                              c.Rip,
                              c.Rax,
                              c.Rbx,
                              c.Rcx,
                              c.Rdx,
                              c.Rsi,
                              c.Rdi,
                              c.Rbp,
                              c.Rsp,
                              c.R8,
                              c.R9,
                              c.R10,
                              c.R11,
                              c.R12,
                              c.R13,
                              c.R14,
                              c.R15,
                              c.SegDs,
                              c.SegEs,
                              c.SegFs,
                              c.SegGs,
                              c.SegSs});
    out.Append(texts.codeDump);
    // 512 bytes make 32 lines; the seventeenth, at offset 0, carries the label. That works because
    // -256 is a multiple of 16.
    WriteHexDump(out, c.Rip, "RIP+0000H", -256, 256);
    out.Append(texts.stackDump);
    // The stack grows downwards, so the data in use lies from RSP up.
    WriteHexDump(out, c.Rsp, "RSP+0000H", 0, 512);
    out.Append(texts.dataDump);
    // RIP and RSP are absent because their surroundings are already dumped above.
    const struct {
        uint64_t value;
        const char* label;
    } registers[] = {{c.Rax, "RAX+0000H"}, {c.Rbx, "RBX+0000H"}, {c.Rcx, "RCX+0000H"}, {c.Rdx, "RDX+0000H"},
                     {c.Rsi, "RSI+0000H"}, {c.Rdi, "RDI+0000H"}, {c.Rbp, "RBP+0000H"}, {c.R8, "R8+0000H"},
                     {c.R9, "R9+0000H"},   {c.R10, "R10+0000H"}, {c.R11, "R11+0000H"}, {c.R12, "R12+0000H"},
                     {c.R13, "R13+0000H"}, {c.R14, "R14+0000H"}, {c.R15, "R15+0000H"}};
    for (const auto& r : registers) {
        if (r.value >= kSmallestAddress) WriteHexDump(out, r.value, r.label, 0, 128);
    }
}

bool SaveErrorLog(const FixedText& text, const char* path) {
    // "<path>.<process id>.tmp", created only if it does not exist yet.
    char temporary[PATH_MAX];
    FixedText name(temporary, sizeof temporary);
    name.Append(path);
    name.Format(".%X.tmp", {static_cast<uint64_t>(getpid())});
    // A shortened name would denote some other file, so nothing is created.
    if (name.truncated()) return false;
    // O_EXCL makes an already existing temporary file an error. The early return leaves that file
    // alone, since this call did not create it.
    int fd = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const char* data = text.data();
    size_t left = text.size();
    bool ok = true;
    // write may take only part of the data, so the loop goes on from where it stopped; an
    // interruption by a signal is simply retried.
    while (left > 0) {
        ssize_t n = write(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    // The data is flushed before the rename, so that path does not come to name a file whose
    // contents have not reached the disk.
    if (ok && fsync(fd) != 0) ok = false;
    // close runs even after an earlier failure, so the descriptor is released on every way out
    // from here.
    if (close(fd) != 0) ok = false;
    if (ok && rename(temporary, path) != 0) ok = false;
    if (!ok) unlink(temporary);
    return ok;
}
