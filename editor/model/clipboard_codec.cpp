#include "editor/model/clipboard_codec.h"

#include <string>
#include <vector>

#include "editor/model/skin_object.h"
#include "platform/clipboard.h"
#include "platform/codepage.h"
#include "stdlib/description.h"
#include "stdlib/memory_file.h"
#include "stdlib/stream_buffer.h"

namespace {

// The first child of the root with the tag (exact), or null.
EDescription* FirstChildTagged(const EDescription& root, const char16_t* tag) {
    for (int i = 0; i < root.GetContentCount(); ++i) {
        EDescription* child = root.GetContentAt(i);
        if (child && child->GetTag().Compare(tag) == 0) return child;
    }
    return nullptr;
}

}  // namespace

bool WriteClipboardDescription(EDescription* element) {
    if (!element) return false;
    EMemoryFile file;
    if (file.Create(4096) != 0) return false;
    if (element->WriteDescription(&file, 0, DESC_FORMAT_XML_DOCUMENT, DESC_ENCODING_SHIFT_JIS) != 0) return false;
    const auto* bytes = reinterpret_cast<const char*>(file.GetData());
    std::vector<uint8_t> data(file.GetData(), file.GetData() + file.GetLength());
    std::u16string text = platform::Cp932ToUtf16(std::string_view(bytes, data.size()));
    return platform::GetClipboard().SetData(SKIN_CLIPBOARD_FORMAT, data, text);
}

bool ReadClipboardDescription(EDescription* description) {
    if (!description) return false;
    platform::Clipboard& clipboard = platform::GetClipboard();
    std::vector<uint8_t> data;
    if (!clipboard.GetData(SKIN_CLIPBOARD_FORMAT, &data)) {
        std::u16string text;
        if (!clipboard.GetText(&text)) return false;
        std::string cp932 = platform::Utf16ToCp932(text);
        data.assign(cp932.begin(), cp932.end());
    }
    // A terminating zero another writer may have left is no part of the document.
    while (!data.empty() && data.back() == 0) data.pop_back();
    if (data.empty()) return false;
    EStreamBuffer queue;
    if (queue.Write(data.data(), data.size()) != data.size()) return false;
    return description->ReadDescription(queue, DESC_FORMAT_XML_DOCUMENT, DESC_ENCODING_SHIFT_JIS) == 0;
}

int32_t ClassifyClipboard(EDescription* found) {
    EDescription root;
    if (!ReadClipboardDescription(&root)) return SKIN_OBJECT_NONE;
    int32_t kind = SKIN_OBJECT_NONE;
    EDescription* element = nullptr;
    if ((element = FirstChildTagged(root, u"style"))) {
        kind = SKIN_OBJECT_STYLE;
    } else if ((element = FirstChildTagged(root, u"window")) || (element = FirstChildTagged(root, u"page"))) {
        kind = SKIN_OBJECT_PAGE;
    } else {
        for (const char16_t* tag : ItemTagNames) {
            if ((element = FirstChildTagged(root, tag))) {
                kind = SKIN_OBJECT_ITEM;
                break;
            }
        }
    }
    if (element && found) found->CopyFrom(*element);
    return kind;
}
