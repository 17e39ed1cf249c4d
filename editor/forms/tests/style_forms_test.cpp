// The style forms: their labels and lists, what each field writes into the style element, that
// viewing and committing without an edit leaves a style byte for byte as it was (also one the
// forms could not have written), that the style reader reads the same before and after, and the
// refusals the forms add.
#include <QComboBox>
#include <QGroupBox>
#include <QScrollBar>
#include <QWheelEvent>
#include <cstring>

#include "editor/forms/button_style_form.h"
#include "editor/forms/form_binding.h"
#include "editor/forms/list_style_form.h"
#include "editor/forms/tests/form_fixture.h"
#include "editor/model/insertion.h"

namespace {

// Tests open a style with OpenXml and then look at it with Attr, Read or XmlOf. The style member
// ties these together: a second OpenXml in the same test replaces it, so from then on Attr answers
// for the newer style and no longer for the first one.
class StyleFormTest : public FormFixture {
  protected:
    // The form class the frame shows for the style's type.
    static const char* FormClassOf(const EWideString& type) {
        // Pairs of type attribute and form class name, searched from the top. A new style type
        // needs a row here before OpenXml can open it.
        static const std::pair<const char16_t*, const char*> classes[] = {
            {u"static_frame", "CFrameStyleDlg"},    {u"static_text", "CTextStyleDlg"},
            {u"progress_bar", "CProgressStyleDlg"}, {u"button", "CButtonStyleDlg"},
            {u"scroll_bar", "CScrollStyleDlg"},     {u"edit_text", "CEditStyleDlg"},
            {u"list_view", "CListStyleDlg"},
        };
        for (const auto& [name, form] : classes)
            if (type.Compare(name) == 0) return form;
        // A type without a row gives null, which OpenXml passes on to OpenStyle as the class name.
        return nullptr;
    }
    // Adds the style to the document first and opens the form on the added element, so what the
    // form writes can be read back through the style member. If the style cannot be added the
    // result is null and the style member is null too, so callers check the form before they go
    // on.
    PropertyForm* OpenXml(const std::string& xml) {
        style = AddStyle(xml);
        if (!style) return nullptr;
        return OpenStyle(FormClassOf(style->GetAttrString(u"type")), style);
    }

    // What the style reader reads from the style, as the bytes of its record (and its answer).
    std::string Read(const EDescription* element) {
        // Static, so the array has the same address in every call. Two reads of one style are
        // compared as raw bytes, and an address of a view kept in a record would differ between
        // calls if the array were local.
        static ImageInfo views[STYLE_VIEWS_SCROLL_BAR];
        // Clears what the previous call left, since the same array serves one style after another.
        std::memset(views, 0, sizeof views);
        // One capacity is given to every reader that takes storage; the text and list view readers
        // take none.
        StyleViewStorage storage{views, STYLE_VIEWS_SCROLL_BAR};
        EWideString type = element->GetAttrString(u"type");
        // Puts the answer in decimal in front of the raw bytes of the record, so one string
        // comparison covers both. An answer of 0 makes the first character "0", which a test below
        // relies on. The record is taken by reference, so its bytes are copied only after the
        // reader passed as the first argument has filled it.
        auto bytes = [](int answer, const auto& record) {
            return std::to_string(answer) + std::string(reinterpret_cast<const char*>(&record), sizeof record);
        };
        ESkinManager& m = Manager();
        if (type.Compare(u"static_text") == 0) {
            TextStyle r;
            // The whole record is compared, including padding and fields the reader does not set,
            // so these need a fixed value before the read.
            std::memset(&r, 0, sizeof r);
            return bytes(m.ParseTextStyle(&r, element), r);
        }
        if (type.Compare(u"static_frame") == 0) {
            FrameStyle r;
            return bytes(m.ParseFrameStyle(&r, element, storage), r);
        }
        if (type.Compare(u"progress_bar") == 0) {
            ProgressBarStyle r;
            return bytes(m.ParseProgressBarStyle(&r, element, storage), r);
        }
        if (type.Compare(u"button") == 0) {
            ButtonStyle r;
            std::memset(&r, 0, sizeof r);
            return bytes(m.ParseButtonStyle(&r, element, storage), r);
        }
        if (type.Compare(u"scroll_bar") == 0) {
            ScrollBarStyle r;
            std::memset(&r, 0, sizeof r);
            return bytes(m.ParseScrollBarStyle(&r, element, storage), r);
        }
        if (type.Compare(u"edit_text") == 0) {
            EditTextStyle r;
            std::memset(&r, 0, sizeof r);
            return bytes(m.ParseEditTextStyle(&r, element, storage), r);
        }
        // Reached by list_view and by any type not named above, so a new type needs its own branch
        // before this point.
        ListViewStyle r;
        std::memset(&r, 0, sizeof r);
        return bytes(m.ParseListViewStyle(&r, element), r);
    }

    // The attribute at the path of the style, or "(absent)".
    std::string Attr(const AttrPath& path) {
        // Tells a missing attribute from an empty one: an attribute written as "" gives the empty
        // string, a missing attribute or tag gives "(absent)". Several tests depend on this
        // difference, because clearing a field empties some attributes and removes others.
        BoundValue value = LoadAttribute(style, path);
        return value.present ? Utf8FromWide(value.loaded) : "(absent)";
    }

