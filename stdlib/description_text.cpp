// Reading and writing the text form of description trees.
#include "stdlib/description_text.h"

#include <cstring>
#include <memory>
#include <string_view>

#include "platform/codepage.h"
#include "platform/debug_output.h"
#include "platform/system_text.h"
#include "stdlib/file_object.h"
#include "stdlib/stream_buffer.h"

namespace {

// The position of a name here is its encoding number: SniffDeclaredEncoding returns the index it
// matched and WriteDeclaration prints the name at the index. The order therefore has to agree with
// the DESC_ENCODING_ constants, and kEncodingCount with the length.
const char* const kEncodingNames[] = {"Shift_JIS", "utf-8", "iso-2022-jp"};
// Numbers from this value up are refused by DescriptionDecodeText, AssignEncoded and
// WriteDescription, while DescriptionEncodeText treats them as Shift_JIS.
constexpr uint32_t kEncodingCount = 3;

const char* Text(const char* utf8) { return platform::SystemText(utf8); }

inline bool IsSurrogateHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool IsSurrogateLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Appends a code point as UTF-16: one unit, or a surrogate pair above the BMP.
inline void AppendCodePoint(std::u16string& out, uint32_t code) {
    if (code >= 0x10000 && code <= 0x10FFFF) {
        // U+1F600 becomes 0xF600 here. Its upper ten bits, 0x3D, give 0xD83D and its lower ten,
        // 0x200, give 0xDE00.
        code -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (code >> 10));
        out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
        // The callers pass nothing above 0x10FFFF, so the cast drops no bits.
        out += static_cast<char16_t>(code);
    }
}

// Whether the system code page holds the unit (ASCII always does).
inline bool Cp932Holds(char16_t c) {
    if (c < 0x80) return true;
    // Half of a pair has no code page form of its own, so it is refused before the converter is
    // asked.
    if (IsSurrogateHigh(c) || IsSurrogateLow(c)) return false;
    char bytes[2];
    size_t n = platform::Utf16ToCp932(&c, 1, bytes);
    // A unit the code page lacks comes back as the single replacement byte; a two-byte result is a
    // real character.
    return !(n == 1 && bytes[0] == platform::kCp932ReplacementByte);
}

// The numeric character reference "&#N;" of a code point.
void AppendCharacterReference(std::u16string& out, uint32_t value) {
    // The largest 32-bit value has ten decimal digits, so twelve places are enough.
    char16_t digits[12];
    int n = 0;
    // The digits come out lowest first and are written back to front below. Testing after the
    // first digit makes zero come out as "&#0;".
    do {
        digits[n++] = static_cast<char16_t>(u'0' + value % 10);
        value /= 10;
    } while (value);
    out += u"&#";
    while (n) out += digits[--n];
    out += u';';
}

// --- Shift_JIS <-> JIS X 0208 arithmetic for iso-2022-jp ---------------------------------

inline bool OpensJisRun(uint8_t b) { return (b >= 0x80 && b <= 0x9F) || b >= 0xE0; }

// One Shift_JIS lead byte covers two JIS rows, and the trail byte tells which: below 0x9F the odd
// row, from there on the even one. 0x82 0xA0 gives row (0x82 - 0x70) * 2 = 0x24 and cell 0xA0 -
// 0x7E = 0x22; 0x83 0x41 gives row 0x13 * 2 - 1 = 0x25 and cell 0x41 - 0x1F = 0x22.
inline void ShiftJisToJis(uint8_t s1, uint8_t s2, uint8_t& j1, uint8_t& j2) {
    int adjust = s2 < 0x9F ? 1 : 0;
    int rowOffset = s1 < 0xA0 ? 0x70 : 0xB0;
    // Shift_JIS leaves out 0x7F as a trail byte, so in an odd row the cells after that gap are
    // shifted by one more.
    int cellOffset = adjust ? (s2 > 0x7F ? 0x20 : 0x1F) : 0x7E;
    j1 = static_cast<uint8_t>(((s1 - rowOffset) << 1) - adjust);
    j2 = static_cast<uint8_t>(s2 - cellOffset);
}

// The inverse of ShiftJisToJis: 0x24 0x22 is an even row and gives 0x82 0xA0, 0x25 0x22 is an odd
// row and gives 0x83 0x41.
inline void JisToShiftJis(uint8_t j1, uint8_t j2, uint8_t& s1, uint8_t& s2) {
    // The row offset changes after 0x5E so that the lead bytes jump from 0x9F (row 0x5E) to 0xE0
    // (row 0x5F), over the range of the half-width katakana.
    s1 = static_cast<uint8_t>(((j1 + 1) >> 1) + (j1 <= 0x5E ? 0x70 : 0xB0));
    s2 = static_cast<uint8_t>(j2 + ((j1 & 1) ? (j2 >= 0x60 ? 0x20 : 0x1F) : 0x7E));
}

void EncodeShiftJis(const char16_t* text, size_t count, std::string& out) {
    size_t start = out.size();
    // A unit takes at most two bytes in this code page, so room for the worst case is made behind
    // what out already holds and then cut back to what the converter wrote.
    out.resize(start + count * 2);
    size_t n = platform::Utf16ToCp932(text, count, out.data() + start);
    out.resize(start + n);
}

void EncodeIso2022Jp(const char16_t* text, size_t count, std::string& out) {
    std::string sjis;
    // The code page converter does the character mapping; the rest only rewrites its two-byte
    // characters as JIS pairs between escape sequences.
    EncodeShiftJis(text, count, sjis);
    const uint8_t* s = reinterpret_cast<const uint8_t*>(sjis.data());
    size_t n = sjis.size();
    size_t i = 0;
    while (i < n) {
        if (OpensJisRun(s[i]) && i + 1 < n) {
            // Neighbouring two-byte characters share one pair of escapes: the Shift_JIS bytes 82
            // A0 83 41 become ESC $ B, 24 22 25 22, ESC ( B.
            out += "\x1B$B";
            while (i + 1 < n && OpensJisRun(s[i])) {
                uint8_t j1, j2;
                ShiftJisToJis(s[i], s[i + 1], j1, j2);
                out += static_cast<char>(j1);
                out += static_cast<char>(j2);
                i += 2;
            }
            // Returning to ASCII after each run means that the output ends in one-byte mode, so
            // separately encoded pieces can be joined, as the writer does with its lines.
            out += "\x1B(B";
        } else {
            // ASCII, half-width katakana, and a lead byte with nothing after it.
            out += static_cast<char>(s[i++]);
        }
    }
}

