#pragma once
// Conversions between the texts of the libraries (UTF-16 descriptions, CP932 system texts)
// and the UTF-8 of the user interface and the file system. Characters with no form in the
// target become "?" in CP932 and are dropped from nothing else.
#include <string>

#include "stdlib/estring.h"

std::string Utf8FromWide(const char16_t* text, size_t length);
inline std::string Utf8FromWide(const EWideString& text) { return Utf8FromWide(text.GetText(), text.GetLength()); }
std::string Utf8FromCp932(const char* text);
inline std::string Utf8FromCp932(const EString& text) { return Utf8FromCp932(text.GetText()); }
EWideString WideFromUtf8(const std::string& utf8);
EWideString WideFromCp932(const char* text);
EString Cp932FromWide(const EWideString& text);