    // The element the open form edits, set by OpenXml or directly by a test that adds the style
    // itself. Attr reads through it, so it must be set before Attr is called.
    EDescription* style = nullptr;
};

// Styles as the forms write them, and styles they could not have written: each is viewed and
// committed twice without an edit, and must come out byte for byte as it went in.
const char* const kStyles[] = {
    // Complete styles.
    (R"x(<style id="S_TEXT" type="static_text"><arrange align="center" line_height="18" indent="2" left="1"/>)x"
     R"x(<font face="ＭＳ Ｐゴシック" size="14" bold="true" italic="false"/><text color="00FFFFFFH" transparency="0"/>)x"
     R"x(<shadow x="1" y="1" color="00000000H" transparency="64"/></style>)x"),
    (R"x(<style id="S_BTN" type="button"><arrange type="check"/><mask image="ID_ICON"/>)x"
     R"x(<normal image="ID_BG"><arrange align="left" left="10" top="5" width="40" height="20" line_height="16"/>)x"
     R"x(<font face="F" size="12" bold="false" italic="false"/><text color="00FFFFFFH" transparency="0"/>)x"
     R"x(<shadow x="1" y="1" color="00000000H" transparency="64"/></normal>)x"
     R"x(<pushed image="ID_BG:RECT(0,0,8,8)"><arrange align="left" left="12" top="7" width="40" height="20" line_height="16"/>)x"
     R"x(<font face="F" size="12" bold="false" italic="false"/><text color="00FF0000H" transparency="0"/>)x"
     R"x(<shadow x="1" y="1" color="00000000H" transparency="64"/></pushed></style>)x"),
    (R"x(<style id="S_EDIT" type="edit_text"><arrange type="multiline"/><frame left_image="ID_BG" right_image="ID_BG" text_way_image="ID_ICON"/>)x"
     R"x(<caret width="2" height="14" interval="500" color="0FF000000H"/><font face="F" size="16" bold="false" italic="true"/>)x"
     R"x(<edit top="2" bottom="14" color="00000000H" sel_color="00FF0000H"/></style>)x"),
    (R"x(<style id="S_LIST" type="list_view"><arrange type="sel_multiple" line_height="20"/>)x"
     R"x(<normal back_color="-2147483648"><arrange align="left" line_height="16"/><text color="00FFFFFFH" transparency="0"/><shadow x="1" y="1" color="0H" transparency="256"/></normal>)x"
     R"x(<focus back_color="255"><text color="00FFFF00H"/></focus></style>)x"),
    R"x(<style id="S_FRAME" type="static_frame"><image upper_left="ID_BG" upper="ID_BG" upper_right="ID_BG" left="" pane="ID_ICON" right="ID_BG" under_left="ID_BG" under="ID_BG" under_right="ID_BG"/></style>)x",
    R"x(<style id="S_BAR" type="progress_bar"><arrange type="vert" bar_x="2" bar_y="3"/><frame left="ID_BG" right="ID_BG" way="ID_BG"/><bar left="ID_ICON" right="ID_ICON" way="ID_ICON"/></style>)x",
    (R"x(<style id="S_SCROLL" type="scroll_bar"><arrange type="horz" bar_offset="4"/><up_button style="ID_BTN"/><down_button style="ID_BTN"/>)x"
     R"x(<normal bar="ID_ICON" column="ID_BG"/><focus bar="ID_ICON" column="ID_BG"/><tracking bar="ID_ICON" column="ID_BG"/><disabled bar="ID_ICON" column="ID_BG"/></style>)x"),
    // Values the lists have no entry of, tags and attributes left out, and states the
    // reader takes from another state.
    R"x(<style id="S_TEXT2" type="static_text"><arrange align="justify"/></style>)x",
    R"x(<style id="S_TEXT3" type="static_text"/>)x",
    R"x(<style id="S_BTN2" type="button"><arrange type="toggle"/><normal image="ID_BG"/></style>)x",
    R"x(<style id="S_BTN3" type="button"><normal image="ID_BG"><text/></normal></style>)x",
    R"x(<style id="S_EDIT2" type="edit_text"><frame left_image="ID_BG"/></style>)x",
    R"x(<style id="S_LIST2" type="list_view"><normal><text color="00FFFFFFH"/></normal></style>)x",
    R"x(<style id="S_BAR2" type="progress_bar"><frame left="ID_BG" right="ID_BG" way="ID_BG"/><bar left="ID_BG" right="ID_BG" way="ID_BG"/></style>)x",
    R"x(<style id="S_BAR3" type="progress_bar"><arrange type="diagonal"/><frame/><bar/></style>)x",
    R"x(<style id="S_SCROLL2" type="scroll_bar"><arrange type="sideways"/><normal bar="ID_ICON" column="ID_BG"/><focus bar="ID_ICON" column="ID_BG"/><tracking bar="ID_ICON" column="ID_BG"/><disabled bar="ID_ICON" column="ID_BG"/></style>)x",
    R"x(<style id="S_SCROLL3" type="scroll_bar"><normal bar="ID_ICON" column="ID_BG"/><focus bar="ID_ICON" column="ID_BG"/><tracking bar="ID_ICON" column="ID_BG"/><disabled bar="ID_ICON" column="ID_BG"/></style>)x",
    R"x(<style id="S_FRAME2" type="static_frame"><image pane="ID_BG"/></style>)x",
};

// The styles stay in the document side by side as the loop goes on, so each entry of kStyles has
// an id of its own.
TEST_F(StyleFormTest, ViewingAndCommittingLeavesEveryStyleAsItWas) {
    for (const char* xml : kStyles) {
        SCOPED_TRACE(xml);
        PropertyForm* f = OpenXml(xml);
        // ASSERT leaves the test body, so a form that does not open ends the whole loop, while a
        // failed EXPECT lets the remaining styles run.
        ASSERT_TRUE(f);
        // Taken from the element and not from the literal above, so how XmlOf spells an unchanged
        // style does not matter. Both commits are compared with this one text.
        std::string before = XmlOf(style);
        std::string read = Read(style);
        prompts.shown.clear();  // what the reader reported
        // A commit answers 0 when it is accepted and 1 when it is refused.
        EXPECT_EQ(f->OnCommit(), 0);
        EXPECT_EQ(XmlOf(style), before);
        // The second commit catches a form whose first commit changes what it remembers and so
        // writes something the next time.
        EXPECT_EQ(f->OnCommit(), 0);
        EXPECT_EQ(XmlOf(style), before);
        // Checked before the second Read, because the reader may itself report something about an
        // odd style and that would be taken for a message of the form.
        EXPECT_TRUE(prompts.shown.empty());
        EXPECT_EQ(Read(style), read);
        // The flag is not cleared in this loop, so it also shows that no earlier style of the list
        // marked the document as modified.
        EXPECT_FALSE(app->Document().IsModified());
    }
}

// The entry each list shows is the one the style reader reads.
TEST_F(StyleFormTest, ListsShowWhatTheReaderReads) {
    // The list is a control id and the entry an index into that list, with -1 for a list that
    // shows no selection.
    struct Case {
        const char* xml;
        int list;
        int entry;
    } cases[] = {
        {R"x(<style id="A" type="static_text"><arrange align="justify"/></style>)x", 1017, 4},
        {R"x(<style id="B" type="static_text"><arrange/></style>)x", 1017, 0},
        {R"x(<style id="C" type="static_text"><arrange align="top"/></style>)x", 1017, 1},
        {R"x(<style id="D" type="button"><arrange type="toggle"/></style>)x", 1032, 2},
        {R"x(<style id="E" type="button"/>)x", 1032, -1},
        {R"x(<style id="F" type="button"><arrange/></style>)x", 1032, 0},
        {R"x(<style id="G" type="progress_bar"/>)x", 1032, 1},
        {R"x(<style id="H" type="progress_bar"><arrange/></style>)x", 1032, 0},
        {R"x(<style id="I" type="progress_bar"><arrange type="Vert"/></style>)x", 1032, 0},
        {R"x(<style id="J" type="scroll_bar"><arrange type="sideways"/></style>)x", 1032, 1},
        {R"x(<style id="K" type="scroll_bar"><arrange/></style>)x", 1032, 0},
        {R"x(<style id="L" type="edit_text"><arrange type="multi"/></style>)x", 1032, 0},
        {R"x(<style id="M" type="edit_text"><arrange type="multiline"/></style>)x", 1032, 1},
        {R"x(<style id="N" type="list_view"><arrange type="sel_multiple"/></style>)x", 1032, 1},
        {R"x(<style id="O" type="list_view"><normal><arrange align="right"/></normal></style>)x", 1044, 2},
    };
    // Three cases are kept apart for a type: no arrange tag, an arrange tag without the attribute,
    // and an unknown value. For a button these show entry -1, 0 and 2, so "toggle" counts as a
    // radio button. For a progress bar a missing tag shows 1 (vertical) but an empty tag or "Vert"
    // shows 0 (horizontal), so the spelling must match in case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        PropertyForm* f = OpenXml(c.xml);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->Selection(c.list), c.entry);
    }
}

