// Tag text of description records: the input as UTF-16 text, split into tags, with the numeric
// tags (hot spot, resolution) read.
#include <vector>

#include "codec/description_tags.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzStartLibraries();
    std::vector<char16_t> text(size / 2 + 1, 0);
    for (size_t i = 0; i + 1 < size; i += 2) text[i / 2] = char16_t(data[i] | data[i + 1] << 8);
    DescriptionTags tags;
    tags.ParseText(text.data());
    int x = 0, y = 0;
    tags.GetHotSpot(x, y);
    tags.GetResolution();
    return 0;
}
