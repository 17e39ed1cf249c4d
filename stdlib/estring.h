#pragma once
// The library's two string classes: EString holds CP932 text (the system code page),
// EWideString UTF-16 text. Both stand on EStringBase over the character type: a buffer
// from the global heap, a length and a capacity in characters. Whenever a buffer exists
// it holds the text and a NUL; an empty string may have no buffer at all, and every
// operation that takes a text accepts null as the empty text. Every copy owns its buffer.
//
// Growth: when an operation makes the length L reach the capacity, the buffer is first
// reallocated to L + L/2 + 1 characters. A string never grows beyond kMaxStringLength;
// an operation that would leaves the string as it was. Memory that the heap cannot give
// (after its retry box) throws std::bad_alloc, so that no text is ever silently shorter
// than asked; the string then holds a whole text, as it was or as far as the operation got.
//
// Conversions between the two kinds go through platform::Cp932ToUtf16 and
// platform::Utf16ToCp932, whose rule for characters without a counterpart is in
// platform/codepage.h (unmappable UTF-16 becomes "?", broken CP932 becomes U+30FB).
#include <cstdint>

#include "stdlib/vra_object.h"

// The longest string, in characters, either kind can hold.
constexpr uint32_t kMaxStringLength = 0x04000000;

template <class C>
class EStringBase : public VRAObject {
  public:
    using CharType = C;

    EStringBase() = default;
    EStringBase(const EStringBase& other);
    ~EStringBase() override;

    // Resizes the buffer to capacity characters, keeping the contents up to the smaller
    // size; without a buffer, allocates one holding an empty text. The length is not
    // touched. False, with nothing changed, for a capacity of 0 or past the limit;
    // std::bad_alloc, with nothing changed, when the memory cannot be had.
    virtual bool Reallocate(uint32_t capacity);
    // Frees the buffer; length and capacity become 0.
    virtual void FreeBuffer();

    // The buffer itself: null for a string that never had one.
    const C* GetBuffer() const { return m_buffer; }
    C* GetBuffer() { return m_buffer; }
    // The text, never null (an empty text for a string without buffer).
    const C* GetText() const { return m_buffer ? m_buffer : EmptyText(); }
    uint32_t GetLength() const { return m_length; }
    uint32_t GetCapacity() const { return m_capacity; }
    bool IsEmpty() const { return m_length == 0; }

  protected:
    static const C* EmptyText();
    // Length of a NUL-terminated text; null counts as empty.
    static uint32_t TextLength(const C* text);
    // Growth rule for a coming length; false when the string cannot grow that far.
    bool Grow(uint32_t newLength);
    // Replaces the contents with count characters, the buffer reallocated to
    // count + count/2 + 1. The text may lie inside this string's own buffer.
    bool AssignText(const C* text, uint32_t count);
    // Appends count characters by the growth rule; the text may lie in the own buffer.
    bool AppendText(const C* text, uint32_t count);
    // Stores an empty text, keeping the buffer (if any).
    void Clear();
    // Makes this string a new one of count characters with capacity count + count/2 + 1;
    // count 0 leaves it without buffer (the form substrings take).
    void InitSubstring(const C* text, uint32_t count);
    // Replaces the contents with count units of the other character kind, converted by
    // convert(text, count, out) (which counts only when out is null). A result too long to
    // hold leaves an empty text, never a partial one.
    template <class From, class Convert>
    void AssignConvertedUnits(const From* text, uint32_t count, Convert convert);
    // Assignment of a NUL-terminated text of the own kind: null empties, the own buffer does nothing.
    void AssignNullTerminated(const C* text);
    // Copy assignment: self does nothing; a non-empty source reallocates to its capacity;
    // an empty source keeps the buffer and only stores NUL.
    void CopyFrom(const EStringBase& other);
    // Stores count characters and the NUL at the start of a buffer that holds them.
    void StoreUnits(const C* text, uint32_t count);
    // Copies the other's text into a buffer of the other's capacity (at least its length + 1).
    void CopyContents(const EStringBase& other);
    // The Middle and operator+ of both string kinds, making a String.
    template <class String>
    String SubstringOf(int index, int count) const;
    template <class String>
    String JoinedWith(const EStringBase& other) const;

    C* m_buffer = nullptr;
    uint32_t m_length = 0;
    uint32_t m_capacity = 0;
};

class EString : public EStringBase<char> {
    VRA_DECLARE_CLASS(EString, EStringBase<char>)

  public:
    EString() = default;
    EString(const char* text);  // NOLINT: implicit by design, like a text literal
    EString(const EString& other) = default;
    // UTF-16 text converted to CP932; count -1 means up to the NUL. Null gives an empty
    // string with a one-character buffer.
    EString(const char16_t* text, int count);
    // Decimal text of a signed value; digits > 0 writes exactly that many characters,
    // sign included, zero-padded; digits <= 0 as many as needed.
    explicit EString(int value, int digits = 0);
    // Upper-case hexadecimal text; digits > 0 writes exactly that many digits.
    explicit EString(unsigned value, int digits = 0);

