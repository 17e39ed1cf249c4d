#pragma once
// Conversions between the system code page (CP932) and Unicode.
//
// CP932 <-> UTF-8 (used for file-system paths): strict. Text that cannot be converted
// fails the conversion as a whole and the caller gets an empty result (never a partial
// result or a huge length), so a path is never silently altered.
//
// CP932 <-> UTF-16 (the library's string conversions): never fail; the output depends
// only on the input, one rule for what has no counterpart:
//   CP932 -> UTF-16
//     - a lead byte (IsDBCSLeadByte) followed by a trail byte (0x40-0x7E, 0x80-0xFC) is
//       one character; such a pair without a mapping gives U+30FB;
//     - a lead byte followed by any other byte, or by nothing, gives U+30FB alone, and
//       the next byte is read afresh (so a broken character never swallows an ASCII
//       byte such as "\" or NUL);
//     - a single byte without a mapping (0x80, 0xA0, 0xFD-0xFF) gives U+30FB.
//   UTF-16 -> CP932
//     - a unit without a CP932 form gives "?" (0x3F); a surrogate pair (no CP932 form)
//       gives one "?", a lone surrogate one "?".
// The mappings are those of glibc iconv "CP932" (never "SHIFT_JIS", which maps 0x5C to
// the yen sign), taken into tables at first use.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// CP932 bytes to UTF-8; false when the input is not valid CP932.
bool Cp932ToUtf8(std::string_view cp932, std::string& utf8);
// The same into capacity bytes the caller gives (three for each CP932 byte always suffice),
// setting length to the bytes written; false also when they do not fit. Needs no memory of the
// C++ allocator.
bool Cp932ToUtf8(std::string_view cp932, char* out, size_t capacity, size_t& length);
// UTF-8 to CP932 bytes; false when a character has no CP932 form or the input is not UTF-8.
bool Utf8ToCp932(std::string_view utf8, std::string& cp932);
// The same into capacity bytes the caller gives, setting length to the bytes written; false also
// when they do not fit. Needs no memory of the C++ allocator. A CP932 form is never longer than
// its UTF-8.
bool Utf8ToCp932(std::string_view utf8, char* out, size_t capacity, size_t& length);

// What an unconvertible CP932 sequence and an unmappable UTF-16 unit become.
constexpr char16_t kCp932ReplacementUnit = 0x30FB;
constexpr char kCp932ReplacementByte = '?';

// Converts length bytes of CP932 to UTF-16 and returns the number of units. With out
// null only counts; otherwise out must hold that many units (at most length). NUL bytes
// convert like any other.
size_t Cp932ToUtf16(const char* cp932, size_t length, char16_t* out);
// Converts length UTF-16 units to CP932 and returns the number of bytes. With out null
// only counts; otherwise out must hold that many bytes (at most 2 * length).
size_t Utf16ToCp932(const char16_t* utf16, size_t length, char* out);

std::u16string Cp932ToUtf16(std::string_view cp932);
std::string Utf16ToCp932(std::u16string_view utf16);

// A lead byte of a CP932 double-byte character.
inline bool IsDBCSLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
// A byte that can follow a lead byte.
inline bool IsDBCSTrailByte(unsigned char c) { return c >= 0x40 && c <= 0xFC && c != 0x7F; }

}  // namespace platform
