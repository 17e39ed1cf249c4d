// Descriptions in every format and encoding: the first byte chooses the format (XML, escaped,
// XML document) and the encoding (Shift_JIS, UTF-8, ISO-2022-JP); the rest is the text. What
// was read is walked: every element, attribute and text node.
#include "fuzz/fuzz_support.h"
#include "stdlib/description.h"
#include "stdlib/stream_buffer.h"

namespace {

void Walk(const EDescription* node, int depth) {
    if (!node || depth > 64) return;
    node->GetTag();
    for (int i = 0; i < node->GetContentCount(); ++i) Walk(node->GetContentAt(i), depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzStartLibraries();
    if (size < 1) return 0;
    const uint32_t format = (data[0] & 0x0F) % 3;
    const uint32_t encoding = (data[0] >> 4) % 3;
    EStreamBuffer queue;
    if (size > 1) {
        uint8_t* space = queue.PutBuffer(size - 1);
        if (!space) return 0;
        for (size_t i = 1; i < size; ++i) space[i - 1] = data[i];
        queue.Flush(size - 1);
    }
    EDescription document;
    document.ReadDescription(queue, format, encoding);
    Walk(&document, 0);
    document.GetContentTag(0, u"skin");
    return 0;
}
