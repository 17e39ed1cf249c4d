#include "editor/forms/list_style_form.h"

#include <memory>

#include "editor/forms/form_keywords.h"
#include "editor/forms/form_values.h"
#include "editor/pane_registry.h"
#include "editor/skin_editor_app.h"
#include "stdlib/description.h"

const ListStateIds kListStates[4] = {
    {u"normal", "通常時", {1050, 1053, 1051, 1052, 1054, 1055, 1056, 1057}, 1164, 1167, 1165, 1166},
    {u"focus", "フォーカス時", {1059, 1065, 1060, 1061, 1062, 1066, 1063, 1064}, 1176, 1179, 1177, 1178},
    {u"pushed", "選択時", {1068, 1074, 1069, 1070, 1071, 1075, 1072, 1073}, 1180, 1183, 1181, 1182},
    {u"pushed_focus", "選択・フォーカス時", {1077, 1083, 1078, 1079, 1080, 1084, 1081, 1082}, 1184, 1187, 1185, 1186},
};

namespace {

constexpr const char16_t* kNormal = u"normal";
// The fields every state shares, shown from the normal state.
const SharedField kSharedFields[] = {
    {1044, {u"arrange", nullptr, u"align"}},
    {1018, {u"arrange", nullptr, u"line_height"}},
    {1025, {u"shadow", nullptr, u"x"}},
    {1026, {u"shadow", nullptr, u"y"}},
};
constexpr const char* kBackAlphaRange = "背景α値には0～255の数値を指定してください。";

FormTable ListStyleTable() {
    FormTable table = {
        {.id = 1003, .label = "スタイル識別子"},
        {.id = 1032,
         .kind = FormControl::List,
         .label = "リストタイプ",
         .bind = {u"arrange", nullptr, u"type"},
         .keywords = &kListTypeList},
        {.id = 1019, .label = "リスト行間", .sameRow = true},
        {.id = 1044,
         .kind = FormControl::List,
         .label = "文字アライメントタイプ",
         .bind = {kNormal, u"arrange", u"align"},
         .keywords = &kAlignmentList},
        {.id = 1018, .label = "フォント行間", .bind = {kNormal, u"arrange", u"line_height"}},
        {.id = 1025, .label = "影オフセット座標 x", .bind = {kNormal, u"shadow", u"x"}},
        {.id = 1026, .label = "y", .sameRow = true, .bind = {kNormal, u"shadow", u"y"}},
        {.id = 1020, .kind = FormControl::Button, .label = "フォント"},
    };
    for (const ListStateIds& s : kListStates) {
        const char* g = s.label;
        AddStateColourRows(table, s.tag, g, s.colours);
        AddColourRow(table, s.backColour, s.backSwatch, s.backButton, "背景色", g, {});
        table.push_back({.id = s.backAlpha, .label = "背景α値", .group = g, .sameRow = true});
    }
    return table;
}

}  // namespace

CListStyleDlg::CListStyleDlg(CSkinEditorApp& app, QWidget* parent) : PropertyForm(app, parent, ListStyleTable()) {
    WatchControls();
}

void CListStyleDlg::LoadFromDescription() {
    if (!LoadStyleFields()) return;
    const EDescription* arrange = node->GetContentTag(0, u"arrange");
    SetText(1019, arrange ? EWideString(arrange->GetAttrInteger(u"line_height", 16)) : EWideString());
    const EDescription* normal = node->GetContentTag(0, kNormal);
    LoadFont(normal ? normal->GetContentTag(0, u"font") : nullptr);
    // Viewing adds no state: a state the style lacks (the list then draws it as the normal
    // state) shows empty fields, and so does an attribute a state lacks.
    for (const ListStateIds& s : kListStates) {
        const EDescription* state = node->GetContentTag(0, s.tag);
        if (state && state->GetAttributes().Search(u"back_color")) {
            uint32_t back = uint32_t(state->GetAttrInteger(u"back_color", 0));
            SetText(s.backColour, EWideString(u"0") + ColourText(back & 0xFFFFFF));
            SetText(s.backAlpha, EWideString(int32_t(back >> 24)));
        } else {
            SetText(s.backColour, EWideString());
            SetText(s.backAlpha, EWideString());
        }
    }
    UpdateSwatches();
}

int CListStyleDlg::StoreToDescription() {
    if (!node) return 0;
    for (const ListStateIds& s : kListStates) {
        int32_t alpha = 0;
        if (ReadNumber(Text(s.backAlpha), &alpha) && (alpha < 0 || alpha > 255)) {
            ShowError(kBackAlphaRange);
            return 1;
        }
    }
    RenameFromIdField();
    StoreField(*FieldOf(1032), node);
    if (FieldChanged(1019))
        node->GetOrCreateContentTag(0, u"arrange")->SetAttrString(u"line_height", Text(1019).GetText());

    // An edit of a shared field goes into every state. A state the style lacks, which the list
    // draws as the normal state, is made as a copy of the normal state, so that it reads as
    // before but for what was edited.
    bool sharedChanged = SharedFieldsChanged(kSharedFields);
    for (const ListStateIds& s : kListStates) {
        bool existed = node->GetContentTag(0, s.tag) != nullptr;
        bool backChanged = FieldChanged(s.backColour) || FieldChanged(s.backAlpha);
        bool ownChanged = backChanged;
        for (int id :
             {s.colours.textColour, s.colours.textTransparency, s.colours.shadowColour, s.colours.shadowTransparency})
            ownChanged = ownChanged || FieldChanged(id);
        // Without a shared edit a state is made only for what was typed into its group.
        if (!existed && !ownChanged && !sharedChanged) continue;
        const EDescription* normal = node->GetContentTag(0, kNormal);
        const bool copied = !existed && normal;
        if (copied) {
            auto copy = std::make_unique<EDescription>(*normal);
            copy->SetTag(s.tag);
            node->AddContent(copy.release());
        }
        EDescription* state = node->GetOrCreateContentTag(0, s.tag);
        // A state copied from normal holds its shared fields already: only the edits go in.
        StoreSharedFields(state, !existed && !copied, kSharedFields);
        for (int id :
             {s.colours.textColour, s.colours.textTransparency, s.colours.shadowColour, s.colours.shadowTransparency})
            StoreField(*FieldOf(id), node);
        if (backChanged) {
            uint32_t colour = uint32_t(NumberOr(Text(s.backColour), 0));
            uint32_t alpha = uint32_t(NumberOr(Text(s.backAlpha), 0));
            state->SetAttrInteger(u"back_color", int32_t(((alpha & 0xFF) << 24) | (colour & 0xFFFFFF)));
        }
    }
    return 0;
}

ZOK_REGISTER_PANE(CListStyleDlg);
