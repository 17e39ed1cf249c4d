#pragma once
// The tag text of a "descript" record: named tags (title, credits, the loop point of a
// sound, the hot spot and resolution of an animation, comments) as (name, contents) pairs.
//
// Text form (UTF-16, lines ended by CR LF): a text not beginning with "#" is one "comment"
// tag. Otherwise each tag is a line "#name ..." (words after the name are ignored) followed
// by its content lines up to the next line beginning with a single "#"; a content line
// beginning with "##" stands for one beginning with "#".
#include <memory>

#include "stdlib/estring.h"
#include "stdlib/obj_array.h"

enum DescriptionTagIndex {
    DESCRIPTION_TAG_TITLE = 0,
    DESCRIPTION_TAG_VOCAL_PLAYER,
    DESCRIPTION_TAG_COMPOSER,
    DESCRIPTION_TAG_ARRANGER,
    DESCRIPTION_TAG_SOURCE,
    DESCRIPTION_TAG_TRACK,
    DESCRIPTION_TAG_RELEASE_DATE,
    DESCRIPTION_TAG_GENRE,
    DESCRIPTION_TAG_REWIND_POINT,
    DESCRIPTION_TAG_HOT_SPOT,
    DESCRIPTION_TAG_RESOLUTION,
    DESCRIPTION_TAG_COMMENT,
    DESCRIPTION_TAG_WORDS,
    DESCRIPTION_TAG_COUNT
};

extern const char16_t* const DescriptionTagNames[DESCRIPTION_TAG_COUNT];

struct DescriptionTag {
    EWideString name;
    EWideString contents;
};

class DescriptionTags : public EObjArray<DescriptionTag> {
  public:
    DescriptionTags() = default;
    ~DescriptionTags() override = default;

    // Replaces the list by the tags of the text; null leaves it empty. A tag that cannot be
    // held throws (std::bad_alloc when memory is out, std::length_error when the list holds
    // the most an array can), and so does AddTag: no tag is ever dropped without a word.
    void ParseText(const char16_t* text);
    // The whole list as tag text, beginning with the byte-order mark 0xFEFF.
    void FormatText(EWideString& output) const;
    void AddTag(DescriptionTagIndex index, const char16_t* contents);
    // Contents of the first tag named exactly name (case-sensitive), or null.
    const EWideString* FindTag(const char16_t* name) const;
    const EWideString* GetTag(DescriptionTagIndex index) const { return FindTag(DescriptionTagNames[index]); }

    int GetRewindPoint() const;
    int GetResolution() const;
    void GetHotSpot(int& x, int& y) const;

  private:
    int GetIntegerTag(DescriptionTagIndex index) const;
    // Appends the tag, which the list owns from then on; throws when it cannot.
    void Append(std::unique_ptr<DescriptionTag> tag);
};