void EncodeUtf8(const char16_t* text, size_t count, std::string& out) {
    for (size_t i = 0; i < count; i++) {
        uint32_t c = text[i];
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (IsSurrogateHigh(static_cast<char16_t>(c)) && i + 1 < count && IsSurrogateLow(text[i + 1])) {
            // The two halves have to be joined before encoding, or each would come out as a
            // three-byte sequence. 0xD83D 0xDE00 gives 0x1F600, written as F0 9F 98 80.
            uint32_t code = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
            // The low half has been used as well, so it is stepped over in addition to the loop's
            // own step.
            i++;
        } else {
            // Other units, lone surrogates among them, take three bytes.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
}

// Writes at most as many units as there are bytes: each round uses at least one byte for its one
// unit, and a surrogate pair comes only from a full four-byte sequence. AssignEncoded sizes its
// buffer by this.
size_t DecodeUtf8(const uint8_t* s, size_t n, char16_t* out) {
    size_t units = 0;
    size_t i = 0;
    while (i < n) {
        uint32_t b = s[i++];
        if (b < 0x80) {
            out[units++] = static_cast<char16_t>(b);
            continue;
        }
        // The lead byte's run of ones from bit 5 downward counts the bytes that follow
        // beyond the first; the bits below the run are the lead's share of the value.
        int ones = 0;
        while (ones < 6 && ((b >> (5 - ones)) & 1)) ones++;
        // For E3 81 82 the lead has one such bit, so two bytes follow and the mask 0x0F leaves 3;
        // adding six bits twice gives 0xC1 and then 0x3042.
        int follow = 1 + ones;
        // With all six bits set no value bits are left, and the test keeps the shift count from
        // going negative.
        uint32_t value = ones < 6 ? (b & ((1u << (5 - ones)) - 1)) : 0;
        // A sequence cut off by the end of the text yields the value of the bytes that are there;
        // nothing past n is read.
        for (int k = 0; k < follow && i < n; k++) value = (value << 6) | (s[i++] & 0x3F);
        // A cut-off four-byte sequence stays below 0x10000, so it cannot get here and write two
        // units for fewer than four bytes.
        if (follow == 3 && value >= 0x10000 && value <= 0x10FFFF) {
            value -= 0x10000;
            out[units++] = static_cast<char16_t>(0xD800 + (value >> 10));
            out[units++] = static_cast<char16_t>(0xDC00 + (value & 0x3FF));
        } else {
            out[units++] = static_cast<char16_t>(value);
        }
    }
    return units;
}

// Turns the JIS pairs back into Shift_JIS bytes and lets the code page converter make UTF-16 of
// the whole in one call.
size_t DecodeIso2022Jp(const uint8_t* s, size_t n, char16_t* out) {
    std::string sjis;
    sjis.reserve(n);
    bool twoByte = false;
    size_t i = 0;
    while (i < n) {
        uint8_t b = s[i];
        // An escape is recognised only when all three of its bytes are there; a shorter or unknown
        // one is copied like any other byte and leaves the mode as it is.
        if (b == 0x1B && i + 2 < n) {
            if (s[i + 1] == '$' && (s[i + 2] == 'B' || s[i + 2] == '@')) {
                twoByte = true;
                i += 3;
                continue;
            }
            if (s[i + 1] == '(' && (s[i + 2] == 'B' || s[i + 2] == 'J')) {
                twoByte = false;
                i += 3;
                continue;
            }
        }
        // Spaces and control bytes are copied singly without leaving two-byte mode, so a line
        // break inside a run does not shift the pairing of the bytes after it.
        if (twoByte && b > 0x20) {
            uint8_t s1, s2;
            // A first byte with nothing after it is paired with 0. That adds one byte, but the
            // escape that switched the mode was dropped with its three, so sjis does not outgrow
            // n.
            JisToShiftJis(b, i + 1 < n ? s[i + 1] : 0, s1, s2);
            sjis += static_cast<char>(s1);
            sjis += static_cast<char>(s2);
            i += 2;
        } else {
            // One-byte mode, unknown escapes, and control bytes (line breaks) in either mode.
            sjis += static_cast<char>(b);
            i++;
        }
    }
    return platform::Cp932ToUtf16(sjis.data(), sjis.size(), out);
}

}  // namespace

// Null for a number outside the table, which callers have to expect.
const char* DescriptionEncodingName(uint32_t encoding) {
    return encoding < kEncodingCount ? kEncodingNames[encoding] : nullptr;
}

// Appends to out and leaves what is there, so the writer can collect many lines in one string.
void DescriptionEncodeText(const char16_t* text, size_t count, uint32_t encoding, std::string& out) {
    switch (encoding) {
        case DESC_ENCODING_UTF8:
            EncodeUtf8(text, count, out);
            break;
        case DESC_ENCODING_ISO2022JP:
            EncodeIso2022Jp(text, count, out);
            break;
        default:
            EncodeShiftJis(text, count, out);
            break;
    }
}

// Returns the number of units written, or -1 for an unknown encoding. No terminator is written;
// AssignEncoded adds its own.
ptrdiff_t DescriptionDecodeText(const char* bytes, size_t count, uint32_t encoding, char16_t* out) {
    // Tested before the null check, so an unknown encoding is reported even when there are no
    // bytes.
    if (encoding >= kEncodingCount) return -1;
    if (!bytes) return 0;
    // The text ends at the first NUL byte, even if count goes further.
    count = strnlen(bytes, count);
    const uint8_t* s = reinterpret_cast<const uint8_t*>(bytes);
    switch (encoding) {
        case DESC_ENCODING_UTF8:
            return static_cast<ptrdiff_t>(DecodeUtf8(s, count, out));
        case DESC_ENCODING_ISO2022JP:
            return static_cast<ptrdiff_t>(DecodeIso2022Jp(s, count, out));
        default:
            return static_cast<ptrdiff_t>(platform::Cp932ToUtf16(bytes, count, out));
    }
}

// Writes text so that the reader gives it back unit for unit: markup characters become named
// entities, and what the encoding cannot hold becomes a numeric reference.
void DescriptionEncodeEntities(const char16_t* text, size_t count, uint32_t encoding, std::u16string& out) {
    // UTF-8 can hold every unit, so above ASCII only the other encodings need references.
    bool anyUnit = encoding == DESC_ENCODING_UTF8;
    for (size_t i = 0; i < count; i++) {
        char16_t c = text[i];
        // The space is included: "a b" becomes "a&#32;b". The reader drops raw line breaks and the
        // blanks that begin a line, so white space that belongs to the text has to be written as
        // references.
        if (c <= 32) {
            AppendCharacterReference(out, c);
            continue;
        }
        if (c < 0x80) {
            switch (c) {
                case u'<':
                    out += u"&lt;";
                    break;
                case u'>':
                    out += u"&gt;";
                    break;
                case u'"':
                    out += u"&quot;";
                    break;
                case u'&':
                    out += u"&amp;";
                    break;
                default:
                    out += c;
                    break;
            }
            continue;
        }
        if (IsSurrogateHigh(c) && i + 1 < count && IsSurrogateLow(text[i + 1])) {
            if (anyUnit) {
                out += c;
                out += text[i + 1];
            } else {
                // A pair is written as the one code point it stands for: 0xD83D 0xDE00 gives
                // "&#128512;". Two references, one per half, would name no character.
                AppendCharacterReference(out, 0x10000 + ((c - 0xD800u) << 10) + (text[i + 1] - 0xDC00u));
            }
            i++;
            continue;
        }
        // A lone surrogate also arrives here; Cp932Holds refuses it, so outside UTF-8 it is
        // written as a reference to its own value.
        if (anyUnit || Cp932Holds(c)) {
            out += c;
        } else {
            AppendCharacterReference(out, c);
        }
    }
}

// The counterpart of DescriptionDecodeEscapes, used for attribute values in the escaped format. It
// takes no encoding: units from 0x80 up pass unchanged, and their bytes are decided when the line
// is encoded.
void DescriptionEncodeEscapes(const char16_t* text, size_t count, std::u16string& out) {
    static const char16_t kHex[] = u"0123456789ABCDEF";
    for (size_t i = 0; i < count; i++) {
        char16_t c = text[i];
        switch (c) {
            case u'\n':
                out += u"\\n";
                continue;
            case u'\r':
                out += u"\\r";
                continue;
            case u'\t':
                out += u"\\t";
                continue;
            case u'\\':
                out += u"\\\\";
                continue;
            default:
                break;
        }
        // Written as a code, the quote itself does not appear in the value and so cannot end the
        // quoted attribute. These units are all below 0x28, so two hex digits are enough.
        if (c < 32 || c == u'"' || c == u'\'') {
            out += u"\\x";
            char16_t next = i + 1 < count ? text[i + 1] : 0;
            bool hexNext =
                (next >= u'0' && next <= u'9') || (next >= u'A' && next <= u'F') || (next >= u'a' && next <= u'f');
            // The decoder takes up to three hex digits after "\x", so a digit that belongs to the
            // text has to be kept out by filling the third place. Code 1 followed by "A" is
            // written "\x001A" and reads back as 1 and "A"; "\x01A" would read as 0x1A.
            if (hexNext) out += u'0';
            out += kHex[c >> 4];
            out += kHex[c & 15];
            continue;
        }
        out += c;
    }
}

namespace {

struct Entity {
    const char16_t* name;
    // Without the terminator. Names are looked up as slices of the source text, which have no
    // terminator either.
    uint32_t length;
    char16_t character;
};

constexpr Entity kEntities[] = {
    {u"lt", 2, u'<'}, {u"gt", 2, u'>'}, {u"quot", 4, u'"'}, {u"amp", 3, u'&'}, {u"nbsp", 4, u' '},
};

// The character of an entity name (compared case-sensitively), or -1.
int LookUpEntity(const char16_t* name, uint32_t length) {
    for (const Entity& entity : kEntities) {
        // The length is compared first, so a beginning such as "l" does not match "lt" and the
        // comparison stays within both texts.
        if (entity.length == length && std::char_traits<char16_t>::compare(entity.name, name, length) == 0) {
            return entity.character;
        }
    }
    return -1;
}

// The -1 for other characters lets DescriptionDecodeEscapes use the same call to find the end of
// the digits.
inline int HexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return -1;
}

}  // namespace

