/*
 * Checks the error log from its parts up to the saved file: text formatting in a fixed buffer, hex
 * dumps of memory, the full report, and the write to disk. Pages supplies memory with an
 * unreadable hole, which both the dump test and the report test point into. The report test fills
 * a register context by hand, compares the header as one string, then checks the dumps by line
 * number. Japanese text is written here in UTF-8 and goes through Cp932 before comparison, since
 * the log is in that code page.
 */
#include "stdlib/error_log.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/codepage.h"

namespace {

// Sixteen digits and the terminator fill the 17 bytes.
std::string Hex16(uint64_t v) {
    char text[17];
    snprintf(text, sizeof text, "%016lX", static_cast<unsigned long>(v));
    return text;
}

// A failed conversion marks the running test as failed but does not stop it.
std::string Cp932(const char* utf8) {
    std::string out;
    EXPECT_TRUE(platform::Utf8ToCp932(utf8, out));
    return out;
}

// Empty lines are kept and anything after the last CR LF is dropped: "a\r\n\r\nb" gives "a" and
// "".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2)
        lines.push_back(text.substr(start, at - start));
    return lines;
}

TEST(FixedText, Format) {
    // Unlike printf, %X takes a full 64-bit value without a length modifier, and %s turns a null
    // pointer into empty text. A width pads on the left.
    struct {
        const char* format;
        FormatArg arg;
        const char* expected;
    } cases[] = {
        {"%04X", 0x1B, "001B"},
        {"%08XH", 0xC0000005u, "C0000005H"},
        {"%016X", 0, "0000000000000000"},
        {"%016X", ~0ull, "FFFFFFFFFFFFFFFF"},
        {"%X", 0xABCDEF, "ABCDEF"},
        {"%02X ", static_cast<unsigned char>(7), "07 "},
        {"%9s : ", "EIP+0000H", "EIP+0000H : "},
        {"[%17s]", "RIP+0000H", "[        RIP+0000H]"},
        {"%s%%", "100", "100%"},
        {"%s", nullptr, ""},
    };
    for (const auto& c : cases) {
        FixedTextBuffer<64> text;
        text.Format(c.format, {c.arg});
        EXPECT_STREQ(text.data(), c.expected) << c.format;
        EXPECT_FALSE(text.truncated());
    }
    // Eight bytes hold seven characters and the terminator, so "abcd-0012" is cut after "abcd-00".
    // A later Append to the full buffer adds nothing.
    FixedTextBuffer<8> small;
    small.Format("%s-%04X", {"abcd", 0x12});
    EXPECT_STREQ(small.data(), "abcd-00");
    EXPECT_TRUE(small.truncated());
    small.Append("more");
    EXPECT_EQ(small.size(), 7u);
}

