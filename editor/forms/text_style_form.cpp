/*
 * Shows the attributes of one style node in a form and writes them back. A static table ties each
 * control to a tag and attribute under arrange, text or shadow, and the base class moves the
 * values between controls and node by it. Loading then adds the font and the swatches, which the
 * table does not bind; storing then copies the colours and transparencies into the editor
 * settings. OnButton goes past the store path and writes a chosen font or colour straight into the
 * node.
 */
#include "editor/forms/text_style_form.h"

#include <QLineEdit>

#include "editor/forms/form_keywords.h"
#include "editor/forms/form_values.h"
#include "editor/pane_registry.h"
#include "editor/skin_editor_app.h"
#include "stdlib/description.h"

namespace {

// The static table outlives the call, so the base class may hold the reference. A partner names
// the field that a swatch or button belongs to: 1022 and 1023 both serve the colour field 1021.
const FormTable& TextStyleTable() {
    static const FormTable table = {
        {.id = 1003, .label = "スタイル識別子"},
        {.id = 1017,
         .kind = FormControl::List,
         .label = "文字アライメントタイプ",
         .bind = {u"arrange", nullptr, u"align"},
         .keywords = &kAlignmentList},
        {.id = 1018, .label = "行間", .bind = {u"arrange", nullptr, u"line_height"}},
        {.id = 1019, .label = "左インデント", .sameRow = true, .bind = {u"arrange", nullptr, u"indent"}},
        {.id = 1020, .kind = FormControl::Button, .label = "フォント"},
        {.id = 1021, .label = "文字色", .bind = {u"text", nullptr, u"color"}},
        {.id = 1023, .kind = FormControl::Swatch, .sameRow = true, .partner = 1021},
        {.id = 1022, .kind = FormControl::Button, .caption = "参照", .sameRow = true, .partner = 1021},
        {.id = 1024, .label = "文字透明度", .bind = {u"text", nullptr, u"transparency"}},
        {.id = 1025, .label = "影オフセット座標 x", .bind = {u"shadow", nullptr, u"x"}},
        {.id = 1026, .label = "y", .sameRow = true, .bind = {u"shadow", nullptr, u"y"}},
        {.id = 1027, .label = "影色", .bind = {u"shadow", nullptr, u"color"}},
        {.id = 1028, .kind = FormControl::Swatch, .sameRow = true, .partner = 1027},
        {.id = 1029, .kind = FormControl::Button, .caption = "参照", .sameRow = true, .partner = 1027},
        {.id = 1030, .label = "影透明度", .bind = {u"shadow", nullptr, u"transparency"}},
    };
    return table;
}

// The setting takes the stored attribute's number; a text that is no number keeps it.
void TakeNumber(const EDescription* tag, const char16_t* name, int32_t* setting) {
    if (tag) *setting = tag->GetAttrInteger(name, *setting);
}

}  // namespace

CTextStyleDlg::CTextStyleDlg(CSkinEditorApp& app, QWidget* parent) : PropertyForm(app, parent, TextStyleTable()) {
    WatchControls();
}

void CTextStyleDlg::LoadFromDescription() {
    // A false answer ends the load before node is used below.
    if (!LoadStyleFields()) return;
    LoadFont(node->GetContentTag(0, u"font"));
    UpdateSwatches();
}

int CTextStyleDlg::StoreToDescription() {
    if (!StoreStyleFields()) return 0;
    EditorSettings& settings = App().Settings();
    // The settings are read back from the node once the fields are stored, so they take what the
    // style now holds, not the raw text of the controls. A style without a shadow tag leaves both
    // shadow settings alone.
    const EDescription* text = node->GetContentTag(0, u"text");
    TakeNumber(text, u"color", &settings.def_text_color);
    TakeNumber(text, u"transparency", &settings.def_text_transparency);
    const EDescription* shadow = node->GetContentTag(0, u"shadow");
    TakeNumber(shadow, u"color", &settings.def_shadow_color);
    TakeNumber(shadow, u"transparency", &settings.def_shadow_transparency);
    return 0;
}

void CTextStyleDlg::OnButton(int id) {
    if (!node) return;
    if (id == 1020) {
        if (ChooseFormFont()) StoreFont(node);
        return;
    }
    if (id == 1022 || id == 1029) {
        // Button 1022 serves field 1021 in the text tag, and 1029 serves field 1027 in the shadow
        // tag.
        int field = id == 1022 ? 1021 : 1027;
        uint32_t colour = 0;
        if (!ChooseColour(field, &colour)) return;
        EWideString text = ColourText(colour);
        ControlAs<QLineEdit>(field)->setText(QStr(text));
        // Field and attribute get the same text, so a later store writes no other colour. The tag
        // is created when the style has none yet.
        node->GetOrCreateContentTag(0, id == 1022 ? u"text" : u"shadow")->SetAttrString(u"color", text.GetText());
        UpdateSwatches();
    }
}

ZOK_REGISTER_PANE(CTextStyleDlg);