// Decodes attribute values in a single pass: what a reference yields is not examined again, so
// "&amp;lt;" becomes "&lt;". Every reference that cannot be decoded falls through to the end of
// the loop, where only its "&" is copied and reading resumes right behind it.
void DescriptionDecodeEntities(const char16_t* text, size_t count, std::u16string& out) {
    size_t i = 0;
    while (i < count) {
        char16_t c = text[i];
        if (c != u'&') {
            out += c;
            i++;
            continue;
        }
        // The semicolon may be far off and belong to another reference. In "AT&T &lt;" the first
        // "&" finds the one after "lt", fails the lookup on "T &lt" and is copied alone, so the
        // second "&" is still decoded.
        size_t end = i + 1;
        while (end < count && text[end] != u';') end++;
        if (end < count) {
            // Spaces just inside the "&" and the ";" are trimmed, so "& lt ;" is also accepted.
            size_t a = i + 1, b = end;
            while (a < b && text[a] <= 32) a++;
            while (b > a && text[b - 1] <= 32) b--;
            if (a < b && text[a] == u'#') {
                // Decimal digits up to the first other character; a reference without any
                // digit, or beyond the last code point, stays as text.
                uint64_t value = 0;
                size_t k = a + 1;
                // Stopping once the value has passed 0x10FFFF keeps a long row of digits from
                // overflowing; the check after the loop then rejects it. "&#65x;" stops at the "x"
                // and gives "A".
                while (k < b && text[k] >= u'0' && text[k] <= u'9' && value <= 0x10FFFF) {
                    value = value * 10 + (text[k] - u'0');
                    k++;
                }
                // k has moved only if there was a digit. "&#x41;" has none directly after the "#",
                // so it stays as text here.
                if (k > a + 1 && value <= 0x10FFFF) {
                    AppendCodePoint(out, static_cast<uint32_t>(value));
                    i = end + 1;
                    continue;
                }
            } else {
                int character = LookUpEntity(text + a, static_cast<uint32_t>(b - a));
                if (character >= 0) {
                    out += static_cast<char16_t>(character);
                    i = end + 1;
                    continue;
                }
            }
        }
        out += c;
        i++;
    }
}