// Four pages: two readable, one that is not, one readable again.
struct Pages {
    // Declared before map because the constructor needs the page size.
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    unsigned char* map;
    Pages() {
        map = static_cast<unsigned char*>(
            mmap(nullptr, 4 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        EXPECT_NE(map, MAP_FAILED);
        // Must come before mprotect, as writing to the third page afterwards would fault. The fill
        // shows up as 7A in the dumps.
        memset(map, 'z', 4 * page);
        EXPECT_EQ(mprotect(map + 2 * page, page, PROT_NONE), 0);
    }
    ~Pages() { munmap(map, 4 * page); }
    // A negative offset reaches back into the page before: At(2, -24) is the last 24 readable
    // bytes ahead of the hole. The cast wraps, and the unsigned sum still comes out right.
    uint64_t At(size_t pageIndex, int64_t offset) const {
        return reinterpret_cast<uint64_t>(map + pageIndex * page) + static_cast<uint64_t>(offset);
    }
};

TEST(WriteHexDump, LabelsAddressesAndUnreadableBytes) {
    Pages pages;
    const uint64_t base = pages.At(2, -24);
    unsigned char* p = reinterpret_cast<unsigned char*>(base);
    memcpy(p - 16, "0123456789ABCDEF", 16);
    for (int i = 0; i < 16; ++i) p[i] = static_cast<unsigned char>(i);
    memcpy(p + 16, "\x80\xFFHi!\x1F ~", 8);

    FixedTextBuffer<4096> out;
    // The last two arguments are start and end offsets from the address, so -16 to 32 gives three
    // lines of 16 bytes. The label stands in for the address on the line at offset 0.
    WriteHexDump(out, base, "RIP+0000H", -16, 32);
    WriteHexDump(out, pages.At(3, -8), "RAX+0000H", 0, 16);  // unreadable, then readable again
    // In the text column, control characters become dots and unreadable bytes question marks,
    // while 0x80 and 0xFF pass through unchanged. Two empty lines close each dump.
    const std::string expected =
        Hex16(base - 16) + "H : 30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46     0123456789ABCDEF \r\n" +
        "        RIP+0000H : 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F     ................ \r\n" +
        Hex16(base + 16) + "H : 80 FF 48 69 21 1F 20 7E ?? ?? ?? ?? ?? ?? ?? ??     \x80\xFFHi!. ~???????? \r\n" +
        "\r\n\r\n" + "        RAX+0000H : ?? ?? ?? ?? ?? ?? ?? ?? 7A 7A 7A 7A 7A 7A 7A 7A     ????????zzzzzzzz \r\n" +
        "\r\n\r\n";
    EXPECT_EQ(std::string(out.data(), out.size()), expected);
}

TEST(FormatErrorLog, FromASyntheticContext) {
    Pages pages;
    // Sized so that the dumps stay inside: code is shown from 256 bytes before RIP to 256 after,
    // the stack for 512 bytes from RSP.
    std::vector<unsigned char> code(1024), stack(512);
    for (size_t i = 0; i < code.size(); ++i) code[i] = static_cast<unsigned char>(i);
    for (size_t i = 0; i < stack.size(); ++i) stack[i] = static_cast<unsigned char>(0xFF - i);
    const char* text = "data pointed at by RDX";

    // Zeroed first, so registers not set below print as zeros and get no data dump.
    platform::ExceptionContext c{};
    c.Rip = reinterpret_cast<uint64_t>(&code[512]);
    c.Rsp = reinterpret_cast<uint64_t>(&stack[0]);
    c.Rax = pages.At(2, 0);  // an unreadable page
    c.Rbx = 0xFFFF;          // too small to be an address
    // The lowest value that is dumped, just above the 0xFFFF in RBX that is not.
    c.Rcx = 0x10000;
    c.Rdx = reinterpret_cast<uint64_t>(text);
    c.Rbp = 0x1234;
    c.R8 = 0x8888;
    c.R15 = pages.At(1, 0);
    c.EFlags = 0x246;
    c.SegCs = 0x33;
    c.SegSs = 0x2B;
    c.SegFs = 0;
    c.SegGs = 0;
    platform::ExceptionRecord record{platform::EXCEPTION_ACCESS_VIOLATION, c.Rip, 0x10, SIGSEGV, SEGV_MAPERR};

    FixedTextBuffer<kErrorLogCapacity> log;
    FormatErrorLog(log, record, c, Cp932("ページアクセス例外").c_str(), 0x1234);
    // Stops here on a cut log, where the comparisons below would only give misleading failures.
    ASSERT_FALSE(log.truncated());
    const std::string all(log.data(), log.size());
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i] == '\n') {
            ASSERT_TRUE(i > 0 && all[i - 1] == '\r') << "bare LF at " << i;
        }
    }

    char exe[4096];
    // readlink adds no terminator, so one byte is held back for it.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = '\0';
    const std::string header =
        std::string("モジュール：") + exe +
        "\r\n"
        "例外エラーがスレッド 00001234H で発生しました。\r\n"
        "例外エラーコード：C0000005H\r\n"
        "例外エラーの種類：ページアクセス例外\r\n"
        "\r\n\r\n"
        "レジスタダンプ；\r\n"
        "CS:RIP  = 0033:" +
        Hex16(c.Rip) + "\r\nRAX = " + Hex16(c.Rax) +
        ", RBX = 000000000000FFFF, RCX = 0000000000010000, RDX = " + Hex16(c.Rdx) +
        "\r\nRSI = 0000000000000000, RDI = 0000000000000000, RBP = 0000000000001234, RSP = " + Hex16(c.Rsp) +
        "\r\n"
        "R8  = 0000000000008888, R9  = 0000000000000000, R10 = 0000000000000000, R11 = "
        "0000000000000000\r\n"
        "R12 = 0000000000000000, R13 = 0000000000000000, R14 = 0000000000000000, R15 = " +
        Hex16(c.R15) + "\r\nDS = " +
        [&] {
            char s[64];
            snprintf(s, sizeof s, "%04X, ES = %04X", c.SegDs, c.SegEs);
            return std::string(s);
        }() +
        ", FS = 0000, GS = 0000, SS = 002B\r\n\r\n\r\n" + "コードダンプ；\r\n";
    const std::string headerCp932 = Cp932(header.c_str());
    ASSERT_EQ(all.substr(0, headerCp932.size()), headerCp932);

    std::vector<std::string> lines = Lines(all.substr(headerCp932.size()));
    // 32 lines of code, the label on the 17th, then two empty lines.
    ASSERT_GT(lines.size(), 34u);
    // The address or label column is 20 characters wide: 16 digits and "H : ", or a label padded
    // to 17 and " : ". The bytes start right after it.
    EXPECT_EQ(lines[0].substr(0, 20), Hex16(c.Rip - 256) + "H : ");
    EXPECT_EQ(lines[0].substr(20, 6), "00 01 ");
    // Sixteen lines of 16 bytes cover the 256 before RIP, which puts RIP itself on the 17th.
    EXPECT_EQ(lines[16].substr(0, 26), "        RIP+0000H : 00 01 ");
    EXPECT_EQ(lines[31].substr(0, 20), Hex16(c.Rip + 240) + "H : ");
    EXPECT_EQ(lines[32], "");
    EXPECT_EQ(lines[33], "");
    EXPECT_EQ(lines[34], Cp932("スタックダンプ；"));
    EXPECT_EQ(lines[35].substr(0, 26), "        RSP+0000H : FF FE ");
    // The stack's 32 lines run from 35 to 66, so the last starts at 31 * 16 = 496. Two empty lines
    // follow, then the data title at 69.
    EXPECT_EQ(lines[66].substr(0, 20), Hex16(c.Rsp + 496) + "H : ");
    EXPECT_EQ(lines[69], Cp932("データダンプ；"));
    std::string unreadable;
    for (int i = 0; i < 16; ++i) unreadable += "?? ";
    EXPECT_EQ(lines[70], "        RAX+0000H : " + unreadable + "    ???????????????? ");
    // Only the registers above 0xFFFF are dumped, in register order, 128 bytes each.
    std::vector<std::string> labels;
    for (size_t i = 70; i < lines.size(); ++i) {
        // A label has "+0000H" at column 11. The limit of 17 shuts out a match in the text column
        // further right.
        size_t at = lines[i].find("+0000H : ");
        if (at != std::string::npos && at < 17) labels.push_back(lines[i].substr(0, at));
    }
    // RSP is above 0xFFFF too but is not listed here; its memory is in the stack dump.
    EXPECT_EQ(labels, (std::vector<std::string>{"        RAX", "        RCX", "        RDX", "        R15"}));
    // The first 16 characters of the text RDX points at, then the space that ends each dump line.
    EXPECT_NE(all.find("    data pointed at  \r\n"), std::string::npos);
    // 128 bytes make 8 lines, and each of the four dumps ends with 2 empty ones, so the log has
    // 110 lines after the header.
    EXPECT_EQ(lines.size(), 70u + 4 * (8 + 2));
}

TEST(SaveErrorLog, ReplacesTheFileOnlyWithACompleteLog) {
    namespace fs = std::filesystem;
    // The process id keeps test runs at the same time out of each other's directory.
    fs::path dir = fs::temp_directory_path() / ("error_log_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "crash.log").string();
    // The temporary stream closes at the end of this statement, so the old contents are on disk
    // before the save.
    std::ofstream(path) << "old contents";
    FixedTextBuffer<64> text;
    text.Append("new\r\nlog\r\n");
    ASSERT_TRUE(SaveErrorLog(text, path.c_str()));
    std::ifstream in(path, std::ios::binary);
    std::stringstream read;
    read << in.rdbuf();
    EXPECT_EQ(read.str(), "new\r\nlog\r\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);  // no temporary left
    // A missing directory makes the save return false.
    EXPECT_FALSE(SaveErrorLog(text, (dir / "missing" / "crash.log").string().c_str()));
    fs::remove_all(dir);
}

}  // namespace
