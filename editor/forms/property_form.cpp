/*
 * Turns a table of field descriptions into a form and moves values between its controls and an
 * element of the description tree. Build makes the controls once, in the constructor, and files
 * them by id; the other methods find them through that map. Loading records for each bound field
 * what was read, and FieldChanged compares the control with that record, so a store can tell edits
 * from untouched fields. A commit runs the derived class's StoreToDescription and, if it succeeds,
 * loads again to renew the records. Colours and the font go through choosers, and their results
 * wait in the form until the next store.
 */
#include "editor/forms/property_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

#include "editor/boundary.h"
#include "editor/forms/form_values.h"
#include "editor/model/prompts.h"
#include "editor/model/text_convert.h"
#include "editor/skin_editor_app.h"
#include "stdlib/description.h"

namespace {

// The face the dialog templates name; fontconfig substitutes an installed Japanese face.
constexpr const char* FORM_FONT_FACE = "ＭＳ Ｐ明朝";
// Tables that want a font button must use this id: ShowFontOnButton and OnButton look for it.
constexpr int FONT_BUTTON_ID = 1020;

// Object names are the id in decimal, and the helper labels add a suffix: field 1003 is "1003" and
// its label "1003_label".
QString IdName(int id) { return QString::number(id); }

// Swatch: a small box filled with the colour of its field, or left unpainted.
class ColourSwatch : public QLabel {
  public:
    explicit ColourSwatch(QWidget* parent) : QLabel(parent) {
        setFixedSize(36, 20);
        setFrameShape(QFrame::Box);
    }
    // rgb is 0xRRGGBB: 0xFF8000 paints red 255, green 128, blue 0. When not valid, the background
    // is no longer filled and the "colour" property is removed, since Qt drops a dynamic property
    // that is set to an invalid QVariant.
    void Show(bool valid, uint32_t rgb) {
        setAutoFillBackground(valid);
        QPalette palette = this->palette();
        if (valid)
            palette.setColor(QPalette::Window, QColor::fromRgb((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF));
        setPalette(palette);
        setProperty("colour", valid ? QVariant(uint(rgb & 0xFFFFFF)) : QVariant());
        update();
    }
};

}  // namespace

// The table is moved into its member before Build reads it. It must not grow or shrink afterwards,
// as FieldOf hands out pointers into it.
PropertyForm::PropertyForm(CSkinEditorApp& app, QWidget* parent, FormTable rows)
    : SkinForm(app, parent), table(std::move(rows)) {
    // May be null when no element is selected; the load and store methods test for that.
    node = SafeDynamicCast<EDescription>(app.Selection().sel_node);
    Build();
}

PropertyForm::~PropertyForm() = default;

// Walks the table once, collecting widgets into rows, and lays out a section when the next one
// begins or the table ends. A widget's place cannot be fixed earlier because its span depends on
// the longest row of its section.
void PropertyForm::Build() {
    QWidget* content = Content();
    QFont formFont(QString::fromUtf8(FORM_FONT_FACE));
    formFont.setPixelSize(12);
    content->setFont(formFont);
    auto* outer = new QVBoxLayout(content);
    outer->setContentsMargins(8, 8, 8, 8);
    outer->setSpacing(6);

    // The controls of a run of rows (a group box, or the rows between boxes) stand in one grid,
    // so that labels and fields line up; the last cell of a row takes the rest of it.
    struct Cell {
        QWidget* widget;
        bool wide;
    };
    std::vector<std::vector<Cell>> rows;
    QGridLayout* grid = nullptr;
    auto flush = [&]() {
        if (!grid) return;
        size_t columns = 0;
        for (const auto& row : rows) columns = std::max(columns, row.size());
        std::vector<bool> wideColumn(columns, false);
        for (size_t r = 0; r < rows.size(); r++) {
            for (size_t c = 0; c < rows[r].size(); c++) {
                // The last cell spans the columns that its row leaves free. The page form's
                // longest row has 5 cells, so the id row with a label and an edit gives the edit 5
                // - 1 = 4 columns.
                int span = c + 1 == rows[r].size() ? int(columns - c) : 1;
                // An empty alignment lets a wide control fill its cell; the others keep their own
                // size at the left.
                Qt::Alignment align = rows[r][c].wide ? Qt::Alignment() : Qt::AlignLeft | Qt::AlignVCenter;
                grid->addWidget(rows[r][c].widget, int(r), int(c), 1, span, align);
                // A spanning cell does not count, since it would stretch a column in which other
                // rows may hold just a label.
                if (rows[r][c].wide && span == 1) wideColumn[c] = true;
            }
        }
        for (size_t c = 0; c < columns; c++) grid->setColumnStretch(int(c), wideColumn[c] ? 1 : 0);
        // Rows of buttons and texts only keep to the left.
        if (std::none_of(wideColumn.begin(), wideColumn.end(), [](bool wide) { return wide; }))
            grid->setColumnStretch(int(columns), 1);
        // With the rows cleared and the grid null, a further flush does nothing and the next
        // section starts afresh. The grid itself lives on in the layout or group box that took it.
        rows.clear();
        grid = nullptr;
    };

    const char* sectionTitle = nullptr;
    QWidget* owner = content;
    for (const FormField& field : table) {
        const char* group = field.group;
        // Titles are compared by text, so equal strings at different addresses still share a
        // section. Only neighbouring rows are joined: a title that returns after another section
        // gets a second box.
        bool sameSection =
            grid && ((!group && !sectionTitle) || (group && sectionTitle && std::strcmp(group, sectionTitle) == 0));
        if (!sameSection) {
            // Must run before grid is replaced, or the collected rows would land in the new
            // section.
            flush();
            sectionTitle = group;
            grid = new QGridLayout();
            grid->setHorizontalSpacing(6);
            grid->setVerticalSpacing(4);
            // An empty but non-null title gives the rows a grid of their own without a box around
            // it.
            if (group && *group) {
                auto* box = new QGroupBox(QString::fromUtf8(group), content);
                box->setObjectName(QStringLiteral("group_") + IdName(field.id));
                box->setLayout(grid);
                outer->addWidget(box);
                owner = box;
            } else {
                outer->addLayout(grid);
                owner = content;
            }
        }
        // The first row of a section is opened even when its field says sameRow, because there is
        // no row yet to continue.
        if (rows.empty() || !field.sameRow) rows.emplace_back();
        std::vector<Cell>& row = rows.back();
        if (field.label) {
            auto* label = new QLabel(QString::fromUtf8(field.label), owner);
            label->setObjectName(IdName(field.id) + QStringLiteral("_label"));
            row.push_back({label, false});
        }
        QString caption = field.caption ? QString::fromUtf8(field.caption) : QString();
        QWidget* control = nullptr;
        switch (field.kind) {
            case FormControl::Edit: {
                auto* edit = new QLineEdit(owner);
                edit->setMinimumWidth(60);
                control = edit;
                break;
            }
            case FormControl::MultiEdit:
                control = new QPlainTextEdit(owner);
                break;
            case FormControl::Static: {
                auto* label = new QLabel(caption, owner);
                label->setTextInteractionFlags(Qt::NoTextInteraction);
                control = label;
                break;
            }
            case FormControl::List: {
                auto* combo = new QComboBox(owner);
                if (field.keywords)
                    for (const FormKeyword& entry : field.keywords->entries)
                        combo->addItem(QString::fromUtf8(entry.label));
                // Qt selects the first item added to an empty combo. The -1 undoes that, so a list
                // shows nothing until a load selects an entry. Items stand in the order of the
                // keyword entries, and LoadField and StoreField use the combo's index directly as
                // the entry index.
                combo->setCurrentIndex(-1);
                control = combo;
                break;
            }
            case FormControl::Combo:
            case FormControl::ImageCombo: {
                auto* combo = new QComboBox(owner);
                combo->setEditable(true);
                // Without this, pressing Enter would add the typed text to the list of entries.
                combo->setInsertPolicy(QComboBox::NoInsert);
                combo->setMinimumWidth(140);
                control = combo;
                break;
            }
            case FormControl::Button:
                control = new QPushButton(caption, owner);
                break;
            case FormControl::Radio:
                control = new QRadioButton(caption, owner);
                break;
            case FormControl::Check:
                control = new QCheckBox(caption, owner);
                break;
            case FormControl::Swatch:
                control = new ColourSwatch(owner);
                break;
            case FormControl::Slider: {
                auto* slider = new QSlider(Qt::Vertical, owner);
                slider->setMinimumHeight(100);
                control = slider;
                break;
            }
        }
        control->setObjectName(IdName(field.id));
        bool wide = field.kind == FormControl::Edit || field.kind == FormControl::Combo ||
                    field.kind == FormControl::ImageCombo || field.kind == FormControl::MultiEdit;
        row.push_back({control, wide});
        controls[field.id] = control;
        if (field.unit) {
            auto* unit = new QLabel(QString::fromUtf8(field.unit), owner);
            unit->setObjectName(IdName(field.id) + QStringLiteral("_unit"));
            row.push_back({unit, false});
        }

        // The handlers run long after the loop, so they capture a copy of the id.
        const int id = field.id;
        // Push buttons, radios and check boxes all report through OnButton, and only on a click:
        // setChecked from code does not emit clicked.
        if (auto* button = qobject_cast<QAbstractButton*>(control)) {
            Connect(button, &QAbstractButton::clicked, this, [this, id]() { OnButton(id); });
        } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
            // activated comes only from a choice made by the user and is passed on as true.
            // editTextChanged also follows changes made by code and is passed on as false.
            Connect(combo, &QComboBox::activated, this, [this, id]() { OnComboChanged(id, true); });
            Connect(combo, &QComboBox::editTextChanged, this, [this, id]() { OnComboChanged(id, false); });
        }
        // The whole table is searched because AddColourRow puts the swatch after its edit. No
        // swatch update can run before Build ends, as the text of an edit is not set here.
        if (field.kind == FormControl::Edit) {
            // A colour field repaints its swatch as it is typed.
            bool hasSwatch = std::any_of(table.begin(), table.end(), [id](const FormField& other) {
                return other.kind == FormControl::Swatch && other.partner == id;
            });
            if (hasSwatch)
                Connect(static_cast<QLineEdit*>(control), &QLineEdit::textChanged, this,
                        [this]() { UpdateSwatches(); });
        }
    }
    flush();
    outer->addStretch(1);
}