    EString& operator=(const EString& other);
    EString& operator=(const char* text);
    EString& operator=(const char16_t* text);
    EString& operator+=(const EString& other);
    EString& operator+=(const char* text);
    EString operator+(const EString& other) const;
    EString operator+(const char* text) const;
    friend EString operator+(const char* text, const EString& string);

    // Signed byte comparison: 0 when equal, else the difference of the first differing
    // bytes (a text that ends first continues with 0); null counts as empty.
    int Compare(const char* text) const;
    // Unsigned byte comparison with "a" to "z" taken as "A" to "Z"; both bytes of a
    // double-byte character compare as they are.
    int CompareNoCase(const char* text) const;

    // Index of a single-byte character at or after start, stepping over double-byte
    // characters without testing them; -1 when absent.
    int Find(char c, int start = 0) const;
    // Index of the first occurrence of a byte string at or after start (byte by byte);
    // -1 when start is at or past the end or there is none; an empty text is found at start.
    int Find(const char* text, int start = 0) const;

    // count characters from index (-1: to the end), cut at the end; empty (no buffer)
    // for an index at or past the end.
    EString Middle(int index, int count = -1) const;
    // The first count characters (all when shorter or -1).
    EString Left(int count) const;

    // Path parts. "\" and "/" separate; a double-byte character is never split, so a
    // trail byte 0x5C or 0x2F is no separator.
    // Just after the last separator, or the start. A string without buffer first gets an
    // empty buffer of 16 characters, so the pointer is never null.
    const char* GetFileNamePart();
    // Just after the last "." of the file-name part, or the terminating NUL.
    const char* GetFileExtensionPart();
    // The file-name part up to its last "." (all of it without a dot).
    EString GetFileTitlePart() const;
    // The text up to and including the last separator; empty when there is none.
    EString GetFileDirectoryPart() const;

  private:
    // Offsets into the text of the file-name part and of its extension (the length
    // when there is no dot).
    void FindPathParts(uint32_t& nameStart, uint32_t& extensionStart) const;
    void AssignConverted(const char16_t* text, uint32_t count);
};

class EWideString : public EStringBase<char16_t> {
    VRA_DECLARE_CLASS(EWideString, EStringBase<char16_t>)

  public:
    EWideString() = default;
    EWideString(const char16_t* text);  // NOLINT: implicit by design, like a text literal
    // Exactly count characters, NUL characters included; -1 means up to the NUL; 0 gives
    // an empty string without buffer.
    EWideString(const char16_t* text, int count);
    EWideString(const EWideString& other) = default;
    // CP932 text converted to UTF-16; count -1 means up to the NUL. Null gives an empty
    // string with a one-character buffer.
    EWideString(const char* text, int count);
    // A string of that one character, capacity 15.
    explicit EWideString(char16_t c);
    // The decimal and hexadecimal texts of the EString number constructors.
    explicit EWideString(int value, int digits = 0);
    explicit EWideString(unsigned value, int digits = 0);

    EWideString& operator=(const EWideString& other);
    EWideString& operator=(const char16_t* text);
    // CP932 text converted to UTF-16; null empties the string with a one-character buffer.
    EWideString& operator=(const char* text);
    EWideString& operator+=(const EWideString& other);
    EWideString& operator+=(const char16_t* text);
    EWideString& operator+=(char16_t c);
    EWideString operator+(const EWideString& other) const;
    EWideString operator+(const char16_t* text) const;
    friend EWideString operator+(const char16_t* text, const EWideString& string);

    // Unsigned 16-bit unit comparison, as EString::Compare otherwise.
    int Compare(const char16_t* text) const;
    // The character at index; 0 at or past the end or without buffer.
    char16_t GetAt(int index) const;
    // Index of a character at or after start; -1 when start is at or past the end or
    // the character is absent.
    int Find(char16_t c, int start = 0) const;

    EWideString Middle(int index, int count = -1) const;
    EWideString Left(int count) const;
    // The last count characters (all when shorter).
    EWideString Right(int count) const;

  private:
    void AssignConverted(const char* text, uint32_t count);
};

// Unsigned 16-bit unit comparison of two NUL-terminated texts; null counts as empty.
int WideStringCompare(const char16_t* a, const char16_t* b);
// Unsigned byte comparison of two NUL-terminated strings; null counts as empty.
int StringCompare(const char* a, const char* b);
// As StringCompare with "a" to "z" taken as "A" to "Z"; both bytes of a double-byte
// character compare as they are.
int StringCompareNoCase(const char* a, const char* b);

extern template class EStringBase<char>;
extern template class EStringBase<char16_t>;
