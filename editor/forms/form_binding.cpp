/*
 * Moves single attribute values between a description element and a form field. An AttrPath leads
 * through up to two nested tags: with tag2 null it stops after tag1, and with tag1 null it means
 * the element itself. Reading never creates tags, while writing creates those that are lacking.
 */
#include "editor/forms/form_binding.h"

#include <initializer_list>

const EDescription* FindPathTag(const EDescription* element, const AttrPath& path) {
    const EDescription* tag = element;
    for (const char16_t* name : {path.tag1, path.tag2}) {
        if (!tag || !name) break;
        tag = tag->GetContentTag(0, name);
    }
    return tag;
}

EDescription* MakePathTag(EDescription* element, const AttrPath& path) {
    EDescription* tag = element;
    for (const char16_t* name : {path.tag1, path.tag2}) {
        if (!name) break;
        tag = tag->GetOrCreateContentTag(0, name);
    }
    return tag;
}

BoundValue LoadAttribute(const EDescription* element, const AttrPath& path) {
    BoundValue value;
    const EDescription* tag = FindPathTag(element, path);
    if (tag) {
        if (const EWideString* text = tag->GetAttributes().Search(path.attr)) {
            // Tells an attribute that is there but empty from one that is absent; the text alone
            // cannot.
            value.present = true;
            value.loaded = *text;
        }
    }
    return value;
}

// A pending value counts as touched even if its text is unchanged.
bool IsTouched(const BoundValue& loaded, const EWideString& text) {
    return loaded.pending || text.Compare(loaded.loaded.GetText()) != 0;
}

bool StoreAttribute(EDescription* element, const AttrPath& path, const BoundValue& loaded, const EWideString& text,
                    StoreRule rule) {
    if (rule != StoreRule::Always && !IsTouched(loaded, text)) return false;
    if (rule == StoreRule::RemoveWhenEmpty && text.IsEmpty()) {
        // Looks the tag up without creating it, so clearing a field leaves no empty tags behind.
        if (EDescription* tag = const_cast<EDescription*>(FindPathTag(element, path))) tag->DeleteAttribute(path.attr);
        return true;
    }
    MakePathTag(element, path)->SetAttrString(path.attr, text.GetText());
    return true;
}

bool AttributeUnchanged(const EDescription* element, const AttrPath& path, const BoundValue& loaded) {
    BoundValue now = LoadAttribute(element, path);
    return now.present == loaded.present && now.loaded.Compare(loaded.loaded.GetText()) == 0;
}
