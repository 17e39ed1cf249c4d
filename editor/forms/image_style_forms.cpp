/*
 * Builds the control tables of three style forms and moves their values between the controls and
 * the edited style element. Rows with a bind are left to LoadStyleFields and StoreStyleFields.
 * Code of their own is needed only for what a bind cannot express: the progress bar's default
 * offsets, and the scroll bar's button styles, which sit in child elements that must not be left
 * empty. Those extra steps run after the shared call and only when it returns true.
 */
#include "editor/forms/image_style_forms.h"

#include "editor/forms/form_keywords.h"
#include "editor/forms/form_values.h"
#include "editor/pane_registry.h"
#include "editor/skin_editor_app.h"
#include "stdlib/description.h"

namespace {

// Every piece becomes an image combo bound to an attribute of the style's image tag; id 1158, for
// instance, edits the attribute pane. A further piece needs only another line in the array, with
// an unused id.
FormTable FrameStyleTable() {
    static const struct {
        int id;
        const char* label;
        const char16_t* attr;
    } pieces[] = {
        {1154, "左上角画像", u"upper_left"}, {1155, "上辺画像", u"upper"}, {1156, "右上角画像", u"upper_right"},
        {1157, "左辺画像", u"left"},         {1158, "中央画像", u"pane"},  {1159, "右辺画像", u"right"},
        {1160, "左下角画像", u"under_left"}, {1161, "下辺画像", u"under"}, {1162, "右下角画像", u"under_right"},
    };
    FormTable table = {{.id = 1003, .label = "スタイル識別子"}};
    for (const auto& piece : pieces)
        table.push_back({.id = piece.id,
                         .kind = FormControl::ImageCombo,
                         .label = piece.label,
                         .group = "フレーム画像",
                         .bind = {u"image", nullptr, piece.attr}});
    return table;
}

// The frame and bar groups use the same labels and the same attribute names left, right and way;
// only the first tag of the bind keeps them apart.
FormTable ProgressStyleTable() {
    const char* frame = "フレーム画像";
    const char* bar = "バー画像";
    return {
        {.id = 1003, .label = "スタイル識別子"},
        {.id = 1032,
         .kind = FormControl::List,
         .label = "バータイプ",
         .bind = {u"arrange", nullptr, u"type"},
         .keywords = &kProgressTypeList},
        {.id = 1039, .label = "オフセット座標 x", .bind = {u"arrange", nullptr, u"bar_x"}},
        {.id = 1040, .label = "y", .sameRow = true, .bind = {u"arrange", nullptr, u"bar_y"}},
        {.id = 1033,
         .kind = FormControl::ImageCombo,
         .label = "左端画像",
         .group = frame,
         .bind = {u"frame", nullptr, u"left"}},
        {.id = 1034,
         .kind = FormControl::ImageCombo,
         .label = "右端画像",
         .group = frame,
         .bind = {u"frame", nullptr, u"right"}},
        {.id = 1035,
         .kind = FormControl::ImageCombo,
         .label = "中央画像",
         .group = frame,
         .bind = {u"frame", nullptr, u"way"}},
        {.id = 1036,
         .kind = FormControl::ImageCombo,
         .label = "左端画像",
         .group = bar,
         .bind = {u"bar", nullptr, u"left"}},
        {.id = 1037,
         .kind = FormControl::ImageCombo,
         .label = "右端画像",
         .group = bar,
         .bind = {u"bar", nullptr, u"right"}},
        {.id = 1038,
         .kind = FormControl::ImageCombo,
         .label = "中央画像",
         .group = bar,
         .bind = {u"bar", nullptr, u"way"}},
    };
}

// One visual state of the scroll bar: the tag that holds its images, the title of its group box,
// and the control ids of its thumb (bar) and track (column) images.
struct ScrollState {
    const char16_t* tag;
    const char* label;
    int bar, column;
};
const ScrollState kScrollStates[] = {
    {u"normal", "通常時", 1107, 1108},
    {u"focus", "フォーカス時", 1109, 1110},
    {u"tracking", "トラッキング時", 1111, 1112},
    {u"disabled", "禁止状態", 1113, 1114},
};

// The button style rows 1105 and 1106 have no bind, so the shared load and store pass them by and
// CScrollStyleDlg handles them itself.
FormTable ScrollStyleTable() {
    FormTable table = {
        {.id = 1003, .label = "スタイル識別子"},
        {.id = 1032,
         .kind = FormControl::List,
         .label = "スクロールバータイプ",
         .bind = {u"arrange", nullptr, u"type"},
         .keywords = &kScrollTypeList},
        {.id = 1104, .label = "つまみオフセット", .bind = {u"arrange", nullptr, u"bar_offset"}},
        {.id = 1105, .kind = FormControl::Combo, .label = "上ボタンスタイル"},
        {.id = 1106, .kind = FormControl::Combo, .label = "下ボタンスタイル"},
    };
    // Adds two rows per state, in array order: normal gets 1107 for its bar attribute and 1108 for
    // its column attribute, both in the group 通常時.
    for (const ScrollState& s : kScrollStates) {
        table.push_back({.id = s.bar,
                         .kind = FormControl::ImageCombo,
                         .label = "つまみ画像",
                         .group = s.label,
                         .bind = {s.tag, nullptr, u"bar"}});
        table.push_back({.id = s.column,
                         .kind = FormControl::ImageCombo,
                         .label = "つまみ軌道画像",
                         .group = s.label,
                         .bind = {s.tag, nullptr, u"column"}});
    }
    return table;
}

}  // namespace