// Each row: a style, what is typed (id and text; a list index when the text is "#n"), and the
// attribute written or removed.
TEST_F(StyleFormTest, EachFieldWritesItsAttribute) {
    struct Edit {
        int id;
        const char* text;
    };
    // The path goes down from the style element: a first tag, a second tag or null, and the
    // attribute. So {normal, arrange, left} is the left attribute of the arrange tag inside
    // normal, and {arrange, null, type} sits on a direct child of the style. An expected
    // "(absent)" means the attribute must be gone, while "" means it must be there and empty.
    struct Case {
        const char* xml;
        // Applied in the order given, before a single commit. The rows that create a pushed state
        // type the shared position and the offset first and the image of the pushed state last.
        std::vector<Edit> edits;
        AttrPath path;
        const char* expected;
    } cases[] = {
        {R"x(<style id="T" type="static_text"/>)x", {{1017, "#3"}}, {u"arrange", nullptr, u"align"}, "center"},
        {R"x(<style id="T" type="static_text"/>)x", {{1018, "20"}}, {u"arrange", nullptr, u"line_height"}, "20"},
        {R"x(<style id="T" type="static_text"/>)x", {{1021, "00FF0000H"}}, {u"text", nullptr, u"color"}, "00FF0000H"},
        {R"x(<style id="T" type="static_text"><shadow x="1"/></style>)x", {{1025, ""}}, {u"shadow", nullptr, u"x"}, ""},
        {R"x(<style id="T" type="static_text"/>)x", {{1030, "100"}}, {u"shadow", nullptr, u"transparency"}, "100"},
        {R"x(<style id="T" type="button"><normal image="ID_BG"/></style>)x",
         {{1032, "#2"}},
         {u"arrange", nullptr, u"type"},
         "radio"},
        {R"x(<style id="T" type="button"><normal image="ID_BG"/><mask image="ID_BG"/></style>)x",
         {{1128, ""}},
         {u"mask", nullptr, u"image"},
         "(absent)"},
        {R"x(<style id="T" type="button"><normal image="ID_BG"/></style>)x",
         {{1128, "  ID_ICON"}},
         {u"mask", nullptr, u"image"},
         "ID_ICON"},
        {R"x(<style id="T" type="button"><normal image="ID_BG"/><focus image="ID_BG"/></style>)x",
         {{1058, ""}},
         {u"focus", nullptr, u"image"},
         "(absent)"},
        {R"x(<style id="T" type="button"><normal image="ID_BG"/></style>)x",
         {{1049, ""}},
         {u"normal", nullptr, u"image"},
         ""},
        {R"x(<style id="T" type="button"><normal image="ID_BG"/></style>)x",
         {{1040, "10"}, {1041, "5"}, {1045, "2"}, {1046, "2"}, {1067, "ID_BG "}},
         {u"pushed", u"arrange", u"left"},
         "12"},
        {R"x(<style id="T" type="button"><normal image="ID_BG"/></style>)x",
         {{1040, "10"}, {1041, "5"}, {1045, "2"}, {1046, "2"}, {1067, "ID_BG "}},
         {u"pushed", u"arrange", u"top"},
         "7"},
        {R"x(<style id="T" type="button"><normal image="ID_BG"/></style>)x",
         {{1040, "10"}, {1067, "ID_BG "}},
         {u"normal", u"arrange", u"left"},
         "10"},
        {R"x(<style id="T" type="button"><normal image="ID_BG"/></style>)x",
         {{1067, "ID_BG "}},
         {u"pushed", nullptr, u"image"},
         "ID_BG"},
        // A new state takes the colours new states take.
        {R"x(<style id="T" type="button"><normal image="ID_BG"/></style>)x",
         {{1058, "ID_BG"}},
         {u"focus", u"text", u"color"},
         "00FFFFFFH"},
        {R"x(<style id="T" type="button"><normal image="ID_BG"/></style>)x",
         {{1058, "ID_BG"}},
         {u"focus", u"shadow", u"transparency"},
         "64"},
        {R"x(<style id="T" type="button"><normal image="ID_BG"/><focus image="ID_BG"/></style>)x",
         {{1042, "33"}},
         {u"focus", u"arrange", u"width"},
         "33"},
        {R"x(<style id="T" type="edit_text"/>)x", {{1032, "#1"}}, {u"arrange", nullptr, u"type"}, "multiline"},
        {R"x(<style id="T" type="edit_text"/>)x",
         {{1035, "ID_ICON"}},
         {u"frame", nullptr, u"text_way_image"},
         "ID_ICON"},
        {R"x(<style id="T" type="edit_text"/>)x", {{1119, "300"}}, {u"caret", nullptr, u"interval"}, "300"},
        {R"x(<style id="T" type="edit_text"/>)x", {{1124, "9"}}, {u"edit", nullptr, u"bottom"}, "9"},
        {R"x(<style id="T" type="list_view"/>)x",
         {{1032, "#0"}, {1019, "18"}},
         {u"arrange", nullptr, u"line_height"},
         "18"},
        {R"x(<style id="T" type="list_view"><normal/></style>)x",
         {{1044, "#1"}},
         {u"normal", u"arrange", u"align"},
         "top"},
        {R"x(<style id="T" type="list_view"><normal/><focus/></style>)x",
         {{1018, "22"}},
         {u"focus", u"arrange", u"line_height"},
         "22"},
        {R"x(<style id="T" type="list_view"><normal/></style>)x",
         {{1164, "0FFH"}, {1166, "128"}},
         {u"normal", nullptr, u"back_color"},
         "-2147483393"},
        {R"x(<style id="T" type="list_view"><normal/></style>)x",
         {{1059, "00123456H"}},
         {u"focus", u"text", u"color"},
         "00123456H"},
        {R"x(<style id="T" type="static_frame"/>)x",
         {{1158, "ID_BG:RECT(0,0,4,4)x"}},
         {u"image", nullptr, u"pane"},
         "ID_BG:RECT(0,0,4,4)x"},
        {R"x(<style id="T" type="progress_bar"/>)x", {{1032, "#0"}}, {u"arrange", nullptr, u"type"}, "horz"},
        {R"x(<style id="T" type="progress_bar"><arrange/></style>)x",
         {{1039, "5"}},
         {u"arrange", nullptr, u"bar_x"},
         "5"},
        {R"x(<style id="T" type="progress_bar"/>)x", {{1038, "ID_ICON"}}, {u"bar", nullptr, u"way"}, "ID_ICON"},
        {R"x(<style id="T" type="scroll_bar"/>)x", {{1032, "#1"}}, {u"arrange", nullptr, u"type"}, "horz"},
        {R"x(<style id="T" type="scroll_bar"/>)x", {{1105, "ID_BTN"}}, {u"up_button", nullptr, u"style"}, "ID_BTN"},
        {R"x(<style id="T" type="scroll_bar"><up_button style="ID_BTN"/></style>)x",
         {{1105, ""}},
         {u"up_button", nullptr, u"style"},
         "(absent)"},
        {R"x(<style id="T" type="scroll_bar"/>)x", {{1112, "ID_BG"}}, {u"tracking", nullptr, u"column"}, "ID_BG"},
    };
    for (const Case& c : cases) {
        // Many rows start from the same style, so the id of the first edit is added to tell them
        // apart.
        SCOPED_TRACE(c.xml + std::string(" ") + std::to_string(c.edits.front().id));
        // Each row names its style T, so the styles of earlier rows are removed before the next
        // one is added.
        Manager().GetStyleTable().RemoveAll();
        // A commit can change the defaults for new styles, so each row starts from fresh settings.
        // Without this the row that commits 00FF0000H as a text colour would change the default,
        // and the later row expecting 00FFFFFFH in a new focus state would fail. It must come
        // before the form opens, since the form shows defaults for states the style lacks.
        app->Settings() = EditorSettings();
        PropertyForm* f = OpenXml(c.xml);
        ASSERT_TRUE(f);
        for (const Edit& e : c.edits) {
            // Only one digit is read after the #, so a row can choose entries 0 to 9. An empty
            // text has its terminator as first character and so goes to Type, which clears the
            // field.
            if (e.text[0] == '#')
                Choose(e.id, e.text[1] - '0');
            else
                Type(e.id, e.text);
        }
        // Checked before the commit: the edit alone must mark the document as modified.
        EXPECT_TRUE(app->Document().IsModified());
        EXPECT_EQ(f->OnCommit(), 0);
        // A pushed state made from left 10, top 5 and offsets 2 and 2 gets left 12 and top 7,
        // while the normal state keeps 10. Back colour 0FFH with alpha 128 is 128 * 2^24 + 255 =
        // 2147483903, stored as the signed number -2147483393. Blanks around an image name are
        // dropped, and clearing an image removes it from the mask or the focus state but leaves it
        // empty in the normal state.
        EXPECT_EQ(Attr(c.path), c.expected);
        // A second commit writes the same.
        std::string once = XmlOf(style);
        EXPECT_EQ(f->OnCommit(), 0);
        EXPECT_EQ(XmlOf(style), once);
        // Otherwise the check for a modified document in the next row would pass on the flag set
        // by this one.
        app->Document().SetModifiedFlag(false);
    }
}

