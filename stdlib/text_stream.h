#pragma once
// UTF-16 text with a read index: loads text files, passes spaces, lines and tokens, reads
// numbers in any radix with a radix letter after the digits ("0FF000000H", "17O", "101B",
// "100T"), and matches the text against a small pattern language with captures.
//
// Characters are classed by two 128-bit sets: delimiters (control characters, space, DEL
// and ASCII punctuation other than "?", "@" and "_") and symbols (quotes, brackets, "," and
// ";", all delimiters too). Everything else, every code above 127 included, is a word
// character.
#include <cstdint>

#include "stdlib/estring.h"
#include "stdlib/result_code.h"

class EPtrArray;
class VRAFileObject;

constexpr int TOKEN_CLASS_NONE = -1;
constexpr int TOKEN_CLASS_WORD = 0;
constexpr int TOKEN_CLASS_DELIMITER = 1;
constexpr int TOKEN_CLASS_SYMBOL = 2;

class EStreamWideString : public EWideString {
    VRA_DECLARE_CLASS(EStreamWideString, EWideString)

  public:
    EStreamWideString();
    EStreamWideString(const EStreamWideString& other);
    EStreamWideString(const EWideString& text);          // NOLINT: a text becomes a stream
    EStreamWideString(const char16_t* text);             // NOLINT
    EStreamWideString(const char16_t* text, int count);  // exactly count characters
    // System-code-page text, converted.
    EStreamWideString(const char* text, int count);

    // Replace the text; the read index goes to 0, the character sets stay.
    EStreamWideString& operator=(const EStreamWideString& other);
    EStreamWideString& operator=(const EWideString& text);
    EStreamWideString& operator=(const char* text);

    // Makes the text one NUL character (length 1, capacity 15); read index 0. Returns 0.
    virtual ResultCode ClearText();
    // UTF-16 when the file's next two bytes are the byte-order mark 0xFF 0xFE, otherwise
    // system-code-page text; loaded from the file's position to its end.
    virtual ResultCode LoadTextFile(VRAFileObject* file);
    // 0, or 1 when the file gives fewer bytes than its length promised (the text is then
    // left as it was).
    virtual ResultCode LoadMultiByteText(VRAFileObject* file);
    // 0, or 1 when the file gives fewer bytes than its length promised (the text then holds
    // what was read).
    virtual ResultCode LoadWideText(VRAFileObject* file);

    // Moves past characters up to code 32; 1 when the text then ends, else 0.
    virtual int PassSpace();
    // Moves past the next line break (CR, LF, CR LF or LF CR); 1 when the text ends there or
    // no break was found, else 0.
    virtual int PassLine();
    // Moves past characters above code 32.
    virtual void PassWord();
    // Moves to the next occurrence of c (not consumed), or to the end.
    virtual void SeekChar(char16_t c);
    // Passes one token without skipping spaces first; returns its class (also written to
    // tokenClass when given).
    virtual int PassToken(int* tokenClass);
    // Skips spaces; the text up to the next space.
    virtual EWideString GetWord();
    // The text up to the next c, which is consumed but not returned; the rest without one.
    virtual EWideString GetStringUntil(char16_t c);
    // Skips spaces; the next token and its class, or an empty text and TOKEN_CLASS_NONE at
    // the end.
    virtual EWideString GetToken(int* tokenClass);
    // The radix of the number ahead (2, 8, 10 or 16 from its radix letter, 0 for plain
    // decimal, -1 for no number); the read index stays.
    virtual int GetNumberRadix();
    // The number ahead in the radix; 0 lets the radix letter decide.
    virtual double GetReal(int radix);
    virtual int64_t GetInteger64(int radix);
    virtual int GetInteger(int radix);
    // Matches the text from the read index against the pattern from its read index.
    // 0: matched, both indexes after what was matched, captured texts appended to
    // captures (new EWideString objects the caller owns). 1: no match, both indexes back
    // where they were, message set.
    virtual ResultCode MatchPattern(EStreamWideString& pattern, EString& message, EPtrArray* captures);

    // Skips spaces; consumes and returns the current character when it is in the
    // NUL-terminated set, else returns 0.
    char16_t TakeCharIfIn(const char16_t* set);
    // Takes the next token; when it equals text it stays consumed (true), else the read
    // index goes back (false).
    bool TakeTokenIf(const char16_t* text);

    uint32_t GetReadIndex() const { return m_readIndex; }
    void SetReadIndex(uint32_t index) { m_readIndex = index; }
    bool IsAtEnd() const { return m_readIndex >= m_length; }
    // The character at the read index; 0 at the end.
    char16_t GetCurrent() const { return m_readIndex < m_length ? m_buffer[m_readIndex] : 0; }

    bool IsDelimiter(char16_t c) const { return c < 128 && ((m_delimiters[c >> 5] >> (c & 31)) & 1); }
    bool IsSymbol(char16_t c) const { return c < 128 && ((m_symbols[c >> 5] >> (c & 31)) & 1); }

    static constexpr uint32_t kDefaultDelimiters[4] = {0xFFFFFFFF, 0x7C00FFFF, 0x78000000, 0xF8000001};
    static constexpr uint32_t kDefaultSymbols[4] = {0x00000000, 0x58001384, 0x28000000, 0x28000000};

  protected:
    // The text from start to the read index as a new string.
    EWideString Slice(uint32_t start, uint32_t end) const;

    uint32_t m_readIndex = 0;
    uint32_t m_delimiters[4];
    uint32_t m_symbols[4];

  private:
    void ResetSets();
};
