/*
 * Turns wide face names into a logical font's byte name, the terminated form delegating to the
 * counted one.
 */
#include "forms/font_face_name.h"

#include "graphics/font_object.h"
#include "stdlib/estring.h"

void SetFontFaceName(platform::LOGFONTA* font, const char16_t* face, uint32_t length) {
    if (!face || length == 0) {
        CopyFontFaceName(font->lfFaceName, nullptr);
        return;
    }
    const EString text(face, static_cast<int>(length));
    CopyFontFaceName(font->lfFaceName, text.GetText());
}

void SetFontFaceName(platform::LOGFONTA* font, const char16_t* face) {
    // A null face keeps length 0, which the counted overload answers with an empty name.
    uint32_t length = 0;
    while (face && face[length]) length++;
    SetFontFaceName(font, face, length);
}