// Returns null for an id outside the table; Text, SetText and EnableControl rely on that to pass
// over missing controls.
QWidget* PropertyForm::Control(int id) const {
    auto found = controls.find(id);
    return found == controls.end() ? nullptr : found->second;
}

const FormField* PropertyForm::FieldOf(int id) const {
    for (const FormField& field : table)
        if (field.id == id) return &field;
    return nullptr;
}

// Gives what the control shows, not what the element holds. For a button that is its caption, and
// for an unknown id, a swatch or a slider without text of its own it is what its widget class
// yields, or empty.
EWideString PropertyForm::Text(int id) const {
    QWidget* control = Control(id);
    if (auto* edit = qobject_cast<QLineEdit*>(control)) return WideFromQ(edit->text());
    if (auto* text = qobject_cast<QPlainTextEdit*>(control)) return WideFromQ(text->toPlainText());
    if (auto* combo = qobject_cast<QComboBox*>(control)) return WideFromQ(combo->currentText());
    if (auto* button = qobject_cast<QAbstractButton*>(control)) return WideFromQ(button->text());
    if (auto* label = qobject_cast<QLabel*>(control)) return WideFromQ(label->text());
    return EWideString();
}

void PropertyForm::SetText(int id, const EWideString& text) {
    QWidget* control = Control(id);
    QString q = QStr(text);
    // A field that already shows the text keeps its cursor (a reload after a commit).
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        if (edit->text() != q) {
            edit->setText(q);
            edit->setCursorPosition(0);
        }
    } else if (auto* multi = qobject_cast<QPlainTextEdit*>(control)) {
        if (multi->toPlainText() != q) multi->setPlainText(q);
    } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
        // Fixed lists are left alone: they are set by index through Select.
        if (combo->isEditable() && combo->currentText() != q) combo->setEditText(q);
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        button->setText(q);
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
        label->setText(q);
    }
    // Makes the text the one FieldChanged compares with, so it is for loading and not for entering
    // an edit. The present flag is not touched; LoadField sets it afterwards by storing the whole
    // BoundValue.
    bound[id].loaded = text;
}

