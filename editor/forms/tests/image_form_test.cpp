// The image form: what it shows of an image resource, how it checks and stores the hot spot,
// total time and sequence table (all fields or none), and the selection rectangle it remembers.
#include "editor/forms/image_form.h"

#include "editor/forms/tests/form_fixture.h"

namespace {

// The tests change the live image resource, open the form on it, type into controls by number,
// call OnCommit and read the resource back. OnCommit answers 0 when the fields were taken and 1
// when one was refused.
class ImageFormTest : public FormFixture {
  protected:
    CImageFormDlg* OpenImage(const char16_t* id) {
        return Open<CImageFormDlg>("CImageFormDlg", SKIN_OBJECT_RESOURCE, id, Manager().FindResource(id));
    }
    // The image is looked up by id on each call, so after a rename it has to be asked for by the
    // new id.
    EImageResource* Image(const char16_t* id) { return AsImageResource(Manager().FindResource(id)); }
};

TEST_F(ImageFormTest, ShowsTheImageAndItsAnimation) {
    EImageResource* image = Image(u"ID_BG");
    // The values are set before the form opens, since it loads its fields on opening. The negative
    // y shows that the sign survives the formatting.
    image->hotSpotX = 3;
    image->hotSpotY = -4;
    image->totalTime = 250;
    CImageFormDlg* f = OpenImage(u"ID_BG");
    EXPECT_EQ(LabelOf(1003), "識別子");
    EXPECT_EQ(TextOf(1003), "ID_BG");
    EXPECT_EQ(TextOf(1002), "画像サイズ  : 40×30");
    EXPECT_EQ(TextOf(1004), "フレーム数  : 2");
    EXPECT_EQ(TextOf(1011), "画像形式  : RGB  (32bit)");
    EXPECT_EQ(TextOf(1006), "3, -4");
    EXPECT_EQ(TextOf(1007), "250");
    EXPECT_EQ(TextOf(1005), "0, 1");
    EXPECT_EQ(TextOf(1009), "座標：");
    EXPECT_EQ(TextOf(1010), "範囲：");
    EXPECT_EQ(LabelOf(1006), "ホットスポット");
    EXPECT_EQ(LabelOf(1007), "全継続時間");
    EXPECT_EQ(f->findChild<QLabel*>("1007_unit")->text().toStdString(), "[ms]");
    EXPECT_EQ(LabelOf(1005), "シーケンステーブル");
    EXPECT_EQ(TextOf(1008), "適用");
    EXPECT_EQ(TextOf(1163), "選択範囲を記憶");
    EXPECT_FALSE(app->Document().IsModified());
}

// Each row: hot spot, total time and sequence typed; the message shown (empty: accepted).
TEST_F(ImageFormTest, ChecksEveryFieldAndStoresAllOrNothing) {
    // Each refused row has one bad field, so its message can come from that field only. A comma
    // after the last number is accepted, but an empty place between two commas is not. With the
    // two frames of ID_BG the frame numbers run from 0 to 1, so 5 is out of range. Blanks around a
    // coordinate and the H suffix are accepted.
    struct Case {
        const char* hotSpot;
        const char* time;
        const char* sequence;
        const char* message;
    } cases[] = {
        {"12, 34", "100", "1, 0, 1,", ""},
        {" 10H ,2", "0", "", ""},
        {"12 34", "100", "0", "ホットスポットのｘ座標とｙ座標は「,」で区切ってください。"},
        {"12,", "100", "0", "ホットスポットにｙ座標を指定してください。"},
        {"x", "100", "0", "ホットスポットにｘ座標を指定してください。"},
        {"12, 34", "", "0", "全継続時間を指定してください。"},
        {"12, 34", "-1", "0", "全継続時間には0以上の数値を指定してください。"},
        {"12, 34", "100", "0, 5, 1", "シーケンステーブルのフレーム番号は、0～1 の範囲でなければなりません。"},
        {"12, 34", "100", "0 1", "シーケンステーブルにはフレーム番号を「,」で区切って指定してください。"},
        {"12, 34", "100", "0,,1", "シーケンステーブルにはフレーム番号を「,」で区切って指定してください。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.hotSpot) + " / " + c.time + " / " + c.sequence);
        EImageResource* image = Image(u"ID_BG");
        // Accepted rows change the image, so each pass starts from the same state, and before the
        // form loads it. The time of 500 occurs in no row, so a value taken by mistake shows.
        image->hotSpotX = image->hotSpotY = 0;
        image->totalTime = 500;
        image->sequence.RemoveAll();
        image->AddSequenceStep(0);
        image->AddSequenceStep(1);
        // The flag is cleared after the edits above, so what it says later comes from the form
        // alone.
        image->SetModified(0);
        CImageFormDlg* f = OpenImage(u"ID_BG");
        Type(1006, c.hotSpot);
        Type(1007, c.time);
        Type(1005, c.sequence);
        // Emptied just before the commit, so that the count of one below covers this commit only.
        prompts.shown.clear();
        int answer = f->OnCommit();
        if (*c.message) {
            EXPECT_EQ(answer, 1);
            ASSERT_EQ(prompts.shown.size(), 1u);
            EXPECT_EQ(prompts.shown[0].text, c.message);
            EXPECT_EQ(prompts.shown[0].icon, PromptIcon::Stop);
            // Nothing of the three fields is taken, the valid ones neither.
            EXPECT_EQ(image->hotSpotX, 0);
            EXPECT_EQ(image->totalTime, 500u);
            EXPECT_EQ(image->GetSequenceLength(), 2u);
            EXPECT_FALSE(image->IsModified());
        } else {
            EXPECT_EQ(answer, 0);
            EXPECT_TRUE(prompts.shown.empty());
            EXPECT_TRUE(image->IsModified());
        }
    }
    // The last row was refused, so the zero set at the start of its pass is still there.
    EXPECT_EQ(Image(u"ID_BG")->hotSpotX, 0);
    // The accepted first row, once more, to see the values.
    CImageFormDlg* f = OpenImage(u"ID_BG");
    Type(1006, "12, 34");
    Type(1005, "1, 0, 1,");
    EXPECT_EQ(f->OnCommit(), 0);
    EImageResource* image = Image(u"ID_BG");
    EXPECT_EQ(image->hotSpotX, 12);
    EXPECT_EQ(image->hotSpotY, 34);
    // "1, 0, 1," gives the three steps 1, 0 and 1; the comma at the end adds no fourth.
    ASSERT_EQ(image->GetSequenceLength(), 3u);
    EXPECT_EQ(uintptr_t(image->sequence.GetAt(0)), 1u);
}

TEST_F(ImageFormTest, AnEmptySequenceKeepsTheTableAndAnUnchangedImageIsNotEncodedAgain) {
    CImageFormDlg* f = OpenImage(u"ID_BG");
    Type(1003, "ID_BACK");
    // An empty field does not mean a table without steps: the two steps of the image stay.
    Type(1005, "");
    EXPECT_EQ(f->OnCommit(), 0);
    EImageResource* image = Image(u"ID_BACK");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetSequenceLength(), 2u);
    // Only the id changed: the file image stays as it was read.
    EXPECT_FALSE(image->IsModified());
    // The document and the image have separate flags. A new id has to be saved, but it does not
    // touch the pixels or the animation.
    EXPECT_TRUE(app->Document().IsModified());
    // A second commit finds the id already stored, and must neither refuse it nor mark the image.
    EXPECT_EQ(f->OnCommit(), 0);
    EXPECT_FALSE(image->IsModified());
}

TEST_F(ImageFormTest, AnImageWithoutFramesRefusesEverySequenceNumber) {
    EImageResource* image = Image(u"ID_ICON");
    // Release leaves the image without frames, which is why the form shows a size of 0×0 and a
    // depth of 0 bits.
    image->Release();
    CImageFormDlg* f = OpenImage(u"ID_ICON");
    EXPECT_EQ(TextOf(1002), "画像サイズ  : 0×0");
    EXPECT_EQ(TextOf(1011), "画像形式  :   (0bit)");
    // Hot spot and time are valid here, so the refusal can only come from the sequence. The upper
    // limit is the frame count less one, 0 - 1 = -1, so even frame 0 lies outside.
    Type(1006, "0, 0");
    Type(1007, "0");
    Type(1005, "0");
    EXPECT_EQ(f->OnCommit(), 1);
    EXPECT_EQ(prompts.Texts().back(), "シーケンステーブルのフレーム番号は、0～-1 の範囲でなければなりません。");
}

TEST_F(ImageFormTest, ShowsRemembersAndOffersTheSelection) {
    CImageFormDlg* f = OpenImage(u"ID_BG");
    f->SetSelectionRect(40, 30, 10, 20);  // outside the 40 x 30 frame: not shown
    f->ShowSelection();
    EXPECT_EQ(TextOf(1009), "座標：");
    // The corners may come in either order: (39, 29) and (10, 20) give the left top point (10,
    // 20). The size is the plain difference, 39 - 10 = 29 by 29 - 20 = 9. 39 and 29 are the last
    // positions inside a frame of 40 by 30.
    f->SetSelectionRect(39, 29, 10, 20);
    f->ShowSelection();
    EXPECT_EQ(TextOf(1009), "座標： （10, 20）");
    EXPECT_EQ(TextOf(1010), "範囲： （29×9）");
    // Showing a selection also stores it in the application state under the image id, from where a
    // later form takes it.
    const ImageSelection* kept = app->State().FindImageSelection(u"ID_BG");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->x, 10);
    EXPECT_EQ(kept->width, 29);
    // The button adds a reference that can be used as an image attribute; its four numbers are x,
    // y, width and height, not two corners.
    Click(1163);
    ASSERT_EQ(app->State().recent_image_refs.GetLength(), 1u);
    EXPECT_EQ(Utf8FromWide(*app->State().recent_image_refs.GetAt(0)), "ID_BG:RECT(10,20,29,9)");

