/*
 * Reads a UTF-16 text through an index that the reading calls move forward: words, tokens, lines,
 * numbers, and patterns matched against the text. Text comes in by constructor, assignment or a
 * file loader, and the index then starts at 0. Token reading rests on two character tables kept
 * per object, delimiters and symbols. MatchPattern hands the work to a PatternMatcher, which walks
 * the pattern element by element and calls MatchPattern again for groups and repetitions;
 * thread-local state carries the nesting depth and the last token through those nested calls.
 */
#include "stdlib/text_stream.h"

#include <cstring>

#include "platform/codepage.h"
#include "platform/system_text.h"
#include "stdlib/file_object.h"
#include "stdlib/obj_array.h"
#include "stdlib/stream_buffer.h"

namespace {

// Value of a hexadecimal digit of either case, or 99 for any other character.
inline int DigitValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return 99;
}

// B is both a hexadecimal digit and the binary letter. The number readers take digits first and
// ask this afterwards, so in a hexadecimal number B is a digit.
inline bool IsRadixLetter(char16_t c) {
    switch (c) {
        case u'B':
        case u'b':
        case u'O':
        case u'o':
        case u'T':
        case u't':
        case u'H':
        case u'h':
            return true;
        default:
            return false;
    }
}

}  // namespace

EStreamWideString::EStreamWideString() { ResetSets(); }

// A copy starts reading at 0 with the default character tables; the other stream's index and
// tables are not taken over.
EStreamWideString::EStreamWideString(const EStreamWideString& other) : EWideString(other) { ResetSets(); }

EStreamWideString::EStreamWideString(const EWideString& text) : EWideString(text) { ResetSets(); }

EStreamWideString::EStreamWideString(const char16_t* text) : EWideString(text) { ResetSets(); }

EStreamWideString::EStreamWideString(const char16_t* text, int count) : EWideString(text, count) { ResetSets(); }

EStreamWideString::EStreamWideString(const char* text, int count) : EWideString(text, count) { ResetSets(); }

// Assignment, unlike construction, keeps this object's own character tables and just rewinds the
// index.
EStreamWideString& EStreamWideString::operator=(const EStreamWideString& other) {
    EWideString::operator=(other);
    m_readIndex = 0;
    return *this;
}

EStreamWideString& EStreamWideString::operator=(const EWideString& text) {
    EWideString::operator=(text);
    m_readIndex = 0;
    return *this;
}

EStreamWideString& EStreamWideString::operator=(const char* text) {
    EWideString::operator=(text);
    m_readIndex = 0;
    return *this;
}

void EStreamWideString::ResetSets() {
    m_readIndex = 0;
    std::memcpy(m_delimiters, kDefaultDelimiters, sizeof m_delimiters);
    std::memcpy(m_symbols, kDefaultSymbols, sizeof m_symbols);
}

// Text from start up to but not including end; an empty or reversed range gives an empty string.
EWideString EStreamWideString::Slice(uint32_t start, uint32_t end) const {
    if (end <= start) return EWideString();
    return EWideString(m_buffer + start, static_cast<int>(end - start));
}

// Leaves a text of one NUL character, length 1, with a second NUL behind it as terminator.
// PassSpace steps over that character like a space.
ResultCode EStreamWideString::ClearText() {
    if (!Reallocate(15)) return RESULT_GENERAL_ERROR;
    m_buffer[0] = 0;
    m_buffer[1] = 0;
    m_length = 1;
    m_readIndex = 0;
    return RESULT_SUCCESS;
}

// The file need not stand at 0: without a mark it goes back to where it stood, so the two bytes
// read for the test are read again as text. With FF FE the loader goes on behind the mark. A
// single byte fails the length test and is taken as CP932.
ResultCode EStreamWideString::LoadTextFile(VRAFileObject* file) {
    int64_t start = file->GetPosition();
    uint8_t mark[2];
    if (file->Read(mark, 2) == 2 && mark[0] == 0xFF && mark[1] == 0xFE) return LoadWideText(file);
    file->Seek(start, SEEK_FROM_BEGIN);
    return LoadMultiByteText(file);
}

namespace {

// Bytes from the file's position to its end, or -1 when that is more than a string can hold.
int64_t RemainingBytes(VRAFileObject* file, uint64_t limit) {
    // A negative position also gives -1; one at or behind the end gives 0, so the subtraction
    // below cannot wrap.
    int64_t position = file->GetPosition();
    uint64_t length = file->GetLength();
    if (position < 0) return -1;
    if (static_cast<uint64_t>(position) >= length) return 0;
    uint64_t rest = length - static_cast<uint64_t>(position);
    return rest > limit ? -1 : static_cast<int64_t>(rest);
}

}  // namespace

