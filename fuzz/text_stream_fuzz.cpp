// The text stream and its tokenizer: a text file (system code page, or UTF-16 after its
// byte-order mark) read token by token, as numbers, words and lines, and matched against a
// pattern taken from the input's first line.
#include "fuzz/fuzz_support.h"
#include "stdlib/ptr_array.h"
#include "stdlib/text_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzStartLibraries();
    FuzzInput input(data, size);
    EStreamWideString text;
    if (text.LoadTextFile(&input.file) != 0) return 0;
    const uint32_t start = text.GetReadIndex();
    for (int steps = 0; steps < 100000 && !text.IsAtEnd(); ++steps) {
        const uint32_t before = text.GetReadIndex();
        int tokenClass = 0;
        text.GetToken(&tokenClass);
        const int radix = text.GetNumberRadix();
        if (radix >= 0) {
            const uint32_t at = text.GetReadIndex();
            text.GetReal(radix);
            text.SetReadIndex(at);
            text.GetInteger64(radix);
        }
        if (text.GetReadIndex() == before) text.PassWord();
        if (text.GetReadIndex() == before) text.SetReadIndex(before + 1);
    }
    text.SetReadIndex(start);
    for (int lines = 0; lines < 100000 && text.PassLine() == 0; ++lines) text.GetWord();

    // The first line as a pattern, the rest as the text it is matched against.
    text.SetReadIndex(start);
    EStreamWideString pattern(text.GetStringUntil(u'\n'));
    EString message;
    EPtrArray captures;
    text.MatchPattern(pattern, message, &captures);
    for (int i = 0; i < int(captures.GetLength()); ++i) delete static_cast<EWideString*>(captures.GetAt(i));
    return 0;
}
