// CP932 <-> UTF-16: the table converter beside glibc iconv "CP932" (descriptor opened
// once, output buffers allocated up front for both), on 1 MiB of Japanese text and on
// short strings such as file names and description tags.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "stdlib/estring.h"

namespace {

// Times both directions of the CP932 converter against iconv on the same input, on texts of up to
// 1 MiB and on twelve short strings. The inputs are built on first use in function-local statics,
// and the UTF-16 inputs are converted from the CP932 ones, so both directions cover the same
// characters. TextOf picks a long text and adds its make-up as counters; when the text is empty it
// marks the benchmark as skipped and returns null, and its callers return at once. The iconv
// variants open one descriptor before the loop, and IconvRun resets it before each conversion.
constexpr size_t kMiB = 1 << 20;

// Cuts CP932 text to at most limit bytes without splitting a double-byte character.
std::string CutCp932(const std::string& text, size_t limit) {
    size_t i = 0;
    // The walk has to start at the front, because a trail byte can have the value of a lead byte
    // or of an ASCII character and cannot be told apart on its own. With limit 3 and two
    // double-byte characters it stops at 2. A lead byte at the very end with nothing after it is
    // dropped too.
    while (i < text.size()) {
        size_t next = i + (platform::IsDBCSLeadByte(static_cast<unsigned char>(text[i])) ? 2 : 1);
        if (next > limit || next > text.size()) break;
        i = next;
    }
    return text.substr(0, i);
}

// 1 MiB of generated text: ASCII words and markup, hiragana, katakana, kanji, half-width
// katakana and line ends, in proportions like those of Japanese documents.
const std::string& MixedText() {
    static const std::string text = [] {
        uint32_t seed = 12345;
        auto next = [&seed](uint32_t range) {
            // A linear congruential generator modulo 2^32. Its low bits repeat after short cycles,
            // so the result is taken from the upper 16, and range must therefore lie between 1 and
            // 65536.
            seed = seed * 1103515245u + 12345u;
            return (seed >> 16) % range;
        };
        std::u16string utf16;
        while (utf16.size() < kMiB) {
            // One draw sets the script of a whole run of 1 to 8 characters: of 100 values 35 give
            // ASCII (5 of them spaces), 30 hiragana, 15 kanji, 12 katakana, 4 half-width katakana
            // and 4 a line end.
            uint32_t kind = next(100);
            uint32_t run = 1 + next(8);
            for (uint32_t k = 0; k < run; ++k) {
                if (kind < 35) {
                    utf16 += static_cast<char16_t>(kind < 5 ? u' ' : u'a' + next(26));
                } else if (kind < 65) {
                    utf16 += static_cast<char16_t>(0x3041 + next(0x53));  // hiragana
                } else if (kind < 80) {
                    utf16 += static_cast<char16_t>(0x4E00 + next(0x1000));  // CJK ideographs
                } else if (kind < 92) {
                    utf16 += static_cast<char16_t>(0x30A1 + next(0x56));  // katakana
                } else if (kind < 96) {
                    utf16 += static_cast<char16_t>(0xFF66 + next(0x3A));  // half-width katakana
                } else {
                    // One line end whatever the run length: without the break a run of 8 would
                    // give eight of them in a row.
                    utf16 += u"\r\n";
                    break;
                }
            }
        }
        // The loop counts UTF-16 units, but hiragana, full-width katakana and kanji take two bytes
        // each in CP932, so the converted text runs past 1 MiB and is cut back.
        return CutCp932(platform::Utf16ToCp932(utf16), kMiB);
    }();
    return text;
}

// The first MiB of the Japanese manual pages in CP932, or empty when the data is missing.
const std::string& ManpagesText() {
    static const std::string text = [] {
        const char* root = std::getenv("KOT_BENCH_DATA");
        std::string path = std::string(root ? root : "") + "/text/manpages-ja.cp932.txt";
        // Without KOT_BENCH_DATA the cache folder under HOME is tried. The empty string returned
        // when the file cannot be opened is what TextOf tests for.
        if (!root) {
            const char* home = std::getenv("HOME");
            path = std::string(home ? home : "") + "/.cache/zokskin-bench-data/text/manpages-ja.cp932.txt";
        }
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::string();
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return CutCp932(all, kMiB);
    }();
    return text;
}

// Short strings: file names, resource ids, tags and messages.
const std::vector<std::string>& ShortTexts() {
    static const std::vector<std::string> texts = [] {
        // In CP932 the characters 表, ソ and 能 have 0x5C, the backslash, as their second byte, so
        // these names include bytes that look like a separator when taken alone. The longest
        // strings are 18 units in UTF-16 and 20 bytes in CP932; any new one must still fit the
        // fixed buffers of the short benchmarks.
        const char16_t* utf16[] = {u"system.inf",       u"表示ソフト.veq",       u"button_ok",
                                   u"背景画像\\能.bmp", u"ゾクのスキンケア",     u"width",
                                   u"メッセージ",       u"C:\\skin\\page01.zok", u"ｽｷﾝ",
                                   u"static_text",      u"関数は成功しました。", u"id"};
        std::vector<std::string> out;
        for (const char16_t* t : utf16) out.push_back(platform::Utf16ToCp932(std::u16string(t)));
        return out;
    }();
    return texts;
}

const std::vector<std::u16string>& ShortTextsUtf16() {
    static const std::vector<std::u16string> texts = [] {
        std::vector<std::u16string> out;
        for (const std::string& t : ShortTexts()) out.push_back(platform::Cp932ToUtf16(t));
        return out;
    }();
    return texts;
}

size_t IconvRun(iconv_t cd, const char* in, size_t inBytes, char* out, size_t outBytes) {
    // A call without input puts the descriptor back in its initial state, as one descriptor serves
    // all conversions of a benchmark.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // iconv takes a non-const pointer to the input but only moves it along and leaves the bytes as
    // they are. inBytes is this function's own copy, so counting it down does not reach the
    // caller.
    char* src = const_cast<char*>(in);
    char* dst = out;
    size_t dstLeft = outBytes;
    iconv(cd, &src, &inBytes, &dst, &dstLeft);
    return outBytes - dstLeft;
}

const std::string* TextOf(benchmark::State& state, int which) {
    const std::string& text = which == 0 ? MixedText() : ManpagesText();
    if (text.empty()) {
        state.SkipWithError("manpages-ja.cp932.txt missing (scripts/bench-data)");
        return nullptr;
    }
    // Characters of the text, and the share of them that are ASCII.
    std::u16string utf16 = platform::Cp932ToUtf16(text);
    size_t ascii = 0;
    for (char16_t c : utf16) ascii += c < 0x80;
    state.counters["units"] = static_cast<double>(utf16.size());
    state.counters["ascii_ratio"] = static_cast<double>(ascii) / static_cast<double>(utf16.size());
    return &text;
}

void Cp932ToUtf16Ours(benchmark::State& state, int which) {
    const std::string* text = TextOf(state, which);
    if (!text) return;
    // A CP932 character takes one or two bytes and becomes one UTF-16 unit, so as many units as
    // bytes are enough.
    std::vector<char16_t> out(text->size());
    for (auto _ : state) benchmark::DoNotOptimize(platform::Cp932ToUtf16(text->data(), text->size(), out.data()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->size()));
}

void Cp932ToUtf16Iconv(benchmark::State& state, int which) {
    const std::string* text = TextOf(state, which);
    if (!text) return;
    // Naming the byte order makes iconv write no byte order mark, so the output holds the text
    // alone.
    iconv_t cd = iconv_open("UTF-16LE", "CP932");
    std::vector<char> out(text->size() * 2 + 16);
    for (auto _ : state) benchmark::DoNotOptimize(IconvRun(cd, text->data(), text->size(), out.data(), out.size()));
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->size()));
}