// The bytes go through a queue before this string is touched, so a short read leaves the old text
// and index as they were.
ResultCode EStreamWideString::LoadMultiByteText(VRAFileObject* file) {
    int64_t rest = RemainingBytes(file, kMaxStringLength);
    if (rest < 0) return RESULT_GENERAL_ERROR;
    EStreamBuffer queue;
    size_t count = static_cast<size_t>(rest);
    if (count > 0) {
        uint8_t* space = queue.PutBuffer(count);
        if (!space) return RESULT_GENERAL_ERROR;
        size_t got = file->Read(space, count);
        queue.Flush(got);
        if (got < count) return RESULT_GENERAL_ERROR;
    }
    BufferRegion region = queue.GetBuffer(0);
    const char* bytes = reinterpret_cast<const char*>(region.pointer);
    // The bytes are taken as a NUL-terminated text.
    size_t textLength = bytes ? strnlen(bytes, region.count) : 0;
    // The first pass, without a target, counts the UTF-16 units; the second fills the buffer.
    // Seven bytes for "漢字 ab" give 5 units, so Reallocate is asked for 5 + 2 + 1 = 8.
    size_t units = platform::Cp932ToUtf16(bytes, textLength, nullptr);
    if (!Reallocate(static_cast<uint32_t>(units + units / 2 + 1))) return RESULT_GENERAL_ERROR;
    platform::Cp932ToUtf16(bytes, textLength, m_buffer);
    m_length = static_cast<uint32_t>(units);
    m_buffer[m_length] = 0;
    m_readIndex = 0;
    return RESULT_SUCCESS;
}

// Reads straight into the string's own buffer, so unlike in the CP932 loader a short read replaces
// the old text with what arrived and then reports an error. Units are not converted, and an odd
// last byte is dropped: 5 bytes give 2 units.
ResultCode EStreamWideString::LoadWideText(VRAFileObject* file) {
    int64_t rest = RemainingBytes(file, uint64_t{kMaxStringLength} * 2);
    if (rest < 0) return RESULT_GENERAL_ERROR;
    uint32_t count = static_cast<uint32_t>(rest / 2);
    if (!Reallocate(count + 1)) return RESULT_GENERAL_ERROR;
    size_t got = count ? file->Read(m_buffer, size_t{count} * 2) : 0;
    m_length = static_cast<uint32_t>(got / 2);
    m_buffer[m_length] = 0;
    m_readIndex = 0;
    return got < size_t{count} * 2 ? RESULT_GENERAL_ERROR : RESULT_SUCCESS;
}

// Every unit up to 32 counts as space, NUL, tabs and line breaks included. A result of 1 means the
// text is used up, which callers take as their end test.
int EStreamWideString::PassSpace() {
    while (m_readIndex < m_length && m_buffer[m_readIndex] <= 32) m_readIndex++;
    return m_readIndex >= m_length ? 1 : 0;
}

// CR LF and LF CR are one break, while two LF in a row are two, so an empty line is kept. Returns
// 1 when nothing follows the break or none was found.
int EStreamWideString::PassLine() {
    while (m_readIndex < m_length) {
        char16_t c = m_buffer[m_readIndex++];
        if (c == u'\r' || c == u'\n') {
            char16_t other = c == u'\r' ? u'\n' : u'\r';
            if (m_readIndex < m_length && m_buffer[m_readIndex] == other) m_readIndex++;
            return m_readIndex >= m_length ? 1 : 0;
        }
    }
    return 1;
}

void EStreamWideString::PassWord() {
    while (m_readIndex < m_length && m_buffer[m_readIndex] > 32) m_readIndex++;
}

void EStreamWideString::SeekChar(char16_t c) {
    while (m_readIndex < m_length && m_buffer[m_readIndex] != c) m_readIndex++;
}

// Takes the token at the index as it stands; GetToken skips the spaces first. Unless the text has
// ended, at least one character is passed, so a loop over tokens moves on.
int EStreamWideString::PassToken(int* tokenClass) {
    char16_t c = GetCurrent();
    if (m_readIndex < m_length) m_readIndex++;
    int kind = TOKEN_CLASS_WORD;
    // Symbols are tested first because a character can be in both tables: "(" would otherwise
    // start a run of punctuation.
    if (IsSymbol(c)) {
        kind = TOKEN_CLASS_SYMBOL;
    } else if (IsDelimiter(c)) {
        // A run of punctuation such as "+=" or "/*".
        kind = TOKEN_CLASS_DELIMITER;
        while (m_readIndex < m_length) {
            char16_t next = m_buffer[m_readIndex];
            // In "+=(" the run takes + and = and stops before the bracket, which is a token of its
            // own.
            if (next <= 32 || IsSymbol(next) || !IsDelimiter(next)) break;
            m_readIndex++;
        }
    } else {
        while (m_readIndex < m_length && !IsDelimiter(m_buffer[m_readIndex])) m_readIndex++;
    }
    if (tokenClass) *tokenClass = kind;
    return kind;
}