// Undoes DescriptionEncodeEscapes and also takes further forms that it does not write, such as
// "\v" and octal codes.
void DescriptionDecodeEscapes(const char16_t* text, size_t count, std::u16string& out) {
    size_t i = 0;
    while (i < count) {
        char16_t c = text[i++];
        if (c != u'\\') {
            out += c;
            continue;
        }
        if (i >= count) break;  // a backslash at the end is dropped
        char16_t e = text[i++];
        switch (e) {
            case u'n':
                out += u'\n';
                break;
            case u'r':
                out += u'\r';
                break;
            case u't':
                out += u'\t';
                break;
            case u'v':
                out += u'\v';
                break;
            case u'b':
                out += u'\b';
                break;
            case u'a':
                out += u'\a';
                break;
            case u'f':
                out += u'\f';
                break;
            case u'x': {
                uint32_t value = 0;
                // At most three digits are taken, the width the encoder pads to. "\x" with no
                // digit after it gives a NUL.
                for (int k = 0; k < 3 && i < count && HexValue(text[i]) >= 0; k++)
                    value = value * 16 + HexValue(text[i++]);
                out += static_cast<char16_t>(value);
                break;
            }
            default:
                if (e >= u'0' && e <= u'7') {
                    uint32_t value = e - u'0';
                    // The first digit is already in value, so at most two more follow: "\101" goes
                    // 1, 8, 65 and gives "A".
                    for (int k = 1; k < 3 && i < count && text[i] >= u'0' && text[i] <= u'7'; k++) {
                        value = value * 8 + (text[i++] - u'0');
                    }
                    out += static_cast<char16_t>(value);
                } else {
                    // "?", the backslash, the quotes and any other character stand for themselves.
                    out += e;
                }
                break;
        }
    }
}

// --- The reader's stream ------------------------------------------------------------------

namespace {

// A set is four 32-bit words with one bit per ASCII character: "<" is 60, so it is bit 28 of word
// 1. The range test comes first because characters from 128 up would index past the words.
inline bool InSet(const uint32_t* set, char16_t c) { return c < 128 && ((set[c >> 5] >> (c & 31)) & 1); }

// These do not end a word that has begun, so a name such as "xml:lang" stays one token.
inline bool IsWordExtra(char16_t c) { return c == u'-' || c == u'.' || c == u':'; }

// The description stream's token rule over a text, with the default character sets; the
// reader and EDescriptionTextStream::PassToken share it.
inline int PassDescriptionToken(const char16_t* t, uint32_t n, uint32_t& pos, const uint32_t* delimiters,
                                const uint32_t* symbols) {
    // At the end of the text this is 0 and pos does not move. TakeToken tests for the end
    // beforehand, because the class returned here does not show it.
    char16_t c = pos < n ? t[pos] : 0;
    if (pos < n) pos++;
    // A symbol is a token of one character. It is tested before the delimiters, so a character in
    // both sets does not start a run.
    if (InSet(symbols, c)) return TOKEN_CLASS_SYMBOL;
    if (InSet(delimiters, c)) {
        while (pos < n) {
            char16_t next = t[pos];
            // A delimiter run also stops before a symbol, so punctuation directly before a symbol
            // does not swallow it.
            if (next <= 32 || InSet(symbols, next) || !InSet(delimiters, next)) break;
            pos++;
        }
        return TOKEN_CLASS_DELIMITER;
    }
    while (pos < n) {
        char16_t next = t[pos];
        // Only a delimiter outside IsWordExtra ends a word.
        if (InSet(delimiters, next) && !IsWordExtra(next)) break;
        pos++;
    }
    return TOKEN_CLASS_WORD;
}

// Leaves pos on the character found, or at n when there is none.
inline void SeekDescriptionChar(const char16_t* t, uint32_t n, uint32_t& pos, char16_t c, uint32_t format) {
    // In the escaped format a backslash and the character after it are stepped over together, so
    // an escaped quote does not count as the closing one.
    bool escapes = format == DESC_FORMAT_ESCAPED && (c == u'"' || c == u'\'');
    while (pos < n && t[pos] != c) pos += (escapes && t[pos] == u'\\') ? 2 : 1;
    // A backslash as the last character makes the step of two overshoot the end. Callers use pos
    // to compute lengths, so it is brought back.
    if (pos > n) pos = n;
}

}  // namespace

void EDescriptionTextStream::SeekChar(char16_t c) { SeekDescriptionChar(m_buffer, m_length, m_readIndex, c, m_format); }

int EDescriptionTextStream::PassToken(int* tokenClass) {
    int kind = PassDescriptionToken(m_buffer, m_length, m_readIndex, m_delimiters, m_symbols);
    if (tokenClass) *tokenClass = kind;
    return kind;
}

// Replaces the stream's text with the decoded bytes and sets the reading position to the start.
// The encoding and the size are checked before the buffer is touched.
ResultCode EDescriptionTextStream::AssignEncoded(const char* bytes, size_t count, uint32_t encoding) {
    if (encoding >= kEncodingCount) return DescriptionEncodingError();
    // This limit comes before the narrowing to 32 bits below, so a huge count cannot wrap to a
    // small one.
    if (count >= kMaxStringLength) return ResultText("記述が大きすぎるため読み込めません。");
    // One unit per input byte is enough room, as no encoding here yields more units than bytes;
    // the extra one is for the terminator.
    if (!Reallocate(static_cast<uint32_t>(count + 1))) return ResultText("記述が大きすぎるため読み込めません。");
    ptrdiff_t units = DescriptionDecodeText(bytes, count, encoding, m_buffer);
    // The -1 of an unknown encoding cannot occur here, since the number was checked on entry.
    m_length = static_cast<uint32_t>(units);
    m_buffer[m_length] = 0;
    m_readIndex = 0;
    return RESULT_SUCCESS;
}

// --- Reader -------------------------------------------------------------------------------

namespace {

// Gives a string exactly count units in one allocation (an assignment from a temporary
// string would allocate and copy twice).
inline void AssignUnits(EWideString& target, const char16_t* text, uint32_t count) {
    // The old buffer goes before the new text is copied, so text must not point into target
    // itself.
    target.~EWideString();
    try {
        new (&target) EWideString(text, static_cast<int>(count));
    } catch (...) {
        // The target stays a string (empty, without buffer) for its owner to destroy.
        new (&target) EWideString();
        throw;
    }
}

// A string whose buffer is kept from one text to the next.
class ReusedWideString : public EWideString {
  public:
    void Set(const char16_t* text, uint32_t count) {
        Clear();
        AppendText(text, count);
    }
};

// A raw value that holds nothing to decode is taken as it stands.
inline bool NeedsDecoding(const char16_t* text, uint32_t count, uint32_t format) {
    // Each format has a single character that starts an encoded sequence, so one search decides
    // whether a value can be copied directly.
    char16_t marker = format == DESC_FORMAT_ESCAPED ? u'\\' : u'&';
    return std::char_traits<char16_t>::find(text, count, marker) != nullptr;
}

}  // namespace

