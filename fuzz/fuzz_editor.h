#pragma once
// What the harnesses of the editor's model share: prompts that answer without a dialog, a page
// built as the page canvas shows it, and a document saved to a file of its own.
#include <string>
#include <vector>

#include "editor/model/editor_state.h"
#include "editor/model/page_canvas.h"
#include "editor/model/prompts.h"
#include "editor/model/skin_document.h"
#include "editor/model/skin_manager.h"
#include "fuzz/fuzz_support.h"
#include "stdlib/memory_file.h"

// Every question is answered with its first button; what is shown goes nowhere.
class FuzzPrompts : public Prompts {
  public:
    PromptAnswer Message(const std::string&, PromptButtons buttons, PromptIcon) override {
        return buttons == PromptButtons::Ok || buttons == PromptButtons::OkCancel ? PromptAnswer::Ok
                                                                                  : PromptAnswer::Yes;
    }
    bool OpenFile(const std::string&, bool, std::vector<std::string>&) override { return false; }
    bool SaveFile(const std::string&, const std::string&, std::string&) override { return false; }
    bool ChooseColor(uint32_t&) override { return false; }
    bool ChooseFont(PromptFont&) override { return false; }
};

inline void FuzzBuildPage(ESkinManager& manager, EDescription* page) {
    PageCanvas canvas(page);
    canvas.Build(manager, [](ImageBuffer* image) { DrawCheckerboard(image, 0xFFFFFF, 0xC4C4C4); });
}

// The skin as a save writes it, in the scratch file "saved.zok"; its path, or empty when the
// write failed.
inline std::string FuzzSaveCopy(CZokskinDoc& document) {
    EMemoryFile saved;
    if (saved.Create(0) != 0 || !document.WriteSkin(&saved, "saved.zok").empty()) return std::string();
    return FuzzWriteFile("saved.zok", saved.GetData(), size_t(saved.GetLength()));
}
