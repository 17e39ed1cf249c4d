/*
 * Builds and runs the property forms for pages and for the items on them. Each form hands
 * PropertyForm a table of control ids and attribute paths, then adds what the table cannot
 * express: the window or page mode, which is kept in the element's tag, and the item fields that
 * depend on the item's kind. Loading goes from the element into the controls; storing checks the
 * sizes first, then renames, writes the attributes and rebuilds the document's page table. The
 * apply button commits before it refreshes the upper pane, so that the pane works from the stored
 * values.
 */
#include "editor/forms/page_forms.h"

#include <QCheckBox>
#include <algorithm>

#include "editor/forms/form_values.h"
#include "editor/forms/image_style_forms.h"
#include "editor/forms/item_command_dialog.h"
#include "editor/main_frame.h"
#include "editor/model/prompts.h"
#include "editor/pane_registry.h"
#include "editor/skin_editor_app.h"
#include "stdlib/description.h"

namespace {

constexpr const char* kSizeRange = "幅と高さには0～4096の数値を指定してください。";

// The radios 1123 and 1124 have no bind because the choice between them is stored as the element's
// tag, not as an attribute. The id field 1003 has none either: it goes through RenameFromIdField.
const FormTable& PageFormTable() {
    static const FormTable table = {
        {.id = 1003, .label = "ページ識別子"},
        {.id = 1123, .kind = FormControl::Radio, .caption = "背景画像指定"},
        {.id = 1125, .kind = FormControl::ImageCombo, .sameRow = true, .bind = {nullptr, nullptr, u"bg"}},
        {.id = 1128, .kind = FormControl::ImageCombo, .label = "マスク画像", .bind = {nullptr, nullptr, u"mask"}},
        {.id = 1129, .label = "マスク閾値", .sameRow = true, .bind = {nullptr, nullptr, u"mask_threshold"}},
        {.id = 1130, .label = "ウィンドウタイトル", .bind = {nullptr, nullptr, u"title"}},
        {.id = 1124, .kind = FormControl::Radio, .caption = "サイズ指定"},
        {.id = 1126, .label = "幅", .sameRow = true, .bind = {nullptr, nullptr, u"width"}},
        {.id = 1127, .label = "高さ", .sameRow = true, .bind = {nullptr, nullptr, u"height"}},
        {.id = 1131,
         .kind = FormControl::Combo,
         .label = "ベースページ指定",
         .bind = {nullptr, nullptr, u"base"},
         .rule = StoreRule::RemoveWhenEmpty},
        {.id = 1008, .kind = FormControl::Button, .caption = "適用"},
    };
    return table;
}

bool IsTag(const EWideString& tag, const char16_t* name) { return tag.Compare(name) == 0; }

// The kinds whose items have a height of their own.
bool HasHeight(const EWideString& tag) {
    // A kind missing here has its height field disabled and emptied on load, and its height
    // attribute deleted on store.
    for (const char16_t* kind : {u"static_text", u"static_frame", u"button", u"edit_text", u"list_view"})
        if (IsTag(tag, kind)) return true;
    return false;
}

// The table depends on the kind in one place: combo 1133 is bound to "rsrc" for an image and to
// "style" for the rest. An object also uses "style", where it keeps a page id.
FormTable ItemFormTable(const EWideString& tag) {
    bool image = IsTag(tag, u"image");
    return {
        {.id = 1003, .label = "アイテム識別子"},
        {.id = 1134, .kind = FormControl::Static, .caption = "スタイル"},
        {.id = 1133,
         .kind = FormControl::Combo,
         .sameRow = true,
         .bind = {nullptr, nullptr, image ? u"rsrc" : u"style"}},
        {.id = 1135, .label = "座標 x", .bind = {nullptr, nullptr, u"x"}},
        {.id = 1136, .label = "y", .sameRow = true, .bind = {nullptr, nullptr, u"y"}},
        {.id = 1126, .label = "幅", .bind = {nullptr, nullptr, u"width"}},
        {.id = 1127, .label = "高さ", .sameRow = true, .bind = {nullptr, nullptr, u"height"}},
        {.id = 1137,
         .kind = FormControl::Combo,
         .label = "フォーカス時SE",
         .bind = {nullptr, nullptr, u"focus_se"},
         .rule = StoreRule::RemoveWhenEmpty},
        {.id = 1139,
         .kind = FormControl::Combo,
         .label = "押下時SE",
         .bind = {nullptr, nullptr, u"pushed_se"},
         .rule = StoreRule::RemoveWhenEmpty},
        {.id = 1138, .kind = FormControl::Check, .caption = "グループフラグ"},
        {.id = 1140, .label = "文字列", .bind = {nullptr, nullptr, u"text"}, .rule = StoreRule::RemoveWhenEmpty},
        {.id = 1008, .kind = FormControl::Button, .caption = "適用"},
        {.id = 1157, .kind = FormControl::Button, .caption = "アイテム固有の実装", .sameRow = true},
    };
}

}  // namespace

