// Descriptions in every format and encoding: the first byte chooses the format (XML, escaped,
// XML document) and the encoding (Shift_JIS, UTF-8, ISO-2022-JP); the rest is the text. What
// was read is walked: every element, attribute and text node; then it is written in the same
// format as UTF-8, which holds every character, and must read back as the same tree (text nodes
// side by side read back as one, and a comment comes back closed and without NUL).
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "stdlib/description.h"
#include "stdlib/memory_file.h"
#include "stdlib/stream_buffer.h"

namespace {

void Walk(const EDescription* node, int depth) {
    if (!node || depth > 64) return;
    node->GetTag();
    for (int i = 0; i < node->GetContentCount(); ++i) Walk(node->GetContentAt(i), depth + 1);
}

// The tree as text: each element's tag and attributes, then its children, the texts of
// neighbouring text nodes taken together.
void Dump(const EDescription& node, std::u16string& out, int depth) {
    out.append(node.GetTag().GetText(), node.GetTag().GetLength()).append(u"(");
    const auto& attributes = node.GetAttributes();
    for (uint32_t i = 0; i < attributes.GetLength(); ++i) {
        const auto* a = attributes.GetAt(int(i));
        if (!a) continue;
        out.append(a->tag.GetText(), a->tag.GetLength()).append(u"=");
        if (a->object) out.append(a->object->GetText(), a->object->GetLength());
        out.append(u";");
    }
    // A comment's content less the "-->" that closes it and any NUL: the writer closes one the
    // text ended in and leaves NUL out.
    std::u16string_view content(node.GetContent().GetText(), node.GetContent().GetLength());
    const bool comment = node.GetTag().Compare(u"!--") == 0;
    if (comment && content.ends_with(u"-->")) content.remove_suffix(3);
    for (char16_t c : content)
        if (c != 0 || !comment) out += c;
    out.append(u"){");
    bool inText = false;
    for (int i = 0; i < node.GetContentCount() && depth < 300; ++i) {
        const EDescription* child = node.GetContentAt(i);
        if (!child) continue;
        const bool text = child->GetTag().IsEmpty() && child->GetContentCount() == 0;
        if (text) {
            if (!inText) out.append(u"\"");
            out.append(child->GetContent().GetText(), child->GetContent().GetLength());
        } else {
            if (inText) out.append(u"\"");
            Dump(*child, out, depth + 1);
        }
        inText = text;
    }
    if (inText) out.append(u"\"");
    out.append(u"}");
}

std::u16string Dump(const EDescription& tree) {
    std::u16string out;
    Dump(tree, out, 0);
    return out;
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
    const ResultCode read = document.ReadDescription(queue, format, encoding);
    Walk(&document, 0);
    document.GetContentTag(0, u"skin");
    if (read != 0) return 0;

    EMemoryFile written;
    if (written.Create(0) != 0 || document.WriteDescription(&written, 0, format, DESC_ENCODING_UTF8) != 0) return 0;
    EStreamBuffer again;
    if (again.Write(written.GetData(), size_t(written.GetLength())) != written.GetLength()) return 0;
    EDescription back;
    if (back.ReadDescription(again, format, DESC_ENCODING_UTF8) != 0 || Dump(back) != Dump(document)) std::abort();
    return 0;
}
