#pragma once
// The text form of descriptions: the stream the reader parses, and the conversions of the
// three encodings and the two value escapings that the reader and writer share.
#include <cstddef>
#include <cstdint>
#include <string>

#include "stdlib/description.h"
#include "stdlib/text_stream.h"

// The reader's stream. It answers "EStreamWideString"; it differs from its base in two
// places: in DESC_FORMAT_ESCAPED a backslash protects the character after it while a quote
// is sought, and a word goes on over "-", "." and ":" (names such as "xml:lang").
class EDescriptionTextStream final : public EStreamWideString {
  public:
    explicit EDescriptionTextStream(uint32_t format = DESC_FORMAT_XML) : m_format(format) {}
    EDescriptionTextStream(const char16_t* text, int count, uint32_t format)
        : EStreamWideString(text, count), m_format(format) {}
    // System-code-page text, converted.
    EDescriptionTextStream(const char* text, int count, uint32_t format)
        : EStreamWideString(text, count), m_format(format) {}

    void SeekChar(char16_t c) override;
    int PassToken(int* tokenClass) override;

    uint32_t GetFormat() const { return m_format; }
    void SetFormat(uint32_t format) { m_format = format; }

    // Replaces the text with count bytes converted from the encoding (up to the first NUL
    // byte); the read index goes to 0. 0, or the encoding's message text for an index
    // outside the table (the text then stays as it was).
    ResultCode AssignEncoded(const char* bytes, size_t count, uint32_t encoding);

    // Characters a word goes on over besides word characters.
    static constexpr char16_t kWordExtras[] = u"-.:";

  private:
    friend class DescriptionReader;
    uint32_t m_format;
};

// Name of an encoding in a declaration ("Shift_JIS", "utf-8", "iso-2022-jp"), or null.
const char* DescriptionEncodingName(uint32_t encoding);

// Appends units converted to the encoding. A character the encoding cannot hold becomes
// "?". The encoding must be one of the table's.
void DescriptionEncodeText(const char16_t* text, size_t count, uint32_t encoding, std::string& out);
// Units decoded from bytes (up to the first NUL byte) into out, which must hold count
// units; returns the number written, or -1 for an encoding outside the table.
ptrdiff_t DescriptionDecodeText(const char* bytes, size_t count, uint32_t encoding, char16_t* out);

// Appends the XML-entity form of a value or text. A character the encoding cannot hold is
// written as a character reference of its code point.
void DescriptionEncodeEntities(const char16_t* text, size_t count, uint32_t encoding, std::u16string& out);
// Appends the C-escape form of a value.
void DescriptionEncodeEscapes(const char16_t* text, size_t count, std::u16string& out);
// Decoded forms of attribute values.
void DescriptionDecodeEntities(const char16_t* text, size_t count, std::u16string& out);
void DescriptionDecodeEscapes(const char16_t* text, size_t count, std::u16string& out);
