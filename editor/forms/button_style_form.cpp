/*
 * Edits a button style whose six states each hold their own tags, while the form shows the text
 * area, alignment and shadow offset only once. Loading reads those shared fields from the normal
 * state and shows the pushed position as a difference from it. Storing goes the other way: it
 * copies edited shared values into each state it writes and adds the difference back for the
 * pushed ones. stateExisted, filled by loading, tells storing which states to leave out, so a load
 * must come before a store.
 */
#include "editor/forms/button_style_form.h"

#include "editor/forms/form_keywords.h"
#include "editor/forms/form_values.h"
#include "editor/pane_registry.h"
#include "editor/skin_editor_app.h"
#include "stdlib/description.h"

// The order matters: index 0 is handled as the normal state when storing, and IsPushedState relies
// on indexes 2, 3 and 5. The colour ids follow no single pattern (the second is the first plus 3
// for normal, 1050 and 1053, but plus 6 for focus, 1059 and 1065), so they are listed and not
// computed.
const ButtonStateIds kButtonStates[6] = {
    {u"normal", "通常時", 1049, {1050, 1053, 1051, 1052, 1054, 1055, 1056, 1057}},
    {u"focus", "フォーカス時", 1058, {1059, 1065, 1060, 1061, 1062, 1066, 1063, 1064}},
    {u"pushed", "押下時", 1067, {1068, 1074, 1069, 1070, 1071, 1075, 1072, 1073}},
    {u"pushed_focus", "押下・フォーカス時", 1076, {1077, 1083, 1078, 1079, 1080, 1084, 1081, 1082}},
    {u"disabled", "禁止状態", 1085, {1086, 1092, 1087, 1088, 1089, 1093, 1090, 1091}},
    {u"push_disabled", "押下時・禁止状態", 1094, {1095, 1101, 1096, 1097, 1098, 1102, 1099, 1100}},
};

namespace {

constexpr const char16_t* kNormal = u"normal";

// The shared rows are bound to the normal state's tags. Rows 1045 and 1046 have no binding because
// they show a difference that no attribute holds, and the mask and image combos are also loaded
// and stored by hand.
FormTable ButtonStyleTable() {
    FormTable table = {
        {.id = 1003, .label = "スタイル識別子"},
        {.id = 1032,
         .kind = FormControl::List,
         .label = "ボタンタイプ",
         .bind = {u"arrange", nullptr, u"type"},
         .keywords = &kButtonTypeList},
        {.id = 1128, .kind = FormControl::ImageCombo, .label = "当たり判定用マスク"},
        {.id = 1044,
         .kind = FormControl::List,
         .label = "文字アライメントタイプ",
         .bind = {kNormal, u"arrange", u"align"},
         .keywords = &kAlignmentList},
        {.id = 1040, .label = "文字描画領域 x", .bind = {kNormal, u"arrange", u"left"}},
        {.id = 1041, .label = "y", .sameRow = true, .bind = {kNormal, u"arrange", u"top"}},
        {.id = 1042, .label = "幅", .sameRow = true, .bind = {kNormal, u"arrange", u"width"}},
        {.id = 1043, .label = "高さ", .sameRow = true, .bind = {kNormal, u"arrange", u"height"}},
        {.id = 1018, .label = "行間", .bind = {kNormal, u"arrange", u"line_height"}},
        {.id = 1020, .kind = FormControl::Button, .label = "フォント"},
        {.id = 1025, .label = "影オフセット座標 x", .bind = {kNormal, u"shadow", u"x"}},
        {.id = 1026, .label = "y", .sameRow = true, .bind = {kNormal, u"shadow", u"y"}},
        {.id = 1045, .label = "押下時変化座標量 x"},
        {.id = 1046, .label = "y", .sameRow = true},
    };
    for (const ButtonStateIds& s : kButtonStates) {
        const char* g = s.label;
        table.push_back({.id = s.image, .kind = FormControl::ImageCombo, .label = "画像識別子", .group = g});
        AddStateColourRows(table, s.tag, g, s.colours);
    }
    return table;
}

EWideString Decimal(int32_t value) { return EWideString(value); }

// The shared fields every written state's arrange and shadow take as they stand (the text
// area's left and top have a rule of their own).
const SharedField kSharedFields[] = {
    {1044, {u"arrange", nullptr, u"align"}}, {1018, {u"arrange", nullptr, u"line_height"}},
    {1042, {u"arrange", nullptr, u"width"}}, {1043, {u"arrange", nullptr, u"height"}},
    {1025, {u"shadow", nullptr, u"x"}},      {1026, {u"shadow", nullptr, u"y"}},
};

// Selects pushed, pushed_focus and push_disabled, the states whose text position takes the offset
// of 1045 and 1046.
bool IsPushedState(int index) { return index == 2 || index == 3 || index == 5; }

}  // namespace

