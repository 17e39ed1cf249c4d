/*
 * Keeps a logical font record and at most one platform font made from it. The constructors and
 * setters only write the record; CreateFont hands it to the platform and stores the handle, which
 * DeleteFont and the destructor give back. Names given as text pass through one bounded copy,
 * while a whole record is copied as it stands and then terminated.
 */
#include "graphics/font_object.h"

#include <cstring>

#include "platform/codepage.h"

void CopyFontFaceName(char (&field)[32], const char* faceName) {
    std::memset(field, 0, sizeof(field));
    if (!faceName) return;
    size_t length = 0;
    while (faceName[length] && length < sizeof(field) - 1) {
        const bool lead = platform::IsDBCSLeadByte(static_cast<unsigned char>(faceName[length]));
        // A lead byte takes its trail byte along, but one right before the terminator counts as a
        // single byte, so the scan cannot jump over the zero.
        const size_t step = lead && faceName[length + 1] ? 2 : 1;
        // With 30 bytes taken, a double-byte character would need 32 and is dropped whole, while a
        // single byte still fits as the 31st.
        if (length + step > sizeof(field) - 1) break;
        length += step;
    }
    std::memcpy(field, faceName, length);
}

EFontObject::EFontObject() { m_logFont.lfCharSet = platform::DEFAULT_CHARSET; }

EFontObject::EFontObject(int32_t height, int32_t width, int32_t escapement, int32_t orientation, int32_t weight,
                         uint32_t italic, uint32_t underline, uint32_t strikeOut, uint32_t charSet,
                         uint32_t outPrecision, uint32_t clipPrecision, uint32_t quality, uint32_t pitchAndFamily,
                         const char* faceName) {
    m_logFont.lfHeight = height;
    m_logFont.lfWidth = width;
    m_logFont.lfEscapement = escapement;
    m_logFont.lfOrientation = orientation;
    m_logFont.lfWeight = weight;
    m_logFont.lfItalic = uint8_t(italic);
    m_logFont.lfUnderline = uint8_t(underline);
    m_logFont.lfStrikeOut = uint8_t(strikeOut);
    m_logFont.lfCharSet = uint8_t(charSet);
    m_logFont.lfOutPrecision = uint8_t(outPrecision);
    m_logFont.lfClipPrecision = uint8_t(clipPrecision);
    m_logFont.lfQuality = uint8_t(quality);
    m_logFont.lfPitchAndFamily = uint8_t(pitchAndFamily);
    CopyFontFaceName(m_logFont.lfFaceName, faceName);
}

EFontObject::EFontObject(const platform::LOGFONTA& logFont) : m_logFont(logFont) {
    // The name is kept terminated whatever the record held.
    m_logFont.lfFaceName[sizeof(m_logFont.lfFaceName) - 1] = 0;
}

EFontObject::~EFontObject() { DeleteFont(); }

int32_t EFontObject::GetSize(int32_t* width) const {
    if (width) *width = m_logFont.lfWidth;
    return m_logFont.lfHeight;
}

void EFontObject::SetSize(int32_t height, int32_t width) {
    m_logFont.lfHeight = height;
    m_logFont.lfWidth = width;
}

void EFontObject::SetFaceName(const char* faceName) { CopyFontFaceName(m_logFont.lfFaceName, faceName); }

platform::HFONT EFontObject::CreateFont() {
    DeleteFont();
    m_font = platform::CreateFontIndirectA(m_logFont);
    return m_font;
}

void EFontObject::DeleteFont() {
    platform::DeleteFont(m_font);
    // Cleared so that a later call or the destructor does not pass the same handle again.
    m_font = nullptr;
}
