// The paste of an element: the input on the clipboard, the first byte choosing how (odd: the
// rest as the editor's private format; even: the rest as UTF-16 text another program put
// there), classified, then pasted into a small skin as the editor pastes it: a style with a
// unique id added to the styles and parsed as each kind, a page with a unique id added to the
// page list and built, an item added to the first page and that page built again. The skin is
// then saved, and must open again, and the pasted element copied back to the clipboard, from
// where it must paste as the same kind again.
#include <cstdlib>
#include <memory>

#include "editor/model/clipboard_codec.h"
#include "editor/model/edit_commands.h"
#include "editor/model/insertion.h"
#include "editor/model/skin_document.h"
#include "editor/model/skin_object.h"
#include "editor/model/tests/support/sample_skin.h"
#include "fuzz/fuzz_editor.h"
#include "fuzz/fuzz_styles.h"
#include "fuzz/fuzz_support.h"
#include "platform/clipboard.h"
#include "stdlib/description.h"

namespace {

void PutOnClipboard(platform::MemoryClipboard& clipboard, const uint8_t* data, size_t size) {
    platform::ClipboardContent content;
    if (size > 0 && (data[0] & 1)) {
        content.formats[SKIN_CLIPBOARD_FORMAT].assign(data + 1, data + size);
    } else {
        content.hasText = true;
        for (size_t i = 1; i + 1 < size; i += 2) content.text.push_back(char16_t(data[i] | data[i + 1] << 8));
    }
    clipboard.SetContentFromOutside(std::move(content));
}

void Paste(CZokskinDoc& document, int32_t kind, std::unique_ptr<EDescription> element) {
    ESkinManager& manager = document.GetSkinManager();
    switch (kind) {
        case SKIN_OBJECT_STYLE: {
            element->SetAttrString(u"id", MakeUniqueStyleId(manager, element->GetAttrString(u"id")).GetText());
            manager.AddStyle(element.get());
            FuzzParseAsEveryKind(manager, element.get());
            break;
        }
        case SKIN_OBJECT_PAGE: {
            element->SetAttrString(u"id", UniquePastedPageId(manager, element->GetAttrString(u"id")).GetText());
            EDescription* page = element.release();
            manager.GetPageList().AddContent(page);
            document.RebuildPageTable();
            FuzzBuildPage(manager, page);
            break;
        }
        case SKIN_OBJECT_ITEM: {
            EDescription* page = manager.GetPageList().GetContentAt(0);
            if (!page) return;
            page->AddContent(element.release());
            document.RebuildPageTable();
            FuzzBuildPage(manager, page);
            break;
        }
        default:
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzStartLibraries();
    static platform::MemoryClipboard clipboard;
    platform::SetClipboard(&clipboard);
    static const Bytes skin = SampleSkin();
    static const std::string path = FuzzWriteFile("base.zok", skin.data(), skin.size());

    PutOnClipboard(clipboard, data, size);
    auto element = std::make_unique<EDescription>();
    const int32_t kind = ClassifyClipboard(element.get());
    if (kind < 0) return 0;
    FuzzPrompts prompts;
    CZokskinDoc document;
    document.SetPrompts(&prompts);
    if (!document.OnOpenDocument(path)) return 0;
    EDescription copy;
    copy.CopyFrom(*element);
    Paste(document, kind, std::move(element));

    // The skin the paste went into saves and opens again.
    const std::string again = FuzzSaveCopy(document);
    CZokskinDoc reopened;
    reopened.SetPrompts(&prompts);
    if (!again.empty() && !reopened.OnOpenDocument(again)) std::abort();
    // What the editor copies it pastes as the same kind.
    if (WriteClipboardDescription(&copy) && ClassifyClipboard(nullptr) != kind) std::abort();
    return 0;
}
