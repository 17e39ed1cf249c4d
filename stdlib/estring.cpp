/*
 * Implements growable strings that own their buffer, in bytes (CP932) and in UTF-16 units.
 * EStringBase keeps buffer, length and capacity and does the copying, appending and cutting;
 * EString and EWideString add conversion between the two encodings, number formatting, searching
 * and path splitting. Changes of capacity go through Reallocate, and the text that follows is
 * stored with a terminator and its length. A string may have no buffer at all, which counts as
 * empty. Lengths over kMaxStringLength are refused by a false result, while a failed allocation
 * throws std::bad_alloc.
 */
#include "stdlib/estring.h"

#include <cstring>
#include <new>

#include "platform/codepage.h"
#include "stdlib/heap.h"

namespace {

// Capacity that the strings built from a text of length L get.
inline uint64_t GrownCapacity(uint64_t length) { return length + length / 2 + 1; }

// Maps a to z only, whatever the locale is; bytes from 128 up stay as they are.
inline unsigned char UpperAscii(unsigned char c) {
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c;
}

// Whether a text lies inside a string's buffer (it may move when the buffer is resized).
template <class C>
inline bool InBuffer(const C* text, const C* buffer, uint32_t capacity) {
    // The addresses are compared as integers because ordering pointers into unrelated objects has
    // no specified result.
    uintptr_t t = reinterpret_cast<uintptr_t>(text);
    uintptr_t b = reinterpret_cast<uintptr_t>(buffer);
    return buffer && t >= b && t < b + capacity * sizeof(C);
}

// memmove, because AssignText may shift a part of a string's own text to its front. The count test
// lets a null source through when there is nothing to copy.
template <class C>
inline void CopyUnits(C* to, const C* from, uint32_t count) {
    if (count) std::memmove(to, from, count * sizeof(C));
}

// The difference of the first differing units of two NUL-terminated texts, each unit read as
// Unit (a text that ends first continues with 0); null counts as empty.
template <class Unit, class C>
int CompareTexts(const C* a, const C* b) {
    static const C empty = 0;
    if (!a) a = &empty;
    if (!b) b = &empty;
    for (;; ++a, ++b) {
        // Unit decides how bytes from 128 up are ordered: 0x82 is -126 as signed char and 130 as
        // unsigned char.
        int d = static_cast<int>(static_cast<Unit>(*a)) - static_cast<int>(static_cast<Unit>(*b));
        // With d equal to 0, a zero in a means that both texts end here.
        if (d || !*a) return d;
    }
}

// Decimal and hexadecimal text of the number constructors, into a buffer of at least
// max(16, digits + 1) characters; returns the length.
uint32_t DecimalText(int value, int digits, char* out) {
    // Widened first, because the smallest int cannot be negated within int.
    int64_t wide = value;
    bool negative = wide < 0;
    uint64_t magnitude = negative ? static_cast<uint64_t>(-wide) : static_cast<uint64_t>(wide);
    char reversed[24];
    int count = 0;
    do {
        reversed[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    uint32_t n = 0;
    if (negative) out[n++] = '-';
    if (digits > 0) {
        // Exactly `digits` characters, the sign included: the lowest digits, zero-padded.
        int width = digits - (negative ? 1 : 0);
        // -7 with 4 digits has width 3 and gives "-007"; 12345 with 3 digits loses its upper part
        // and gives "345".
        for (int k = width - 1; k >= 0; --k) out[n++] = k < count ? reversed[k] : '0';
    } else {
        for (int k = count - 1; k >= 0; --k) out[n++] = reversed[k];
    }
    out[n] = 0;
    return n;
}

// Without a digit count the text is as short as the value allows: 0x1A3 takes 3 digits and 0 takes
// 1. A given count is kept exactly, so 0x1A3 with 2 digits gives "A3".
uint32_t HexText(unsigned value, int digits, char* out) {
    static const char kDigits[] = "0123456789ABCDEF";
    int width = digits;
    if (width <= 0) {
        width = 1;
        while (width < 8 && (value >> (4 * width))) ++width;
    }
    for (int k = 0; k < width; ++k) {
        int shift = 4 * (width - 1 - k);
        // Shifting a 32-bit value by 32 or more is undefined, so places beyond the eighth digit
        // are written as "0" directly.
        out[k] = shift < 32 ? kDigits[(value >> shift) & 0xF] : '0';
    }
    out[width] = 0;
    return static_cast<uint32_t>(width);
}

// Counting stops at kMaxStringLength + 1, which bounds the scan of an overlong text. Null counts
// as length 0.
uint32_t WideLength(const char16_t* text) {
    uint32_t n = 0;
    if (text)
        while (text[n] && n <= kMaxStringLength) ++n;
    return n;
}

// Capacity of a number string: 16, or the digit count and the terminator when longer.
uint32_t NumberCapacity(int digits) {
    // Capacity 0 is refused by Reallocate, so a number constructor given too many digits leaves
    // the string empty.
    if (digits > static_cast<int>(kMaxStringLength)) return 0;
    return digits > 15 ? static_cast<uint32_t>(digits) + 1 : 16;
}

}  // namespace

// ---- EStringBase ----

template <class C>
EStringBase<C>::EStringBase(const EStringBase& other) : VRAObject() {
    // Same length and capacity as the source; a buffer always.
    CopyContents(other);
}

template <class C>
EStringBase<C>::~EStringBase() {
    EStringBase::FreeBuffer();
}

// The upper limit is exactly what GrownCapacity gives for kMaxStringLength. Length is not touched,
// so a caller that shrinks the buffer must see to it that text and terminator still fit. The
// members change only once the new block is there.
template <class C>
bool EStringBase<C>::Reallocate(uint32_t capacity) {
    if (capacity == 0 || capacity > kMaxStringLength + kMaxStringLength / 2 + 1) return false;
    size_t bytes = static_cast<size_t>(capacity) * sizeof(C);
    C* block =
        static_cast<C*>(m_buffer ? vraHeapReallocate(nullptr, m_buffer, bytes, 0) : vraHeapAllocate(nullptr, bytes, 0));
    if (!block) throw std::bad_alloc();
    // A fresh block holds an empty text at once; a resized one keeps its contents and needs no
    // terminator here.
    if (!m_buffer) block[0] = 0;
    m_buffer = block;
    m_capacity = capacity;
    return true;
}

template <class C>
void EStringBase<C>::FreeBuffer() {
    if (m_buffer) vraHeapFree(nullptr, m_buffer, 0);
    m_buffer = nullptr;
    m_length = 0;
    m_capacity = 0;
}

// One shared terminator stands in for the text of a string without a buffer. It must not be
// written to.
template <class C>
const C* EStringBase<C>::EmptyText() {
    static const C empty[1] = {0};
    return empty;
}

// An overlong text is measured as kMaxStringLength + 1 at most, a count that AssignText and
// AppendText then refuse.
template <class C>
uint32_t EStringBase<C>::TextLength(const C* text) {
    if (!text) return 0;
    const C* end = text;
    while (*end && end - text < kMaxStringLength + 1) ++end;
    return static_cast<uint32_t>(end - text);
}

// The comparison is strict because the terminator needs a unit too. A resize adds half the length:
// for length 10 the capacity becomes 16, so the text can reach 15 units before the next resize.
template <class C>
bool EStringBase<C>::Grow(uint32_t newLength) {
    if (newLength > kMaxStringLength) return false;
    if (m_buffer && newLength < m_capacity) return true;
    return Reallocate(static_cast<uint32_t>(GrownCapacity(newLength)));
}

// Unlike Grow, this resizes every time, so a short text also gives back the room of a long one. A
// count over the limit leaves the old text in place.
template <class C>
bool EStringBase<C>::AssignText(const C* text, uint32_t count) {
    if (count > kMaxStringLength) return false;
    if (InBuffer(text, m_buffer, m_capacity)) {
        // A part of the own text: move it to the front first, then resize (the resize
        // keeps the contents up to the new size).
        StoreUnits(text, count);
        return Reallocate(static_cast<uint32_t>(GrownCapacity(count)));
    }
    if (!Reallocate(static_cast<uint32_t>(GrownCapacity(count)))) return false;
    StoreUnits(text, count);
    return true;
}

template <class C>
bool EStringBase<C>::AppendText(const C* text, uint32_t count) {
    if (count == 0) return true;
    // Written as a subtraction so that the sum of the two lengths cannot overflow.
    if (count > kMaxStringLength - m_length) return false;
    bool own = InBuffer(text, m_buffer, m_capacity);
    // Grow may move the block and leave text pointing at freed memory. The offset survives the
    // move, which is what makes appending a string to itself work.
    size_t offset = own ? static_cast<size_t>(text - m_buffer) : 0;
    if (!Grow(m_length + count)) return false;
    if (own) text = m_buffer + offset;
    CopyUnits(m_buffer + m_length, text, count);
    m_length += count;
    m_buffer[m_length] = 0;
    return true;
}

// Buffer and capacity stay, so refilling the string may need no allocation.
template <class C>
void EStringBase<C>::Clear() {
    if (m_buffer) m_buffer[0] = 0;
    m_length = 0;
}

// Meant for a newly built string: the resize comes before the copy, so text must not lie in this
// string's own buffer. Count 0 leaves the string without a buffer.
template <class C>
void EStringBase<C>::InitSubstring(const C* text, uint32_t count) {
    if (count == 0) return;
    if (!Reallocate(static_cast<uint32_t>(GrownCapacity(count)))) return;
    StoreUnits(text, count);
}

// A negative index turns into a huge unsigned value and gives an empty result. A negative or too
// large count means the rest: "abcdef" from index 4 with count 5 gives "ef".
template <class C>
template <class String>
String EStringBase<C>::SubstringOf(int index, int count) const {
    String result;
    uint32_t from = static_cast<uint32_t>(index);
    if (!m_buffer || from >= m_length) return result;
    uint32_t n = m_length - from;
    if (count >= 0 && static_cast<uint32_t>(count) < n) n = static_cast<uint32_t>(count);
    result.InitSubstring(m_buffer + from, n);
    return result;
}

template <class C>
template <class String>
String EStringBase<C>::JoinedWith(const EStringBase& other) const {
    String result;
    // Room for both parts is made at once, so the appends need no further resize: lengths 4 and 5
    // give capacity 14. If the size is refused, the result stays empty.
    if (result.Reallocate(static_cast<uint32_t>(GrownCapacity(m_length + other.m_length)))) {
        result.AppendText(GetText(), m_length);
        result.AppendText(other.GetText(), other.m_length);
    }
    return result;
}

template <class C>
void EStringBase<C>::CopyFrom(const EStringBase& other) {
    if (&other == this) return;
    // An empty source leaves this string its own buffer and capacity; otherwise the capacity of
    // the source is taken over.
    if (other.m_length == 0) {
        Clear();
        return;
    }
    CopyContents(other);
}

template <class C>
void EStringBase<C>::CopyContents(const EStringBase& other) {
    // A source without a buffer has capacity 0 and length 0, which gives capacity 1, enough for
    // the terminator.
    uint32_t capacity = other.m_capacity > other.m_length ? other.m_capacity : other.m_length + 1;
    if (!Reallocate(capacity)) return;
    StoreUnits(other.GetText(), other.m_length);
}

// The caller must have made the capacity larger than count; nothing is checked here. The move
// comes before the terminator, which could otherwise overwrite a source in the same buffer.
template <class C>
void EStringBase<C>::StoreUnits(const C* text, uint32_t count) {
    CopyUnits(m_buffer, text, count);
    m_buffer[count] = 0;
    m_length = count;
}

template class EStringBase<char>;
template class EStringBase<char16_t>;

// ---- EString ----

EString::EString(const char* text) {
    if (!text) return;
    AssignText(text, TextLength(text));
}

EString::EString(const char16_t* text, int count) {
    if (!text) {
        // Null still gets a buffer of one unit here, while the constructor from char text leaves
        // the string without one.
        Reallocate(1);
        return;
    }
    AssignConverted(text, count < 0 ? WideLength(text) : static_cast<uint32_t>(count));
}

EString::EString(int value, int digits) {
    if (!Reallocate(NumberCapacity(digits))) return;
    m_length = DecimalText(value, digits, m_buffer);
}

EString::EString(unsigned value, int digits) {
    if (!Reallocate(NumberCapacity(digits))) return;
    m_length = HexText(value, digits, m_buffer);
}

// Converts in two passes: with a null output convert only returns the length, then it writes into
// the resized buffer. The source must not lie in this string's buffer, which may move between the
// passes. A result that is too long leaves the string empty instead of keeping the old text.
template <class C>
template <class From, class Convert>
void EStringBase<C>::AssignConvertedUnits(const From* text, uint32_t count, Convert convert) {
    size_t length = convert(text, count, nullptr);
    if (length > kMaxStringLength || !Reallocate(static_cast<uint32_t>(GrownCapacity(length)))) {
        Clear();
        return;
    }
    convert(text, count, m_buffer);
    m_length = static_cast<uint32_t>(length);
    m_buffer[m_length] = 0;
}

template <class C>
void EStringBase<C>::AssignNullTerminated(const C* text) {
    // Assigning the string's own text changes nothing. A pointer further inside the buffer goes on
    // to AssignText, which handles the overlap.
    if (text && text == m_buffer) return;
    if (!text) {
        Clear();
        return;
    }
    AssignText(text, TextLength(text));
}

// The class instantiations above cover only members defined before them, so this later one is
// instantiated separately.
template void EStringBase<char>::AssignNullTerminated(const char*);
template void EStringBase<char16_t>::AssignNullTerminated(const char16_t*);

void EString::AssignConverted(const char16_t* text, uint32_t count) {
    AssignConvertedUnits(text, count,
                         [](const char16_t* t, size_t n, char* out) { return platform::Utf16ToCp932(t, n, out); });
}

EString& EString::operator=(const EString& other) {
    CopyFrom(other);
    return *this;
}

EString& EString::operator=(const char* text) {
    AssignNullTerminated(text);
    return *this;
}

EString& EString::operator=(const char16_t* text) {
    if (!text) {
        // Cleared first, so that the one unit left after the shrink is the terminator.
        Clear();
        Reallocate(1);
        return *this;
    }
    AssignConverted(text, WideLength(text));
    return *this;
}

// The result of AppendText is dropped: if the joined text would be too long, the string stays as
// it was.
EString& EString::operator+=(const EString& other) {
    AppendText(other.GetText(), other.m_length);
    return *this;
}

EString& EString::operator+=(const char* text) {
    AppendText(text, TextLength(text));
    return *this;
}

EString EString::operator+(const EString& other) const { return JoinedWith<EString>(other); }

EString EString::operator+(const char* text) const { return *this + EString(text); }

EString operator+(const char* text, const EString& string) { return EString(text) + string; }

// Bytes count as signed here, so a text starting with 0x82 sorts before "A"; StringCompare puts it
// after.
int EString::Compare(const char* text) const { return CompareTexts<signed char>(GetText(), text); }

int EString::CompareNoCase(const char* text) const { return StringCompareNoCase(GetText(), text); }

// A trail byte can have the value of an ASCII character, as in 0x83 0x5C, whose second byte equals
// a backslash; skipping it avoids a false match. The start index must therefore not point at a
// trail byte.
int EString::Find(char c, int start) const {
    uint32_t i = start < 0 ? 0 : static_cast<uint32_t>(start);
    for (; i < m_length; ++i) {
        unsigned char b = static_cast<unsigned char>(m_buffer[i]);
        if (platform::IsDBCSLeadByte(b)) {
            ++i;  // the trail byte is not tested
            continue;
        }
        if (b == static_cast<unsigned char>(c)) return static_cast<int>(i);
    }
    return -1;
}

int EString::Find(const char* text, int start) const {
    uint32_t from = start < 0 ? 0 : static_cast<uint32_t>(start);
    // This test precedes the one for an empty text: an empty or null text is found at the start
    // index, but only if that lies inside the string.
    if (from >= m_length) return -1;
    uint32_t n = TextLength(text);
    if (n == 0) return static_cast<int>(from);
    for (uint32_t i = from; i + n <= m_length; ++i) {
        if (std::memcmp(m_buffer + i, text, n) == 0) return static_cast<int>(i);
    }
    return -1;
}

EString EString::Middle(int index, int count) const { return SubstringOf<EString>(index, count); }

EString EString::Left(int count) const { return Middle(0, count); }

// For "C:\dir.x\file.txt" the last separator is at 8 and the last dot at 13, so the name starts at
// 9 and the extension at 14. Each separator forgets the dots before it, which keeps "dir.x" from
// supplying the extension.
void EString::FindPathParts(uint32_t& nameStart, uint32_t& extensionStart) const {
    nameStart = 0;
    uint32_t dot = m_length;  // none
    for (uint32_t i = 0; i < m_length; ++i) {
        unsigned char b = static_cast<unsigned char>(m_buffer[i]);
        if (platform::IsDBCSLeadByte(b)) {
            ++i;  // never split a double-byte character
        } else if (b == '\\' || b == '/') {
            nameStart = i + 1;
            dot = m_length;
        } else if (b == '.') {
            dot = i;
        }
    }
    extensionStart = dot < m_length ? dot + 1 : m_length;
}

// The pointer leads into the string's own buffer and holds only until the string changes. A string
// without a buffer gets one first, which is why the method is not const.
const char* EString::GetFileNamePart() {
    if (!m_buffer && !Reallocate(16)) return EmptyText();
    uint32_t name, extension;
    FindPathParts(name, extension);
    return m_buffer + name;
}

const char* EString::GetFileExtensionPart() {
    if (!m_buffer && !Reallocate(16)) return EmptyText();
    uint32_t name, extension;
    FindPathParts(name, extension);
    // Without an extension this points at the terminator, so the caller gets an empty text.
    return m_buffer + extension;
}

EString EString::GetFileTitlePart() const {
    uint32_t name, extension;
    FindPathParts(name, extension);
    // The dot before the extension is left out: "file.txt" ends at 5 - 1 = 4. For "file." the
    // extension start equals the length, so the dot remains in the title.
    uint32_t end = extension < m_length ? extension - 1 : m_length;
    EString result;
    result.InitSubstring(GetText() + name, end - name);
    return result;
}

// The last separator is included, as in "C:\dir\" for "C:\dir\file"; a bare file name gives an
// empty text.
EString EString::GetFileDirectoryPart() const {
    uint32_t name, extension;
    FindPathParts(name, extension);
    EString result;
    result.InitSubstring(GetText(), name);
    return result;
}

// ---- EWideString ----

EWideString::EWideString(const char16_t* text) {
    if (!text) return;
    AssignText(text, TextLength(text));
}

// An explicit count is taken as it is, so the text may contain zero units. Null or count 0 leaves
// the string without a buffer.
EWideString::EWideString(const char16_t* text, int count) {
    uint32_t n = count < 0 ? TextLength(text) : static_cast<uint32_t>(count);
    if (!text || n == 0) return;
    AssignText(text, n);
}

EWideString::EWideString(const char* text, int count) {
    if (!text) {
        Reallocate(1);
        return;
    }
    AssignConverted(text, count < 0 ? static_cast<uint32_t>(std::strlen(text)) : static_cast<uint32_t>(count));
}

EWideString::EWideString(char16_t c) {
    // Capacity 15 leaves room for 13 more units before an append has to resize.
    if (!Reallocate(15)) return;
    m_buffer[0] = c;
    m_buffer[1] = 0;
    m_length = 1;
}

// Formatted as bytes and then converted, so both string classes give the same digits, padding and
// truncation.
EWideString::EWideString(int value, int digits) {
    EString text(value, digits);
    AssignConverted(text.GetText(), text.GetLength());
}

EWideString::EWideString(unsigned value, int digits) {
    EString text(value, digits);
    AssignConverted(text.GetText(), text.GetLength());
}

void EWideString::AssignConverted(const char* text, uint32_t count) {
    AssignConvertedUnits(text, count,
                         [](const char* t, size_t n, char16_t* out) { return platform::Cp932ToUtf16(t, n, out); });
}

EWideString& EWideString::operator=(const EWideString& other) {
    CopyFrom(other);
    return *this;
}

EWideString& EWideString::operator=(const char16_t* text) {
    AssignNullTerminated(text);
    return *this;
}

EWideString& EWideString::operator=(const char* text) {
    if (!text) {
        // Order matters as in EString: clearing first puts the terminator into the one unit that
        // remains.
        Clear();
        Reallocate(1);
        return *this;
    }
    AssignConverted(text, static_cast<uint32_t>(std::strlen(text)));
    return *this;
}

EWideString& EWideString::operator+=(const EWideString& other) {
    AppendText(other.GetText(), other.m_length);
    return *this;
}

EWideString& EWideString::operator+=(const char16_t* text) {
    AppendText(text, TextLength(text));
    return *this;
}

// c is a copy outside the buffer, so appending a unit taken from this same string works even if
// the buffer moves.
EWideString& EWideString::operator+=(char16_t c) {
    AppendText(&c, 1);
    return *this;
}

EWideString EWideString::operator+(const EWideString& other) const { return JoinedWith<EWideString>(other); }

EWideString EWideString::operator+(const char16_t* text) const { return *this + EWideString(text); }

EWideString operator+(const char16_t* text, const EWideString& string) { return EWideString(text) + string; }

// The order is that of UTF-16 units, not code points: a surrogate pair sorts before a unit such as
// 0xFF21.
int EWideString::Compare(const char16_t* text) const { return CompareTexts<char16_t>(GetText(), text); }

// An index outside the text, negative ones included, gives 0, the same value as a zero unit stored
// in the text.
char16_t EWideString::GetAt(int index) const {
    uint32_t i = static_cast<uint32_t>(index);
    return m_buffer && i < m_length ? m_buffer[i] : 0;
}

int EWideString::Find(char16_t c, int start) const {
    uint32_t i = start < 0 ? 0 : static_cast<uint32_t>(start);
    for (; i < m_length; ++i)
        if (m_buffer[i] == c) return static_cast<int>(i);
    return -1;
}

EWideString EWideString::Middle(int index, int count) const { return SubstringOf<EWideString>(index, count); }

EWideString EWideString::Left(int count) const { return Middle(0, count); }

// A negative or too large count gives the whole text; "abcdef" with count 2 becomes Middle(4, 2),
// which is "ef".
EWideString EWideString::Right(int count) const {
    uint32_t n = count < 0 ? m_length : static_cast<uint32_t>(count);
    if (n > m_length) n = m_length;
    return Middle(static_cast<int>(m_length - n), static_cast<int>(n));
}

// ---- free comparisons ----

int WideStringCompare(const char16_t* a, const char16_t* b) { return CompareTexts<char16_t>(a, b); }

int StringCompare(const char* a, const char* b) { return CompareTexts<unsigned char>(a, b); }

int StringCompareNoCase(const char* a, const char* b) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(a ? a : "");
    const unsigned char* q = reinterpret_cast<const unsigned char*>(b ? b : "");
    // Both texts agree up to the present position, so both are at the same place of a
    // double-byte character: its trail byte compares unmapped in both.
    bool trail = false;
    for (;; ++p, ++q) {
        int d = trail ? static_cast<int>(*p) - static_cast<int>(*q)
                      : static_cast<int>(UpperAscii(*p)) - static_cast<int>(UpperAscii(*q));
        if (d || !*p) return d;
        // A trail byte may itself have the value of a lead byte. In 0x83 0x83 "a" the second byte
        // is a trail byte, so the "a" after it is again compared without regard to case.
        trail = !trail && platform::IsDBCSLeadByte(*p);
    }
}