// A word ends at space alone, so "a+b" is one word here but three tokens for GetToken.
EWideString EStreamWideString::GetWord() {
    PassSpace();
    uint32_t start = m_readIndex;
    PassWord();
    return Slice(start, m_readIndex);
}

// The end is noted before the character is passed, so it is consumed but not returned. If it does
// not occur, the rest of the text is returned.
EWideString EStreamWideString::GetStringUntil(char16_t c) {
    uint32_t start = m_readIndex;
    SeekChar(c);
    uint32_t end = m_readIndex;
    if (m_readIndex < m_length) m_readIndex++;
    return Slice(start, end);
}

// An empty string with TOKEN_CLASS_NONE marks the end of the text; a token that was read has at
// least one character.
EWideString EStreamWideString::GetToken(int* tokenClass) {
    if (PassSpace()) {
        if (tokenClass) *tokenClass = TOKEN_CLASS_NONE;
        return EWideString();
    }
    uint32_t start = m_readIndex;
    PassToken(tokenClass);
    return Slice(start, m_readIndex);
}

// Spaces in front stay passed even when the character is not in the set. A result of 0 covers both
// a miss and the end of the text.
char16_t EStreamWideString::TakeCharIfIn(const char16_t* set) {
    PassSpace();
    char16_t c = GetCurrent();
    if (c == 0 || !set) return 0;
    for (const char16_t* p = set; *p; p++) {
        if (*p == c) {
            m_readIndex++;
            return c;
        }
    }
    return 0;
}

// On a miss the index goes back to before the skipped spaces, so several candidates can be tried
// in turn.
bool EStreamWideString::TakeTokenIf(const char16_t* text) {
    uint32_t start = m_readIndex;
    EWideString token = GetToken(nullptr);
    if (token.Compare(text) == 0) return true;
    m_readIndex = start;
    return false;
}

// Looks ahead over a number and tells its radix: 2, 8, 10 or 16 from the closing letter, 0 for
// plain decimal, -1 for no number. The index is put back, except that text with nothing but spaces
// left leaves it at the end.
int EStreamWideString::GetNumberRadix() {
    uint32_t start = m_readIndex;
    if (PassSpace()) return -1;
    char16_t c = GetCurrent();
    if (c == u'+' || c == u'-') {
        m_readIndex++;
        if (PassSpace()) {
            m_readIndex = start;
            return -1;
        }
        c = GetCurrent();
    }
    if (!((c >= u'0' && c <= u'9') || c == u'.')) {
        m_readIndex = start;
        return -1;
    }
    // maxAll is the largest digit so far, maxBefore the largest before the last character. The
    // second is needed because B is scanned as a digit: "101B" has maxAll 11 but maxBefore 1,
    // which allows binary.
    int maxAll = 0, maxBefore = 0, digits = 0;
    bool point = false;
    char16_t last = 0, candidate = 0;
    uint32_t i = m_readIndex;
    for (;; i++) {
        if (i >= m_length) {
            candidate = last;
            break;
        }
        c = m_buffer[i];
        int value = DigitValue(c);
        if (value < 16) {
            maxBefore = maxAll;
            if (value > maxAll) maxAll = value;
            digits++;
        } else if (c == u'.' && !point) {
            maxBefore = maxAll;
            point = true;
        } else {
            candidate = c;
            break;
        }
        last = c;
    }
    m_readIndex = start;
    if (digits == 0) return -1;
    if ((candidate == u'O' || candidate == u'o') && maxAll < 8) return 8;
    if ((candidate == u'T' || candidate == u't') && maxAll < 10) return 10;
    // H needs no digit check, as the scan passes nothing but hexadecimal digits and one point.
    if (candidate == u'H' || candidate == u'h') return 16;
    if ((last == u'B' || last == u'b') && maxBefore < 2) return 2;
    // "19O" ends here as plain decimal, since its 9 ruled out octal above; "0FF" ends in F and
    // falls through to -1.
    if (((last >= u'0' && last <= u'9') || last == u'.') && maxBefore < 10) return 0;
    return -1;
}

