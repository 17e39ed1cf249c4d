/*
 * Turns tag text into an owned list of name and contents pairs, writes such a list out as text,
 * and reads numbers from single tags. ParseText empties the list before it fills it again, and
 * both it and FormatText split lines through NextLine. Lookups walk the list from the front, so of
 * two tags with one name the earlier is found. The numeric getters parse the stored text on each
 * call and give 0 for a missing tag.
 */
#include "codec/description_tags.h"

#include <memory>
#include <stdexcept>

#include "stdlib/text_stream.h"

// Indexed by DescriptionTagIndex, so the order must follow the enum: DESCRIPTION_TAG_HOT_SPOT is 9
// and has to meet u"hot-spot".
const char16_t* const DescriptionTagNames[DESCRIPTION_TAG_COUNT] = {
    u"title", u"vocal-player", u"composer", u"arranger",   u"source",  u"track", u"release-date",
    u"genre", u"rewind-point", u"hot-spot", u"resolution", u"comment", u"words"};

namespace {

// Position just after the next CR LF at or after i, or the end.
uint32_t NextLine(const char16_t* t, uint32_t n, uint32_t i) {
    for (; i < n; ++i) {
        // A lone CR or LF does not end a line: from the start of "a\nb\r\nc" the result is 5, the
        // position of "c".
        if (t[i] == u'\r' && i + 1 < n && t[i + 1] == u'\n') return i + 2;
    }
    return n;
}

}  // namespace

void DescriptionTags::ParseText(const char16_t* text) {
    DeleteAll();
    if (!text) return;
    uint32_t n = 0;
    while (text[n]) ++n;
    if (n == 0) return;
    if (text[0] != u'#') {
        auto tag = std::make_unique<DescriptionTag>();
        tag->name = DescriptionTagNames[DESCRIPTION_TAG_COMMENT];
        tag->contents = EWideString(text, int(n));
        Append(std::move(tag));
        return;
    }
    uint32_t i = 0;
    // At the top of each round i stands on a single "#": the first character was tested above, and
    // the content loop stops only there or at the end.
    while (i < n) {
        // The tag line: "#", blanks, the name, then whatever else is on the line.
        ++i;
        while (i < n && text[i] <= 32) ++i;
        uint32_t nameStart = i;
        while (i < n && text[i] > 32) ++i;
        auto tag = std::make_unique<DescriptionTag>();
        tag->name = EWideString(text + nameStart, int(i - nameStart));
        i = NextLine(text, n, i);
        EWideString contents;
        // A "#" that is the very last character has no second one after it, so it begins a tag.
        while (i < n && !(text[i] == u'#' && !(i + 1 < n && text[i + 1] == u'#'))) {
            uint32_t end = NextLine(text, n, i);
            uint32_t start = text[i] == u'#' ? i + 1 : i;  // "##" stands for "#"
            contents += EWideString(text + start, int(end - start));
            i = end;
        }
        // Lines were joined with their CR LF, so inner breaks stay; only the tail is cut, "abc
        // \r\n" becoming "abc".
        uint32_t len = contents.GetLength();
        while (len > 0 && contents.GetText()[len - 1] <= 32) --len;
        tag->contents = contents.Left(int(len));
        Append(std::move(tag));
    }
}

void DescriptionTags::FormatText(EWideString& output) const {
    output = EWideString(char16_t(0xFEFF));
    for (uint32_t k = 0; k < GetLength(); ++k) {
        const DescriptionTag* tag = GetAt(int(k));
        if (!tag) continue;
        output += u"#";
        output += tag->name;
        output += u"\r\n";
        const char16_t* t = tag->contents.GetText();
        uint32_t n = tag->contents.GetLength();
        for (uint32_t i = 0; i < n;) {
            uint32_t end = NextLine(t, n, i);
            if (t[i] == u'#') output += u'#';
            output += EWideString(t + i, int(end - i));
            i = end;
        }
        uint32_t len = output.GetLength();
        const char16_t* o = output.GetText();
        // Empty contents need no extra break, since the output then still ends with the CR LF of
        // the name line.
        if (!(len >= 2 && o[len - 2] == u'\r' && o[len - 1] == u'\n')) output += u"\r\n";
    }
}

void DescriptionTags::AddTag(DescriptionTagIndex index, const char16_t* contents) {
    auto tag = std::make_unique<DescriptionTag>();
    tag->name = DescriptionTagNames[index];
    tag->contents = contents ? EWideString(contents) : EWideString();
    Append(std::move(tag));
}

void DescriptionTags::Append(std::unique_ptr<DescriptionTag> tag) {
    // Ownership is given up only after Add succeeds; on the throw the pointer still frees the tag.
    if (!Add(tag.get())) throw std::length_error("tag list full");
    tag.release();
}

const EWideString* DescriptionTags::FindTag(const char16_t* name) const {
    for (uint32_t k = 0; k < GetLength(); ++k) {
        const DescriptionTag* tag = GetAt(int(k));
        if (tag && WideStringCompare(tag->name.GetText(), name) == 0) return &tag->contents;
    }
    return nullptr;
}

int DescriptionTags::GetIntegerTag(DescriptionTagIndex index) const {
    const EWideString* contents = GetTag(index);
    if (!contents) return 0;
    EStreamWideString stream(*contents);
    return stream.GetInteger(0);
}

int DescriptionTags::GetRewindPoint() const { return GetIntegerTag(DESCRIPTION_TAG_REWIND_POINT); }

int DescriptionTags::GetResolution() const { return GetIntegerTag(DESCRIPTION_TAG_RESOLUTION); }

void DescriptionTags::GetHotSpot(int& x, int& y) const {
    // Zeroed first so that every early return leaves both defined: with no comma after the first
    // number, y stays 0.
    x = y = 0;
    const EWideString* contents = GetTag(DESCRIPTION_TAG_HOT_SPOT);
    if (!contents) return;
    EStreamWideString stream(*contents);
    stream.PassSpace();
    if (stream.GetNumberRadix() < 0) return;
    x = stream.GetInteger(0);
    if (stream.TakeCharIfIn(u",") != u',') return;
    stream.PassSpace();
    if (stream.GetNumberRadix() < 0) return;
    y = stream.GetInteger(0);
}