// A cleared button style must take its whole tag with it, not leave a tag without the attribute.
TEST_F(StyleFormTest, ClearedButtonStylesOfAScrollBarLeaveNoEmptyChild) {
    PropertyForm* f = OpenXml(R"x(<style id="S" type="scroll_bar"><up_button style="ID_BTN"/></style>)x");
    Type(1105, "");
    EXPECT_EQ(f->OnCommit(), 0);
    // An index of -1 means the style has no child with that tag. The down button was never in the
    // style, and the commit must not add an empty one either.
    EXPECT_EQ(style->FindContentIndex(0, u"up_button"), -1);
    EXPECT_EQ(style->FindContentIndex(0, u"down_button"), -1);
}

// A refused commit writes nothing at all, not even the other fields that were edited correctly.
TEST_F(StyleFormTest, ABackAlphaOutsideAByteIsRefused) {
    PropertyForm* f = OpenXml(R"x(<style id="S" type="list_view"><normal back_color="255"/></style>)x");
    std::string before = XmlOf(style);
    Type(1166, "300");
    // A valid edit in another field, there to show that the refusal holds back this one too.
    Type(1050, "00FF0000H");
    // The answer 1 refuses the commit; the form stays open with what was typed, so correcting the
    // one field is enough below.
    EXPECT_EQ(f->OnCommit(), 1);
    EXPECT_EQ(prompts.Texts(), std::vector<std::string>{"背景α値には0～255の数値を指定してください。"});
    EXPECT_EQ(XmlOf(style), before);
    Type(1166, "255");
    EXPECT_EQ(f->OnCommit(), 0);
    // The back colour itself was not edited and stays 255. With alpha 255 this is 255 * 2^24 + 255
    // = 4278190335, and less 2^32 it is the signed value -16776961.
    EXPECT_EQ(Attr({u"normal", nullptr, u"back_color"}), "-16776961");
}

