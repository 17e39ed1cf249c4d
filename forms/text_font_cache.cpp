#include "forms/text_font_cache.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace {

struct CachedFont {
    platform::LOGFONTA logFont;
    platform::HFONT font;
};

bool SameFont(const platform::LOGFONTA& a, const platform::LOGFONTA& b) {
    return a.lfHeight == b.lfHeight && a.lfWidth == b.lfWidth && a.lfEscapement == b.lfEscapement &&
           a.lfOrientation == b.lfOrientation && a.lfWeight == b.lfWeight && a.lfItalic == b.lfItalic &&
           a.lfUnderline == b.lfUnderline && a.lfStrikeOut == b.lfStrikeOut && a.lfCharSet == b.lfCharSet &&
           a.lfOutPrecision == b.lfOutPrecision && a.lfClipPrecision == b.lfClipPrecision &&
           a.lfQuality == b.lfQuality && a.lfPitchAndFamily == b.lfPitchAndFamily &&
           std::strncmp(a.lfFaceName, b.lfFaceName, sizeof(a.lfFaceName)) == 0;
}

std::mutex g_mutex;
// Most recently used last. The fonts live as long as the process; they are let go only when
// the cache is full.
std::vector<CachedFont>* g_fonts = new std::vector<CachedFont>;

}  // namespace

platform::HFONT AcquireTextFont(const platform::LOGFONTA& logFont) {
    std::lock_guard<std::mutex> hold(g_mutex);
    std::vector<CachedFont>& fonts = *g_fonts;
    for (size_t i = fonts.size(); i-- > 0;) {
        if (!SameFont(fonts[i].logFont, logFont)) continue;
        const CachedFont found = fonts[i];
        fonts.erase(fonts.begin() + ptrdiff_t(i));
        fonts.push_back(found);
        return found.font;
    }
    platform::LOGFONTA key = logFont;
    key.lfFaceName[sizeof(key.lfFaceName) - 1] = 0;
    // Room for the whole cache first: a font made is always kept.
    fonts.reserve(TEXT_FONT_CACHE_SIZE);
    platform::HFONT font = platform::CreateFontIndirectA(key);
    if (!font) return nullptr;
    if (fonts.size() >= TEXT_FONT_CACHE_SIZE) {
        platform::DeleteFont(fonts.front().font);
        fonts.erase(fonts.begin());
    }
    fonts.push_back({key, font});
    return font;
}