CButtonStyleDlg::CButtonStyleDlg(CSkinEditorApp& app, QWidget* parent) : PropertyForm(app, parent, ButtonStyleTable()) {
    WatchControls();
}

// The image combo is not among these ids, so a state whose fields are disabled can still be given
// an image.
void CButtonStyleDlg::EnableGroup(const ButtonStateIds& s, bool enable) {
    for (int id : {s.colours.textColour, s.colours.textButton, s.colours.textTransparency, s.colours.shadowColour,
                   s.colours.shadowButton, s.colours.shadowTransparency})
        EnableControl(id, enable);
}

void CButtonStyleDlg::LoadFromDescription() {
    // Viewing adds nothing to the style: every field shows what its tag holds, or nothing.
    if (!LoadStyleFields()) return;
    const EDescription* mask = node->GetContentTag(0, u"mask");
    SetText(1128, mask ? mask->GetAttrString(u"image") : EWideString());
    const EDescription* normal = node->GetContentTag(0, kNormal);
    const EDescription* pushed = node->GetContentTag(0, u"pushed");
    const EDescription* normalArrange = normal ? normal->GetContentTag(0, u"arrange") : nullptr;
    const EDescription* pushedArrange = pushed ? pushed->GetContentTag(0, u"arrange") : nullptr;
    auto coordinate = [](const EDescription* arrange, const char16_t* name) {
        return arrange ? arrange->GetAttrInteger(name, 0) : 0;
    };
    // With left 10 in the normal state and 12 in the pushed one, the field shows 2. A pushed state
    // without an arrange tag shows 0; subtracting regardless would give -10. Only the pushed tag
    // is read here, though storing applies the offset to all three pushed states.
    SetText(1045, Decimal(pushedArrange ? coordinate(pushedArrange, u"left") - coordinate(normalArrange, u"left") : 0));
    SetText(1046, Decimal(pushedArrange ? coordinate(pushedArrange, u"top") - coordinate(normalArrange, u"top") : 0));
    LoadFont(normal ? normal->GetContentTag(0, u"font") : nullptr);

    const EditorSettings& settings = App().Settings();
    for (int i = 0; i < 6; i++) {
        const ButtonStateIds& s = kButtonStates[i];
        const EDescription* state = node->GetContentTag(0, s.tag);
        // Kept for StoreToDescription, which skips a state that was missing here unless it gets an
        // image or, for the normal state, a shared field is edited.
        stateExisted[i] = state != nullptr;
        if (state) {
            EWideString image = state->GetAttrString(u"image");
            SetText(s.image, image);
            EnableGroup(s, !image.IsEmpty());
            continue;
        }
        // A state the style lacks shows the colours new states take; they are written when
        // the state gets an image.
        SetText(s.image, EWideString());
        const std::pair<int, EWideString> defaults[] = {
            {s.colours.textColour, ColourText(uint32_t(settings.def_text_color))},
            {s.colours.textTransparency, Decimal(settings.def_text_transparency)},
            {s.colours.shadowColour, ColourText(uint32_t(settings.def_shadow_color))},
            {s.colours.shadowTransparency, Decimal(settings.def_shadow_transparency)},
        };
        for (const auto& [id, text] : defaults) {
            SetText(id, text);
            // Nobody has edited these defaults, so their text alone would not count as a change.
            // The mark gets them written once the state is stored.
            MarkPending(id);
        }
        EnableGroup(s, false);
    }
    UpdateSwatches();
}