// A recursive parser over the decoded text. Each ParseContent call fills one node and returns at
// its closing tag, and all levels share the cursor pos_ and the text buffer run_. The run is
// flushed at every "<", so it is empty whenever the parse goes down into a child or back up.
class DescriptionReader {
  public:
    // The text pointer and length are taken once, so the stream has to outlive the reader and its
    // text must not change during the parse.
    DescriptionReader(EDescription* root, EDescriptionTextStream& stream)
        : root_(root), stream_(stream), t_(stream.GetText()), n_(stream.GetLength()), format_(stream.GetFormat()) {}

    // Returns 0 when nothing was wrong. Any other value means that an error was reported, though
    // nodes read up to then stay in the tree.
    int Parse() { return ParseContent(root_, 0); }

  private:
    static constexpr const uint32_t* kDelimiters = EStreamWideString::kDefaultDelimiters;
    static constexpr const uint32_t* kSymbols = EStreamWideString::kDefaultSymbols;

    bool AtEnd() const { return pos_ >= n_; }
    // Gives 0 at the end, so callers can compare it with a character without testing the bounds.
    char16_t Current() const { return pos_ < n_ ? t_[pos_] : 0; }
    // Skips characters up to code 32; true when the text then ends.
    bool SkipSpaces() {
        while (pos_ < n_ && t_[pos_] <= 32) pos_++;
        return pos_ >= n_;
    }
    // GetToken: spaces skipped, then one token; [start, pos) is the token.
    int TakeToken(uint32_t& start) {
        if (SkipSpaces()) {
            start = pos_;
            return TOKEN_CLASS_NONE;
        }
        start = pos_;
        return PassDescriptionToken(t_, n_, pos_, kDelimiters, kSymbols);
    }
    // Consumes c after spaces; otherwise nothing is consumed.
    bool TakeAfterSpaces(char16_t c) {
        // The search runs on a copy of the cursor, so a miss also leaves the skipped spaces
        // unread.
        uint32_t at = pos_;
        while (at < n_ && t_[at] <= 32) at++;
        if (at < n_ && t_[at] == c) {
            pos_ = at + 1;
            return true;
        }
        return false;
    }
    // Moves past the next c (or to the end).
    void PassBeyond(char16_t c) {
        SeekDescriptionChar(t_, n_, pos_, c, format_);
        if (pos_ < n_) pos_++;
    }

    EString Name(uint32_t start, uint32_t end) const {
        return end > start ? EString(t_ + start, static_cast<int>(end - start)) : EString("");
    }
    // Errors and warnings from every depth go to the root, the node whose ReadDescription was
    // called.
    void Error(const EString& message) { root_->OnError(message.GetText()); }
    void Warning(const char* message) { root_->OnWarning(message); }

    // A node below one at `depth` would nest too deep: reported once, the parse stops.
    bool RefuseChild(int depth) {
        // The root has depth 0, and a node at depth DESC_MAX_NESTING can get no children. This
        // also bounds the recursion of ParseContent.
        if (depth < DESC_MAX_NESTING) return false;
        Error(EString(Text("要素の入れ子が 256 段を超えたため、読み込みを中止しました。")));
        return true;
    }

    // Appends the run as a text node of the node; false when nesting refuses it.
    bool FlushRun(EDescription* node, int depth) {
        // White space between tags leaves the run empty, so it makes no text nodes.
        if (run_.empty()) return true;
        if (RefuseChild(depth)) return false;
        std::unique_ptr<EDescription> text(node->CreateDescription());
        AssignUnits(text->m_content, run_.data(), static_cast<uint32_t>(run_.size()));
        node->AddContent(text.release());
        run_.clear();
        return true;
    }

    // Reads the reference after an "&" already passed and adds its character to the run. It is
    // more lenient than DescriptionDecodeEntities: a missing semicolon brings a warning, but the
    // character is still taken.
    void ReadReference() {
        if (TakeAfterSpaces(u'#')) {
            // The number is parsed by the stream, which has its own read index. The cursor is
            // handed over here and taken back after the digits.
            stream_.SetReadIndex(pos_);
            int radix = stream_.GetNumberRadix();
            if (radix >= 0) {
                int code = stream_.GetInteger(radix);
                pos_ = stream_.GetReadIndex();
                uint32_t value = static_cast<uint32_t>(code);
                if (value >= 0x10000 && value <= 0x10FFFF) {
                    AppendCodePoint(run_, value);
                } else {
                    run_ += static_cast<char16_t>(value);
                }
                if (!TakeAfterSpaces(u';')) Warning(Text("&#xxx; 構文がセミコロンで閉じられていません。\n"));
            } else {
                Warning(Text("&#xxx; 構文で文字コードの指定が不正です。\n"));
                // pos_ still stands behind the "#", because the stream's index was not taken back;
                // what follows is read as ordinary text.
                run_ += u"&#";
            }
            return;
        }
        // The place behind the "&", for reading on from here when the token turns out not to be a
        // word.
        uint32_t after = pos_;
        uint32_t start = 0;
        int kind = TakeToken(start);
        int character = kind == TOKEN_CLASS_WORD ? LookUpEntity(t_ + start, pos_ - start) : -1;
        if (character >= 0) {
            run_ += static_cast<char16_t>(character);
            if (!TakeAfterSpaces(u';')) Warning(Text("特殊文字の終端はセミコロンで終わらなければなりません。\n"));
            return;
        }
        Warning(Text("& 記号は &amp; と記述しなければなりません。\n"));
        run_ += u'&';
        if (kind == TOKEN_CLASS_WORD) {
            // An unknown name is kept as text. For "&foo;" this adds "foo" after the "&", and the
            // ";" follows as an ordinary character.
            run_.append(t_ + start, pos_ - start);
        } else {
            // Punctuation (a "<" among it) and spaces are read again as they stand.
            pos_ = after;
        }
    }

    // "<!--": a comment node holding the text from the first dash to the ">" that closes it.
    bool ReadComment(EDescription* node, int depth) {
        uint32_t start = pos_ + 1;  // the first dash
        // The first place where a closing ">" can stand, so that looking back two characters stays
        // inside the comment. "<!-->" is therefore complete at once.
        uint32_t end = start + 2;
        while (end < n_ && !(t_[end] == u'>' && t_[end - 1] == u'-' && t_[end - 2] == u'-')) end++;
        // Without a closing "-->" the comment takes the rest of the text.
        uint32_t stop = end < n_ ? end + 1 : n_;
        if (RefuseChild(depth)) return false;
        std::unique_ptr<EDescription> comment(node->CreateDescription());
        // This tag is what marks a comment; WriteNode tests for the same one. The content keeps
        // its dashes, so "<!-- a -->" is stored as "-- a -->" and is written again after "<!".
        comment->m_tag = u"!--";
        AssignUnits(comment->m_content, t_ + start, stop - start);
        node->AddContent(comment.release());
        pos_ = stop;
        return true;
    }

