/*
 * Compares two description trees from the top down and stops at the first difference. Order counts
 * for attributes as well as children, so the same attributes in another order make the trees
 * differ.
 */
#include "editor/model/description_match.h"

#include <cstring>

#include "stdlib/description.h"

namespace {

bool SameText(const EWideString& a, const EWideString& b) {
    // Lengths are in char16_t units, so three characters compare six bytes. Empty texts match
    // without their pointers being read.
    return a.GetLength() == b.GetLength() &&
           (a.GetLength() == 0 || std::memcmp(a.GetText(), b.GetText(), a.GetLength() * sizeof(char16_t)) == 0);
}

bool SameAttributes(const EDescription::AttributeArray& a, const EDescription::AttributeArray& b) {
    if (a.GetLength() != b.GetLength()) return false;
    for (uint32_t i = 0; i < a.GetLength(); ++i) {
        const auto* left = a.GetAt(static_cast<int>(i));
        const auto* right = b.GetAt(static_cast<int>(i));
        if (!left || !right) {
            if (left != right) return false;
            continue;
        }
        if (!SameText(left->tag, right->tag)) return false;
        // An attribute with no value object differs from one whose value is an empty text.
        if ((left->object == nullptr) != (right->object == nullptr)) return false;
        if (left->object && !SameText(*left->object, *right->object)) return false;
    }
    return true;
}

// The trees are at most DESC_MAX_NESTING deep, which the recursion follows.
bool SameNode(const EDescription& a, const EDescription& b) {
    if (!SameText(a.GetTag(), b.GetTag()) || !SameText(a.GetContent(), b.GetContent())) return false;
    if (!SameAttributes(a.GetAttributes(), b.GetAttributes())) return false;
    if (a.GetContentCount() != b.GetContentCount()) return false;
    for (int i = 0; i < a.GetContentCount(); ++i) {
        const EDescription* left = a.GetContentAt(i);
        const EDescription* right = b.GetContentAt(i);
        // Two null children match; a null beside a real child does not.
        if (!left || !right) {
            if (left != right) return false;
            continue;
        }
        if (!SameNode(*left, *right)) return false;
    }
    return true;
}

}  // namespace

bool SameDescription(const EDescription& a, const EDescription& b) { return &a == &b || SameNode(a, b); }