// Radix 0 means that the text decides. Where GetNumberRadix finds no number, the result is 0 and
// no digit is passed.
int64_t EStreamWideString::GetInteger64(int radix) {
    if (radix == 0) {
        radix = GetNumberRadix();
        if (radix == 0) radix = 10;
    }
    if (radix < 0) return 0;
    if (PassSpace()) return 0;
    bool negative = false;
    char16_t c = GetCurrent();
    if (c == u'+' || c == u'-') {
        negative = c == u'-';
        m_readIndex++;
        if (PassSpace()) return 0;
    }
    // Unsigned so that a long digit string wraps instead of overflowing.
    uint64_t value = 0;
    while (m_readIndex < m_length) {
        int digit = DigitValue(m_buffer[m_readIndex]);
        // DigitValue gives 99 for what is no digit, so for radixes up to 16 this one test stops at
        // foreign characters as well as at digits too large.
        if (digit >= radix) break;
        value = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(digit);
        m_readIndex++;
    }
    // The letter is passed even when it did not set the radix: "19O" gives 19 and the index ends
    // behind the O.
    if (IsRadixLetter(GetCurrent())) m_readIndex++;
    // Negating while still unsigned keeps the lowest 64-bit value from overflowing.
    return static_cast<int64_t>(negative ? 0 - value : value);
}

// Keeps the low 32 bits instead of clamping, so 0FF000000H gives the bits FF000000 as a negative
// int.
int EStreamWideString::GetInteger(int radix) {
    return static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(GetInteger64(radix))));
}

// Goes the way of GetInteger64 with one point allowed. The fraction uses the same radix, so "0.8H"
// is 8 * 1/16 = 0.5. "-1.25.5" gives -1.25 and stops at the second point.
double EStreamWideString::GetReal(int radix) {
    if (radix == 0) {
        radix = GetNumberRadix();
        if (radix == 0) radix = 10;
    }
    if (radix < 0) return 0.0;
    if (PassSpace()) return 0.0;
    bool negative = false;
    char16_t c = GetCurrent();
    if (c == u'+' || c == u'-') {
        negative = c == u'-';
        m_readIndex++;
        if (PassSpace()) return 0.0;
    }
    double value = 0.0, scale = 1.0;
    const double step = 1.0 / radix;
    bool fraction = false;
    while (m_readIndex < m_length) {
        c = m_buffer[m_readIndex];
        if (c == u'.') {
            if (fraction) break;
            fraction = true;
            m_readIndex++;
            continue;
        }
        int digit = DigitValue(c);
        if (digit >= radix) break;
        if (fraction) {
            // Shrunk before it is used, so the first digit behind the point weighs 1/radix.
            scale *= step;
            value += digit * scale;
        } else {
            value = value * radix + digit;
        }
        m_readIndex++;
    }
    if (IsRadixLetter(GetCurrent())) m_readIndex++;
    return negative ? -value : value;
}

// ---------------------------------------------------------------------------------------
// Pattern matching