// The attribute is one signed number for both fields. Here -2147483393 is 800000FF in hexadecimal:
// the top byte 80 is the alpha 128 and the lower three bytes are the colour.
TEST_F(StyleFormTest, AListStateShowsItsBackColourAndAlpha) {
    OpenXml(R"x(<style id="S" type="list_view"><normal back_color="-2147483393"/></style>)x");
    // The alpha byte is taken out of the colour text, so the two fields never show it twice.
    EXPECT_EQ(TextOf(1164), "0000000FFH");
    EXPECT_EQ(TextOf(1166), "128");
    // Absent attributes of a state show nothing, not the defaults for new styles.
    EXPECT_EQ(TextOf(1050), "");
    EXPECT_EQ(TextOf(1176), "");
}

// Three kinds of state are compared: normal has an image, focus is there with an empty image, and
// pushed is missing from the style. Only a state with an image has its fields enabled.
TEST_F(StyleFormTest, ButtonStatesAndTheirGroups) {
    auto* f = static_cast<CButtonStyleDlg*>(OpenXml(
        R"x(<style id="S" type="button"><normal image="ID_BG"><text color="00112233H"/></normal><focus image=""/></style>)x"));
    EXPECT_EQ(TextOf(1050), "00112233H");
    // The normal state exists without this attribute, so the field is empty; for the missing
    // pushed state below, the same kind of field shows the default 64.
    EXPECT_EQ(TextOf(1052), "");
    EXPECT_TRUE(f->Control(1050)->isEnabled());
    // A state whose image is empty, and a state the style lacks (showing the defaults).
    EXPECT_FALSE(f->Control(1059)->isEnabled());
    EXPECT_EQ(TextOf(1068), "00FFFFFFH");
    EXPECT_EQ(TextOf(1073), "64");
    EXPECT_FALSE(f->Control(1068)->isEnabled());
    // The fields follow the image as it is typed, without a commit in between.
    Type(1067, "ID_ICON");
    EXPECT_TRUE(f->Control(1068)->isEnabled());
    Type(1067, "");
    EXPECT_FALSE(f->Control(1068)->isEnabled());
    // The swatch paints the colour of its field, and nothing for a text that is no number.
    EXPECT_EQ(f->Control(1053)->property("colour").toUInt(), 0x112233u);
    // Hexadecimal text has to begin with a digit to count as a number, so the text colours
    // elsewhere are written as 00FF0000H.
    Type(1050, "FF0000H");
    EXPECT_FALSE(f->Control(1053)->property("colour").isValid());
}

TEST_F(StyleFormTest, ANewButtonStyleWithOnlyItsNormalImageReadsAfterTheCommit) {
    // The inserted style holds every state without an image; the states given none go at the
    // commit, and the reader takes the normal image for them.
    std::unique_ptr<EDescription> inserted(NewStyleElement(NewStyleKind::Button, app->Settings(), Manager()));
    // The arrange tag and the six states for which the button form has a group.
    ASSERT_EQ(inserted->GetContentCount(), 7);
    style = AddStyle(XmlOf(inserted.get()));
    ASSERT_TRUE(style);
    // Opened by class name and not through OpenXml, because the style has already been added.
    ASSERT_TRUE(OpenStyle("CButtonStyleDlg", style));
    Type(1049, "ID_BG");
    EXPECT_EQ(Form()->OnCommit(), 0);
    std::vector<std::string> children;
    for (int i = 0; i < style->GetContentCount(); ++i)
        children.push_back(Utf8FromWide(style->GetContentAt(i)->GetTag()));
    // The five states without an image are gone, while the arrange tag stays.
    EXPECT_EQ(children, (std::vector<std::string>{"arrange", "normal"}));
    EXPECT_EQ(Attr({u"normal", nullptr, u"image"}), "ID_BG");
    EXPECT_EQ(Attr({u"normal", u"text", u"color"}), Utf8FromWide(ColourText(app->Settings().def_text_color)));
    // Only what the reader reports from here on is to be counted.
    prompts.shown.clear();
    // The first character of Read is that of the reader's answer, so this asks for an answer of 0.
    EXPECT_EQ(Read(style).substr(0, 1), "0");
    EXPECT_TRUE(prompts.shown.empty());
}