int PropertyForm::Selection(int id) const {
    auto* combo = ControlAs<QComboBox>(id);
    return combo ? combo->currentIndex() : -1;
}

// The index is recorded as the loaded one, so a selection made here does not count as an edit.
void PropertyForm::Select(int id, int index) {
    if (auto* combo = ControlAs<QComboBox>(id)) combo->setCurrentIndex(index);
    loadedIndex[id] = index;
}

bool PropertyForm::IsChecked(int id) const {
    auto* button = ControlAs<QAbstractButton>(id);
    return button && button->isChecked();
}

void PropertyForm::SetChecked(int id, bool checked) {
    if (auto* button = ControlAs<QAbstractButton>(id)) button->setChecked(checked);
}

void PropertyForm::EnableControl(int id, bool enable) {
    if (QWidget* control = Control(id)) control->setEnabled(enable);
}

// Swaps the entries but keeps the shown text, even if no entry matches it, so lists can be
// refreshed before or after the fields are loaded. The blocker is needed because clear() empties
// the text and would otherwise reach OnComboChanged; the -1 undoes the selection Qt makes when the
// first item is added.
void PropertyForm::SetComboEntries(int id, const std::vector<EWideString>& entries) {
    auto* combo = ControlAs<QComboBox>(id);
    if (!combo) return;
    QString text = combo->currentText();
    QSignalBlocker blocker(combo);
    combo->clear();
    for (const EWideString& entry : entries) combo->addItem(QStr(entry));
    combo->setCurrentIndex(-1);
    combo->setEditText(text);
}

