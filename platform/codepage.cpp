#include "platform/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

namespace platform {

namespace {

// Converts into the room the caller gives; false when the input cannot be converted whole or
// the converter cannot be had. Nothing of the C++ allocator is used.
bool ConvertInto(const char* to, const char* from, std::string_view in, char* out, size_t capacity, size_t& length) {
    length = 0;
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = out;
    size_t dstLeft = capacity;
    bool ok = iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1) && srcLeft == 0;
    iconv_close(cd);
    if (ok) length = capacity - dstLeft;
    return ok;
}

bool Convert(const char* to, const char* from, std::string_view in, std::string& out) {
    out.clear();
    // The room is had before the converter is opened, so that memory that runs out leaves none
    // open.
    std::string result(in.size() * 4 + 16, '\0');
    size_t length = 0;
    if (!ConvertInto(to, from, in, result.data(), result.size(), length)) return false;
    result.resize(length);
    out = std::move(result);
    return true;
}

// The CP932 <-> UTF-16 tables, filled once from iconv, with the replacements of the rule
// in codepage.h already in place, so that the loops only look up.
constexpr uint16_t kLead = 0xFFFF;       // first: a lead byte
constexpr uint16_t kNotTrail = 0xFFFF;   // dbcs: a byte that cannot follow a lead byte
constexpr uint16_t kSurrogate = 0xFFFF;  // encode: a surrogate unit
constexpr uint8_t kNoRow = 0xFF;

struct Tables {
    // UTF-16 unit of every byte that stands alone, kLead for lead bytes.
    uint16_t first[256];
    // Row of each lead byte in dbcs.
    uint8_t leadRow[256];
    // Double-byte characters by lead byte row and second byte.
    uint16_t dbcs[60][256];
    // CP932 code of every UTF-16 unit: a byte value below 0x100, else lead << 8 | trail.
    uint16_t encode[0x10000];
    // Whether bytes and units 0x00-0x7F map to themselves (the fast ASCII paths).
    bool asciiIdentity;

    Tables() {
        std::memset(leadRow, kNoRow, sizeof leadRow);
        int rows = 0;
        for (int b = 0; b < 256; ++b)
            if (IsDBCSLeadByte(static_cast<unsigned char>(b))) leadRow[b] = static_cast<uint8_t>(rows++);

        iconv_t decoder = iconv_open("UTF-16LE", "CP932");
        iconv_t encoder = iconv_open("CP932", "UTF-16LE");
        for (int b = 0; b < 256; ++b) {
            unsigned char in = static_cast<unsigned char>(b);
            first[b] = IsDBCSLeadByte(in) ? kLead : DecodeOne(decoder, &in, 1);
        }
        for (int lead = 0; lead < 256; ++lead) {
            if (leadRow[lead] == kNoRow) continue;
            for (int trail = 0; trail < 256; ++trail) {
                uint16_t& unit = dbcs[leadRow[lead]][trail];
                unit = kNotTrail;
                if (!IsDBCSTrailByte(static_cast<unsigned char>(trail))) continue;
                unsigned char in[2] = {static_cast<unsigned char>(lead), static_cast<unsigned char>(trail)};
                unit = DecodeOne(decoder, in, 2);
            }
        }
        for (uint32_t u = 0; u < 0x10000; ++u)
            encode[u] = u >= 0xD800 && u < 0xE000 ? kSurrogate : EncodeOne(encoder, static_cast<char16_t>(u));
        if (decoder != reinterpret_cast<iconv_t>(-1)) iconv_close(decoder);
        if (encoder != reinterpret_cast<iconv_t>(-1)) iconv_close(encoder);

        asciiIdentity = true;
        for (int c = 0; c < 0x80; ++c) asciiIdentity = asciiIdentity && first[c] == c && encode[c] == c;
    }

    // The one UTF-16 unit that exactly these bytes decode to, or the replacement. Without
    // iconv's CP932 module only ASCII stays itself.
    static uint16_t DecodeOne(iconv_t cd, unsigned char* in, size_t length) {
        if (cd == reinterpret_cast<iconv_t>(-1)) return length == 1 && in[0] < 0x80 ? in[0] : kCp932ReplacementUnit;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        unsigned char out[8];
        char* src = reinterpret_cast<char*>(in);
        size_t srcLeft = length;
        char* dst = reinterpret_cast<char*>(out);
        size_t dstLeft = sizeof out;
        if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1) || srcLeft != 0 ||
            sizeof out - dstLeft != 2)
            return kCp932ReplacementUnit;
        uint16_t unit = static_cast<uint16_t>(out[0] | out[1] << 8);
        return unit == 0xFFFF ? kCp932ReplacementUnit : unit;
    }

    // The CP932 code of a unit, or the replacement byte.
    static uint16_t EncodeOne(iconv_t cd, char16_t unit) {
        if (cd == reinterpret_cast<iconv_t>(-1))
            return unit < 0x80 ? unit : static_cast<unsigned char>(kCp932ReplacementByte);
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        unsigned char in[2] = {static_cast<unsigned char>(unit & 0xFF), static_cast<unsigned char>(unit >> 8)};
        unsigned char out[8];
        char* src = reinterpret_cast<char*>(in);
        size_t srcLeft = 2;
        char* dst = reinterpret_cast<char*>(out);
        size_t dstLeft = sizeof out;
        if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1) && srcLeft == 0) {
            size_t produced = sizeof out - dstLeft;
            if (produced == 1) return out[0];
            if (produced == 2 && IsDBCSLeadByte(out[0])) return static_cast<uint16_t>(out[0] << 8 | out[1]);
        }
        return static_cast<unsigned char>(kCp932ReplacementByte);
    }
};

