// Skin loading with styles and pages: a skin archive read into the form resource manager (its
// description, image and sound resources, styles and pages), every style element parsed as each
// kind of style with the image references its attributes hold, then every page built into live
// controls in a headless window, run for a few frames and painted.
#include <string>
#include <vector>

#include "forms/form_resource_manager.h"
#include "forms/tests/support/page_host.h"
#include "fuzz/fuzz_styles.h"
#include "fuzz/fuzz_support.h"
#include "stdlib/description.h"

namespace {

// The messages of single resources and styles go nowhere.
class QuietManager : public EFormResourceManager {
  public:
    void OutputError(const char*) override {}
    std::vector<std::u16string> PageIds() const {
        std::vector<std::u16string> ids;
        for (uint32_t i = 0; i < pageTable.GetLength(); ++i)
            if (const auto* entry = pageTable.GetAt(int(i)))
                ids.emplace_back(entry->tag.GetText() ? entry->tag.GetText() : u"");
        return ids;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzStartLibraries();
    FuzzInput input(data, size);
    QuietManager manager;
    EDescription description;
    manager.LoadSkin(&input.file, &description);
    auto& styles = manager.GetStyleTable();
    for (uint32_t i = 0; i < styles.GetLength() && i < 256; ++i) {
        const auto* entry = styles.GetAt(int(i));
        if (entry && entry->object) FuzzParseAsEveryKind(manager, entry->object);
    }
    for (const std::u16string& id : manager.PageIds()) {
        PageHost host;
        if (!host.Build(manager, id.c_str())) continue;
        host.Advance(100);
        host.Show();
    }
    return 0;
}
