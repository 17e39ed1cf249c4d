#pragma once
// EFontObject: a logical font description and the font made from it. Changing a field
// leaves an existing font as it is; CreateFont makes a new one from the current fields.
#include <cstdint>

#include "platform/font_service.h"
#include "stdlib/vra_object.h"

class EFontObject : public VRAObject {
    VRA_DECLARE_CLASS(EFontObject, VRAObject)

  public:
    // All fields 0, the default character set.
    EFontObject();
    // The fourteen parameters of a font creation in their platform order; a null face
    // name leaves the face empty.
    EFontObject(int32_t height, int32_t width, int32_t escapement, int32_t orientation, int32_t weight, uint32_t italic,
                uint32_t underline, uint32_t strikeOut, uint32_t charSet, uint32_t outPrecision, uint32_t clipPrecision,
                uint32_t quality, uint32_t pitchAndFamily, const char* faceName);
    explicit EFontObject(const platform::LOGFONTA& logFont);
    ~EFontObject() override;
    EFontObject(const EFontObject&) = delete;
    EFontObject& operator=(const EFontObject&) = delete;

    // The height; the width goes through width when it is given.
    int32_t GetSize(int32_t* width = nullptr) const;
    void SetSize(int32_t height, int32_t width = 0);
    int32_t GetWeight() const { return m_logFont.lfWeight; }
    void SetWeight(int32_t weight) { m_logFont.lfWeight = weight; }
    bool IsItalic() const { return m_logFont.lfItalic != 0; }
    void SetItalic(bool italic) { m_logFont.lfItalic = italic ? 1 : 0; }
    // CP932 face name, never null.
    const char* GetFaceName() const { return m_logFont.lfFaceName; }
    // Null clears the name; a longer name is cut to 31 bytes, never inside a double-byte
    // character.
    void SetFaceName(const char* faceName);

    // Deletes the old font and makes one from the fields; the new font (null when none
    // could be made).
    platform::HFONT CreateFont();
    void DeleteFont();

    platform::HFONT GetFont() const { return m_font; }
    const platform::LOGFONTA& GetLogFont() const { return m_logFont; }

  private:
    platform::HFONT m_font = nullptr;
    platform::LOGFONTA m_logFont{};
};

// Copies a CP932 face name into a 32-byte face field, cut to 31 bytes without splitting a
// double-byte character; null gives an empty name.
void CopyFontFaceName(char (&field)[32], const char* faceName);
