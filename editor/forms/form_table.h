#pragma once
// The table that describes a property form: one row per control, in the order the form lays
// them out. The form builder makes the Qt widgets from it (each control's objectName is its id
// in decimal, its label's the id followed by "_label"), and the form's load and store walk the
// rows that name an attribute.
#include <cstdint>
#include <vector>

#include "editor/forms/form_binding.h"

// The form tables are written with designated initializers that name only the members a row
// sets; the others keep their defaults, which is what the rows mean.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

enum class FormControl : uint8_t {
    Edit,        // one-line edit field
    MultiEdit,   // multi-line edit field
    Static,      // text shown by the form (caption is the initial text)
    List,        // drop-down list of the keyword entries
    Combo,       // drop-down list with an editable text (sounds, styles, pages)
    ImageCombo,  // a Combo of the image references (FillImageCombos)
    Button,      // push button; a colour field's "参照" names the field as partner
    Radio,
    Check,
    Swatch,  // the colour of the partner field
    Slider,  // vertical track bar
};

// One entry of a drop-down list and the keyword it stands for.
struct FormKeyword {
    const char* label;     // UTF-8
    const char16_t* word;  // written into the attribute
};

// A drop-down list's entries and which entry shows what the style reader would read.
struct FormKeywordList {
    std::vector<FormKeyword> entries;
    const char16_t* absentWord;  // what the reader takes for an absent attribute
    int otherIndex;              // the entry any other value reads as
    int noTagIndex;              // the entry when the attribute's tag is missing (-1: none)
};

struct FormField {
    int id = 0;
    FormControl kind = FormControl::Edit;
    const char* label = nullptr;    // UTF-8 label before the control
    const char* caption = nullptr;  // the control's own text
    const char* group = nullptr;    // title of the group box the control stands in ("": a grid of its own)
    bool sameRow = false;           // stands on the row of the previous control
    AttrPath bind;                  // the attribute the load and store bind it to
    StoreRule rule = StoreRule::Keep;
    const FormKeywordList* keywords = nullptr;  // List controls
    int partner = 0;                            // Swatch and "参照": the colour field
    const char* unit = nullptr;                 // text after the control ("[ms]")
};

using FormTable = std::vector<FormField>;

// The text and shadow colour rows of one state of a button or list_view style.
struct StateColourIds {
    int textColour, textSwatch, textButton, textTransparency;
    int shadowColour, shadowSwatch, shadowButton, shadowTransparency;
};
// Appends the text colour and transparency row and the shadow colour and transparency row of
// a state (attributes of its text and shadow tags).
void AddStateColourRows(FormTable& table, const char16_t* tag, const char* group, const StateColourIds& ids);

// Appends a colour field with its swatch and "参照" button on one row.
void AddColourRow(FormTable& table, int field, int swatch, int button, const char* label, const char* group,
                  AttrPath bind, bool sameRow = false);