std::vector<EWideString> StyleIdsOfType(CSkinEditorApp& app, const char16_t* type) {
    std::vector<EWideString> ids;
    auto& styles = app.Document().GetSkinManager().GetStyleTable();
    for (uint32_t i = 0; i < styles.GetLength(); i++) {
        const auto* entry = styles.GetAt(int(i));
        // An entry may have no object, so that is tested before the type is read.
        if (entry->object && entry->object->GetAttrString(u"type").Compare(type) == 0) ids.push_back(entry->tag);
    }
    return ids;
}

CFrameStyleDlg::CFrameStyleDlg(CSkinEditorApp& app, QWidget* parent) : PropertyForm(app, parent, FrameStyleTable()) {
    WatchControls();
}

void CFrameStyleDlg::LoadFromDescription() { LoadStyleFields(); }

// Reports 0 whatever StoreStyleFields returns, as this form has no check of its own that could
// fail.
int CFrameStyleDlg::StoreToDescription() {
    StoreStyleFields();
    return 0;
}

CProgressStyleDlg::CProgressStyleDlg(CSkinEditorApp& app, QWidget* parent)
    : PropertyForm(app, parent, ProgressStyleTable()) {
    WatchControls();
}

// When arrange exists without bar_x, field 1039 shows 0. When arrange itself is missing, both
// offsets stay as LoadStyleFields left them.
void CProgressStyleDlg::LoadFromDescription() {
    if (!LoadStyleFields()) return;
    // The offsets show the reader's 0 when absent.
    if (node->GetContentTag(0, u"arrange"))
        for (int id : {1039, 1040})
            if (!Loaded(id).present) SetText(id, u"0");
}

int CProgressStyleDlg::StoreToDescription() {
    StoreStyleFields();
    return 0;
}

CScrollStyleDlg::CScrollStyleDlg(CSkinEditorApp& app, QWidget* parent) : PropertyForm(app, parent, ScrollStyleTable()) {
    WatchControls();
}

void CScrollStyleDlg::LoadFromDescription() {
    // The code below uses node, so it runs only after a successful load.
    if (!LoadStyleFields()) return;
    std::vector<EWideString> buttons = StyleIdsOfType(App(), u"button");
    // Both combos offer the same button styles. The style named in the element is set afterwards,
    // so that it is what the field ends up showing.
    for (int id : {1105, 1106}) SetComboEntries(id, buttons);
    const EDescription* up = node->GetContentTag(0, u"up_button");
    const EDescription* down = node->GetContentTag(0, u"down_button");
    // A missing child and a child without a style attribute both show as an empty field.
    SetText(1105, up ? up->GetAttrString(u"style") : EWideString());
    SetText(1106, down ? down->GetAttrString(u"style") : EWideString());
}

int CScrollStyleDlg::StoreToDescription() {
    if (!StoreStyleFields()) return 0;
    for (auto [id, tag] : {std::pair{1105, u"up_button"}, std::pair{1106, u"down_button"}}) {
        // An untouched field must leave its child alone: a child without a style attribute is a
        // button of its own, and its empty field would otherwise be taken for a cleared one.
        if (!FieldChanged(id)) continue;
        EWideString style = Text(id);
        EDescription* child = node->GetContentTag(0, tag);
        if (!style.IsEmpty()) {
            // The child is created only here, once there is a name to put into it.
            node->GetOrCreateContentTag(0, tag)->SetAttrString(u"style", style.GetText());
        } else if (child) {
            // Cleared: the child goes when the style name was all it held.
            child->DeleteAttribute(u"style");
            // Any other attribute or content keeps the child. Removal works by position, so the
            // index is looked up at this point, and child is not used afterwards.
            if (child->GetAttributes().GetLength() == 0 && child->GetContentCount() == 0)
                node->RemoveContentAt(node->FindContentIndex(0, tag));
        }
    }
    return 0;
}

ZOK_REGISTER_PANE(CFrameStyleDlg);
ZOK_REGISTER_PANE(CProgressStyleDlg);
ZOK_REGISTER_PANE(CScrollStyleDlg);