void Utf16ToCp932Ours(benchmark::State& state, int which) {
    const std::string* text = TextOf(state, which);
    if (!text) return;
    std::u16string utf16 = platform::Cp932ToUtf16(*text);
    // A UTF-16 unit becomes at most two bytes in CP932.
    std::vector<char> out(utf16.size() * 2);
    for (auto _ : state) benchmark::DoNotOptimize(platform::Utf16ToCp932(utf16.data(), utf16.size(), out.data()));
    // Counted in CP932 bytes although the input is UTF-16, so both directions report on one scale.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->size()));
}

void Utf16ToCp932Iconv(benchmark::State& state, int which) {
    const std::string* text = TextOf(state, which);
    if (!text) return;
    std::u16string utf16 = platform::Cp932ToUtf16(*text);
    iconv_t cd = iconv_open("CP932", "UTF-16LE");
    std::vector<char> out(utf16.size() * 2 + 16);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            IconvRun(cd, reinterpret_cast<const char*>(utf16.data()), utf16.size() * 2, out.data(), out.size()));
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->size()));
}

// The last argument is which for TextOf: 0 the generated text, 1 the manual pages.
BENCHMARK_CAPTURE(Cp932ToUtf16Ours, mixed_1MiB, 0)->Name("Cp932ToUtf16/ours/mixed_1MiB");
BENCHMARK_CAPTURE(Cp932ToUtf16Iconv, mixed_1MiB, 0)->Name("Cp932ToUtf16/iconv/mixed_1MiB");
BENCHMARK_CAPTURE(Cp932ToUtf16Ours, manpages_1MiB, 1)->Name("Cp932ToUtf16/ours/manpages_1MiB");
BENCHMARK_CAPTURE(Cp932ToUtf16Iconv, manpages_1MiB, 1)->Name("Cp932ToUtf16/iconv/manpages_1MiB");
BENCHMARK_CAPTURE(Utf16ToCp932Ours, mixed_1MiB, 0)->Name("Utf16ToCp932/ours/mixed_1MiB");
BENCHMARK_CAPTURE(Utf16ToCp932Iconv, mixed_1MiB, 0)->Name("Utf16ToCp932/iconv/mixed_1MiB");
BENCHMARK_CAPTURE(Utf16ToCp932Ours, manpages_1MiB, 1)->Name("Utf16ToCp932/ours/manpages_1MiB");
BENCHMARK_CAPTURE(Utf16ToCp932Iconv, manpages_1MiB, 1)->Name("Utf16ToCp932/iconv/manpages_1MiB");

