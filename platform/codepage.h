#pragma once
// Conversions between the system code page (CP932) and Unicode.
//
// Rule for text that cannot be converted: the conversion fails as a whole and the
// caller gets an empty result (never a partial or a huge length).
#include <string>
#include <string_view>

namespace platform {

// CP932 bytes to UTF-8; false when the input is not valid CP932.
bool Cp932ToUtf8(std::string_view cp932, std::string& utf8);
// UTF-8 to CP932 bytes; false when a character has no CP932 form or the input is not UTF-8.
bool Utf8ToCp932(std::string_view utf8, std::string& cp932);

// A lead byte of a CP932 double-byte character.
inline bool IsDBCSLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

}  // namespace platform
