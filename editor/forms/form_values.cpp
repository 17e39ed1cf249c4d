/*
 * Turns colours into hexadecimal text and reads typed numbers through a text stream, which finds
 * the radix before the digits are converted.
 */
#include "editor/forms/form_values.h"

#include <cstdio>

#include "stdlib/text_stream.h"

namespace {

EWideString HexText(uint32_t value, const char* format) {
    // The longest result is "0", eight digits, "H" and the terminator, 11 bytes, so 16 hold either
    // format.
    char digits[16];
    std::snprintf(digits, sizeof digits, format, value);
    return EWideString(digits, -1);
}

}  // namespace

EWideString ColourText(uint32_t colour) { return HexText(colour, "%08XH"); }

// The literal 0 makes the text begin with a decimal digit, as ReadNumber's number form requires.
EWideString OpaqueColourText(uint32_t colour) { return HexText(0xFF000000u | (colour & 0xFFFFFFu), "0%08XH"); }

bool ReadNumber(const EWideString& text, int32_t* value, uint32_t start, uint32_t* end) {
    EStreamWideString stream(text);
    stream.SetReadIndex(start);
    int radix = stream.GetNumberRadix();
    // Neither *value nor *end is written when no number begins here.
    if (radix < 0) return false;
    *value = stream.GetInteger(radix);
    if (end) *end = stream.GetReadIndex();
    return true;
}

int32_t NumberOr(const EWideString& text, int32_t fallback) {
    int32_t value = 0;
    return ReadNumber(text, &value) ? value : fallback;
}

EWideString TrimLeft(const EWideString& text) {
    uint32_t i = 0;
    while (i < text.GetLength() && text.GetText()[i] <= 32) i++;
    return text.Middle(int(i));
}

EWideString TrimRight(const EWideString& text) {
    uint32_t n = text.GetLength();
    while (n > 0 && text.GetText()[n - 1] <= 32) n--;
    return text.Left(int(n));
}
