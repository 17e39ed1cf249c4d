#pragma once
// PropertyForm: the one form of the editor's property panes. A table (form_table.h) drives the
// builder that lays the Qt widgets out, and the load and store that bind the table's fields to
// the edited element's attributes. The form also holds what several forms share: the colour
// chooser of a colour field, the colour swatches, the font chooser and the font a style form
// edits, and the id field that renames the selection.
//
// Every edit notification (text changed, entry chosen, button clicked) marks the document
// modified once the first load is done; a commit writes the fields back.
#include <QString>
#include <map>
#include <span>

#include "editor/forms/form_table.h"
#include "editor/skin_pane.h"
#include "stdlib/estring.h"

class EDescription;
class QAbstractButton;
class QComboBox;
class QLabel;

// The font a style form edits: what the font chooser shows and the style's font child holds.
struct FormFont {
    EWideString face;
    int32_t height = 0;
    int32_t weight = 0;  // 700 bold; the store writes bold for a weight above 400
    bool italic = false;
};

// A field every state of a style shares: shown from the normal state, written into each.
struct SharedField {
    int id;
    AttrPath path;  // below the state
};

class PropertyForm : public SkinForm {
    Q_OBJECT

  public:
    PropertyForm(CSkinEditorApp& app, QWidget* parent, FormTable table);
    ~PropertyForm() override;

    // The store, then, when it succeeded, the load again: the form's 適用 button, a save, the
    // preview and a save of a resource commit and leave the form open.
    int OnCommit() override;

    const FormTable& Table() const { return table; }
    // The control of the id, null when the form has none.
    QWidget* Control(int id) const;
    template <class T>
    T* ControlAs(int id) const {
        return qobject_cast<T*>(Control(id));
    }

    // The text of an edit field, combo box or static control.
    EWideString Text(int id) const;
    // Shows a text and takes it as what the field loaded.
    void SetText(int id, const EWideString& text);
    // The selected entry of a list (-1 none); selecting takes the entry as loaded.
    int Selection(int id) const;
    void Select(int id, int index);
    bool IsChecked(int id) const;
    void SetChecked(int id, bool checked);
    void EnableControl(int id, bool enable);
    // Replaces a combo box's list, keeping its text.
    void SetComboEntries(int id, const std::vector<EWideString>& entries);

    // The element the style, page and item forms edit (sel_node as an element), or null.
    EDescription* Node() const { return node; }
    const FormFont& Font() const { return font; }

  protected:
    // Fills every image combo box with the image references of the document.
    void FillImageCombos();
    // What a style form loads and stores first: the id field (the style's id, renaming on
    // store), the image lists and every bound field. False when the form has no element.
    bool LoadStyleFields();
    bool StoreStyleFields();
    // Loads every bound field of the table from the element, or stores it back.
    void LoadBoundFields(const EDescription* element);
    void StoreBoundFields(EDescription* element);
    // One field by its table row, or at another path (a field shared by several states).
    void LoadField(const FormField& field, const EDescription* element);
    void StoreField(const FormField& field, EDescription* element);
    void StoreFieldAt(int id, EDescription* element, const AttrPath& path, StoreRule rule = StoreRule::Keep);
    // The field's text or selection differs from what the load gave it.
    bool FieldChanged(int id) const;
    // What the last load found for the field.
    const BoundValue& Loaded(int id) const;
    // The field is written by the next store even while untouched.
    void MarkPending(int id) { bound[id].pending = true; }
    const FormField* FieldOf(int id) const;

    // Lets the edits of the table's fields mark the document modified; buttons, check boxes and
    // radio buttons too when buttonsAlways (also before the first load is done).
    void WatchControls(bool buttonsAlways = false);
    // The load again, without marking the document modified.
    void ReloadQuietly();
    // Renames the selection to the text of the id field (1003); a refused id has shown its
    // message and the form goes on.
    void RenameFromIdField();

    // The colour chooser for a colour field: initialised from the field's value (0 when it is
    // no number); on confirmation *chosen receives 0xRRGGBB. False when the user cancels.
    bool ChooseColour(int fieldId, uint32_t* chosen);
    // ChooseColour, then the field := eight digits and "H".
    void ChooseColorFor(int fieldId);
    // The font chooser on the form's font; on confirmation the font, the font button and the
    // defaults for new styles follow, the document is marked modified, and true is returned.
    bool ChooseFormFont();
    // The form's font from a font child (absent: all zero); the font button shows it.
    void LoadFont(const EDescription* fontTag);
    // The font child of the tag (created when absent) gets face, size, bold and italic.
    void StoreFont(EDescription* tag) const;
    bool FontChanged() const { return fontChanged; }
    // Writes the shared fields and the font into a state: those edited, and into a state made
    // by this store also those the normal state had.
    void StoreSharedFields(EDescription* state, bool created, std::span<const SharedField> fields);
    // One of the shared fields or the font was edited.
    bool SharedFieldsChanged(std::span<const SharedField> fields) const;
    // Repaints every swatch from its colour field (none when the text is no number).
    void UpdateSwatches();
    // An error box with the stop icon (UTF-8 text).
    void ShowError(const std::string& text);

    // A button of the table was clicked; the default opens the colour chooser of a "参照"
    // button's partner field and the font chooser of 1020.
    virtual void OnButton(int id);
    // The text of a combo box was typed (edited) or an entry chosen (selected).
    virtual void OnComboChanged(int id, bool selected);

    FormTable table;
    EDescription* node = nullptr;
    FormFont font;
    bool fontChanged = false;
    bool fontLoaded = false;  // the loaded style had a font tag

  private:
    void Build();
    void ShowFontOnButton();

    std::map<int, QWidget*> controls;
    std::map<int, BoundValue> bound;
    std::map<int, int> loadedIndex;
};