    // How a start tag ended.
    enum StartTagEnd {
        kStartTagContent,       // ">": the element's content follows
        kStartTagEmpty,         // "/>": no content
        kStartTagBadSlash,      // "/" and something else: reported; parsing goes on in the parent
        kStartTagBadAttribute,  // a name without "=": reported; passed to ">", the content follows
        kStartTagTextEnd,       // the text ended inside the start tag
    };

    // Called with the cursor behind the tag name. It reads attributes until the tag ends, and the
    // value returned tells ParseContent whether content follows and whether an error was reported.
    StartTagEnd ReadStartTag(EDescription* element) {
        while (!SkipSpaces()) {
            char16_t c = t_[pos_];
            if (c == u'>') {
                pos_++;
                return kStartTagContent;
            }
            if (c == u'/') {
                pos_++;
                // Spaces are allowed between the two characters, so "/ >" also ends the tag.
                if (TakeAfterSpaces(u'>')) return kStartTagEmpty;
                Error(EString(Text("書式中に不正な / 記号を見つけました。")));
                return kStartTagBadSlash;
            }
            uint32_t nameStart = 0;
            // The class is not looked at: a token that is no proper name normally fails at the "="
            // test below. The loop condition has already made sure that there is one.
            TakeToken(nameStart);
            uint32_t nameEnd = pos_;
            if (!TakeAfterSpaces(u'=')) {
                Error(EString("<") + EString(element->m_tag.GetText(), -1) + Text("> タグの属性の書式が不正です。"));
                // The failed test for "=" consumed nothing, so for "<a b>" the search finds the
                // ">" of this same tag and reading goes on with its content.
                PassBeyond(u'>');
                return kStartTagBadAttribute;
            }
            SkipSpaces();
            uint32_t valueStart, valueEnd;
            if (Current() == u'"') {
                valueStart = ++pos_;
                SeekDescriptionChar(t_, n_, pos_, u'"', format_);
                valueEnd = pos_;
                // When the closing quote is missing, the value runs to the end of the text and
                // there is nothing to step over.
                if (pos_ < n_) pos_++;
            } else {
                valueStart = pos_;
                while (pos_ < n_ && t_[pos_] > 32) pos_++;
                valueEnd = pos_;
            }
            const char16_t* raw = t_ + valueStart;
            uint32_t rawLength = valueEnd - valueStart;
            // The value is ours until the element takes it, also when the insertion throws.
            std::unique_ptr<EWideString> value;
            if (!NeedsDecoding(raw, rawLength, format_)) {
                value.reset(new EWideString(raw, static_cast<int>(rawLength)));
            } else {
                // The decoders append, so the buffer shared by all attributes has to be emptied
                // first.
                value_.clear();
                if (format_ == DESC_FORMAT_ESCAPED) {
                    DescriptionDecodeEscapes(raw, rawLength, value_);
                } else {
                    DescriptionDecodeEntities(raw, rawLength, value_);
                }
                value.reset(new EWideString(value_.data(), static_cast<int>(value_.size())));
            }
            name_.Set(t_ + nameStart, nameEnd - nameStart);
            // Ownership passes only when Insert reports success; otherwise the pointer keeps the
            // value and frees it at the end of this round.
            if (element->m_attributes.Insert(name_, value.get())) value.release();
        }
        return kStartTagTextEnd;
    }

    // Reads children and text into node until its closing tag or the end of the text. Returns 0,
    // or 1 if an error was reported at this level or below.
    int ParseContent(EDescription* node, int depth) {
        int result = 0;
        // Whether blanks count as text. It is false at the start and after a line break until
        // something visible comes, so indentation is dropped: "  a b", a line break and "  c" give
        // "a bc". Line breaks themselves are not kept.
        bool keep = false;
        while (pos_ < n_) {
            char16_t c = t_[pos_];
            if (c == u'<') {
                pos_++;
                // The text before the tag has to become a node first, or it would end up behind
                // the child that follows.
                if (!FlushRun(node, depth)) return 1;
                SkipSpaces();
                char16_t next = Current();
                if (next == u'/') {
                    pos_++;
                    uint32_t start = 0;
                    int kind = TakeToken(start);
                    uint32_t end = pos_;
                    // "</>": the token itself closed the tag; no further ">" is sought.
                    bool closed = kind == TOKEN_CLASS_SYMBOL && t_[start] == u'>';
                    const EWideString& tag = node->m_tag;
                    if (DescriptionTagEquals(t_ + start, end - start, tag.GetText(), tag.GetLength())) {
                        // This may return 1, from an error reported earlier among this node's
                        // children.
                        if (TakeAfterSpaces(u'>')) return result;
                        Error(EString("</") + Name(start, end) + Text("> の閉じ括弧がありません。"));
                        return 1;
                    }
                    // A wrong closing tag does not end the node. It is reported and skipped, and
                    // reading goes on here until the right one comes, with the result already set
                    // to 1.
                    Error(EString("</") + Name(start, end) + Text("> に対応するタグがありません。"));
                    platform::TraceOutput((EString(Text("XML 構文エラー : </")) + Name(start, end) +
                                           Text("> に対応するタグがありません。\n"))
                                              .GetText());
                    if (!closed) PassBeyond(u'>');
                    result = 1;
                } else if (next == u'?') {
                    PassBeyond(u'>');
                } else if (next == u'!') {
                    if (pos_ + 2 < n_ && t_[pos_ + 1] == u'-' && t_[pos_ + 2] == u'-') {
                        if (!ReadComment(node, depth)) return 1;
                    } else {
                        // Other "<!" constructs are skipped up to the first ">", without making a
                        // node.
                        PassBeyond(u'>');
                    }
                } else {
                    uint32_t start = 0;
                    int kind = TakeToken(start);
                    if (kind == TOKEN_CLASS_SYMBOL && t_[start] == u'>') continue;  // "<>"
                    if (kind == TOKEN_CLASS_NONE) break;                            // "<" at the end
                    if (RefuseChild(depth)) return 1;
                    // Made whole before the node takes it; AddContent throws rather than return
                    // without it, so the element is read into only once the node holds it.
                    std::unique_ptr<EDescription> made(node->CreateDescription());
                    AssignUnits(made->m_tag, t_ + start, pos_ - start);
                    EDescription* element = made.get();
                    node->AddContent(made.release());
                    StartTagEnd end = ReadStartTag(element);
                    if (end == kStartTagBadSlash || end == kStartTagBadAttribute) result = 1;
                    // After "/>" or a bad slash the element has no content, and the loop goes on
                    // with its siblings.
                    if (end == kStartTagContent || end == kStartTagBadAttribute) {
                        int inner = ParseContent(element, depth + 1);
                        // Errors inside an element end every level above it too: the tree keeps
                        // what was read, but nothing after that element is parsed.
                        if (inner != 0) return inner;
                    }
                }
                continue;
            }
            if (c == u'&') {
                pos_++;
                // Set before the reference is read, because a character written as a reference
                // counts as visible even if it is a space; blanks after it are then kept.
                keep = true;
                ReadReference();
                continue;
            }
            if (c > 32) {
                // A run of plain characters goes in at once.
                uint32_t start = pos_++;
                while (pos_ < n_ && t_[pos_] > 32 && t_[pos_] != u'<' && t_[pos_] != u'&') pos_++;
                run_.append(t_ + start, pos_ - start);
                keep = true;
                continue;
            }
            pos_++;
            // Of the codes up to 32 only the blank and the tab can be kept; every other one acts
            // like a line break.
            if (c == u' ' || c == u'\t') {
                if (keep) run_ += c;
            } else {
                keep = false;
            }
        }
        // The last text has no "<" after it to flush it.
        if (!FlushRun(node, depth)) return 1;
        return result;
    }