// Appends three fields on a line: the edit, its swatch and its chooser button. The latter two name
// the edit as their partner, which is how UpdateSwatches and OnButton find it. The edit's id must
// not be 0, since OnButton takes a partner of 0 as none.
void AddColourRow(FormTable& table, int field, int swatch, int button, const char* label, const char* group,
                  AttrPath bind, bool sameRow) {
    table.push_back({.id = field, .label = label, .group = group, .sameRow = sameRow, .bind = bind});
    table.push_back({.id = swatch, .kind = FormControl::Swatch, .group = group, .sameRow = true, .partner = field});
    table.push_back({.id = button,
                     .kind = FormControl::Button,
                     .caption = "参照",
                     .group = group,
                     .sameRow = true,
                     .partner = field});
}

// The binds start from the state's tag: for "focus" the text colour is the attribute "color" of
// the "text" element inside "focus", and the shadow fields use "shadow" beside it.
void AddStateColourRows(FormTable& table, const char16_t* tag, const char* group, const StateColourIds& ids) {
    AddColourRow(table, ids.textColour, ids.textSwatch, ids.textButton, "文字色", group, {tag, u"text", u"color"});
    table.push_back({.id = ids.textTransparency,
                     .label = "文字透明度",
                     .group = group,
                     .sameRow = true,
                     .bind = {tag, u"text", u"transparency"}});
    AddColourRow(table, ids.shadowColour, ids.shadowSwatch, ids.shadowButton, "影色", group,
                 {tag, u"shadow", u"color"});
    table.push_back({.id = ids.shadowTransparency,
                     .label = "影透明度",
                     .group = group,
                     .sameRow = true,
                     .bind = {tag, u"shadow", u"transparency"}});
}

void PropertyForm::FillImageCombos() {
    std::vector<EWideString> images = App().State().ImageComboEntries(App().Document());
    for (const FormField& field : table)
        if (field.kind == FormControl::ImageCombo) SetComboEntries(field.id, images);
}