namespace {

// Limits the rounds after the first match of a repeated element; text beyond that is left for the
// next element.
constexpr int kMaxRepetitions = 4096;
// Groups ("[...]", "{...}") and repeated elements nest this deep at most: each level is a call
// of its own on the stack and a scan of the rest of the pattern for its end, so a pattern of
// nothing but brackets would overflow the stack and take time growing with its square.
constexpr int kMaxPatternDepth = 64;
// The nesting of the match under way on this thread, and whether it went too deep: then the
// whole match fails, not just the group that could not be entered.
thread_local int t_patternDepth = 0;
thread_local bool t_patternTooDeep = false;

// The last token read from the subject in the match under way on this thread: where it was
// asked for, where it ended, and its text.
struct SubjectTokenCache {
    // Compared by address alone, so it must be cleared between matches: another string may later
    // stand at the same place.
    const EStreamWideString* subject = nullptr;
    uint32_t from = 0;
    uint32_t to = 0;
    EWideString token;
};
thread_local SubjectTokenCache t_subjectToken;

const char* kTooDeep = "パターンの入れ子が深すぎます。";

const char* Text(const char* utf8) { return platform::SystemText(utf8); }

EString CharText(char16_t c) { return c ? EString(&c, 1) : EString(""); }

// Where the closing bracket of a group that opens at `open` stands (or the end of the
// text): nested brackets of the same kind are counted; a backslash and its character, "%"
// and its character, and "%c" with one more character are stepped over.
uint32_t FindGroupEnd(const char16_t* text, uint32_t length, uint32_t open, char16_t opening, char16_t closing) {
    int depth = 0;
    uint32_t i = open;
    while (i < length) {
        char16_t c = text[i];
        if (c == u'\\') {
            i += 2;
            continue;
        }
        if (c == u'%') {
            // The character after %c is its target and may be a bracket: in "[%c]x]" the first ]
            // belongs to %c and the group ends at index 5.
            i += (i + 1 < length && text[i + 1] == u'c') ? 3 : 2;
            continue;
        }
        if (c == opening) {
            depth++;
        } else if (c == closing) {
            if (--depth == 0) return i;
        }
        i++;
    }
    return length;
}

// Number of capture openings "(" in a pattern text, escapes and directives stepped over.
int CountCaptureOpenings(const char16_t* text, uint32_t length) {
    int count = 0;
    for (uint32_t i = 0; i < length; i++) {
        char16_t c = text[i];
        if (c == u'\\') {
            i++;
        } else if (c == u'%') {
            // One less than the steps in FindGroupEnd, since the loop adds one itself.
            i += (i + 1 < length && text[i + 1] == u'c') ? 2 : 1;
        } else if (c == u'(') {
            count++;
        }
    }
    return count;
}

// Takes over the text: it goes into the array, or is deleted when the caller wants no captures.
void AppendCapture(EPtrArray* captures, EWideString* text) {
    if (captures) {
        captures->Add(text);
    } else {
        delete text;
    }
}

// Holds the places of captures in alternatives that were not taken.
void AppendEmptyCaptures(EPtrArray* captures, int count) {
    for (int i = 0; i < count; i++) AppendCapture(captures, new EWideString());
}

// Deletes the captures appended since `mark` (the array owns nothing; the texts are new).
void DropCaptures(EPtrArray* captures, uint32_t mark) {
    if (!captures) return;
    while (captures->GetLength() > mark) {
        uint32_t last = captures->GetLength() - 1;
        delete static_cast<EWideString*>(captures->GetAt(static_cast<int>(last)));
        captures->RemoveAt(static_cast<int>(last), 1);
    }
}

// A character class of the pattern: a 128-bit set, a list of characters above 127 and a
// negation flag.
struct CharacterClass {
    uint32_t bits[4] = {0, 0, 0, 0};
    EWideString others;
    bool negated = false;

    void Add(char16_t c) {
        if (c < 128) {
            // The upper bits of c choose the word, the lower five the bit: 'a' is 97, so word 3,
            // bit 1.
            bits[c >> 5] |= 1u << (c & 31);
        } else {
            others += c;
        }
    }
    bool Contains(char16_t c) const {
        bool in = c < 128 ? ((bits[c >> 5] >> (c & 31)) & 1) != 0 : others.Find(c) >= 0;
        return in != negated;
    }
};

// Parses the class text between "<" and ">".
void ParseClass(const char16_t* text, uint32_t length, CharacterClass& set) {
    uint32_t i = 0;
    // A minus in first place negates, so "-0-9" means anything but a digit.
    if (i < length && text[i] == u'-') {
        set.negated = true;
        i++;
    }
    while (i < length) {
        char16_t c = text[i++];
        if (c == u'\\' && i < length) c = text[i++];
        // A range needs a character behind the minus; a minus at the very end is an ordinary
        // member, as in "a-".
        if (i + 1 < length && text[i] == u'-') {
            char16_t last = text[i + 1];
            uint32_t next = i + 2;
            if (last == u'\\' && next < length) last = text[next++];
            // Ranges are filled in when both ends are ASCII; otherwise just the two ends are
            // added. A reversed range such as z-a adds nothing.
            if (c < 128 && last < 128) {
                for (char16_t k = c; k <= last; k++) set.Add(k);
            } else {
                set.Add(c);
                set.Add(last);
            }
            i = next;
            continue;
        }
        set.Add(c);
    }
}

}  // namespace

// One pattern's walk: the subject, the pattern text (a view of the pattern stream), and
// the capture that is open.
class PatternMatcher {
  public:
    // The read indexes of the two streams are the position of the walk. The subject is held by
    // reference, so a nested match moves the same index.
    PatternMatcher(EStreamWideString& subject, EStreamWideString& pattern, EString& message, EPtrArray* captures)
        : subject_(subject), pattern_(pattern), message_(message), captures_(captures) {}

