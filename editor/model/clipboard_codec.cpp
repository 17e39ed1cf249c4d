#include "editor/model/clipboard_codec.h"

#include <string>
#include <vector>

#include "editor/model/skin_object.h"
#include "editor/model/text_convert.h"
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

// The name comes back from the system code page as it went in.
bool FitsCodePage(const EWideString& name) {
    const std::u16string_view text(name.GetText(), name.GetLength());
    return platform::Cp932ToUtf16(platform::Utf16ToCp932(text)) == text;
}

// Every tag and attribute name of the element and its children fits the system code page: the
// element is written in it (on the clipboard, and in the skin it is pasted into), and a name
// that lost a character there would leave the written document unreadable.
bool NamesFitCodePage(const EDescription& element) {
    if (!FitsCodePage(element.GetTag())) return false;
    const EDescription::AttributeArray& attributes = element.GetAttributes();
    for (uint32_t i = 0; i < attributes.GetLength(); ++i) {
        if (const auto* attribute = attributes.GetAt(int(i)); attribute && !FitsCodePage(attribute->tag)) return false;
    }
    for (int i = 0; i < element.GetContentCount(); ++i) {
        if (const EDescription* child = element.GetContentAt(i); child && !NamesFitCodePage(*child)) return false;
    }
    return true;
}

bool Parse(EDescription* description, const char* bytes, size_t count, uint32_t encoding) {
    if (count == 0) return false;
    EStreamBuffer queue;
    if (queue.Write(bytes, count) != count) return false;
    return description->ReadDescription(queue, DESC_FORMAT_XML_DOCUMENT, encoding) == 0;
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
    if (clipboard.GetData(SKIN_CLIPBOARD_FORMAT, &data)) {
        // The document ends at its first zero byte: whatever a writer left after it is no part
        // of it.
        size_t length = 0;
        while (length < data.size() && data[length] != 0) ++length;
        return Parse(description, reinterpret_cast<const char*>(data.data()), length, DESC_ENCODING_SHIFT_JIS);
    }
    std::u16string text;
    if (!clipboard.GetText(&text)) return false;
    const size_t end = text.find(u'\0');
    if (end != std::u16string::npos) text.resize(end);
    // Text is Unicode by now, whatever encoding its declaration names: the declaration gives
    // way to one naming the UTF-8 the text is parsed in, so that no character is lost to the
    // system code page.
    size_t start = 0;
    while (start < text.size() && (text[start] == u' ' || text[start] == u'\t' || text[start] == u'\n' ||
                                   text[start] == u'\r' || text[start] == u'\xFEFF')) {
        ++start;
    }
    if (text.compare(start, 5, u"<?xml") == 0) {
        const size_t close = text.find(u"?>", start);
        start = close == std::u16string::npos ? text.size() : close + 2;
    }
    if (start >= text.size()) return false;
    std::string utf8 =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n" + Utf8FromWide(text.data() + start, text.size() - start);
    return Parse(description, utf8.data(), utf8.size(), DESC_ENCODING_UTF8);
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
    // Text from another program may name what the skin cannot hold.
    if (element && !NamesFitCodePage(*element)) return SKIN_OBJECT_NONE;
    if (element && found) found->CopyFrom(*element);
    return kind;
}