// False means there is no element and nothing was loaded, and the caller should stop. The id is
// shown separately because it has no bind.
bool PropertyForm::LoadStyleFields() {
    if (!node) return false;
    SetText(1003, node->GetAttrString(u"id"));
    FillImageCombos();
    LoadBoundFields(node);
    return true;
}

// Goes through RenameFromIdField for the id and through the table for the rest.
bool PropertyForm::StoreStyleFields() {
    if (!node) return false;
    RenameFromIdField();
    StoreBoundFields(node);
    return true;
}

// Fields without a bind are skipped, so a derived form has to load and store those itself.
void PropertyForm::LoadBoundFields(const EDescription* element) {
    for (const FormField& field : table)
        if (field.bind.IsBound()) LoadField(field, element);
}

void PropertyForm::StoreBoundFields(EDescription* element) {
    for (const FormField& field : table)
        if (field.bind.IsBound()) StoreField(field, element);
}

void PropertyForm::LoadField(const FormField& field, const EDescription* element) {
    BoundValue value = LoadAttribute(element, field.bind);
    if (field.kind == FormControl::List && field.keywords) {
        // The entry the style reader would read: a missing tag, an absent attribute and a
        // value that is no keyword each have theirs, so that viewing keeps the meaning.
        const FormKeywordList& list = *field.keywords;
        // The index starts from the entry for unknown words and is replaced when a keyword
        // matches. An absent attribute is looked up as the list's absentWord.
        int index;
        if (!FindPathTag(element, field.bind)) {
            index = list.noTagIndex;
        } else {
            EWideString word = value.present ? value.loaded : EWideString(list.absentWord);
            index = list.otherIndex;
            for (size_t i = 0; i < list.entries.size(); i++)
                if (word.Compare(list.entries[i].word) == 0) index = int(i);
        }
        Select(field.id, index);
        // Keeps what the element really held, which can differ from the word of the selected
        // entry.
        bound[field.id] = value;
        return;
    }
    SetText(field.id, value.loaded);
    // Must follow SetText, which records only the text: this adds whether the attribute was
    // present.
    bound[field.id] = value;
}

void PropertyForm::StoreField(const FormField& field, EDescription* element) {
    if (field.kind == FormControl::List && field.keywords) {
        int index = Selection(field.id);
        // An untouched list keeps the attribute as it was (absent, or any word).
        if (!FieldChanged(field.id) || index < 0 || size_t(index) >= field.keywords->entries.size()) return;
        // MakePathTag is reached only for a changed list with a valid entry, so an untouched form
        // creates no tags through its lists.
        MakePathTag(element, field.bind)->SetAttrString(field.bind.attr, field.keywords->entries[index].word);
        return;
    }
    // Passes both the loaded value and the shown text, so the decision to write can rest on their
    // difference and on the field's rule.
    StoreAttribute(element, field.bind, Loaded(field.id), Text(field.id), field.rule);
}

// Writes a field to a path other than its own bind, as when one shared field goes into several
// states. The loaded value belongs to the field's own path, so a present but empty one is passed
// in its place. There is no test for an edit here: StoreSharedFields decides beforehand.
void PropertyForm::StoreFieldAt(int id, EDescription* element, const AttrPath& path, StoreRule rule) {
    const FormField* field = FieldOf(id);
    if (field && field->kind == FormControl::List && field->keywords) {
        int index = Selection(id);
        if (index < 0 || size_t(index) >= field->keywords->entries.size()) return;
        MakePathTag(element, path)->SetAttrString(path.attr, field->keywords->entries[index].word);
        return;
    }
    StoreAttribute(element, path, BoundValue{true, EWideString()}, Text(id), rule);
}

// Lists are compared by index, with -1 for one that was never loaded; other fields are compared by
// text. Typing 12 over 10 is a change, and typing 10 again takes it back.
bool PropertyForm::FieldChanged(int id) const {
    const FormField* field = FieldOf(id);
    if (field && field->kind == FormControl::List) {
        auto found = loadedIndex.find(id);
        return Selection(id) != (found == loadedIndex.end() ? -1 : found->second);
    }
    return Text(id).Compare(Loaded(id).loaded.GetText()) != 0;
}

