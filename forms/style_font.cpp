/*
 * Picks one face out of a semicolon-separated list by asking a font enumerator about the names in
 * turn. ChooseFontFace cuts the list, IsTrueTypeFamily puts one name into a query, and
 * FontFamilyEnumProc reports a hit through a bool. The enumerator is a shared atomic pointer
 * loaded anew for each query, so a replacement takes effect from the next name on.
 */
#include "forms/style_font.h"

#include <atomic>

namespace {

std::atomic<StyleFontEnumerator> g_enumerator{nullptr};

struct PlatformEnumeration {
    StyleFontEnumProc proc;
    void* param;
};

// The font service's enumeration, passed on to a style callback.
int EnumerateInstalledFamilies(const LOGFONTA& logFont, StyleFontEnumProc proc, void* param) {
    PlatformEnumeration pass{proc, param};
    // A lambda without captures converts to a plain function pointer, so proc and param travel
    // through p.
    return platform::EnumFontFamiliesExA(
        logFont,
        [](const LOGFONTA* font, const platform::TEXTMETRIC* metrics, uint32_t fontType, void* p) {
            auto* e = static_cast<PlatformEnumeration*>(p);
            return e->proc(font, metrics, fontType, e->param);
        },
        &pass);
}

// True when an installed TrueType family carries the name.
bool IsTrueTypeFamily(const char16_t* name, uint32_t length) {
    StyleFontEnumerator enumerator = g_enumerator.load();
    if (!enumerator) enumerator = EnumerateInstalledFamilies;
    LOGFONTA query{};
    query.lfCharSet = STYLE_DEFAULT_CHARSET;
    SetFontFaceName(&query, name, length);
    // Must start false: the callback only ever sets it to true.
    bool found = false;
    enumerator(query, FontFamilyEnumProc, &found);
    return found;
}

}  // namespace

int FontFamilyEnumProc(const LOGFONTA*, const void*, uint32_t fontType, void* param) {
    if (fontType == STYLE_TRUETYPE_FONTTYPE && param) *static_cast<bool*>(param) = true;
    return 1;
}

void SetStyleFontEnumerator(StyleFontEnumerator enumerator) { g_enumerator.store(enumerator); }
StyleFontEnumerator GetStyleFontEnumerator() { return g_enumerator.load(); }

EWideString ChooseFontFace(const EWideString& faces) {
    const char16_t* text = faces.GetBuffer();
    uint32_t length = faces.GetLength();
    if (faces.Find(u';') < 0) return faces;
    uint32_t start = 0;
    for (uint32_t i = 0; i < length; i++) {
        if (text[i] != u';') continue;
        // An empty name names no family and is passed over.
        if (i > start && IsTrueTypeFamily(text + start, i - start)) {
            return EWideString(text + start, static_cast<int>(i - start));
        }
        // For "a;;b" with a not installed, start goes 0, 2, 3 and "b" is returned.
        start = i + 1;
    }
    return EWideString(text + start, static_cast<int>(length - start));
}
