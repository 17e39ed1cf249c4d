#pragma once
// The one setter of a logical font's face name from wide text, shared by the style parsers and
// every control that changes its face (SetFontFace).
#include <cstdint>

#include "platform/font_service.h"

// Copies the face name into lfFaceName: the text in the system code page, at most 31 bytes,
// never half a double-byte character, and a terminating zero. length counts UTF-16 units; null
// or 0 gives an empty name.
void SetFontFaceName(platform::LOGFONTA* font, const char16_t* face, uint32_t length);
// The same for a NUL-terminated face name.
void SetFontFaceName(platform::LOGFONTA* font, const char16_t* face);
