#include "graphics/text_layout.h"

#include <algorithm>

const char16_t kDefaultKinsokuChars[] = u",.!?;:)]，．、。！？；：」】）〕｝〉》』ぁぃぅぇぉっゃゅょァィゥェォッャュョ";

void KinsokuSet::Assign(const uint16_t* codes, int32_t count) {
    m_codes.assign(codes, codes + std::max(count, 0));
    std::sort(m_codes.begin(), m_codes.end());
    m_codes.erase(std::unique(m_codes.begin(), m_codes.end()), m_codes.end());
}

bool KinsokuSet::Contains(uint32_t code) const {
    return code <= 0xFFFF && std::binary_search(m_codes.begin(), m_codes.end(), uint16_t(code));
}

TextLineBreaker::TextLineBreaker(const uint16_t* codes, const int32_t* widths, int32_t length, int32_t hyphenWidth,
                                 int32_t hyphenationLength, const KinsokuSet& kinsoku)
    : m_codes(codes),
      m_widths(widths),
      m_length(length),
      m_hyphenWidth(hyphenWidth),
      m_hyphenationLength(hyphenationLength),
      m_kinsoku(kinsoku) {}

TextLine TextLineBreaker::BreakLine(int32_t start, int32_t pen, int32_t limit) {
    TextLine line{start, start, start, false, false};
    // Fit: up to the first character that would end past the limit, or after a line feed.
    int64_t position = pen;
    int32_t end = start;
    for (; end < m_length; ++end) {
        if (m_codes[end] == 10) {
            line.end = line.next = end + 1;
            line.lineFeed = true;
            m_lastLineEmpty = false;
            return line;
        }
        if (position + WidthAt(end) > limit) break;
        position += WidthAt(end);
    }
    if (end >= m_length) {
        line.end = line.next = end;
        m_lastLineEmpty = false;
        return line;
    }

    // Kinsoku: a character of the set does not begin the next line; the one before it
    // goes along.
    while (end > start && m_codes[end] >= 32 && m_kinsoku.Contains(m_codes[end])) --end;

    // Word wrap: Latin letters just before the break are hyphenated when more than two of
    // them stand there and, with the letters just after it, they reach the hyphenation
    // length; else they move to the next line together.
    int32_t after = 0, before = 0;
    while (end + after < m_length && IsLatinLetter(m_codes[end + after])) ++after;
    while (end - before > start && IsLatinLetter(m_codes[end - before - 1])) ++before;
    if (before > 0) {
        bool hyphenated = false;
        if (before > 2 && after + before >= m_hyphenationLength) {
            int64_t lineEnd = pen;
            for (int32_t i = start; i < end; ++i) lineEnd += WidthAt(i);
            int32_t cut = end;
            while (cut > end - before && lineEnd + m_hyphenWidth > limit) lineEnd -= WidthAt(--cut);
            if (cut > end - before) {
                end = cut;
                hyphenated = true;
                line.hyphen = true;
            }
        }
        if (!hyphenated) end -= before;
    }

    if (end == start) {
        // Nothing left on the line: once an empty line, the second time one character.
        if (m_lastLineEmpty) {
            end = start + 1;
            line.hyphen = false;
            m_lastLineEmpty = false;
        } else {
            m_lastLineEmpty = true;
        }
    } else {
        m_lastLineEmpty = false;
    }
    line.end = line.next = end;
    return line;
}
