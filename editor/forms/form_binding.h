#pragma once
// How a form field is bound to an attribute of the edited element: a path of up to two child
// tags below the element (the first child of each name, ASCII letters compared without case)
// and the attribute's name. A field remembers what it loaded, so that a store leaves an
// attribute that was absent absent while the field still shows what the load put there:
// viewing an object and committing without an edit never changes it.
#include "stdlib/description.h"
#include "stdlib/estring.h"

struct AttrPath {
    const char16_t* tag1 = nullptr;  // null: the element itself
    const char16_t* tag2 = nullptr;
    const char16_t* attr = nullptr;  // null: the field is not bound
    bool IsBound() const { return attr != nullptr; }
};

// What a load found for a field.
struct BoundValue {
    bool present = false;  // the attribute existed
    EWideString loaded;    // the text the field was given
    bool pending = false;  // written even while untouched (defaults shown for a new state)
};

// A field is touched when its text differs from what the load gave it (or it is pending).
enum class StoreRule : uint8_t {
    Keep,             // a touched field writes its text; an untouched one leaves the attribute as it is
    RemoveWhenEmpty,  // as Keep, but a touched empty field removes the attribute
    Always,           // write the text whatever it is
};

// The child the path's tags name below the element, or null when one is missing.
const EDescription* FindPathTag(const EDescription* element, const AttrPath& path);
// The same, creating each missing child at the end.
EDescription* MakePathTag(EDescription* element, const AttrPath& path);
// The attribute's value (empty when absent) and whether it exists.
BoundValue LoadAttribute(const EDescription* element, const AttrPath& path);
// Writes the field's text by the rule; children on the path are created only when something
// is written. True when the attribute was written or removed.
bool StoreAttribute(EDescription* element, const AttrPath& path, const BoundValue& loaded, const EWideString& text,
                    StoreRule rule);
bool IsTouched(const BoundValue& loaded, const EWideString& text);
// True when the attribute's value is the one the load found (absent then and now, or equal).
bool AttributeUnchanged(const EDescription* element, const AttrPath& path, const BoundValue& loaded);