// An id without a record gets a shared empty value, so callers need no test for a missing one.
const BoundValue& PropertyForm::Loaded(int id) const {
    static const BoundValue none;
    auto found = bound.find(id);
    return found == bound.end() ? none : found->second;
}

// Buttons, radios and check boxes are watched only on request; statics, swatches and sliders are
// not watched here in either case.
void PropertyForm::WatchControls(bool buttonsAlways) {
    for (const FormField& field : table) {
        QWidget* control = Control(field.id);
        switch (field.kind) {
            case FormControl::Edit:
            case FormControl::MultiEdit:
            case FormControl::List:
            case FormControl::Combo:
            case FormControl::ImageCombo:
                WatchEdits(control);
                break;
            case FormControl::Button:
            case FormControl::Radio:
            case FormControl::Check:
                if (buttonsAlways) WatchEdits(control, true);
                break;
            default:
                break;
        }
    }
}

// A nonzero answer is a refused store: the reload is skipped, so what was typed stays in the
// controls for correction.
int PropertyForm::OnCommit() {
    int answer = StoreToDescription();
    // What each field compares with becomes what the element holds now, so that typing a field
    // back to the value it had before the commit is an edit again. The image and sound forms
    // write every field at each store and keep what they show.
    if (answer == 0 && node) ReloadQuietly();
    return answer;
}

// The flag is down while the load sets the controls and up again afterwards, even if
// LoadFromDescription returned early for lack of an element.
void PropertyForm::ReloadQuietly() {
    loaded = false;
    LoadFromDescription();
    loaded = true;
}

void PropertyForm::RenameFromIdField() { App().RenameSelection(Text(1003)); }

// The field keeps red in the high byte and the chooser wants red and blue the other way round, so
// the value is swapped both ways: 0xFF8000 goes in as 0x0080FF. Text that is no number starts the
// chooser at 0. On cancel *chosen is left unset.
bool PropertyForm::ChooseColour(int fieldId, uint32_t* chosen) {
    uint32_t value = uint32_t(NumberOr(Text(fieldId), 0));
    uint32_t colour = SwapRedBlue(value);
    if (!App().GetPrompts().ChooseColor(colour)) return false;
    *chosen = SwapRedBlue(colour);
    return true;
}

void PropertyForm::ChooseColorFor(int fieldId) {
    if (!node) return;
    uint32_t colour = 0;
    if (!ChooseColour(fieldId, &colour)) return;
    // Sets the edit directly and not through SetText, which would record the colour as loaded;
    // FieldChanged would then miss it and the choice would not be stored.
    if (auto* edit = ControlAs<QLineEdit>(fieldId)) edit->setText(QStr(ColourText(colour)));
    UpdateSwatches();
}

void PropertyForm::UpdateSwatches() {
    for (const FormField& field : table) {
        if (field.kind != FormControl::Swatch) continue;
        // The cast holds because Build makes a ColourSwatch for each field of this kind.
        auto* swatch = static_cast<ColourSwatch*>(Control(field.id));
        int32_t value = 0;
        bool valid = ReadNumber(Text(field.partner), &value);
        swatch->Show(valid, uint32_t(value) & 0xFFFFFF);
    }
}

// The font counts as a shared field, though it has no entry in the list and is tracked by its own
// flag.
bool PropertyForm::SharedFieldsChanged(std::span<const SharedField> fields) const {
    return fontChanged ||
           std::any_of(fields.begin(), fields.end(), [this](const SharedField& f) { return FieldChanged(f.id); });
}

