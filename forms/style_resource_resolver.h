#pragma once
// What the style parsers need of the form resource manager: image and sound resources by id,
// style elements by id, and its error output. The manager derives from this class and so has
// the parsers as its own operations; a derived manager changes what the lookups find and where
// the messages go.
//
// Every parser sets its record to zero first and returns 0 on success, 1 on failure (the
// record may then be partly filled). Nested styles go at most three deep (a combo list part, a
// scroll bar's button), whatever the style elements name, so no style can nest itself.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "forms/style_records.h"
#include "stdlib/estring.h"

class EDescription;
class VRAObject;
class ZUNAnimation;

class StyleResourceResolver {
  public:
    virtual ~StyleResourceResolver() = default;

    // The resource object (an image's ZUNAnimation, a sound's stream) under the id, or null.
    virtual VRAObject* FindResource(const char16_t* id) = 0;
    // The style element under the id, or null.
    virtual EDescription* FindStyle(const char16_t* id) = 0;
    // A message in the system code page.
    virtual void OutputError(const char* message) = 0;

    // Fills the record from a tag holding arrange, font, text and shadow children; always 0.
    static int ParseTextStyle(TextStyle* style, const EDescription* tag);
    int ParseFrameStyle(FrameStyle* style, const EDescription* element, StyleViewStorage views);
    int ParseProgressBarStyle(ProgressBarStyle* style, const EDescription* element, StyleViewStorage views);
    int ParseButtonStyle(ButtonStyle* style, const EDescription* element, StyleViewStorage views);
    int ParseScrollBarStyle(ScrollBarStyle* style, const EDescription* element, StyleViewStorage views);
    int ParseEditTextStyle(EditTextStyle* style, const EDescription* element, StyleViewStorage views);
    int ParseListViewStyle(ListViewStyle* style, const EDescription* element);
    int ParseComboListStyle(ComboListStyle* style, const EDescription* element, StyleViewStorage views);

    // Splits "id" or "id:RECT(x, y, width, height)". *resource receives the image resource the
    // id names (null when there is none or the rectangle part is malformed). The result is rect
    // filled with x, y, width and height when the reference names a rectangle, else null.
    int32_t* ParseImageReference(const char16_t* text, ZUNAnimation** resource, int32_t rect[4]);
    // The image a reference names: the resource's current frame, or for a rectangle the view
    // record filled as a view of it, clipped to the frame. Null when the reference resolves to
    // nothing: no such image, no current frame, a rectangle that leaves no pixel, or a rectangle
    // without a view record (view null).
    ImageInfo* GetReferencedImage(const char16_t* text, ImageInfo* view);

  protected:
    // The message text (system code page) of a UTF-8 head, an inserted wide text and a UTF-8 tail.
    void OutputErrorWith(const char* head, const EWideString& inserted, const char* tail);
    // The style element that a part child's style attribute names, else the child itself.
    const EDescription* ResolveStylePart(const EDescription* child);

    // While at least one reuse is open, ParseImageReference keeps what each reference text
    // resolved to and answers the text from that when it comes again, and ParseSharedTextStyle
    // does the same for each text style tag: the items of a page name the same styles item after
    // item. Closing the last reuse forgets them, and so does ForgetParsedStyles, for a resolver
    // whose resources or styles change while one is open.
    void BeginReferenceReuse() { ++referenceReuse; }
    void EndReferenceReuse();
    void ForgetParsedStyles();
    // ParseTextStyle of the tag, read once while a reuse is open; always 0.
    int ParseSharedTextStyle(TextStyle* style, const EDescription* tag);

  private:
    struct ParsedReference {
        ZUNAnimation* resource;
        bool hasRect;
        int32_t rect[4];
    };
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::u16string_view text) const { return std::hash<std::u16string_view>{}(text); }
    };
    int32_t* ParseReferenceText(const char16_t* text, ZUNAnimation** resource, int32_t rect[4]);

    int32_t referenceReuse = 0;
    std::unordered_map<std::u16string, ParsedReference, TextHash, std::equal_to<>> parsedReferences;
    std::unordered_map<const EDescription*, TextStyle> parsedTextStyles;
};