    // Elements match one after the other without backtracking: a later failure does not make an
    // earlier element take less. The subject need not be used up.
    ResultCode Run() {
        const char16_t* text = pattern_.GetText();
        uint32_t length = pattern_.GetLength();
        while (pattern_.GetReadIndex() < length) {
            uint32_t start = pattern_.GetReadIndex();
            const uint32_t subjectStart = subject_.GetReadIndex();
            bool ended = false;
            // TooDeep is asked even after a success, because an optional group hides the failure
            // of its inside.
            if (!MatchElement(ended) || TooDeep()) return RESULT_GENERAL_ERROR;
            if (ended) return RESULT_SUCCESS;
            uint32_t end = pattern_.GetReadIndex();
            // The star is looked at after a match, so a starred element has to match at least
            // once. "[...]*" also allows none, since an optional group counts as matched when its
            // inside fails.
            if (end < length && text[end] == u'*' && end > start) {
                pattern_.SetReadIndex(end + 1);
                // An element that matched nothing here matches nothing again: repeating it would
                // only match it once more, which for repeated groups inside each other doubles
                // the work with every level.
                if (!(text[start] == u'<') && subject_.GetReadIndex() != subjectStart) Repeat(start, end);
                if (TooDeep()) return RESULT_GENERAL_ERROR;
            }
        }
        return RESULT_SUCCESS;
    }

  private:
    // An empty stretch gives an empty capture, not a missing one. The new string passes to
    // AppendCapture.
    EWideString* SubjectSince(uint32_t start) {
        uint32_t end = subject_.GetReadIndex();
        const char16_t* text = subject_.GetText();
        return end > start ? new EWideString(text + start, static_cast<int>(end - start)) : new EWideString();
    }

    void Fail(const EString& text) { message_ = text; }

    // The subject's token at its read index, which is passed. A failed element puts the read
    // index back, so every element tried after it (each alternative, each optional or repeated
    // group) asks for the same token again: it is read once, not once per element, which for a
    // long word and a long pattern would take time growing with the product of their lengths.
    const EWideString& SubjectToken() {
        SubjectTokenCache& cache = t_subjectToken;
        const uint32_t from = subject_.GetReadIndex();
        if (cache.subject == &subject_ && cache.from == from) {
            // A hit must move the index just as GetToken would have.
            subject_.SetReadIndex(cache.to);
            return cache.token;
        }
        cache.token = subject_.GetToken(nullptr);
        cache.subject = &subject_;
        cache.from = from;
        cache.to = subject_.GetReadIndex();
        // The reference holds until the next token is read, so the caller compares at once.
        return cache.token;
    }

    // True (with the message set) when a nested match went too deep.
    bool TooDeep() {
        if (t_patternTooDeep) Fail(Text(kTooDeep));
        return t_patternTooDeep;
    }

    // Matches the previous element, whose pattern text is [start, end), again and again.
    void Repeat(uint32_t start, uint32_t end) {
        // The element gets a stream of its own, so repeating it leaves the pattern's index alone.
        EStreamWideString element(pattern_.GetText() + start, static_cast<int>(end - start));
        for (int i = 0; i < kMaxRepetitions; i++) {
            element.SetReadIndex(0);
            uint32_t before = subject_.GetReadIndex();
            EString ignored;
            // A round that fails undoes its own index and captures, so stopping here keeps the
            // rounds before it.
            if (subject_.MatchPattern(element, ignored, captures_) != RESULT_SUCCESS) break;
            if (subject_.GetReadIndex() == before) break;  // nothing consumed: it would match forever
        }
    }