// Answers for the choosers are queued in prompts before the click that uses them, and what the
// form offered to the chooser is recorded there for checking.
TEST_F(StyleFormTest, ColourAndFontChoosers) {
    PropertyForm* f = OpenXml(R"x(<style id="S" type="static_text"><text color="00FF8000H"/></style>)x");
    prompts.colours.push_back(0x00332211);  // red 0x11 in the low byte
    Click(1022);
    ASSERT_EQ(prompts.offeredColours.size(), 1u);
    // The text has red FF, green 80 and blue 00 from left to right; the chooser takes red in the
    // low byte, which gives 0x0080FF. The answer is turned round in the same way, so 0x00332211
    // becomes 00112233H.
    EXPECT_EQ(prompts.offeredColours[0], 0x0080FFu);
    // The static text form writes the colour at once.
    EXPECT_EQ(TextOf(1021), "00112233H");
    EXPECT_EQ(Attr({u"text", nullptr, u"color"}), "00112233H");
    // A font height may be negative; the style and the settings take its size without the sign,
    // here 20. The weight 700 is written as bold.
    prompts.fonts.push_back(PromptFont{"IPAPGothic", -20, 700, false});
    Click(1020);
    EXPECT_EQ(Attr({u"font", nullptr, u"face"}), "IPAPGothic");
    EXPECT_EQ(Attr({u"font", nullptr, u"size"}), "20");
    EXPECT_EQ(Attr({u"font", nullptr, u"bold"}), "true");
    EXPECT_EQ(TextOf(1020), "IPAPGothic");
    // The chosen font becomes the default for new styles at once, before any commit.
    EXPECT_EQ(Utf8FromWide(app->Settings().def_font_face), "IPAPGothic");
    EXPECT_EQ(app->Settings().def_font_height, 20);
    EXPECT_TRUE(app->Document().IsModified());
    // The committed colours become those of new styles.
    Type(1021, "00FF0000H");
    // A text that is no number, in the shadow transparency. The commit is still accepted, but the
    // default must not be taken from this field.
    Type(1030, "x");
    // Set to a value found nowhere else in the test, so that any overwriting by the commit would
    // show.
    app->Settings().def_shadow_transparency = 77;
    EXPECT_EQ(f->OnCommit(), 0);
    // The settings keep the colour in the order of the text, with red in the high byte.
    EXPECT_EQ(app->Settings().def_text_color, 0xFF0000);
    EXPECT_EQ(app->Settings().def_shadow_transparency, 77);

    // The edit form's caret colour carries an opaque alpha byte; its text colour does not.
    OpenXml(R"x(<style id="E" type="edit_text"/>)x");
    // One answer for each of the two clicks. Both are the same colour, red 12, green 34 and blue
    // 56, so the texts can differ only by the alpha byte that the caret colour adds.
    prompts.colours = {0x00563412, 0x00563412};
    Click(1122);
    EXPECT_EQ(TextOf(1120), "0FF123456H");
    Click(1022);
    EXPECT_EQ(TextOf(1021), "00123456H");
    // A field that is no number opens the chooser on black.
    Type(1024, "red");
    // Drops the colours offered earlier in this test, so the list compared below holds just the
    // one from the next click.
    prompts.offeredColours.clear();
    Click(1025);
    EXPECT_EQ(prompts.offeredColours, std::vector<uint32_t>{0});

    // A font of the button form goes into every state at the next commit.
    PropertyForm* b =
        OpenXml(R"x(<style id="B" type="button"><normal image="ID_BG"/><disabled image="ID_BG"/></style>)x");
    // Weight 400 is not bold, and a positive height is written as it is.
    prompts.fonts.push_back(PromptFont{"F", 12, 400, true});
    Click(1020);
    // The style has just the normal and disabled states, and both must hold the font after this
    // commit.
    EXPECT_EQ(b->OnCommit(), 0);
    EXPECT_EQ(Attr({u"disabled", u"font", u"italic"}), "true");
    EXPECT_EQ(Attr({u"disabled", u"font", u"bold"}), "false");
    EXPECT_EQ(Attr({u"normal", u"font", u"size"}), "12");
}

// The lists offer styles whose type is exactly "button": ID_BTN2 is left out for its capital
// letter and S for being a scroll bar. ID_BTN is not added here but was already there, yet ID_A
// comes before it, so the entries do not follow the order of adding.
TEST_F(StyleFormTest, TheScrollBarListsOfferTheButtonStyles) {
    AddStyle(R"x(<style id="ID_BTN2" type="Button"/>)x");
    AddStyle(R"x(<style id="ID_A" type="button"/>)x");
    OpenXml(R"x(<style id="S" type="scroll_bar"/>)x");
    auto* combo = Form()->ControlAs<QComboBox>(1106);
    QStringList entries;
    for (int i = 0; i < combo->count(); i++) entries << combo->itemText(i);
    EXPECT_EQ(entries.join(",").toStdString(), "ID_A,ID_BTN");
}