int CButtonStyleDlg::StoreToDescription() {
    if (!node) return 0;
    RenameFromIdField();
    StoreField(*FieldOf(1032), node);

    if (FieldChanged(1128)) {
        // Text of blanks only becomes empty here and so removes the mask tag.
        EWideString mask = TrimLeft(Text(1128));
        if (!mask.IsEmpty()) {
            node->GetOrCreateContentTag(0, u"mask")->SetAttrString(u"image", mask.GetText());
        } else {
            int index = node->FindContentIndex(0, u"mask");
            if (index >= 0) node->RemoveContentAt(index);
        }
    }

    // A pushed position is the sum of two fields, so an edit to either one makes it stale.
    bool leftChanged = FieldChanged(1040) || FieldChanged(1045);
    bool topChanged = FieldChanged(1041) || FieldChanged(1046);
    // With x 10 and offset 2 the pushed states get left 12. Changing x to 20 gives 22, so the
    // offset survives a move of the text area. The fallback of 0 lets a field without a number
    // drop out of the sum.
    int32_t px = NumberOr(Text(1040), 0) + NumberOr(Text(1045), 0);
    int32_t py = NumberOr(Text(1041), 0) + NumberOr(Text(1046), 0);
    // The offsets 1045 and 1046 are left out because they never change what the normal state
    // holds; editing them alone must not create its tag.
    bool sharedChanged = SharedFieldsChanged(kSharedFields) || FieldChanged(1040) || FieldChanged(1041);

    for (int i = 0; i < 6; i++) {
        const ButtonStateIds& s = kButtonStates[i];
        EWideString image = TrimRight(Text(s.image));
        bool imageChanged = FieldChanged(s.image);
        if (i != 0 && image.IsEmpty()) {
            // A state without an image goes, cleared or never given one (a new style has every
            // state): the reader then falls back to another state, where a state tag without
            // an image would fail the whole button.
            int index = node->FindContentIndex(0, s.tag);
            if (index >= 0) node->RemoveContentAt(index);
            continue;
        }
        // The normal state is written whenever something shared was edited, also into a style
        // that lacked it; the other states only when they are there or given an image.
        if (!stateExisted[i] && !imageChanged && !(i == 0 && sharedChanged)) continue;
        // Must be asked before the next line, which creates the tag and would make the answer
        // false every time.
        bool created = !node->GetContentTag(0, s.tag);
        EDescription* state = node->GetOrCreateContentTag(0, s.tag);
        if (imageChanged || created) state->SetAttrString(u"image", image.GetText());

        // Shared fields go into every state when they were edited, and into a new state as
        // the normal state has them.
        StoreSharedFields(state, created, kSharedFields);
        const AttrPath leftPath{u"arrange", nullptr, u"left"}, topPath{u"arrange", nullptr, u"top"};
        // A new pushed state gets a coordinate if the normal state has one or the sum is not zero.
        // With no left loaded and offset 3 it gets left 3; with offset 0 the attribute stays
        // absent.
        if (IsPushedState(i)) {
            if (leftChanged || (created && (Loaded(1040).present || px != 0)))
                MakePathTag(state, leftPath)->SetAttrString(u"left", Decimal(px).GetText());
            if (topChanged || (created && (Loaded(1041).present || py != 0)))
                MakePathTag(state, topPath)->SetAttrString(u"top", Decimal(py).GetText());
        } else {
            // In a new state the text usually equals what was loaded, and the ordinary rule would
            // skip it as untouched. StoreRule::Always forces the write.
            if (FieldChanged(1040) || (created && Loaded(1040).present))
                StoreFieldAt(1040, state, leftPath, StoreRule::Always);
            if (FieldChanged(1041) || (created && Loaded(1041).present))
                StoreFieldAt(1041, state, topPath, StoreRule::Always);
        }
        // These fields are stored from the style node, not from the state tag. The loop has to
        // stay behind the skips above: the pending defaults of a state without an image would
        // otherwise be written and bring its tag back.
        for (int id :
             {s.colours.textColour, s.colours.textTransparency, s.colours.shadowColour, s.colours.shadowTransparency})
            StoreField(*FieldOf(id), node);
    }
    return 0;
}

// Text that is in the combo without a selection counts as an image too. The mask combo 1128
// matches no state, so it changes nothing here.
void CButtonStyleDlg::OnComboChanged(int id, bool selected) {
    for (const ButtonStateIds& s : kButtonStates) {
        if (s.image != id) continue;
        EnableGroup(s, selected || !Text(id).IsEmpty());
    }
}

ZOK_REGISTER_PANE(CButtonStyleDlg);
