/*
 * Converts text between UTF-8, UTF-16 and CP932. The UTF-8 and UTF-16 pair is coded by hand, one
 * code point at a time, and puts U+FFFD in place of malformed input instead of failing. The CP932
 * directions rest on the platform's converter or on the string classes' own constructors.
 */
#include "editor/model/text_convert.h"

#include <cstring>
#include <string_view>

#include "platform/codepage.h"

namespace {

// UTF-16 to UTF-8 directly, so that text outside CP932 survives (a lone surrogate becomes
// U+FFFD).
void AppendUtf8(std::string& out, char32_t c) {
    // The ranges give one to four bytes, the lead byte carrying the top bits and each later byte
    // six more. U+00E9 becomes C3 A9: 0xE9 >> 6 is 3, and the low six bits are 0x29.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string Utf8FromWide(const char16_t* text, size_t length) {
    std::string out;
    // Three bytes a unit is the upper bound: a surrogate pair takes two units but only four bytes.
    out.reserve(length * 3);
    for (size_t i = 0; i < length; ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. The second unit is
            // consumed here, or it would be read again as a lone surrogate.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        AppendUtf8(out, c);
    }
    return out;
}

std::string Utf8FromCp932(const char* text) {
    std::string out;
    // Null gives an empty string.
    if (text) platform::Cp932ToUtf8(std::string_view(text, std::strlen(text)), out);
    return out;
}

EWideString WideFromUtf8(const std::string& utf8) {
    std::u16string wide;
    wide.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        unsigned char b = static_cast<unsigned char>(utf8[i]);
        char32_t c = 0xFFFD;
        size_t extra = 0;
        if (b < 0x80) {
            c = b;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            extra = 2;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07;
            extra = 3;
        }
        // A sequence that would run past the end becomes one U+FFFD, and i moves to the end of the
        // text.
        if (i + extra >= utf8.size()) {
            c = 0xFFFD;
            extra = utf8.size() - i - 1;
        } else {
            for (size_t k = 1; k <= extra; ++k) {
                unsigned char t = static_cast<unsigned char>(utf8[i + k]);
                if ((t & 0xC0) != 0x80) {
                    c = 0xFFFD;
                    // Only the bytes before the bad one are consumed, so that byte is decoded
                    // afresh. In E3 81 41 the first two bytes become one U+FFFD and the "A"
                    // survives.
                    extra = k - 1;
                    break;
                }
                c = (c << 6) | (t & 0x3F);
            }
        }
        i += extra + 1;
        if (c >= 0x10000 && c <= 0x10FFFF) {
            // U+1F600 leaves 0xF600, which splits into D83D and DE00.
            c -= 0x10000;
            wide += static_cast<char16_t>(0xD800 + (c >> 10));
            wide += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            // A four-byte lead can carry values up to 0x1FFFFF, hence the upper limit.
            wide += static_cast<char16_t>(c > 0x10FFFF ? 0xFFFD : c);
        }
    }
    return EWideString(wide.c_str(), static_cast<int>(wide.size()));
}

EWideString WideFromCp932(const char* text) {
    if (!text) return EWideString();
    return EWideString(text, static_cast<int>(std::strlen(text)));
}

EString Cp932FromWide(const EWideString& text) { return EString(text.GetText(), static_cast<int>(text.GetLength())); }