// Does nothing when there is no frame or no pane in slot 0.
void RefreshUpperPane(CSkinEditorApp& app) {
    if (CMainFrame* frame = app.Frame())
        if (SkinPane* upper = frame->GetRightPane(0)) upper->OnRefresh();
}

// Only enabled fields that hold a number are judged: 4096 passes, 4097 and -1 are refused, and
// text that ReadNumber does not take passes. The ids must be in the form's table, since the
// control is used without a null test.
bool CheckSizeFields(PropertyForm& form, std::initializer_list<int> ids) {
    for (int id : ids) {
        int32_t value = 0;
        if (form.Control(id)->isEnabled() && ReadNumber(form.Text(id), &value) &&
            (value < 0 || value > FORM_MAX_PAGE_SIDE)) {
            form.App().GetPrompts().Error(kSizeRange);
            return false;
        }
    }
    return true;
}

CPageFormDlg::CPageFormDlg(CSkinEditorApp& app, QWidget* parent) : PropertyForm(app, parent, PageFormTable()) {
    WatchControls(true);
}

// Changes the controls only; the tag follows at the next store. setChecked does not emit clicked,
// so this does not lead back into OnButton.
void CPageFormDlg::SetWindowMode(bool window) {
    SetChecked(1123, window);
    SetChecked(1124, !window);
    for (int id : {1125, 1128, 1129, 1130}) EnableControl(id, window);
    for (int id : {1126, 1127, 1131}) EnableControl(id, !window);
}

void CPageFormDlg::LoadFromDescription() {
    if (!node) return;
    SetText(1003, node->GetAttrString(u"id"));
    FillImageCombos();
    std::vector<EWideString> windows;
    const EDescription& pages = App().Document().GetSkinManager().GetPageList();
    for (int i = 0; i < pages.GetContentCount(); i++) {
        const EDescription* page = pages.GetContentAt(i);
        const EWideString& pageTag = page->GetTag();
        if (DescriptionTagEquals(pageTag.GetText(), pageTag.GetLength(), u"window", 6))
            windows.push_back(page->GetAttrString(u"id"));
    }
    // Only pages tagged "window" are offered as a base. The combo is editable, so a base outside
    // this list can still be shown and stored.
    SetComboEntries(1131, windows);
    LoadBoundFields(node);
    SetWindowMode(IsTag(node->GetTag(), u"window"));
}

// The size check comes before the first write, so a refused store leaves the element as it was. In
// window mode both size fields are disabled and the check passes over them.
int CPageFormDlg::StoreToDescription() {
    if (!node) return 0;
    if (!CheckSizeFields(*this, {1126, 1127})) return 1;
    RenameFromIdField();
    // The tag is the only record of the mode, and LoadFromDescription reads it back into the
    // radios.
    node->SetTag(IsChecked(1123) ? u"window" : u"page");
    StoreBoundFields(node);
    // The page table holds the pages by id: an id or tag changed here must be found there.
    App().Document().RebuildPageTable();
    return 0;
}

void CPageFormDlg::OnButton(int id) {
    if (id == 1123 || id == 1124) {
        SetWindowMode(id == 1123);
    } else if (id == 1008) {
        // The commit has to come first: a refresh before it would show the upper pane the old
        // values.
        OnCommit();
        RefreshUpperPane(App());
    }
}

// The base class needs the finished table before the node member exists, so the tag is read
// straight from the selection here. Without a selected element the tag is empty and the table is
// the one for non-image items.
CItemFormDlg::CItemFormDlg(CSkinEditorApp& app, QWidget* parent)
    : PropertyForm(app, parent,
                   ItemFormTable(SafeDynamicCast<EDescription>(app.Selection().sel_node)
                                     ? SafeDynamicCast<EDescription>(app.Selection().sel_node)->GetTag()
                                     : EWideString())) {
    if (node) tag = node->GetTag();
    // The third state stands for a group attribute that is neither "true" nor "false".
    ControlAs<QCheckBox>(1138)->setTristate(true);
    WatchControls(true);
}

void CItemFormDlg::OnInitialUpdate() { OnUpdate(); }

void CItemFormDlg::OnUpdate() { ReloadQuietly(); }

int CItemFormDlg::OnRefresh() {
    if (node) {
        // A field is kept only if the user changed it and its attribute still has the loaded
        // value. With a new text typed and the item dragged, the text is stored, while an x typed
        // before the drag gives way to the dragged x.
        for (const FormField& field : Table())
            if (field.bind.IsBound() && FieldChanged(field.id) &&
                AttributeUnchanged(node, field.bind, Loaded(field.id)))
                StoreField(field, node);
        // The group flag has no bind, so the loop above passes over it and it is compared with its
        // loaded state here.
        int group = int(ControlAs<QCheckBox>(1138)->checkState());
        if (group != loadedGroup && group != Qt::PartiallyChecked)
            node->SetAttrString(u"group", group == Qt::Checked ? u"true" : u"false");
    }
    OnUpdate();
    return 0;
}

