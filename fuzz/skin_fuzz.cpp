// Skin loading with styles and pages: a skin archive read into the form resource manager (its
// description, image and sound resources, styles and pages), every style element parsed as each
// kind of style with the image references its attributes hold, then the first pages built into
// live controls in a headless window, run for a few frames and painted.
#include <string>
#include <vector>

#include "forms/form_resource_manager.h"
#include "forms/tests/support/page_host.h"
#include "fuzz/fuzz_support.h"
#include "stdlib/description.h"

namespace {

// The messages of single resources and styles go nowhere.
class QuietManager : public EFormResourceManager {
  public:
    void OutputError(const char*) override {}
    std::vector<std::u16string> PageIds(uint32_t most) const {
        std::vector<std::u16string> ids;
        for (uint32_t i = 0; i < pageTable.GetLength() && ids.size() < most; ++i)
            if (const auto* entry = pageTable.GetAt(int(i)))
                ids.emplace_back(entry->tag.GetText() ? entry->tag.GetText() : u"");
        return ids;
    }
};

void ParseAsEveryKind(QuietManager& m, const EDescription* element) {
    ImageInfo views[STYLE_VIEWS_COMBO_LIST + STYLE_VIEWS_SCROLL_BAR + 8] = {};
    const StyleViewStorage storage{views, int(sizeof views / sizeof views[0])};
    {
        TextStyle s;
        StyleResourceResolver::ParseTextStyle(&s, element);
    }
    {
        FrameStyle s;
        m.ParseFrameStyle(&s, element, storage);
    }
    {
        ProgressBarStyle s;
        m.ParseProgressBarStyle(&s, element, storage);
    }
    {
        ButtonStyle s;
        m.ParseButtonStyle(&s, element, storage);
    }
    {
        ScrollBarStyle s;
        m.ParseScrollBarStyle(&s, element, storage);
    }
    {
        EditTextStyle s;
        m.ParseEditTextStyle(&s, element, storage);
    }
    {
        ListViewStyle s;
        m.ParseListViewStyle(&s, element);
    }
    {
        ComboListStyle s;
        m.ParseComboListStyle(&s, element, storage);
    }
    // Every attribute value as an image reference.
    const auto& attributes = element->GetAttributes();
    for (uint32_t i = 0; i < attributes.GetLength(); ++i) {
        const auto* attribute = attributes.GetAt(int(i));
        if (!attribute || !attribute->object) continue;
        ImageInfo view{};
        m.GetReferencedImage(attribute->object->GetText(), &view);
    }
}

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
        if (entry && entry->object) ParseAsEveryKind(manager, entry->object);
    }
    for (const std::u16string& id : manager.PageIds(4)) {
        PageHost host;
        if (!host.Build(manager, id.c_str())) continue;
        host.Advance(100);
        host.Show();
    }
    return 0;
}
