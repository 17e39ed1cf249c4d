#pragma once
// The text forms of the values the property forms show and write, and the reading of numbers
// typed into their fields (an optional sign, digits that begin with a decimal digit, an
// optional radix letter: "0FF000000H", "17O", "101B").
#include <cstdint>

#include "stdlib/estring.h"

// Eight upper-case hexadecimal digits of the colour's low 32 bits and "H": "00FFFFFFH".
EWideString ColourText(uint32_t colour);
// Nine digits with an opaque alpha byte over the colour's low 24 bits: "0FF112233H".
EWideString OpaqueColourText(uint32_t colour);
// True when, after optional blanks, the text begins a number; *value receives it (radix from
// its letter) and *end, when given, the index after it.
bool ReadNumber(const EWideString& text, int32_t* value, uint32_t start = 0, uint32_t* end = nullptr);
// The number the text begins, else the fallback.
int32_t NumberOr(const EWideString& text, int32_t fallback);
// The text with leading or trailing blanks (code 32 and below) removed.
EWideString TrimLeft(const EWideString& text);
EWideString TrimRight(const EWideString& text);
