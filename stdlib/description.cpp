/*
 * Builds, searches, copies and takes apart a tree of nodes in which each parent owns its children
 * and each child points back to its parent. Insertions go through InsertContent, which takes
 * ownership and sets the parent link; TakeContentAt undoes both. Copying makes nodes through the
 * virtual CreateDescription, so a derived class gets nodes of its own kind, and fills each one
 * before linking it. Lookups return pointers that stay owned by the tree.
 */
#include "stdlib/description.h"

#include <memory>
#include <stdexcept>

#include "platform/system_text.h"
#include "stdlib/out_of_memory.h"
#include "stdlib/text_stream.h"

namespace {

// Maps a to z onto A to Z by subtracting 32, so 97 becomes 65; other units, accented and
// full-width letters included, pass unchanged.
inline char16_t FoldAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

}  // namespace

bool DescriptionTagEquals(const char16_t* a, uint32_t aLength, const char16_t* b, uint32_t bLength) {
    if (aLength != bLength) return false;
    for (uint32_t i = 0; i < aLength; i++) {
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    }
    return true;
}

ResultCode DescriptionEncodingError() { return ResultText("不正な文字エンコーディングが指定されました。"); }

EDescription::EDescription() = default;

EDescription::EDescription(const EDescription& other) : VRAObject() { CopyFrom(other); }

EDescription::~EDescription() { DeleteChildren(); }

void EDescription::DeleteChildren() {
    // Grandchildren are moved up into this node's list before their parent is deleted, so
    // every deletion meets a node without children and nothing recurses.
    while (m_children.GetLength() > 0) {
        // Working from the end makes the list serve as a stack: with children A and B, where B
        // holds C and D, B is taken first, the list becomes A, C, D, and then D, C and A go.
        int last = static_cast<int>(m_children.GetLength()) - 1;
        EDescription* child = m_children.GetAt(last);
        m_children.RemoveAt(last, 1);
        if (!child) continue;
        uint32_t count = child->m_children.GetLength();
        if (count > 0 && MoveUpChildren(child)) {
            for (uint32_t i = 0; i < count; i++) {
                EDescription* moved = child->m_children.GetAt(static_cast<int>(i));
                if (moved) moved->m_parent = this;
            }
            // Both lists hold the same pointers at this point; the child's must be emptied before
            // the child is deleted, or its destructor would delete the moved nodes too.
            child->m_children.RemoveAll();
        }
        delete child;
    }
    m_children.RemoveAll();
}

bool EDescription::MoveUpChildren(EDescription* child) noexcept {
    // Without the memory to move them, the child's destructor takes its children apart itself.
    return OrWhenMemoryIsOut(
        false, [&]() { return m_children.InsertArray(static_cast<int>(m_children.GetLength()), child->m_children); });
}

EDescription* EDescription::CreateDescription() { return new EDescription(); }

ResultCode EDescription::OnError(const char*) { return 0; }

ResultCode EDescription::OnWarning(const char*) { return 0; }

void EDescription::CopyOwn(const EDescription& source) {
    m_tag = source.m_tag;
    m_content = source.m_content;
    RemoveAllAttributes();
    uint32_t count = source.m_attributes.GetLength();
    for (uint32_t i = 0; i < count; i++) {
        const AttributeArray::Entry* entry = source.m_attributes.GetAt(static_cast<int>(i));
        // The value is ours until the table takes it, also when the insertion throws.
        std::unique_ptr<EWideString> value(entry->object ? new EWideString(*entry->object) : new EWideString());
        if (m_attributes.Insert(entry->tag, value.get())) value.release();
    }
}

// The depth counts levels already passed: CopyFrom starts at 0, so nodes up to 256 levels down are
// copied and the children of a node at that level are refused. A childless node at the limit still
// counts as whole, because the empty check comes first. A cut in one branch doesn't stop its
// siblings from being copied.
bool EDescription::CopyChildren(const EDescription& source, int depth) {
    uint32_t count = source.m_children.GetLength();
    if (count == 0) return true;
    if (depth >= DESC_MAX_NESTING) return false;
    bool whole = true;
    for (uint32_t i = 0; i < count; i++) {
        const EDescription* from = source.m_children.GetAt(static_cast<int>(i));
        if (!from) continue;
        // The copy is whole before it is added, and ours until then, also when an allocation
        // throws; a node that cannot be added is deleted with what it holds.
        std::unique_ptr<EDescription> node(CreateDescription());
        node->CopyOwn(*from);
        if (!node->CopyChildren(*from, depth + 1)) whole = false;
        AddContent(node.release());
    }
    return whole;
}

EDescription& EDescription::CopyFrom(const EDescription& other) {
    if (&other == this) return *this;
    // Walks up from the source to see whether this node is among its ancestors, since clearing the
    // children would then destroy the source before it is read.
    for (const EDescription* p = other.m_parent; p; p = p->m_parent) {
        if (p == this) {
            // The source lives inside this node's subtree: copy it out before the subtree
            // is cleared.
            std::unique_ptr<EDescription> held(CreateDescription());
            held->CopyFrom(other);
            // The held copy has no parent, so this second call finds no ancestor and takes the
            // plain path below.
            CopyFrom(*held);
            return *this;
        }
    }
    CopyOwn(other);
    RemoveAllContents();
    if (!CopyChildren(other, 0)) {
        OnError(platform::SystemText("要素の入れ子が深すぎるため、256 段より深い部分は複製されませんでした。"));
    }
    return *this;
}

EWideString EDescription::GetAttrString(const char16_t* name, const char16_t* defaultText) const {
    const EWideString* value = m_attributes.Search(name);
    if (value) return *value;
    return EWideString(defaultText ? defaultText : u"");
}

