/*
 * Edits an edit_text style, where nearly each field maps to one attribute of the frame, caret,
 * arrange or edit tag. The table carries those bindings, so the base form's LoadStyleFields and
 * StoreStyleFields do the plain fields, and only the font and the colour buttons need code here. A
 * chosen colour goes into its text field first and reaches the style when the form is stored.
 */
#include "editor/forms/edit_style_form.h"

#include <QLineEdit>

#include "editor/forms/form_keywords.h"
#include "editor/forms/form_values.h"
#include "editor/pane_registry.h"
#include "editor/skin_editor_app.h"
#include "stdlib/description.h"

namespace {

// A partner is the id of the colour text field that a swatch or button belongs to; OnButton finds
// its target through it. Ids have meaning only within one form: 1025 and 1026 are the button and
// swatch of the selection colour here, but the shadow offsets in the button style form.
const FormTable& EditStyleTable() {
    static const char* frame = "フレーム画像";
    static const char* caret = "カレット";
    static const char* area = "編集領域";
    static const FormTable table = {
        {.id = 1003, .label = "スタイル識別子"},
        {.id = 1032,
         .kind = FormControl::List,
         .label = "エディットタイプ",
         .bind = {u"arrange", nullptr, u"type"},
         .keywords = &kEditTypeList},
        {.id = 1033,
         .kind = FormControl::ImageCombo,
         .label = "左端画像",
         .group = frame,
         .bind = {u"frame", nullptr, u"left_image"}},
        {.id = 1034,
         .kind = FormControl::ImageCombo,
         .label = "右端画像",
         .group = frame,
         .bind = {u"frame", nullptr, u"right_image"}},
        {.id = 1035,
         .kind = FormControl::ImageCombo,
         .label = "中央画像",
         .group = frame,
         .bind = {u"frame", nullptr, u"text_way_image"}},
        {.id = 1117, .label = "カレットサイズ 幅", .group = caret, .bind = {u"caret", nullptr, u"width"}},
        {.id = 1118, .label = "高さ", .group = caret, .sameRow = true, .bind = {u"caret", nullptr, u"height"}},
        {.id = 1119, .label = "点滅間隔 [ms]", .group = caret, .bind = {u"caret", nullptr, u"interval"}},
        {.id = 1120, .label = "カレット色（RGBA形式）", .group = caret, .bind = {u"caret", nullptr, u"color"}},
        {.id = 1121, .kind = FormControl::Swatch, .group = caret, .sameRow = true, .partner = 1120},
        {.id = 1122, .kind = FormControl::Button, .caption = "参照", .group = caret, .sameRow = true, .partner = 1120},
        {.id = 1020, .kind = FormControl::Button, .label = "フォント"},
        {.id = 1123, .label = "上辺", .group = area, .bind = {u"edit", nullptr, u"top"}},
        {.id = 1124, .label = "下辺", .group = area, .sameRow = true, .bind = {u"edit", nullptr, u"bottom"}},
        {.id = 1021, .label = "文字色", .group = area, .bind = {u"edit", nullptr, u"color"}},
        {.id = 1023, .kind = FormControl::Swatch, .group = area, .sameRow = true, .partner = 1021},
        {.id = 1022, .kind = FormControl::Button, .caption = "参照", .group = area, .sameRow = true, .partner = 1021},
        {.id = 1024, .label = "選択文字色", .group = area, .bind = {u"edit", nullptr, u"sel_color"}},
        {.id = 1026, .kind = FormControl::Swatch, .group = area, .sameRow = true, .partner = 1024},
        {.id = 1025, .kind = FormControl::Button, .caption = "参照", .group = area, .sameRow = true, .partner = 1024},
    };
    return table;
}

}  // namespace

CEditStyleDlg::CEditStyleDlg(CSkinEditorApp& app, QWidget* parent) : PropertyForm(app, parent, EditStyleTable()) {
    WatchControls();
}

void CEditStyleDlg::LoadFromDescription() {
    // node is used only after this check has passed.
    if (!LoadStyleFields()) return;
    LoadFont(node->GetContentTag(0, u"font"));
    UpdateSwatches();
}

int CEditStyleDlg::StoreToDescription() {
    // The order of the operands matters: the fields are stored first, and the font is written only
    // if that succeeded and the font was changed. The result is 0 in either case.
    if (StoreStyleFields() && FontChanged()) StoreFont(node);
    return 0;
}

void CEditStyleDlg::OnButton(int id) {
    const FormField* field = FieldOf(id);
    // The font button has no partner field to fill, so it goes to the base form, as does an id
    // that is not in the table.
    if (id == 1020 || !field || !field->partner) {
        PropertyForm::OnButton(id);
        return;
    }
    // The colour chooser works also without a style; the caret colour carries an opaque alpha.
    uint32_t colour = 0;
    // When no colour is chosen, the field keeps its text and the style is not marked by any
    // change.
    if (!ChooseColour(field->partner, &colour)) return;
    EWideString text = field->partner == 1120 ? OpaqueColourText(colour) : ColourText(colour);
    // Only the control changes here. The attribute follows in StoreToDescription, which sees that
    // the text differs from what was loaded.
    ControlAs<QLineEdit>(field->partner)->setText(QStr(text));
    UpdateSwatches();
}

ZOK_REGISTER_PANE(CEditStyleDlg);
