// Image references: "id" for an image resource's current frame, "id:RECT(x, y, width, height)"
// for a sub-rectangle of it.
#include "forms/image_reference.h"

#include "graphics/image_buffer.h"
#include "graphics/zun_animation.h"
#include "stdlib/text_stream.h"
#include "stdlib/vra_object.h"

namespace {

// A number in the description syntax after optional blanks; false when none stands there.
bool ReadReferenceNumber(EStreamWideString& stream, int32_t* value) {
    int radix = stream.GetNumberRadix();
    // A negative radix means that no number starts here, so the caller gives up the whole
    // reference.
    if (radix < 0) return false;
    *value = stream.GetInteger(radix);
    return true;
}

}  // namespace

int32_t* StyleResourceResolver::ParseImageReference(const char16_t* text, ZUNAnimation** resource, int32_t rect[4]) {
    // Between the begin and end of reuse each distinct text is parsed once; outside it every call
    // parses afresh. A null text shares the key of the empty one.
    if (referenceReuse <= 0) return ParseReferenceText(text, resource, rect);
    const std::u16string_view key(text ? text : u"");
    auto kept = parsedReferences.find(key);
    if (kept == parsedReferences.end()) {
        ParsedReference parsed{};
        // Failures are kept too: a text that names nothing is stored with a null resource and is
        // not looked up again until the cache is cleared.
        parsed.hasRect = ParseReferenceText(text, &parsed.resource, parsed.rect) != nullptr;
        kept = parsedReferences.emplace(std::u16string(key), parsed).first;
    }
    *resource = kept->second.resource;
    if (!kept->second.hasRect) return nullptr;
    for (int i = 0; i < 4; i++) rect[i] = kept->second.rect[i];
    return rect;
}

void StyleResourceResolver::EndReferenceReuse() {
    // Uses nest, so only the end that brings the count to 0 clears the cache. A surplus end does
    // nothing.
    if (referenceReuse > 0 && --referenceReuse == 0) ForgetParsedStyles();
}

void StyleResourceResolver::ForgetParsedStyles() {
    parsedReferences.clear();
    parsedTextStyles.clear();
}

int32_t* StyleResourceResolver::ParseReferenceText(const char16_t* text, ZUNAnimation** resource, int32_t rect[4]) {
    *resource = nullptr;
    EStreamWideString stream(text ? text : u"");
    stream.PassSpace();
    // A blank before the colon belongs to the id.
    EWideString id = stream.GetStringUntil(u':');
    ZUNAnimation* image = SafeDynamicCast<ZUNAnimation>(FindResource(id.GetText()));
    if (!image) return nullptr;
    // Without RECT the id stands for the whole image. Once RECT is read, a malformed rest leaves
    // the resource null, so it counts as not found and not as the whole image.
    if (!stream.TakeTokenIf(u"RECT")) {
        *resource = image;
        return nullptr;
    }
    int32_t values[4];
    if (!stream.TakeCharIfIn(u"(")) return nullptr;
    for (int i = 0; i < 4; i++) {
        if (i > 0 && !stream.TakeCharIfIn(u",")) return nullptr;
        if (!ReadReferenceNumber(stream, &values[i])) return nullptr;
    }
    if (!stream.TakeCharIfIn(u")")) return nullptr;
    // Copied only after the closing bracket, so a broken reference leaves the caller's rect as it
    // was.
    for (int i = 0; i < 4; i++) rect[i] = values[i];
    *resource = image;
    return rect;
}

ImageInfo* StyleResourceResolver::GetReferencedImage(const char16_t* text, ImageInfo* view) {
    ZUNAnimation* resource = nullptr;
    int32_t rect[4];
    int32_t* part = ParseImageReference(text, &resource, rect);
    if (!resource) return nullptr;
    ImageInfo* frame = resource->GetImage();
    // A whole image is returned as the resource's own frame; view is filled only for a rectangle.
    if (!part || !frame) return frame;
    if (!view) return nullptr;
    ImageInfo made{};
    if (MakeImageView(&made, frame, part[0], part[1], part[2], part[3]) != 0 || made.width <= 0) return nullptr;
    *view = made;
    return view;
}
