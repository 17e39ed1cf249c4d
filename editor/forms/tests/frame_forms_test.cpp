// The forms in the main window: the frame shows the form of each kind of object, a form that
// refuses its fields keeps the selection, and the apply buttons reach the pane above.
#include <QLineEdit>

#include "editor/forms/image_form.h"
#include "editor/forms/tests/form_fixture.h"
#include "editor/main_frame.h"
#include "platform/wave_out_null.h"

namespace {

// Each test drives the whole editor: SetUp writes the sample skin to a temporary file and opens it
// through InitInstance, so selections pass through the real main frame. SelectItem answers 0 when
// the selection moved and 1 when the open form refused its fields. The application is given the
// store and the prompts by reference, so both are declared before it and outlive it.
class FrameFormTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::SetWaveOutDriver(&driver);  // the sound form plays on no sound card
        app = std::make_unique<CSkinEditorApp>(store, prompts);
        std::string path = TemporaryFolder("frame-forms") + "/s.zok";
        ASSERT_TRUE(WriteBytes(path, SampleSkin()));
        ASSERT_TRUE(app->InitInstance({QString::fromStdString(path)}, false));
    }
    // The application goes first, while the driver it may still use is set; the pointer to the
    // driver member is cleared after that.
    void TearDown() override {
        app.reset();
        platform::SetWaveOutDriver(nullptr);
    }
    // A missing pane gives "(none)", so a wrong row fails as a readable comparison and not as a
    // null access.
    std::string Pane(int row) {
        SkinPane* pane = app->Frame()->GetRightPane(row);
        return pane ? pane->PaneClassName() : "(none)";
    }

    platform::NullWaveOutDriver driver;
    MemoryProfileStore store;
    ScriptedPrompts prompts;
    std::unique_ptr<CSkinEditorApp> app;
};

TEST_F(FrameFormTest, EachKindShowsItsForm) {
    ESkinManager& manager = app->Document().GetSkinManager();
    // The id is built from the type, so "scroll_bar" becomes S_scroll_bar, the id the table below
    // selects. The parsed style is deleted at the end of each pass.
    for (const char* type : {"static_frame", "progress_bar", "scroll_bar", "edit_text", "list_view"}) {
        std::unique_ptr<EDescription> style(
            ParseXml(std::string("<style id=\"S_") + type + "\" type=\"" + type + "\"/>"));
        manager.AddStyle(style.get());
    }
    CMainFrame* frame = app->Frame();
    struct Case {
        int32_t kind;
        const char16_t* id;
        EDescription* element;
        const char* lower;  // the form (row 1 when the pane is split, else row 0)
    } cases[] = {
        {SKIN_OBJECT_RESOURCE, u"ID_BG", nullptr, "CImageFormDlg"},
        {SKIN_OBJECT_RESOURCE, u"ID_SE", nullptr, "SoundFormDlg"},
        {SKIN_OBJECT_STYLE, u"ID_TEXT", nullptr, "CTextStyleDlg"},
        {SKIN_OBJECT_STYLE, u"ID_BTN", nullptr, "CButtonStyleDlg"},
        {SKIN_OBJECT_STYLE, u"S_static_frame", nullptr, "CFrameStyleDlg"},
        {SKIN_OBJECT_STYLE, u"S_progress_bar", nullptr, "CProgressStyleDlg"},
        {SKIN_OBJECT_STYLE, u"S_scroll_bar", nullptr, "CScrollStyleDlg"},
        {SKIN_OBJECT_STYLE, u"S_edit_text", nullptr, "CEditStyleDlg"},
        {SKIN_OBJECT_STYLE, u"S_list_view", nullptr, "CListStyleDlg"},
        {SKIN_OBJECT_PAGE, u"ID_MAIN", nullptr, "CPageFormDlg"},
        {SKIN_OBJECT_ITEM, u"ID_OK", manager.GetPageList().GetContentAt(0)->GetContentAt(2), "CItemFormDlg"},
    };
    // Only the item row passes its element, because item ids may repeat within a page and the id
    // alone would not settle which one is meant.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lower);
        ASSERT_EQ(frame->SelectItem(c.kind, c.id, c.element), 0);
        EXPECT_EQ(frame->NestedSplitter() ? Pane(1) : Pane(0), c.lower);
        // Selecting shows and loads; it does not change the skin.
        EXPECT_FALSE(app->Document().IsModified());
    }
}

TEST_F(FrameFormTest, ARefusingImageFormKeepsTheSelection) {
    CMainFrame* frame = app->Frame();
    ASSERT_EQ(frame->SelectItem(SKIN_OBJECT_RESOURCE, u"ID_BG", nullptr), 0);
    auto* form = dynamic_cast<CImageFormDlg*>(frame->GetRightPane(1));
    ASSERT_TRUE(form);
    // Without a comma the hot spot cannot be split into x and y, so leaving the form has to fail.
    form->ControlAs<QLineEdit>(1006)->setText("1 2");
    EXPECT_EQ(frame->SelectItem(SKIN_OBJECT_STYLE, u"ID_TEXT", nullptr), 1);
    EXPECT_EQ(Utf8FromWide(app->Selection().sel_id), "ID_BG");
    EXPECT_EQ(Pane(1), "CImageFormDlg");
    EXPECT_EQ(prompts.Texts().back(), "ホットスポットのｘ座標とｙ座標は「,」で区切ってください。");
    // Nor does a save go on.
    EXPECT_FALSE(app->Document().OnSaveDocument(app->Document().GetPathName()));
    EXPECT_TRUE(app->Document().IsModified());
    // The pointer is still good here, because the refused selection left the form in its pane.
    // After the next selection succeeds it is not used again.
    form->ControlAs<QLineEdit>(1006)->setText("1, 2");
    EXPECT_EQ(frame->SelectItem(SKIN_OBJECT_STYLE, u"ID_TEXT", nullptr), 0);
    EXPECT_EQ(Pane(0), "CTextStyleDlg");
}

}  // namespace
