#pragma once
// The logical font record the style records carry, and the choice of a face from a face list
// ("first;second;third": the first installed TrueType family, else the last name untested).
#include <cstdint>

#include "forms/font_face_name.h"
#include "platform/font_service.h"
#include "stdlib/estring.h"

// The logical font record of the font service.
using LOGFONTA = platform::LOGFONTA;

constexpr uint8_t STYLE_DEFAULT_CHARSET = 1;
constexpr uint32_t STYLE_TRUETYPE_FONTTYPE = 4;
// Face used when a style names none.
constexpr const char16_t* STYLE_DEFAULT_FACE = u"ＭＳ Ｐゴシック";

// The font-enumeration callback: sets the bool that param points to when the font type is a
// TrueType font; always 1 (go on).
int FontFamilyEnumProc(const LOGFONTA* logFont, const void* metrics, uint32_t fontType, void* param);

// Enumerates the font families carrying logFont's face name, calling proc for each with param
// until proc answers 0. Without one set (or after setting null) the font service's own
// enumeration of the installed families is used.
using StyleFontEnumProc = int (*)(const LOGFONTA* logFont, const void* metrics, uint32_t fontType, void* param);
using StyleFontEnumerator = int (*)(const LOGFONTA& logFont, StyleFontEnumProc proc, void* param);
void SetStyleFontEnumerator(StyleFontEnumerator enumerator);
StyleFontEnumerator GetStyleFontEnumerator();

// The face a face list chooses, as wide text: a list without ";" is the face untested; otherwise
// the first name but the last that an installed TrueType family carries, else the last name.
EWideString ChooseFontFace(const EWideString& faces);