    // Matches the one element at the pattern's index and moves both indexes past it. On false the
    // message is set and the indexes may stand anywhere; MatchPattern puts them back.
    bool MatchElement(bool& ended) {
        const char16_t* text = pattern_.GetText();
        uint32_t length = pattern_.GetLength();
        uint32_t p = pattern_.GetReadIndex();
        char16_t c = text[p];
        if (c <= 32) {
            // Space in the pattern matches any amount of space in the subject, none included.
            pattern_.PassSpace();
            subject_.PassSpace();
            return true;
        }
        switch (c) {
            case u'%':
                return MatchDirective(p, length);
            case u'(':
                pattern_.SetReadIndex(p + 1);
                // Captures do not nest within one level; a group is matched by a matcher of its
                // own, with its own open capture.
                if (captureOpen_) {
                    Fail(Text("() 括弧が二重に定義されています。"));
                    return false;
                }
                captureOpen_ = true;
                captureStart_ = subject_.GetReadIndex();
                return true;
            case u')':
                pattern_.SetReadIndex(p + 1);
                if (!captureOpen_) {
                    Fail(Text("')' 括弧に対応する '(' 括弧がありません。"));
                    return false;
                }
                captureOpen_ = false;
                AppendCapture(captures_, SubjectSince(captureStart_));
                return true;
            case u'<':
                return MatchClass(p, length);
            case u'[': {
                uint32_t close = FindGroupEnd(text, length, p, u'[', u']');
                pattern_.SetReadIndex(close < length ? close + 1 : length);
                EStreamWideString inner(text + p + 1, static_cast<int>(close - p - 1));
                EString ignored;
                // The result is dropped: on failure the subject is back where it was, and the
                // group counts as matched with nothing.
                subject_.MatchPattern(inner, ignored, captures_);
                return true;
            }
            case u'{':
                return MatchAlternatives(p, length);
            case u'\\':
                // A backslash at the very end of the pattern demands that nothing but space is
                // left in the subject, and then ends the walk.
                if (p + 1 >= length) {
                    pattern_.SetReadIndex(length);
                    if (!subject_.PassSpace()) {
                        Fail(Text("末尾に不正な文字を発見しました。"));
                        return false;
                    }
                    ended = true;
                    return true;
                }
                pattern_.SetReadIndex(p + 2);
                if (subject_.IsAtEnd() || subject_.GetCurrent() != text[p + 1]) {
                    Fail(EString(Text("文字 '")) + CharText(text[p + 1]) + Text("' が一致しません。"));
                    return false;
                }
                subject_.SetReadIndex(subject_.GetReadIndex() + 1);
                return true;
            default: {
                // Plain text is compared a whole token at a time, so "foo" does not match the
                // start of "foobar". Spaces before the subject's token are skipped; at the
                // subject's end the token is empty, which no pattern token equals.
                EWideString token = pattern_.GetToken(nullptr);
                const EWideString& got = SubjectToken();
                if (got.Compare(token.GetText()) != 0) {
                    Fail(EString(Text("トークン '")) + EString(token.GetText(), -1) + Text("' が一致しません。"));
                    return false;
                }
                return true;
            }
        }
    }

    bool MatchDirective(uint32_t p, uint32_t length) {
        const char16_t* text = pattern_.GetText();
        char16_t kind = p + 1 < length ? text[p + 1] : 0;
        switch (kind) {
            case u't':
                pattern_.SetReadIndex(p + 2);
                // Takes whatever token stands here, without skipping spaces first; at the end of
                // the subject it takes nothing and still matches.
                subject_.PassToken(nullptr);
                return true;
            case u'n': {
                pattern_.SetReadIndex(p + 2);
                // Spaces may stand before and after the sign, as in GetInteger64, but just decimal
                // digits count: of "12.5" it takes 12.
                subject_.PassSpace();
                char16_t s = subject_.GetCurrent();
                if (s == u'+' || s == u'-') {
                    subject_.SetReadIndex(subject_.GetReadIndex() + 1);
                    subject_.PassSpace();
                }
                uint32_t digits = 0;
                while (subject_.GetCurrent() >= u'0' && subject_.GetCurrent() <= u'9') {
                    subject_.SetReadIndex(subject_.GetReadIndex() + 1);
                    digits++;
                }
                if (digits == 0) {
                    Fail(Text("数字文字列が指定されていません。"));
                    return false;
                }
                return true;
            }
            case u'c': {
                char16_t target = p + 2 < length ? text[p + 2] : 0;
                pattern_.SetReadIndex(p + 2 < length ? p + 3 : length);
                // Passes everything up to and including the target. If that does not occur, the
                // rest of the subject is taken and the element still matches.
                subject_.SeekChar(target);
                if (!subject_.IsAtEnd()) subject_.SetReadIndex(subject_.GetReadIndex() + 1);
                return true;
            }
            default:
                pattern_.SetReadIndex(p + 1 < length ? p + 2 : length);
                Fail(EString("%") + CharText(kind) + Text(" は定義されていないトークンタイプの指定です。"));
                return false;
        }
    }

    bool MatchClass(uint32_t p, uint32_t length) {
        const char16_t* text = pattern_.GetText();
        uint32_t close = p + 1;
        while (close < length && text[close] != u'>') close += text[close] == u'\\' ? 2 : 1;
        // A backslash as the last character of the pattern makes the scan step one past the end.
        if (close > length) close = length;
        CharacterClass set;
        ParseClass(text + p + 1, close - p - 1, set);
        uint32_t next = close < length ? close + 1 : length;
        // A starred class takes its characters in the loop below instead of in a nested match for
        // each; Run then just passes the star.
        bool many = next < length && text[next] == u'*';
        pattern_.SetReadIndex(next);
        uint32_t matched = 0;
        while (!subject_.IsAtEnd() && set.Contains(subject_.GetCurrent())) {
            subject_.SetReadIndex(subject_.GetReadIndex() + 1);
            matched++;
            if (!many) break;
        }
        // At the end of the subject the current character counts as 0.
        if (matched == 0 && !(subject_.IsAtEnd() && set.Contains(0))) {
            Fail(EString(text + p + 1, static_cast<int>(close - p - 1)) + Text(" に適合しません。"));
            return false;
        }
        return true;
    }

