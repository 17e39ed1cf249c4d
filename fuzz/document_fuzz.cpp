// The editor's own open of a skin file: the document reads the archive into its skin manager
// (description, styles, pages, and every image and sound as an editable resource), every page
// and window is built as the page canvas shows it, the skin is written as a save writes it, and
// what was written is opened again, which must succeed with as many resources, styles, pages
// and other elements: a save keeps what an open took.
#include <cstdlib>
#include <vector>

#include "editor/model/skin_document.h"
#include "fuzz/fuzz_editor.h"
#include "fuzz/fuzz_support.h"
#include "stdlib/description.h"

namespace {

void BuildEveryPage(ESkinManager& manager) {
    EDescription& pages = manager.GetPageList();
    for (int i = 0; i < pages.GetContentCount(); ++i) {
        FuzzBuildPage(manager, pages.GetContentAt(i));
    }
}

// What a skin holds, by count: resources, styles, pages and windows, other elements.
std::vector<uint32_t> Contents(ESkinManager& manager) {
    return {manager.GetResourceTable().GetLength(), manager.GetStyleTable().GetLength(),
            uint32_t(manager.GetPageList().GetContentCount()), uint32_t(manager.GetOtherElements().GetContentCount())};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzStartLibraries();
    const std::string path = FuzzWriteFile("in.zok", data, size);
    if (path.empty()) return 0;
    FuzzPrompts prompts;
    CZokskinDoc document;
    document.SetPrompts(&prompts);
    if (!document.OnOpenDocument(path)) return 0;
    BuildEveryPage(document.GetSkinManager());

    const std::string again = FuzzSaveCopy(document);
    if (again.empty()) return 0;
    CZokskinDoc reopened;
    reopened.SetPrompts(&prompts);
    if (!reopened.OnOpenDocument(again) || Contents(reopened.GetSkinManager()) != Contents(document.GetSkinManager()))
        std::abort();
    return 0;
}