// The kind decides what combo 1133 offers: image resources, page ids for an object, or the style
// ids that belong to the tag.
void CItemFormDlg::LoadFromDescription() {
    if (!node) return;
    SetText(1003, node->GetAttrString(u"id"));
    bool image = IsTag(tag, u"image"), object = IsTag(tag, u"object"), button = IsTag(tag, u"button");
    if (image) {
        SetText(1134, u"画像リソース");
        SetComboEntries(1133, App().State().ImageComboEntries(App().Document()));
    } else if (object) {
        SetText(1134, u"ページ識別子");
        // The page table's ids in id order: one entry per id of the page list.
        std::vector<EWideString> ids;
        const EDescription& pages = App().Document().GetSkinManager().GetPageList();
        for (int i = 0; i < pages.GetContentCount(); i++) ids.push_back(pages.GetContentAt(i)->GetAttrString(u"id"));
        std::sort(ids.begin(), ids.end(),
                  [](const EWideString& a, const EWideString& b) { return a.Compare(b.GetText()) < 0; });
        // std::unique drops only neighbouring duplicates, so the sort must come first: b, a, b
        // becomes a, b, b and then a, b.
        ids.erase(std::unique(ids.begin(), ids.end(),
                              [](const EWideString& a, const EWideString& b) { return a.Compare(b.GetText()) == 0; }),
                  ids.end());
        SetComboEntries(1133, ids);
    } else {
        SetText(1134, u"スタイル");
        SetComboEntries(1133, StyleIdsOfType(App(), tag.GetText()));
    }
    LoadBoundFields(node);
    EnableControl(1126, !image && !object);
    EnableControl(1127, !image && !object && HasHeight(tag));
    // Must follow LoadBoundFields, which would fill the fields again. SetText also records the
    // empty text as loaded, so the clearing does not count as an edit in OnRefresh.
    if (image || object) SetText(1126, EWideString());
    if (image || object || !HasHeight(tag)) SetText(1127, EWideString());

    auto* group = ControlAs<QCheckBox>(1138);
    if (button) {
        // The lists can be filled after the sound fields were loaded because SetComboEntries keeps
        // the text a combo shows.
        std::vector<EWideString> sounds = App().State().SoundComboEntries(App().Document());
        SetComboEntries(1137, sounds);
        SetComboEntries(1139, sounds);
        // "true" and "false" set and clear the flag; anything else, or none, keeps the
        // control's own default, shown as neither.
        EWideString flag = node->GetAttrString(u"group");
        group->setCheckState(flag.Compare(u"true") == 0    ? Qt::Checked
                             : flag.Compare(u"false") == 0 ? Qt::Unchecked
                                                           : Qt::PartiallyChecked);
    } else {
        SetText(1137, EWideString());
        SetText(1139, EWideString());
        group->setCheckState(Qt::Unchecked);
    }
    // Taken after the state is set, so that an untouched check box is never written: a missing
    // flag stays missing.
    loadedGroup = int(group->checkState());
    for (int id : {1137, 1139, 1138}) EnableControl(id, button);
}

int CItemFormDlg::StoreToDescription() {
    if (!node) return 0;
    if (!CheckSizeFields(*this, {1126, 1127})) return 1;
    RenameFromIdField();
    bool image = IsTag(tag, u"image"), button = IsTag(tag, u"button");
    for (int id : {1133, 1135, 1136, 1140}) StoreField(*FieldOf(id), node);
    // An image keeps no size of its own: attributes left in the element are removed here, not just
    // hidden.
    if (image) {
        node->DeleteAttribute(u"width");
        node->DeleteAttribute(u"height");
    } else {
        StoreField(*FieldOf(1126), node);
        if (HasHeight(tag))
            StoreField(*FieldOf(1127), node);
        else
            node->DeleteAttribute(u"height");
    }
    // Sounds and the group flag are written for buttons only; on other kinds such attributes stay
    // untouched, although the form shows them empty.
    if (button) {
        StoreField(*FieldOf(1137), node);
        StoreField(*FieldOf(1139), node);
        int group = int(ControlAs<QCheckBox>(1138)->checkState());
        if (group != loadedGroup && group != Qt::PartiallyChecked)
            node->SetAttrString(u"group", group == Qt::Checked ? u"true" : u"false");
    }
    App().Document().RebuildPageTable();
    return 0;
}

// The dialog works on the item's element itself, and accept() closes it only once the text was
// read. An accepted dialog therefore means the commands are already in the element, and just the
// modified flag is left to set.
bool CItemFormDlg::EditCommands() {
    if (!node) return false;
    CItemCommandDlg dialog(App(), node, this);
    if (dialog.exec() != QDialog::Accepted) return false;
    App().Document().SetModifiedFlag(true);
    return true;
}

void CItemFormDlg::OnButton(int id) {
    if (id == 1008) {
        OnCommit();
        RefreshUpperPane(App());
    } else if (id == 1157) {
        // Opens the dialog without a commit, so text typed into the form stays pending.
        EditCommands();
    }
}

ZOK_REGISTER_PANE(CPageFormDlg);
ZOK_REGISTER_PANE(CItemFormDlg);