    // The next form of the image starts from the remembered rectangle.
    f = OpenImage(u"ID_BG");
    EXPECT_EQ(f->sel_left, 10);
    // The state keeps a size, so the bottom edge is worked out again as 20 + 9 = 29.
    EXPECT_EQ(f->sel_bottom, 29);
    EXPECT_EQ(TextOf(1010), "範囲： （29×9）");
}

TEST_F(ImageFormTest, AFormWithoutAnImageRenamesNothing) {
    // ID_SE is a sound, so the form has no image and its id field stays empty. The commit must not
    // take that empty text as a new id for the sound.
    CImageFormDlg* f =
        Open<CImageFormDlg>("CImageFormDlg", SKIN_OBJECT_RESOURCE, u"ID_SE", Manager().FindResource(u"ID_SE"));
    EXPECT_EQ(TextOf(1003), "");
    EXPECT_EQ(f->OnCommit(), 0);
    EXPECT_TRUE(Manager().FindResource(u"ID_SE"));
    EXPECT_EQ(Utf8FromWide(app->Selection().sel_id), "ID_SE");
}

}  // namespace

namespace {

TEST_F(ImageFormTest, ASaveStopsWhenTheFormRefusesItsFields) {
    CImageFormDlg* f = OpenImage(u"ID_BG");
    // The save asks this hook first and goes on only when it answers 0. The lambda holds the form
    // pointer, so the hook is cleared at the end of the test.
    app->Document().Hooks().commitEdits = [f]() { return f->OnCommit(); };
    Type(1007, "-5");
    // Typing alone marks the document as changed, before any commit.
    ASSERT_TRUE(app->Document().IsModified());
    std::string path = app->Document().GetPathName();
    // The bytes on disk are compared later to show that a refused save does not write to the file.
    Bytes before = ReadBytes(path);
    EXPECT_FALSE(app->Document().OnSaveDocument(path));
    EXPECT_TRUE(app->Document().IsModified());
    EXPECT_EQ(ReadBytes(path), before);
    // The form's own message is the only one; the save adds none about its failure.
    EXPECT_EQ(prompts.Texts(), std::vector<std::string>{"全継続時間には0以上の数値を指定してください。"});
    Type(1007, "5");
    EXPECT_TRUE(app->Document().OnSaveDocument(path));
    EXPECT_FALSE(app->Document().IsModified());
    app->Document().Hooks().commitEdits = nullptr;
}

}  // namespace