    EDescription* root_;
    // Used during the parse only for reading numbers in ReadReference.
    EDescriptionTextStream& stream_;
    const char16_t* t_;
    uint32_t n_;
    uint32_t format_;
    // The next character to read, shared by all levels. It does not go past n_, and the code
    // relies on that when it computes lengths.
    uint32_t pos_ = 0;
    std::u16string run_;
    std::u16string value_;
    ReusedWideString name_;
};

namespace {

// The declaration's encoding: pseudo-attributes between "<?xml" and "?>".
uint32_t SniffDeclaredEncoding(const char* bytes, size_t count, uint32_t encoding) {
    // The caller has checked the five characters of "<?xml", so the search begins behind them and
    // the length below cannot be negative.
    size_t end = 5;
    while (end + 1 < count && !(bytes[end] == '?' && bytes[end + 1] == '>')) end++;
    // Without a "?>" everything up to the end is taken as the declaration.
    if (end + 1 >= count) end = count;
    EDescriptionTextStream declaration(bytes + 5, static_cast<int>(end - 5), DESC_FORMAT_XML);
    while (!declaration.PassSpace()) {
        EWideString name = declaration.GetToken(nullptr);
        if (!declaration.TakeCharIfIn(u"=")) break;
        declaration.PassSpace();
        EWideString value;
        if (declaration.GetCurrent() == u'"') {
            declaration.SetReadIndex(declaration.GetReadIndex() + 1);
            value = declaration.GetStringUntil(u'"');
        } else {
            value = declaration.GetWord();
        }
        if (name.Compare(u"encoding") == 0) {
            // A declared name that is not in the table means Shift_JIS, not the encoding the
            // caller passed. That one remains only when the declaration names none.
            encoding = DESC_ENCODING_SHIFT_JIS;
            for (uint32_t i = 0; i < kEncodingCount; i++) {
                EWideString known(kEncodingNames[i], -1);
                if (DescriptionTagEquals(value.GetText(), value.GetLength(), known.GetText(), known.GetLength())) {
                    encoding = i;
                }
            }
        }
    }
    return encoding;
}

}  // namespace

// Replaces this node's attributes and children with what the queue holds, and empties the queue
// whether or not the reading succeeds.
ResultCode EDescription::ReadDescription(EStreamBuffer& queue, uint32_t format, uint32_t encoding) {
    BufferRegion region = queue.GetBuffer(0);
    const char* bytes = reinterpret_cast<const char*>(region.pointer);
    size_t count = bytes ? region.count : 0;
    // The document format is settled here: with a declaration the text is read as XML in the
    // declared encoding, otherwise in the escaped format with the caller's encoding. The
    // declaration stays in the text and is skipped by ParseContent as a "<?" construct.
    if (format == DESC_FORMAT_XML_DOCUMENT) {
        if (count >= 5 && std::memcmp(bytes, "<?xml", 5) == 0) {
            encoding = SniffDeclaredEncoding(bytes, count, encoding);
            format = DESC_FORMAT_XML;
        } else {
            format = DESC_FORMAT_ESCAPED;
        }
    }
    EDescriptionTextStream stream(format);
    // The bytes still belong to the queue, so they have to be decoded before it is cleared.
    ResultCode converted = stream.AssignEncoded(bytes, count, encoding);
    queue.Clear();
    // Returning before the removal leaves the old tree untouched when the text could not be
    // decoded.
    if (converted != RESULT_SUCCESS) return converted;
    RemoveAllAttributes();
    RemoveAllContents();
    DescriptionReader reader(this, stream);
    return reader.Parse() ? RESULT_GENERAL_ERROR : RESULT_SUCCESS;
}

// --- Writer -------------------------------------------------------------------------------

class DescriptionWriter {
  public:
    // Each line is built as UTF-16 in line_, encoded onto out_, and passed to the file when out_
    // is large enough. Finish has to be called at the end for the remainder.
    DescriptionWriter(VRAFileObject* file, uint32_t format, uint32_t encoding)
        : file_(file), format_(format), encoding_(encoding) {}

    // Goes straight to out_, because these ASCII characters have the same bytes in all the
    // encodings. WriteDescription has checked the number that indexes the table.
    void WriteDeclaration() {
        out_ += "<?xml version=\"1.0\" encoding=\"";
        out_ += kEncodingNames[encoding_];
        out_ += "\"?>\r\n";
    }