// An existing state receives only the edits: with the line height changed and the alignment
// untouched, just the line height is written. A state made from nothing also takes the fields
// whose attribute was present at the load; absent ones stay absent.
void PropertyForm::StoreSharedFields(EDescription* state, bool created, std::span<const SharedField> fields) {
    for (const SharedField& shared : fields)
        if (FieldChanged(shared.id) || (created && Loaded(shared.id).present))
            StoreFieldAt(shared.id, state, shared.path, StoreRule::Always);
    // The font is written as a whole, for an edit or to give a new state the font that was loaded.
    if (fontChanged || (created && fontLoaded)) StoreFont(state);
}

// Starts from a default font and drops a pending choice, so a reload after a commit ends the font
// edit. fontLoaded remembers whether a font tag was there. Bold becomes weight 700 and anything
// but "true" becomes 0; a missing size reads as 16.
void PropertyForm::LoadFont(const EDescription* fontTag) {
    font = FormFont();
    fontChanged = false;
    fontLoaded = fontTag != nullptr;
    if (fontTag) {
        font.face = fontTag->GetAttrString(u"face");
        font.height = fontTag->GetAttrInteger(u"size", 16);
        font.weight = fontTag->GetAttrString(u"bold").Compare(u"true") == 0 ? 700 : 0;
        font.italic = fontTag->GetAttrString(u"italic").Compare(u"true") == 0;
    }
    ShowFontOnButton();
}

// Weights above 400 are stored as bold: 700 gives "true", 400 gives "false". The exact weight is
// not kept, and the next load gives 700 or 0.
void PropertyForm::StoreFont(EDescription* tag) const {
    EDescription* fontTag = tag->GetOrCreateContentTag(0, u"font");
    fontTag->SetAttrString(u"face", font.face.GetText());
    fontTag->SetAttrInteger(u"size", font.height);
    fontTag->SetAttrString(u"bold", font.weight > 400 ? u"true" : u"false");
    fontTag->SetAttrString(u"italic", font.italic ? u"true" : u"false");
}

// Returns early on forms without a font button. The size is held to 8..32 for the caption only: a
// height of 48 is shown at 32 but stays 48 in the font.
void PropertyForm::ShowFontOnButton() {
    auto* button = ControlAs<QPushButton>(FONT_BUTTON_ID);
    if (!button) return;
    QFont shown(QStr(font.face));
    // The caption shows the face in its own font, at a size the form can hold.
    shown.setPixelSize(std::clamp<int32_t>(font.height, 8, 32));
    shown.setBold(font.weight > 400);
    shown.setItalic(font.italic);
    button->setFont(shown);
    button->setText(QStr(font.face));
}

// Works on a copy, so a cancelled chooser changes nothing. The choice also becomes the default
// font in the settings. The document is marked as modified at once, while the element gets the
// font only when a store calls StoreFont.
bool PropertyForm::ChooseFormFont() {
    PromptFont chosen;
    chosen.face = Utf8FromWide(font.face);
    chosen.height = font.height;
    chosen.weight = font.weight;
    chosen.italic = font.italic;
    if (!App().GetPrompts().ChooseFont(chosen)) return false;
    font.face = WideFromUtf8(chosen.face);
    // The chooser may give a negative height; its size is kept without the sign, so -16 becomes
    // 16.
    font.height = chosen.height < 0 ? -chosen.height : chosen.height;
    font.weight = chosen.weight;
    font.italic = chosen.italic;
    fontChanged = true;
    ShowFontOnButton();
    EditorSettings& settings = App().Settings();
    settings.def_font_face = font.face;
    settings.def_font_height = font.height;
    App().Document().SetModifiedFlag(true);
    return true;
}

void PropertyForm::ShowError(const std::string& text) { App().GetPrompts().Error(text); }

// Handles the font button, which is ignored without an element, and the colour buttons, which lead
// to their edit through partner. Other ids do nothing here, so forms with further buttons override
// this.
void PropertyForm::OnButton(int id) {
    if (id == FONT_BUTTON_ID) {
        if (node) ChooseFormFont();
        return;
    }
    const FormField* field = FieldOf(id);
    if (field && field->partner) ChooseColorFor(field->partner);
}

// Does nothing by default, so that only forms interested in combo changes need to override it.
void PropertyForm::OnComboChanged(int, bool) {}