int EDescription::GetAttrInteger(const char16_t* name, int defaultValue) const {
    const EWideString* value = m_attributes.Search(name);
    if (!value) return defaultValue;
    EStreamWideString number(*value);
    int radix = number.GetNumberRadix();
    // A negative radix marks text that isn't a number; the default covers that case as well as the
    // missing attribute.
    if (radix < 0) return defaultValue;
    return number.GetInteger(radix);
}

void EDescription::SetAttribute(const char16_t* name, std::unique_ptr<EWideString> value) {
    // The value is released only after the table has accepted it; on either kind of failure the
    // unique_ptr still frees it.
    if (!m_attributes.Insert(EWideString(name), value.get())) throw std::length_error("attribute table full");
    value.release();
}

void EDescription::SetAttrString(const char16_t* name, const char16_t* text) {
    SetAttribute(name, std::make_unique<EWideString>(text ? text : u""));
}

void EDescription::SetAttrInteger(const char16_t* name, int value) {
    SetAttribute(name, std::make_unique<EWideString>(value, 0));
}

void EDescription::DeleteAttribute(const char16_t* name) {
    int index = 0;
    // The index counts only when the search succeeds; otherwise it could still be 0 and the first
    // attribute would go.
    if (m_attributes.Search(name, &index)) m_attributes.RemoveAt(index, 1);
}

void EDescription::RemoveAllAttributes() { m_attributes.DeleteAll(); }

int EDescription::FindContentIndex(int start, const char16_t* tag) const {
    uint32_t count = m_children.GetLength();
    uint32_t tagLength = 0;
    if (tag) {
        while (tag[tagLength]) tagLength++;
    }
    // A negative start becomes a huge unsigned number, so the -1 that GetContentTag stores after a
    // miss ends the next search at once when passed back in.
    for (uint32_t i = static_cast<uint32_t>(start); i < count; i++) {
        const EDescription* child = m_children.GetAt(static_cast<int>(i));
        if (!child) continue;
        if (!tag) {
            if (child->m_tag.IsEmpty()) return static_cast<int>(i);
        } else if (DescriptionTagEquals(child->m_tag.GetText(), child->m_tag.GetLength(), tag, tagLength)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

EDescription* EDescription::GetContentTag(int start, const char16_t* tag, int* nextIndex) const {
    int index = FindContentIndex(start, tag);
    if (nextIndex) *nextIndex = index >= 0 ? index + 1 : -1;
    return index >= 0 ? m_children.GetAt(index) : nullptr;
}

// Only children from start on are considered, so a match before start doesn't prevent a new node
// from being appended. The returned pointer remains valid because AddContent throws if it can't
// keep the node.
EDescription* EDescription::GetOrCreateContentTag(int start, const char16_t* tag) {
    EDescription* node = GetContentTag(start, tag);
    if (node) return node;
    std::unique_ptr<EDescription> made(CreateDescription());
    made->SetTag(tag);
    node = made.get();
    AddContent(made.release());
    return node;
}

EDescription* EDescription::SearchContent(int start, const char16_t* name, const char16_t* value, const char16_t* tag,
                                          int* nextIndex) const {
    uint32_t count = m_children.GetLength();
    uint32_t tagLength = 0;
    if (tag) {
        while (tag[tagLength]) tagLength++;
    }
    for (uint32_t i = static_cast<uint32_t>(start); i < count; i++) {
        EDescription* child = m_children.GetAt(static_cast<int>(i));
        if (!child) continue;
        // A null tag lets every child through here, whereas in FindContentIndex it selects
        // children with an empty tag.
        if (tag && !DescriptionTagEquals(child->m_tag.GetText(), child->m_tag.GetLength(), tag, tagLength)) continue;
        if (name && value) {
            const EWideString* own = child->m_attributes.Search(name);
            // A missing attribute is compared as empty text, so searching for an empty value also
            // finds children without the attribute.
            int order = own ? own->Compare(value) : WideStringCompare(u"", value);
            if (order != 0) continue;
        }
        if (nextIndex) *nextIndex = static_cast<int>(i) + 1;
        return child;
    }
    if (nextIndex) *nextIndex = -1;
    return nullptr;
}

void EDescription::AddContent(EDescription* node) { InsertContent(static_cast<int>(m_children.GetLength()), node); }

// The node must not be in another node's list: nothing here removes it from a former parent, and
// two lists would then own it. Pass a new node or one obtained from TakeContentAt.
void EDescription::InsertContent(int index, EDescription* node) {
    if (!node) return;
    // The node is this node's from the call on: one the list cannot take is deleted here.
    std::unique_ptr<EDescription> taken(node);
    int count = static_cast<int>(m_children.GetLength());
    if (index < 0) index = 0;
    // With 3 children, an index of -5 inserts at the front and 10 appends at 3.
    if (index > count) index = count;
    if (!m_children.InsertAt(index, node)) throw std::length_error("description child list full");
    taken.release();
    node->m_parent = this;
}

// The child's destructor takes its own subtree apart without recursion.
void EDescription::RemoveContentAt(int index) { delete TakeContentAt(index); }

EDescription* EDescription::TakeContentAt(int index) {
    // The unsigned comparison also rejects negative indexes, so the -1 of a failed search gives
    // null and RemoveContentAt then deletes nothing.
    if (static_cast<uint32_t>(index) >= m_children.GetLength()) return nullptr;
    EDescription* child = m_children.GetAt(index);
    m_children.RemoveAt(index, 1);
    // Clearing the link keeps the detached subtree from reaching its old tree, for example in
    // CopyFrom's walk through the ancestors.
    if (child) child->m_parent = nullptr;
    return child;
}

void EDescription::RemoveAllContents() { DeleteChildren(); }