    // Writes the node at the indentation; false when nesting was cut somewhere below.
    bool WriteNode(const EDescription* node, int indent, int depth) {
        // The tag decides the form: none means text or a mere group of children, "!--" a comment,
        // anything else an element.
        const EWideString& tag = node->m_tag;
        uint32_t children = node->m_children.GetLength();
        // Below the limit the children are left out, but the node itself is still written, and
        // false goes back up to the caller.
        bool cut = children > 0 && depth >= DESC_MAX_NESTING;
        if (cut) children = 0;
        bool whole = !cut;
        if (tag.IsEmpty()) {
            if (children == 0 && !cut) {
                WriteText(node->m_content, indent);
                return true;
            }
            // A node without a tag writes nothing of its own: its children appear at its own
            // indentation, though they count as one level deeper.
            for (uint32_t i = 0; i < children; i++) {
                const EDescription* child = node->m_children.GetAt(static_cast<int>(i));
                // A cut below one child does not stop the others; it is only remembered for the
                // result.
                if (child && !WriteNode(child, indent, depth + 1)) whole = false;
            }
            return whole;
        }
        if (tag.Compare(u"!--") == 0) {
            StartLine(indent);
            line_ += u"<!";
            const std::u16string_view content(node->m_content.GetText(), node->m_content.GetLength());
            // A NUL would end the written text there: it is left out, as a text node's is.
            for (char16_t c : content)
                if (c != 0) line_ += c;
            // A comment the text ended in is closed, so that it takes in nothing written after it.
            if (!content.ends_with(u"-->")) line_ += u"-->";
            line_ += u"\r\n";
            EndLine();
            return true;
        }
        StartLine(indent);
        line_ += u'<';
        AppendName(tag);
        const EDescription::AttributeArray& attributes = node->m_attributes;
        uint32_t count = attributes.GetLength();
        for (uint32_t i = 0; i < count; i++) {
            const EDescription::AttributeArray::Entry* entry = attributes.GetAt(static_cast<int>(i));
            line_ += u' ';
            AppendName(entry->tag);
            line_ += u"=\"";
            // An attribute without a value object is written with an empty value.
            const EWideString* value = entry->object;
            const char16_t* text = value ? value->GetText() : u"";
            uint32_t length = value ? value->GetLength() : 0;
            // Only attribute values depend on the format. Text nodes use references in both, which
            // matches the reader: ParseContent decodes references in content whatever the format
            // is.
            if (format_ == DESC_FORMAT_ESCAPED) {
                DescriptionEncodeEscapes(text, length, line_);
            } else {
                DescriptionEncodeEntities(text, length, encoding_, line_);
            }
            line_ += u'"';
        }
        line_ += children ? u">\r\n" : u"/>\r\n";
        // line_ is shared by all levels, so the start tag has to be encoded before the children
        // build their own lines in it.
        EndLine();
        if (children == 0) return whole;
        for (uint32_t i = 0; i < children; i++) {
            const EDescription* child = node->m_children.GetAt(static_cast<int>(i));
            if (child && !WriteNode(child, indent + 1, depth + 1)) whole = false;
        }
        StartLine(indent);
        line_ += u"</";
        line_.append(tag.GetText(), tag.GetLength());
        line_ += u">\r\n";
        EndLine();
        return whole;
    }

    // Can be called repeatedly: it passes on what has gathered and starts afresh. EndLine and
    // WriteText use it for full pieces.
    void Finish() {
        if (!out_.empty()) file_->Write(out_.data(), out_.size());
        out_.clear();
    }

  private:
    // A tag or attribute name. One that begins with a delimiter is read as a run of delimiters,
    // which would take the "/" or "=" written after it into the name: a space ends it.
    void AppendName(const EWideString& name) {
        line_.append(name.GetText(), name.GetLength());
        const char16_t first = name.IsEmpty() ? u'\0' : name.GetText()[0];
        if (first > 32 && InSet(EStreamWideString::kDefaultDelimiters, first) &&
            !InSet(EStreamWideString::kDefaultSymbols, first))
            line_ += u' ';
    }

    // Output is handed to the file in large pieces: one write per line would cost a call (and, on
    // a file of the file system, a system call) per line.
    static constexpr size_t kFlushSize = 1 << 20;

    void StartLine(int indent) {
        line_.clear();
        if (indent > 0) line_.append(static_cast<size_t>(indent), u'\t');
    }
    void EndLine() {
        // The line is encoded as a whole, so a surrogate pair is not split between two calls.
        DescriptionEncodeText(line_.data(), line_.size(), encoding_, out_);
        if (out_.size() >= kFlushSize) Finish();
    }

    // n tabs and the encoded text; after each encoded line feed that is not the last
    // character, a line break and the indentation again; then CR LF as it is.
    void WriteText(const EWideString& content, int indent) {
        StartLine(indent);
        const char16_t* text = content.GetText();
        uint32_t length = content.GetLength();
        uint32_t start = 0;
        for (uint32_t i = 0; i < length; i++) {
            // "a", a line feed and "b" at indentation 1 give a tab and "a&#10;", then a new line
            // with a tab and "b". The reader drops the raw break and the tab and gets the line
            // feed back from the reference. A line feed at the very end starts no further line.
            if (text[i] == u'\n' && i + 1 < length) {
                DescriptionEncodeEntities(text + start, i + 1 - start, encoding_, line_);
                line_ += u"\r\n";
                if (indent > 0) line_.append(static_cast<size_t>(indent), u'\t');
                start = i + 1;
            }
        }
        DescriptionEncodeEntities(text + start, length - start, encoding_, line_);
        DescriptionEncodeText(line_.data(), line_.size(), encoding_, out_);
        out_ += "\r\n";
        if (out_.size() >= kFlushSize) Finish();
    }

    VRAFileObject* file_;
    uint32_t format_;
    uint32_t encoding_;
    // The line being built, shared by all levels of WriteNode.
    std::u16string line_;
    // Encoded bytes that the file has not been given yet.
    std::string out_;
};

ResultCode EDescription::WriteDescription(VRAFileObject* file, int indent, uint32_t format, uint32_t encoding) {
    // Has to come first, as the declaration uses the number as an index into the name table.
    if (encoding >= kEncodingCount) return DescriptionEncodingError();
    if (!file) return RESULT_INVALID_PARAMETER;
    // The document format is XML with a declaration in front, so the writer itself knows only two
    // formats.
    DescriptionWriter writer(file, format == DESC_FORMAT_ESCAPED ? DESC_FORMAT_ESCAPED : DESC_FORMAT_XML, encoding);
    if (format == DESC_FORMAT_XML_DOCUMENT) writer.WriteDeclaration();
    bool whole = writer.WriteNode(this, indent < 0 ? 0 : indent, 0);
    // The remainder is written even when nesting was cut, so the file holds all that could be
    // written before the error is reported.
    writer.Finish();
    if (whole) return RESULT_SUCCESS;
    OnError(Text("要素の入れ子が 256 段を超えたため、深い部分は書き出されませんでした。"));
    return RESULT_GENERAL_ERROR;
}