TEST_F(StyleFormTest, LabelsAndListEntries) {
    // Labels are pairs of control id and text. A list of 0 means the form has no list to check.
    // The entries are joined by commas in index order, and these are the indexes that the other
    // tests choose and compare.
    struct Case {
        const char* type;
        std::vector<std::pair<int, const char*>> labels;
        int list;
        const char* entries;
    } cases[] = {
        {"static_text",
         {{1003, "スタイル識別子"},
          {1017, "文字アライメントタイプ"},
          {1018, "行間"},
          {1019, "左インデント"},
          {1020, "フォント"},
          {1021, "文字色"},
          {1024, "文字透明度"},
          {1025, "影オフセット座標 x"},
          {1026, "y"},
          {1027, "影色"},
          {1030, "影透明度"}},
         1017,
         "横書き・複数行,縦書き・複数行,横書き・右揃え・単一行,横書き・中央そろえ・単一行,横書き・均等配置・単一行"},
        {"button",
         {{1032, "ボタンタイプ"},
          {1128, "当たり判定用マスク"},
          {1040, "文字描画領域 x"},
          {1042, "幅"},
          {1043, "高さ"},
          {1045, "押下時変化座標量 x"},
          {1049, "画像識別子"},
          {1050, "文字色"},
          {1052, "文字透明度"},
          {1054, "影色"},
          {1057, "影透明度"}},
         1032,
         "通常,チェックボタン,ラジオボタン"},
        {"edit_text",
         {{1032, "エディットタイプ"},
          {1033, "左端画像"},
          {1034, "右端画像"},
          {1035, "中央画像"},
          {1117, "カレットサイズ 幅"},
          {1118, "高さ"},
          {1119, "点滅間隔 [ms]"},
          {1120, "カレット色（RGBA形式）"},
          {1123, "上辺"},
          {1124, "下辺"},
          {1021, "文字色"},
          {1024, "選択文字色"}},
         1032,
         "単一行,複数行"},
        {"list_view",
         {{1032, "リストタイプ"},
          {1019, "リスト行間"},
          {1044, "文字アライメントタイプ"},
          {1018, "フォント行間"},
          {1164, "背景色"},
          {1166, "背景α値"},
          {1059, "文字色"}},
         1032,
         "単一行選択,複数行選択"},
        {"static_frame",
         {{1154, "左上角画像"},
          {1155, "上辺画像"},
          {1156, "右上角画像"},
          {1157, "左辺画像"},
          {1158, "中央画像"},
          {1159, "右辺画像"},
          {1160, "左下角画像"},
          {1161, "下辺画像"},
          {1162, "右下角画像"}},
         0,
         ""},
        {"progress_bar",
         {{1032, "バータイプ"}, {1039, "オフセット座標 x"}, {1040, "y"}, {1036, "左端画像"}},
         1032,
         "水平方向,垂直方向"},
        {"scroll_bar",
         {{1032, "スクロールバータイプ"},
          {1104, "つまみオフセット"},
          {1105, "上ボタンスタイル"},
          {1106, "下ボタンスタイル"},
          {1107, "つまみ画像"},
          {1108, "つまみ軌道画像"}},
         1032,
         "垂直スクロールバー,水平スクロールバー"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // The style has no children, so the labels and entries are checked without depending on
        // anything stored in it.
        PropertyForm* f = OpenXml(std::string("<style id=\"L_") + c.type + "\" type=\"" + c.type + "\"/>");
        ASSERT_TRUE(f);
        for (const auto& [id, label] : c.labels) EXPECT_EQ(LabelOf(id), label) << id;
        if (c.list) {
            auto* combo = f->ControlAs<QComboBox>(c.list);
            QStringList entries;
            for (int i = 0; i < combo->count(); i++) entries << combo->itemText(i);
            EXPECT_EQ(entries.join(",").toStdString(), c.entries);
        }
    }
    // Group titles and button captions.
    OpenXml(R"x(<style id="G" type="button"/>)x");
    // Qt returns child widgets in the order in which they were added to their parent, so these
    // comparisons check the order of the state groups as well as their titles.
    QStringList titles;
    for (QGroupBox* box : Form()->findChildren<QGroupBox*>()) titles << box->title();
    EXPECT_EQ(titles.join(",").toStdString(),
              "通常時,フォーカス時,押下時,押下・フォーカス時,禁止状態,押下時・禁止状態");
    EXPECT_EQ(TextOf(1051), "参照");
    OpenXml(R"x(<style id="H" type="list_view"/>)x");
    titles.clear();
    for (QGroupBox* box : Form()->findChildren<QGroupBox*>()) titles << box->title();
    EXPECT_EQ(titles.join(",").toStdString(), "通常時,フォーカス時,選択時,選択・フォーカス時");
}

// A style without its state children keeps every shared field edited: the button store writes
// the normal state, the list store every state.
TEST_F(StyleFormTest, StylesWithoutStatesKeepTheSharedFields) {
    // The states are the children the commit has to create, since neither style has one to begin
    // with.
    struct Case {
        const char* xml;
        std::vector<const char16_t*> states;
    } cases[] = {
        {R"x(<style id="B" type="button"><arrange type="button"/></style>)x", {u"normal"}},
        {R"x(<style id="L" type="list_view"><arrange/></style>)x", {u"normal", u"focus", u"pushed", u"pushed_focus"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        PropertyForm* f = OpenXml(c.xml);
        ASSERT_TRUE(f);
        // Only the button form has this control, the left edge of the text area; for the list form
        // the lookup gives null.
        bool button = f->Control(1040) != nullptr;
        // The paths are written relative to a state. The check below puts the state in front and
        // moves the first tag to second place, so {arrange, null, align} becomes {normal, arrange,
        // align}.
        std::vector<std::pair<AttrPath, std::string>> expected = {
            {{u"arrange", nullptr, u"align"}, "center"}, {{u"arrange", nullptr, u"line_height"}, "18"},
            {{u"shadow", nullptr, u"x"}, "2"},           {{u"shadow", nullptr, u"y"}, "3"},
            {{u"font", nullptr, u"face"}, "F"},          {{u"font", nullptr, u"size"}, "14"},
            {{u"font", nullptr, u"bold"}, "true"},       {{u"font", nullptr, u"italic"}, "true"},
        };
        Choose(1044, 3);
        Type(1018, "18");
        Type(1025, "2");
        Type(1026, "3");
        if (button) {
            // Each field gets its id less 1000, so left, top, width and height become 40, 41, 42
            // and 43. As the four values differ, two fields that were swapped would be noticed.
            const std::pair<int, const char16_t*> area[] = {
                {1040, u"left"}, {1041, u"top"}, {1042, u"width"}, {1043, u"height"}};
            for (const auto& [id, name] : area) {
                Type(id, std::to_string(id - 1000));
                expected.push_back({{u"arrange", nullptr, name}, std::to_string(id - 1000)});
            }
        }
        prompts.fonts.push_back(PromptFont{"F", 14, 700, true});
        Click(1020);
        EXPECT_EQ(f->OnCommit(), 0);
        // Each state must hold the full set of values, not just those its own group shows.
        for (const char16_t* state : c.states) {
            for (const auto& [path, value] : expected) {
                EXPECT_EQ(Attr({state, path.tag1, path.attr}), value)
                    << Utf8FromWide(EWideString(state)) << " " << Utf8FromWide(EWideString(path.attr));
            }
        }
    }
    // A state the list lacks is made as the normal state it was drawn as, with the edit.
    OpenXml(R"x(<style id="M" type="list_view"><normal back_color="5"><text color="00FF0000H"/></normal></style>)x");
    // Entry 2 is written as "right". The edit is to a shared field, so it reaches the pushed and
    // focused state even though only the normal state is in the style.
    Choose(1044, 2);
    EXPECT_EQ(Form()->OnCommit(), 0);
    EXPECT_EQ(Attr({u"pushed_focus", u"text", u"color"}), "00FF0000H");
    EXPECT_EQ(Attr({u"pushed_focus", nullptr, u"back_color"}), "5");
    EXPECT_EQ(Attr({u"pushed_focus", u"arrange", u"align"}), "right");
}

// The font chooser opens on the style's font; what it gives is written with bold for a weight
// above 400 (a medium face is bold).
TEST_F(StyleFormTest, TheFontChooserStartsOnTheStylesFont) {
    // The two weights lie on either side of the limit: 500 is above 400 and so bold, 400 itself is
    // not.
    const std::pair<int32_t, const char*> weights[] = {{500, "true"}, {400, "false"}};
    for (const auto& [weight, bold] : weights) {
        SCOPED_TRACE(weight);
        // The weight becomes part of the id, so the styles of both rounds can be in the document
        // together.
        OpenXml(
            "<style id=\"S" + std::to_string(weight) +
            R"x(" type="list_view"><normal><font face="ＭＳ Ｐゴシック" size="20" bold="true" italic="true"/></normal></style>)x");
        // Offers from the round before would otherwise be counted below.
        prompts.offeredFonts.clear();
        prompts.fonts.push_back(PromptFont{"IPAPGothic", 16, weight, false});
        Click(1020);
        ASSERT_EQ(prompts.offeredFonts.size(), 1u);
        const PromptFont& offered = prompts.offeredFonts[0];
        EXPECT_EQ(offered.face, "ＭＳ Ｐゴシック");
        EXPECT_EQ(offered.height, 20);
        // The style stores only true or false, so bold is offered to the chooser as weight 700.
        EXPECT_EQ(offered.weight, 700);
        EXPECT_TRUE(offered.italic);
        EXPECT_EQ(Form()->OnCommit(), 0);
        EXPECT_EQ(Attr({u"normal", u"font", u"bold"}), bold);
        // The style had no focus state; the commit makes one, and it must get the chosen font as
        // well.
        EXPECT_EQ(Attr({u"focus", u"font", u"bold"}), bold);
    }
}

// Typing a field back to the value it had before a commit that left the form open (a save) is
// stored at the next commit (leaving the style).
TEST_F(StyleFormTest, AFieldClearedAfterASaveIsStored) {
    PropertyForm* f = OpenXml(R"x(<style id="S" type="static_text"/>)x");
    Type(1025, "5");
    EXPECT_EQ(f->OnCommit(), 0);
    EXPECT_EQ(Attr({u"shadow", nullptr, u"x"}), "5");
    // The field is now empty as it was when the form opened, but the style holds 5. The form must
    // therefore compare with the last committed value; against the value at opening this would
    // look like no edit and the 5 would stay.
    Type(1025, "");
    EXPECT_EQ(f->OnCommit(), 0);
    // The attribute is still there and empty; a removed one would read as "(absent)".
    EXPECT_EQ(Attr({u"shadow", nullptr, u"x"}), "");
}

// Under a control that does not hold the keyboard focus the wheel scrolls the form and changes
// nothing; the control that holds it takes it.
TEST_F(StyleFormTest, TheWheelOverAnUnfocusedControlScrollsTheForm) {
    PropertyForm* f = OpenXml(R"x(<style id="B" type="button"><normal image="ID_BG"><arrange/></normal></style>)x");
    // Small enough that the content does not fit, so the vertical scroll bar has room to move. The
    // form is shown and its events processed so that the layout is done before the wheel is
    // turned.
    f->resize(400, 200);
    f->show();
    QApplication::processEvents();
    auto* list = f->ControlAs<QComboBox>(1044);
    auto* images = f->ControlAs<QComboBox>(1049);
    // With a single entry the wheel could not change the selection, and the check that it does not
    // would prove nothing.
    ASSERT_GT(images->count(), 1);
    // A turn of the wheel gives a combo box no focus.
    EXPECT_EQ(list->focusPolicy(), Qt::StrongFocus);
    QScrollBar* bar = f->ScrollArea()->verticalScrollBar();
    // Sends one notch towards the user, -120 in Qt's unit of an eighth of a degree. The event is
    // delivered directly, before sendEvent returns, so the scroll bar can be read straight
    // afterwards.
    auto wheel = [](QWidget* target) {
        QWheelEvent event(QPointF(5, 5), target->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &event);
    };
    int scrolled = 0;
    // The line edit inside an editable combo box is a widget of its own that gets the wheel when
    // the pointer is over it, so it is tested separately. The bar must stand at 32, 64 and 96
    // after the three turns.
    for (QWidget* target :
         {static_cast<QWidget*>(list), static_cast<QWidget*>(images), static_cast<QWidget*>(images->lineEdit())}) {
        wheel(target);
        scrolled += 32;
        EXPECT_EQ(bar->value(), scrolled) << target->objectName().toStdString();
    }
    EXPECT_EQ(list->currentIndex(), 0);
    EXPECT_EQ(TextOf(1049), "ID_BG");
    EXPECT_FALSE(app->Document().IsModified());
    EXPECT_EQ(f->OnCommit(), 0);
    // The list shows entry 0 for the missing attribute, and scrolling over it must not turn this
    // display into a stored value.
    EXPECT_EQ(Attr({u"normal", u"arrange", u"align"}), "(absent)");
    // Qt gives the keyboard focus to a widget only in the active window, so the form is activated
    // before the list is focused.
    f->activateWindow();
    list->setFocus();
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), list);
    wheel(list);
    // Once focused, the list takes the turn and moves on by one entry, while the scroll bar stays
    // at the 96 reached before.
    EXPECT_EQ(list->currentIndex(), 1);
    EXPECT_EQ(bar->value(), scrolled);
}

TEST_F(StyleFormTest, OneWheelNotchScrolls32Pixels) {
    PropertyForm* f = OpenXml(R"x(<style id="B" type="button"/>)x");
    f->resize(400, 200);
    f->show();
    QApplication::processEvents();
    // The distance is in proportion to the turn: -120 scrolls down 32 pixels and the half notch of
    // -60 another 16, so the bar ends at 48. Touchpads and fine wheels send such part notches,
    // which must not be lost or rounded up to a full one.
    f->ScrollByWheel(-120);
    EXPECT_EQ(f->ScrollArea()->verticalScrollBar()->value(), 32);
    f->ScrollByWheel(-60);
    EXPECT_EQ(f->ScrollArea()->verticalScrollBar()->value(), 48);
}

}  // namespace
