#pragma once
// Line breaking of the text images: where a line of character codes ends in an area,
// with the rule that certain characters may not begin a line (kinsoku), word wrap of
// Latin words and their hyphenation. Codes are 16-bit: UTF-16 units, or system code page
// codes (lead byte x 256 + trail byte) when the text is held in that form.
#include <cstdint>
#include <vector>

// The characters that may not begin a line by default (UTF-16).
extern const char16_t kDefaultKinsokuChars[];

// A sorted set of codes.
class KinsokuSet {
  public:
    void Assign(const uint16_t* codes, int32_t count);
    bool Contains(uint32_t code) const;
    int32_t GetCount() const { return int32_t(m_codes.size()); }

  private:
    std::vector<uint16_t> m_codes;
};

inline bool IsLatinLetter(uint32_t code) { return (code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z'); }

// One laid-out line: the characters start .. end - 1 are on it (a line feed that ends it
// among them), followed by "-" when hyphen is set; the next line starts at next.
struct TextLine {
    int32_t start;
    int32_t end;
    int32_t next;
    bool hyphen;
    bool lineFeed;
};

// Breaks a text into lines one after another. widths[i] is the advance of codes[i] along
// the line (codes below 32 count 0 whatever their width).
class TextLineBreaker {
  public:
    TextLineBreaker(const uint16_t* codes, const int32_t* widths, int32_t length, int32_t hyphenWidth,
                    int32_t hyphenationLength, const KinsokuSet& kinsoku);

    // The line that starts at start with the pen at pen along the line; a character that
    // would end past limit does not fit. Two lines in a row left empty by the rules get
    // one character forced onto the second.
    TextLine BreakLine(int32_t start, int32_t pen, int32_t limit);

  private:
    int32_t WidthAt(int32_t i) const { return m_codes[i] < 32 ? 0 : m_widths[i]; }

    const uint16_t* m_codes;
    const int32_t* m_widths;
    int32_t m_length;
    int32_t m_hyphenWidth;
    int32_t m_hyphenationLength;
    const KinsokuSet& m_kinsoku;
    bool m_lastLineEmpty = false;
};