    bool MatchAlternatives(uint32_t p, uint32_t length) {
        const char16_t* text = pattern_.GetText();
        uint32_t close = FindGroupEnd(text, length, p, u'{', u'}');
        pattern_.SetReadIndex(close < length ? close + 1 : length);
        // Split at every "|" of this group's own level.
        EObjArray<EStreamWideString> alternatives;
        uint32_t start = p + 1;
        int depth = 0;
        // The closing place counts as a last "|", so the final alternative is cut by the same
        // branch: "{x|y}" gives "x" at i = 2 and "y" at i = 4.
        for (uint32_t i = p + 1; i <= close && i <= length; i++) {
            char16_t c = i < close ? text[i] : u'|';
            if (i < close && c == u'\\') {
                i++;
                continue;
            }
            if (i < close && c == u'%') {
                i += (i + 1 < close && text[i + 1] == u'c') ? 2 : 1;
                continue;
            }
            // A "|" inside inner braces belongs to them and is split when that inner group is
            // matched.
            if (c == u'{') depth++;
            if (c == u'}') depth--;
            if ((c == u'|' && depth == 0) || i == close) {
                alternatives.Add(new EStreamWideString(text + start, static_cast<int>(i - start)));
                start = i + 1;
            }
        }
        uint32_t count = alternatives.GetLength();
        for (uint32_t a = 0; a < count; a++) {
            EStreamWideString* alternative = alternatives.GetAt(static_cast<int>(a));
            EString message;
            // The first alternative that matches is taken, even if a later one would take more. A
            // failed one has restored the subject, so the next starts from the same place.
            if (subject_.MatchPattern(*alternative, message, captures_) == RESULT_SUCCESS) {
                // Each "(" of an alternative not taken gives an empty capture:
                // "{(blue)|(red)|(green)}" on "red" yields empty, red, empty, so the position
                // tells which one matched.
                for (uint32_t b = a + 1; b < count; b++) {
                    EStreamWideString* later = alternatives.GetAt(static_cast<int>(b));
                    AppendEmptyCaptures(captures_, CountCaptureOpenings(later->GetText(), later->GetLength()));
                }
                return true;
            }
            // The whole match has failed by now, so the other alternatives are not tried.
            if (TooDeep()) return false;
            AppendEmptyCaptures(captures_, CountCaptureOpenings(alternative->GetText(), alternative->GetLength()));
            if (a + 1 == count) Fail(message);
        }
        if (count == 0) return true;
        return false;
    }

    EStreamWideString& subject_;
    EStreamWideString& pattern_;
    EString& message_;
    EPtrArray* captures_;
    bool captureOpen_ = false;
    uint32_t captureStart_ = 0;
};

// PatternMatcher calls this again on the same subject for each group and repetition. On success
// both indexes stand behind what was matched and message is untouched; on failure indexes and
// captures are as before and message tells why.
ResultCode EStreamWideString::MatchPattern(EStreamWideString& pattern, EString& message, EPtrArray* captures) {
    uint32_t subjectStart = m_readIndex;
    uint32_t patternStart = pattern.GetReadIndex();
    // The array may already hold captures from the caller or from outer levels; those before the
    // mark stay.
    uint32_t mark = captures ? captures->GetLength() : 0;
    // Just the outermost call clears the state: nested ones must still see a depth failure and may
    // reuse the token.
    if (t_patternDepth == 0) {
        t_patternTooDeep = false;
        t_subjectToken.subject = nullptr;
    }
    // Refused before Level counts it, so the depth stays balanced. The match itself is the first
    // level, which leaves 63 for groups.
    if (t_patternDepth >= kMaxPatternDepth) {
        t_patternTooDeep = true;
        message = Text(kTooDeep);
        return RESULT_GENERAL_ERROR;
    }
    struct Level {
        // Counting by constructor and destructor makes each return below give its level back.
        Level() { ++t_patternDepth; }
        // The subject may change or go once the match is over: its token is not kept.
        ~Level() {
            if (--t_patternDepth == 0) t_subjectToken = SubjectTokenCache{};
        }
    } level;
    PatternMatcher matcher(*this, pattern, message, captures);
    if (matcher.Run() == RESULT_SUCCESS) return RESULT_SUCCESS;
    // Optional groups, alternatives and repetitions rely on this: they go on as if the failed try
    // had not happened.
    m_readIndex = subjectStart;
    pattern.SetReadIndex(patternStart);
    DropCaptures(captures, mark);
    return RESULT_GENERAL_ERROR;
}