// Short strings: one conversion per string, output in a fixed buffer.
void ShortCp932ToUtf16Ours(benchmark::State& state) {
    const auto& texts = ShortTexts();
    char16_t out[64];
    size_t bytes = 0;
    for (auto _ : state)
        for (const std::string& t : texts) {
            benchmark::DoNotOptimize(platform::Cp932ToUtf16(t.data(), t.size(), out));
            bytes += t.size();
        }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    // One iteration converts the whole list, so the iterations are multiplied by its length to
    // count strings.
    state.counters["strings_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations() * texts.size()), benchmark::Counter::kIsRate);
}

void ShortCp932ToUtf16Iconv(benchmark::State& state) {
    const auto& texts = ShortTexts();
    iconv_t cd = iconv_open("UTF-16LE", "CP932");
    char out[128];
    size_t bytes = 0;
    for (auto _ : state)
        for (const std::string& t : texts) {
            benchmark::DoNotOptimize(IconvRun(cd, t.data(), t.size(), out, sizeof out));
            bytes += t.size();
        }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["strings_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations() * texts.size()), benchmark::Counter::kIsRate);
}

void ShortUtf16ToCp932Ours(benchmark::State& state) {
    const auto& texts = ShortTextsUtf16();
    char out[128];
    size_t units = 0;
    for (auto _ : state)
        for (const std::u16string& t : texts) {
            benchmark::DoNotOptimize(platform::Utf16ToCp932(t.data(), t.size(), out));
            units += t.size();
        }
    // Here the throughput is in UTF-16 input bytes, two per unit, unlike the long texts, which
    // count CP932 bytes in both directions.
    state.SetBytesProcessed(static_cast<int64_t>(units * 2));
    state.counters["strings_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations() * texts.size()), benchmark::Counter::kIsRate);
}

void ShortUtf16ToCp932Iconv(benchmark::State& state) {
    const auto& texts = ShortTextsUtf16();
    iconv_t cd = iconv_open("CP932", "UTF-16LE");
    char out[128];
    size_t units = 0;
    for (auto _ : state)
        for (const std::u16string& t : texts) {
            benchmark::DoNotOptimize(
                IconvRun(cd, reinterpret_cast<const char*>(t.data()), t.size() * 2, out, sizeof out));
            units += t.size();
        }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(units * 2));
    state.counters["strings_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations() * texts.size()), benchmark::Counter::kIsRate);
}

// The whole string conversions as the library makes them (count, allocate, convert).
void ShortEWideStringFromCp932(benchmark::State& state) {
    const auto& texts = ShortTexts();
    for (auto _ : state)
        for (const std::string& t : texts) {
            // The object is built and destroyed for each string, so the time includes getting and
            // freeing its memory. The text goes in zero-terminated, with -1 in place of a length.
            EWideString w(t.c_str(), -1);
            benchmark::DoNotOptimize(w.GetBuffer());
        }
    state.counters["strings_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations() * texts.size()), benchmark::Counter::kIsRate);
}

void ShortEStringFromUtf16(benchmark::State& state) {
    const auto& texts = ShortTextsUtf16();
    for (auto _ : state)
        for (const std::u16string& t : texts) {
            EString s(t.c_str(), -1);
            benchmark::DoNotOptimize(s.GetBuffer());
        }
    state.counters["strings_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations() * texts.size()), benchmark::Counter::kIsRate);
}

BENCHMARK(ShortCp932ToUtf16Ours)->Name("Cp932ToUtf16/ours/short");
BENCHMARK(ShortCp932ToUtf16Iconv)->Name("Cp932ToUtf16/iconv/short");
BENCHMARK(ShortUtf16ToCp932Ours)->Name("Utf16ToCp932/ours/short");
BENCHMARK(ShortUtf16ToCp932Iconv)->Name("Utf16ToCp932/iconv/short");
BENCHMARK(ShortEWideStringFromCp932)->Name("EWideStringFromCp932/ours/short");
BENCHMARK(ShortEStringFromUtf16)->Name("EStringFromUtf16/ours/short");

}  // namespace
