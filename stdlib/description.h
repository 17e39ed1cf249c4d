#pragma once
// The node of the XML-like description tree in which the system keeps declarative data
// (skin descriptions, style, page, window and item elements, clipboard contents).
//
// Node kinds: an element has a tag (other than "!--"), attributes and children; a text node
// has an empty tag, no children and its text as content; a comment node has the tag "!--"
// and as content the comment as it stood after the "<!" that opened it; a node with an
// empty tag and children is a container, of which the writer writes only the children.
//
// Attribute names are case-sensitive and kept sorted by code unit; child tags are found
// without regard to the case of ASCII letters.
#include <cstdint>
#include <memory>

#include "stdlib/estring.h"
#include "stdlib/obj_array.h"
#include "stdlib/result_code.h"
#include "stdlib/tagged_array.h"

class EStreamBuffer;
class VRAFileObject;

// Text formats.
constexpr uint32_t DESC_FORMAT_XML = 0;           // attribute values with XML entities
constexpr uint32_t DESC_FORMAT_ESCAPED = 1;       // attribute values with C-style escapes
constexpr uint32_t DESC_FORMAT_XML_DOCUMENT = 2;  // XML with a declaration line

// Character encodings, indexes into the name table "Shift_JIS", "utf-8", "iso-2022-jp".
constexpr uint32_t DESC_ENCODING_SHIFT_JIS = 0;
constexpr uint32_t DESC_ENCODING_UTF8 = 1;
constexpr uint32_t DESC_ENCODING_ISO2022JP = 2;

// Elements nest at most this deep below the node that is read, written, copied or
// destroyed; deeper nesting is refused and reported through OnError.
constexpr int DESC_MAX_NESTING = 256;

class EDescription : public VRAObject {
    VRA_DECLARE_CLASS(EDescription, VRAObject)

  public:
    using AttributeArray = ETaggedArray<EWideString>;

    EDescription();
    // An empty node filled by CopyFrom.
    EDescription(const EDescription& other);
    EDescription& operator=(const EDescription&) = delete;
    // Deletes the children (the last first), then the attributes, content and tag.
    ~EDescription() override;

    // A new node of the right class, not yet added anywhere; the reader and CopyFrom make
    // every child through it.
    virtual EDescription* CreateDescription();
    // A syntax error or warning of the reader, as CP932 text. The defaults do nothing and
    // return 0.
    virtual ResultCode OnError(const char* message);
    virtual ResultCode OnWarning(const char* message);

    // Deep copy: tag, content, attributes and children (each made by CreateDescription).
    // Children nested deeper than DESC_MAX_NESTING are left out and reported through
    // OnError of this node.
    EDescription& CopyFrom(const EDescription& other);

    EDescription* GetParent() const { return m_parent; }
    const EWideString& GetTag() const { return m_tag; }
    void SetTag(const char16_t* tag) { m_tag = tag; }
    // The text of a text node or a comment node.
    const EWideString& GetContent() const { return m_content; }
    void SetContent(const char16_t* content) { m_content = content; }
    const AttributeArray& GetAttributes() const { return m_attributes; }

    // A copy of the value, or of the default (empty when null) when there is no such
    // attribute.
    EWideString GetAttrString(const char16_t* name, const char16_t* defaultText = nullptr) const;
    // The value read as a number with an optional radix letter; the default when there is
    // no such attribute or the value is no number.
    int GetAttrInteger(const char16_t* name, int defaultValue = 0) const;
    // Sets the attribute to a copy of the text (null gives an empty value). Memory that cannot
    // be had throws std::bad_alloc, a full attribute table std::length_error; the node then
    // holds its attributes as before.
    void SetAttrString(const char16_t* name, const char16_t* text);
    // Sets the attribute to the value's decimal text, as SetAttrString.
    void SetAttrInteger(const char16_t* name, int value);
    void DeleteAttribute(const char16_t* name);
    void RemoveAllAttributes();

    int GetContentCount() const { return static_cast<int>(m_children.GetLength()); }
    // The child, or null when the index, taken unsigned, is not below the count.
    EDescription* GetContentAt(int index) const { return m_children.GetAt(index); }
    // The first child at or after start whose tag equals tag (ASCII letters compared
    // case-insensitively); a null tag finds the first text node. -1 when there is none.
    int FindContentIndex(int start, const char16_t* tag) const;
    // The child FindContentIndex finds; *nextIndex receives its index + 1, or -1.
    EDescription* GetContentTag(int start, const char16_t* tag, int* nextIndex = nullptr) const;
    // The child GetContentTag finds, else a new child with that tag added at the end.
    EDescription* GetOrCreateContentTag(int start, const char16_t* tag);
    // The first child at or after start with the tag (any when null) and, when name and
    // value are given, whose attribute name equals value exactly (a missing attribute
    // counts as empty); *nextIndex receives its index + 1, or -1.
    EDescription* SearchContent(int start, const char16_t* name, const char16_t* value, const char16_t* tag,
                                int* nextIndex = nullptr) const;
    // Sets the node's parent to this node and appends it. The node is owned from the call on,
    // also when it cannot be added: then it is deleted and the call throws (std::bad_alloc when
    // memory is out, std::length_error when the list holds the most children an array can),
    // so a caller that goes on after the call always finds the node in the list, and one that
    // catches never touches the node again.
    void AddContent(EDescription* node);
    // Inserts at the index clamped to 0 .. count, as AddContent otherwise.
    void InsertContent(int index, EDescription* node);
    // Deletes the child at the index; an index past the end does nothing.
    void RemoveContentAt(int index);
    // Takes the child at the index out, whole and without a parent, for the caller to own; null
    // for an index past the end.
    EDescription* TakeContentAt(int index);
    void RemoveAllContents();

    // Parses the queue's bytes (the queue is emptied) into children of this node, its
    // attributes and children removed first. 0; 1 when a syntax error was reported; or the
    // conversion's message text, the node then untouched.
    ResultCode ReadDescription(EStreamBuffer& queue, uint32_t format, uint32_t encoding);
    // Writes the node and its subtree at the indentation (a count of tabs). 0; 1 when
    // nesting deeper than DESC_MAX_NESTING was left out (reported through OnError); the
    // encoding's message text for an unknown encoding. Failures of the file are not reported.
    ResultCode WriteDescription(VRAFileObject* file, int indent, uint32_t format, uint32_t encoding);

  protected:
    friend class DescriptionReader;
    friend class DescriptionWriter;

    EDescription* m_parent = nullptr;
    EWideString m_tag;
    EWideString m_content;
    AttributeArray m_attributes;
    EObjArray<EDescription> m_children;

  private:
    // Tag, content and attributes of source.
    void CopyOwn(const EDescription& source);
    // Appends copies of source's children, which stand depth + 1 below the copied node;
    // false when nesting was cut at the limit.
    bool CopyChildren(const EDescription& source, int depth);
    // Deletes every child without recursion, however deep the subtree, memory or not.
    void DeleteChildren();
    // Appends the child's children to this node's list; false, with nothing moved, when the
    // list cannot take them.
    bool MoveUpChildren(EDescription* child) noexcept;
    // Stores the value under the name (SetAttrString, SetAttrInteger).
    void SetAttribute(const char16_t* name, std::unique_ptr<EWideString> value);
};

// Message of an encoding index outside the table.
ResultCode DescriptionEncodingError();
// Case-insensitive comparison of ASCII letters, other units as they are; true when equal.
bool DescriptionTagEquals(const char16_t* a, uint32_t aLength, const char16_t* b, uint32_t bLength);
