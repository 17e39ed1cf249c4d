#include "editor/model/edit_commands.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "editor/model/resources.h"
#include "editor/model/text_convert.h"
#include "forms/form_resource_manager.h"
#include "graphics/alpha_channel.h"
#include "graphics/zun_media_loader.h"
#include "platform/clipboard.h"
#include "platform/codepage.h"
#include "stdlib/description.h"
#include "stdlib/memory_file.h"
#include "stdlib/stream_buffer.h"

namespace {

const char16_t* const kItemTags[] = {u"image",     u"static_frame", u"static_text", u"progress_bar", u"button",
                                     u"scroll_bar", u"edit_text",   u"list_view",   u"combo_list",   u"object"};

// The element written as an XML document in the encoding.
std::string WriteDocument(const EDescription& element, uint32_t encoding) {
    EMemoryFile file;
    if (file.Create(4096) != 0) return std::string();
    if (const_cast<EDescription&>(element).WriteDescription(&file, 0, DESC_FORMAT_XML_DOCUMENT, encoding) > 1) {
        return std::string();
    }
    return std::string(reinterpret_cast<const char*>(file.GetData()), size_t(file.GetLength()));
}

bool Parse(EDescription& description, const char* bytes, size_t count, uint32_t encoding) {
    EStreamBuffer queue;
    if (count && queue.Write(bytes, count) != count) return false;
    return description.ReadDescription(queue, DESC_FORMAT_XML_DOCUMENT, encoding) == 0;
}

EWideString WithNumber(const EWideString& base, int64_t n) {
    char digits[24];
    std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(n));
    EWideString id = base;
    id += EWideString(digits, -1);
    return id;
}

}  // namespace

const char16_t* const* ItemTagNames(int* count) {
    *count = int(sizeof kItemTags / sizeof kItemTags[0]);
    return kItemTags;
}

bool WriteClipboardDescription(const EDescription& element) {
    std::string document = WriteDocument(element, DESC_ENCODING_SHIFT_JIS);
    std::string text = WriteDocument(element, DESC_ENCODING_UTF8);
    if (document.empty()) return false;
    std::vector<uint8_t> data(document.begin(), document.end());
    data.push_back(0);
    EWideString wide = WideFromUtf8(text);
    return platform::GetClipboard().SetData(CLIPBOARD_ELEMENT_MIME, data,
                                            std::u16string_view(wide.GetText(), wide.GetLength()));
}

bool ReadClipboardDescription(EDescription& description) {
    platform::Clipboard& clipboard = platform::GetClipboard();
    std::vector<uint8_t> data;
    if (clipboard.GetData(CLIPBOARD_ELEMENT_MIME, &data)) {
        // The document ends at its NUL; whatever follows it is not part of it.
        size_t length = 0;
        while (length < data.size() && data[length] != 0) ++length;
        return Parse(description, reinterpret_cast<const char*>(data.data()), length, DESC_ENCODING_SHIFT_JIS);
    }
    std::u16string text;
    if (!clipboard.GetText(&text)) return false;
    size_t end = text.find(u'\0');
    if (end != std::u16string::npos) text.resize(end);
    // Text is Unicode whatever its declaration said: the declaration gives way to one that
    // names the UTF-8 this text is parsed in.
    size_t start = 0;
    while (start < text.size() && (text[start] == u' ' || text[start] == u'\t' || text[start] == u'\n' ||
                                   text[start] == u'\r' || text[start] == u'\xFEFF')) {
        ++start;
    }
    if (text.compare(start, 5, u"<?xml") == 0) {
        size_t close = text.find(u"?>", start);
        start = close == std::u16string::npos ? text.size() : close + 2;
    }
    std::string utf8 = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n" + Utf8FromWide(text.data() + start, text.size() - start);
    return Parse(description, utf8.data(), utf8.size(), DESC_ENCODING_UTF8);
}

int32_t ClassifyClipboard(EDescription* copy) {
    EDescription root;
    if (!ReadClipboardDescription(root)) return -1;
    int32_t kind = -1;
    EDescription* found = root.GetContentTag(0, u"style");
    if (found) {
        kind = 1;
    } else if ((found = root.GetContentTag(0, u"window")) || (found = root.GetContentTag(0, u"page"))) {
        kind = 2;
    } else {
        for (const char16_t* tag : kItemTags) {
            if ((found = root.GetContentTag(0, tag))) {
                kind = 3;
                break;
            }
        }
    }
    if (found && copy) copy->CopyFrom(*found);
    return kind;
}

EWideString UniquePastedStyleId(EFormResourceManager& manager, const EWideString& id) {
    if (!manager.FindStyle(id.GetText())) return id;
    for (int64_t n = 1;; ++n) {
        EWideString candidate = WithNumber(id, n);
        if (!manager.FindStyle(candidate.GetText())) return candidate;
    }
}

EWideString UniquePastedPageId(EFormResourceManager& manager, const EWideString& id) {
    if (!manager.FindPage(id.GetText())) return id;
    for (int64_t n = 1;; ++n) {
        EWideString candidate = WithNumber(id, n);
        if (!manager.FindPage(candidate.GetText())) return candidate;
    }
}

int MoveTargetIndex(int index, int count, int direction) {
    int target = index;
    switch (direction) {
        case MOVE_EARLIER: target = index - 1; break;
        case MOVE_FIRST: target = 0; break;
        case MOVE_LATER: target = index + 2; break;
        case MOVE_LAST: target = count; break;
        default: break;
    }
    if (target < 0) target = 0;
    if (target > count) target = count;
    return target;
}

EDescription* MoveChild(EDescription& parent, int index, int target) {
    if (index < 0 || index >= parent.GetContentCount() || target == index) return nullptr;
    EDescription* old = parent.GetContentAt(index);
    if (!old) return nullptr;
    auto* copy = new EDescription(*old);
    parent.InsertContent(target, copy);
    parent.RemoveContentAt(index >= target ? index + 1 : index);
    return copy;
}

int ConvertToRgba32(EImageResource& image) {
    if (image.ConvertFrames(IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, 32) != 0) return 1;
    image.SetModified(1);
    return 0;
}

std::string LoadAlphaChannel(EImageResource& image, const std::string& path, bool premultiply) {
    ZUNMediaLoader gray;
    std::string cp932;
    if (!platform::Utf8ToCp932(path, cp932) || gray.LoadMediaFile(cp932.c_str(), IMAGE_FORMAT_GRAY, 8, 0, 0) != 0 ||
        !gray.GetImage()) {
        return path + " は対応していない画像ファイルです。";
    }
    const ImageBuffer* mask = gray.GetImage();
    const ImageBuffer* current = image.GetImage();
    if (!current || mask->width != current->width || mask->height != current->height) {
        return path + " は画像サイズが一致しません。";
    }
    if (image.ConvertFrames(IMAGE_FORMAT_RGB, 32) != 0 || !image.GetImage()) return path + " は対応していない画像ファイルです。";
    ImageBuffer* colour = image.GetImage();
    if (MergeAlphaChannel(colour, colour, mask, premultiply ? ALPHA_MERGE_PREMULTIPLY : 0, 0, 0) != 0) {
        return path + " は対応していない画像ファイルです。";
    }
    image.SetModified(1);
    return std::string();
}