const Tables& GetTables() {
    static const std::unique_ptr<Tables> tables(new Tables());
    return *tables;
}

inline bool AllAscii8(const unsigned char* p) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    return (word & 0x8080808080808080ull) == 0;
}

// One loop for counting (Write false) and converting.
template <bool Write>
size_t DecodeCp932(const Tables& t, const unsigned char* in, size_t length, char16_t* out) {
    const bool ascii = t.asciiIdentity;
    size_t i = 0;
    size_t n = 0;
    while (i < length) {
        unsigned b = in[i];
        if (b < 0x80 && ascii) {
            if (i + 8 <= length && AllAscii8(in + i)) {
                if (Write)
                    for (int k = 0; k < 8; ++k) out[n + k] = in[i + k];
                i += 8;
                n += 8;
                continue;
            }
            if (Write) out[n] = static_cast<char16_t>(b);
            ++i;
            ++n;
            continue;
        }
        uint16_t unit = t.first[b];
        if (unit != kLead) {
            ++i;
        } else {
            unit = i + 1 < length ? t.dbcs[t.leadRow[b]][in[i + 1]] : kNotTrail;
            if (unit != kNotTrail) {
                i += 2;
            } else {
                unit = kCp932ReplacementUnit;  // the lead byte alone
                ++i;
            }
        }
        if (Write) out[n] = static_cast<char16_t>(unit);
        ++n;
    }
    return n;
}

template <bool Write>
size_t EncodeCp932(const Tables& t, const char16_t* in, size_t length, char* out) {
    size_t n = 0;
    for (size_t i = 0; i < length; ++i) {
        char16_t u = in[i];
        uint16_t code = t.encode[u];
        if (code == kSurrogate) {
            // A surrogate pair is one character and gives one replacement byte.
            if (u < 0xDC00 && i + 1 < length && in[i + 1] >= 0xDC00 && in[i + 1] < 0xE000) ++i;
            code = static_cast<unsigned char>(kCp932ReplacementByte);
        }
        if (code < 0x100) {
            if (Write) out[n] = static_cast<char>(code);
            ++n;
        } else {
            if (Write) {
                out[n] = static_cast<char>(code >> 8);
                out[n + 1] = static_cast<char>(code & 0xFF);
            }
            n += 2;
        }
    }
    return n;
}

}  // namespace

bool Cp932ToUtf8(std::string_view cp932, std::string& utf8) { return Convert("UTF-8", "CP932", cp932, utf8); }

bool Cp932ToUtf8(std::string_view cp932, char* out, size_t capacity, size_t& length) {
    return ConvertInto("UTF-8", "CP932", cp932, out, capacity, length);
}

bool Utf8ToCp932(std::string_view utf8, std::string& cp932) { return Convert("CP932", "UTF-8", utf8, cp932); }

bool Utf8ToCp932(std::string_view utf8, char* out, size_t capacity, size_t& length) {
    return ConvertInto("CP932", "UTF-8", utf8, out, capacity, length);
}

size_t Cp932ToUtf16(const char* cp932, size_t length, char16_t* out) {
    const Tables& t = GetTables();
    const unsigned char* in = reinterpret_cast<const unsigned char*>(cp932);
    return out ? DecodeCp932<true>(t, in, length, out) : DecodeCp932<false>(t, in, length, nullptr);
}

size_t Utf16ToCp932(const char16_t* utf16, size_t length, char* out) {
    const Tables& t = GetTables();
    return out ? EncodeCp932<true>(t, utf16, length, out) : EncodeCp932<false>(t, utf16, length, nullptr);
}

std::u16string Cp932ToUtf16(std::string_view cp932) {
    std::u16string out(Cp932ToUtf16(cp932.data(), cp932.size(), nullptr), u'\0');
    Cp932ToUtf16(cp932.data(), cp932.size(), out.data());
    return out;
}

std::string Utf16ToCp932(std::u16string_view utf16) {
    std::string out(Utf16ToCp932(utf16.data(), utf16.size(), nullptr), '\0');
    Utf16ToCp932(utf16.data(), utf16.size(), out.data());
    return out;
}

}  // namespace platform
