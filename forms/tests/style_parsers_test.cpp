// The style parsers of the image-bearing kinds, read from small XML descriptions.
#include <gtest/gtest.h>

#include <cstring>

#include "style_test_support.h"

namespace {

// Gives each test a new resolver with a few registered names. The expected extents below come from
// these sizes: a is 10 x 20, b is 30 x 5, c is 7 x 7. The 64 x 64 image serves as the source for
// rectangles, and "se" is a name that exists but belongs to a sound.
class StyleParserTest : public ::testing::Test {
  protected:
    void SetUp() override {
        a = resolver.AddImage(u"a", 10, 20)->GetImage();
        b = resolver.AddImage(u"b", 30, 5)->GetImage();
        c = resolver.AddImage(u"c", 7, 7)->GetImage();
        resolver.AddImage(u"big", 64, 64);
        resolver.AddSound(u"se");
    }
    EDescription* Read(const std::string& xml) { return resolver.ReadStyles(xml); }
    // Compares raw bytes, so padding counts too: a record passes when its whole memory is zero,
    // not just its named fields.
    static bool AllZero(const void* record, size_t size) {
        const unsigned char* p = static_cast<const unsigned char*>(record);
        for (size_t i = 0; i < size; i++)
            if (p[i]) return false;
        return true;
    }

    // Messages pile up in the resolver over the calls of one test, so the counts checked later in
    // a test include the earlier failures.
    FakeResolver resolver;
    ImageInfo *a = nullptr, *b = nullptr, *c = nullptr;
};

// A plain name yields the registered image itself, while a name with a rectangle yields a view
// record at the index of its piece: upper is piece 1 and uses record 1, under_right is piece 8 and
// uses record 8.
TEST_F(StyleParserTest, FramePieces) {
    ViewBlock<STYLE_VIEWS_FRAME> views;
    FrameStyle style;
    EDescription* element = Read(
        "<style><image upper_left=\"a\" upper=\"big:RECT(0,0,4,4)\" pane=\"nothing\" right=\"se\""
        " under_right=\"big:RECT(8,8,16,2)\"/></style>");
    EXPECT_EQ(resolver.ParseFrameStyle(&style, element, views.Storage()), 0);
    EXPECT_EQ(style.images[0], a);
    EXPECT_EQ(style.images[1], &views.records[1]);
    EXPECT_EQ(views.records[1].width, 4);
    // The unknown name "nothing" and the sound name "se" end up as null just like the attributes
    // that are absent. None of them makes the parser fail or report.
    for (int i : {2, 3, 4, 5, 6, 7}) EXPECT_EQ(style.images[i], nullptr) << i;
    EXPECT_EQ(style.images[8], &views.records[8]);
    // The last two numbers of a rectangle are width and height, not right and bottom:
    // RECT(8,8,16,2) gives 16 x 2.
    EXPECT_EQ(views.records[8].width, 16);
    EXPECT_EQ(views.records[8].height, 2);
    EXPECT_TRUE(views.GuardIntact());
    EXPECT_TRUE(resolver.messages.empty());
}

TEST_F(StyleParserTest, FrameViewsNeverPassTheCapacity) {
    ViewBlock<STYLE_VIEWS_FRAME> views;
    FrameStyle style;
    EDescription* element = Read(
        "<style><image upper_left=\"big:RECT(0,0,4,4)\" under_right=\"big:RECT(0,0,2,2)\""
        " under=\"a\"/></style>");
    // Storage(1) offers a single record. Piece 0 gets it, and piece 8 would need record 8, yet the
    // parser still answers 0 and leaves that piece null.
    EXPECT_EQ(resolver.ParseFrameStyle(&style, element, views.Storage(1)), 0);
    EXPECT_EQ(style.images[0], &views.records[0]);
    EXPECT_EQ(style.images[7], a);        // a whole image needs no record
    EXPECT_EQ(style.images[8], nullptr);  // its record lies past the capacity
    // The check starts after the one record on offer and runs through index STYLE_VIEWS_FRAME, so
    // a write to any later record would replace the fill value and show up.
    for (int i = 1; i <= STYLE_VIEWS_FRAME; i++) EXPECT_EQ(views.records[i].size, 0xEEEEEEEEu) << i;
}

TEST_F(StyleParserTest, FrameWithoutImageTag) {
    FrameStyle style;
    // The tag "images" does not count as "image". The lookup fails before a view is needed, so
    // empty storage is enough here.
    EXPECT_EQ(resolver.ParseFrameStyle(&style, Read("<style><images/></style>"), {}), 1);
    ASSERT_EQ(resolver.messages.size(), 1u);
    EXPECT_EQ(resolver.messages[0], "static_frame スタイル : image タグが見つかりません。");
}

// The frame pieces add up along the bar and the largest one counts across it. Vertical: width
// max(10, 30, 7) = 30, height 20 + 5 + 7 = 32. Horizontal: width 10 + 30 + 7 = 47, height max(20,
// 5, 7) = 20.
TEST_F(StyleParserTest, ProgressBarExtentsAndDirection) {
    ViewBlock<STYLE_VIEWS_PROGRESS_BAR> views;
    ProgressBarStyle style;
    const std::string parts =
        "<frame left=\"a\" right=\"b\" way=\"c\"/><bar left=\"c\" right=\"c\" way=\"big:RECT(0,0,3,3)\"/>";
    // Without arrange: vertical.
    EXPECT_EQ(resolver.ParseProgressBarStyle(&style, Read("<style>" + parts + "</style>"), views.Storage()), 0);
    EXPECT_EQ(style.horizontal, 0);
    EXPECT_EQ(style.width, 30);
    EXPECT_EQ(style.height, 32);
    EXPECT_EQ(style.bar_x, 0);
    EXPECT_EQ(style.frame_left, a);
    EXPECT_EQ(style.frame_right, b);
    EXPECT_EQ(style.frame_way, c);
    // Records run frame left, right, way and then bar left, right, way, so the last bar piece has
    // index 5.
    EXPECT_EQ(style.bar_way, &views.records[5]);
    // arrange without type: horizontal.
    EXPECT_EQ(resolver.ParseProgressBarStyle(
                  &style, Read("<style><arrange bar_x=\"3\" bar_y=\"4\"/>" + parts + "</style>"), views.Storage()),
              0);
    EXPECT_EQ(style.horizontal, 1);
    EXPECT_EQ(style.width, 47);
    EXPECT_EQ(style.height, 20);
    EXPECT_EQ(style.bar_x, 3);
    EXPECT_EQ(style.bar_y, 4);
    EXPECT_EQ(resolver.ParseProgressBarStyle(&style, Read("<style><arrange type=\"vert\"/>" + parts + "</style>"),
                                             views.Storage()),
              0);
    // The same style record still held 1 from the parse before, so this also shows that the
    // direction is written anew.
    EXPECT_EQ(style.horizontal, 0);
    EXPECT_TRUE(resolver.messages.empty());
    EXPECT_TRUE(views.GuardIntact());
}

TEST_F(StyleParserTest, ProgressBarFailures) {
    ProgressBarStyle style;
    // The frame is looked up before the bar, so each of these two descriptions reports the one tag
    // it lacks.
    EXPECT_EQ(resolver.ParseProgressBarStyle(&style, Read("<style><bar/></style>"), {}), 1);
    EXPECT_EQ(
        resolver.ParseProgressBarStyle(&style, Read("<style><frame left=\"a\" right=\"a\" way=\"a\"/></style>"), {}),
        1);
    ASSERT_EQ(resolver.messages.size(), 2u);
    EXPECT_EQ(resolver.messages[0], "progress_bar スタイル : frame タグが見つかりません。");
    EXPECT_EQ(resolver.messages[1], "progress_bar スタイル : bar タグが見つかりません。");
    // Unresolved images fail without a message.
    EXPECT_EQ(resolver.ParseProgressBarStyle(
                  &style, Read("<style><frame left=\"a\" right=\"x\" way=\"a\"/><bar/></style>"), {}),
              1);
    // A bar without its way attribute fails the same silent way as a name that is not registered.
    EXPECT_EQ(
        resolver.ParseProgressBarStyle(
            &style, Read("<style><frame left=\"a\" right=\"a\" way=\"a\"/><bar left=\"a\" right=\"a\"/></style>"), {}),
        1);
    // Still the two messages from the missing tags; the two image failures returned 1 and added
    // none.
    EXPECT_EQ(resolver.messages.size(), 2u);
}

TEST_F(StyleParserTest, ButtonWithOnlyNormalState) {
    ViewBlock<STYLE_VIEWS_BUTTON> views;
    ButtonStyle style;
    // With no other state tags, the five remaining states take over both the image and the text of
    // the normal state.
    EDescription* element = Read("<style><normal image=\"big:RECT(0,0,12,6)\"><text color=\"255\"/></normal></style>");
    EXPECT_EQ(resolver.ParseButtonStyle(&style, element, views.Storage()), 0);
    EXPECT_EQ(style.type, BUTTON_TYPE_NONE);
    for (int state = 0; state < BUTTON_STATE_COUNT; state++) {
        // Each state resolves the normal image into its own record.
        EXPECT_EQ(style.images[state], &views.records[state]);
        EXPECT_EQ(views.records[state].width, 12);
        EXPECT_EQ(style.texts[state].text_color, 255);
        // The text tag sets just a colour, so its area keeps the default right edge of 639.
        EXPECT_EQ(style.texts[state].area_right, 639);
    }
    EXPECT_EQ(style.mask, nullptr);
    // Record 6 belongs to the mask. Without a mask tag it is not written, even though the six
    // state records before it are.
    EXPECT_EQ(views.records[6].size, 0xEEEEEEEEu);
    EXPECT_EQ(style.width, 12);
    EXPECT_EQ(style.height, 6);
}

// A missing state falls back to its nearest relative: focus to normal, pushed focus to pushed,
// push disabled to disabled. The text follows the image, which is why pushed focus has colour 2.
TEST_F(StyleParserTest, ButtonStateFallbacksTypeAndMask) {
    ViewBlock<STYLE_VIEWS_BUTTON> views;
    ButtonStyle style;
    EDescription* element = Read(
        "<style><arrange type=\"check\"/><normal image=\"a\"/><pushed image=\"b\"><text color=\"2\"/></pushed>"
        "<disabled image=\"c\"/><mask image=\"big:RECT(1,1,5,5)\"/></style>");
    EXPECT_EQ(resolver.ParseButtonStyle(&style, element, views.Storage()), 0);
    EXPECT_EQ(style.type, BUTTON_TYPE_CHECK);
    EXPECT_EQ(style.images[BUTTON_STATE_NORMAL], a);
    EXPECT_EQ(style.images[BUTTON_STATE_FOCUS], a);
    EXPECT_EQ(style.images[BUTTON_STATE_PUSHED], b);
    EXPECT_EQ(style.images[BUTTON_STATE_PUSHED_FOCUS], b);
    EXPECT_EQ(style.texts[BUTTON_STATE_PUSHED_FOCUS].text_color, 2);
    EXPECT_EQ(style.images[BUTTON_STATE_DISABLED], c);
    EXPECT_EQ(style.images[BUTTON_STATE_PUSH_DISABLED], c);
    EXPECT_EQ(style.mask, &views.records[6]);
    EXPECT_EQ(views.records[6].width, 5);
    // Width and height are maxima taken separately over the images: 30 comes from b and 20 from a,
    // so no single image has this size.
    EXPECT_EQ(style.width, 30);
    EXPECT_EQ(style.height, 20);

    // An arrange tag without a type counts as "button". The capitalised "Check" is expected to
    // give the same value as "radio". Leaving out the arrange tag altogether gives
    // BUTTON_TYPE_NONE, as the test with only a normal state shows.
    const std::pair<const char*, ButtonType> types[] = {{"<arrange/>", 2},
                                                        {"<arrange type=\"button\"/>", 2},
                                                        {"<arrange type=\"radio\"/>", 4},
                                                        {"<arrange type=\"Check\"/>", 4}};
    for (const auto& [arrange, type] : types) {
        EXPECT_EQ(
            resolver.ParseButtonStyle(
                &style, Read(std::string("<style>") + arrange + "<normal image=\"a\"/><mask image=\"none\"/></style>"),
                views.Storage()),
            0);
        EXPECT_EQ(style.type, type) << arrange;
        // A mask name that does not resolve leaves the mask null, and unlike a state image it
        // neither fails the parse nor adds a message.
        EXPECT_EQ(style.mask, nullptr);
    }
    EXPECT_TRUE(resolver.messages.empty());
}

TEST_F(StyleParserTest, ButtonFailures) {
    ButtonStyle style;
    // The normal state is required because the others fall back to it; a focus image alone does
    // not replace it.
    EXPECT_EQ(resolver.ParseButtonStyle(&style, Read("<style><focus image=\"a\"/></style>"), {}), 1);
    EXPECT_EQ(
        resolver.ParseButtonStyle(&style, Read("<style><normal image=\"a\"/><focus image=\"a:RECT(1)\"/></style>"), {}),
        1);
    // An identifier with an incomplete rectangle is quoted in full in the message, so the
    // description's author can find it.
    ASSERT_EQ(resolver.messages.size(), 2u);
    EXPECT_EQ(resolver.messages[0], "button スタイル : 通常状態の画像の指定がありません。");
    EXPECT_EQ(resolver.messages[1], "button スタイル : a:RECT(1) は無効な画像識別子です。");
    // A rectangle needs a record: without storage the state image does not resolve.
    EXPECT_EQ(resolver.ParseButtonStyle(&style, Read("<style><normal image=\"a:RECT(0,0,2,2)\"/></style>"), {}), 1);
}

// The scroll bar description used below: states with thumb and column images.
std::string ScrollStates(const char* tracking = "<tracking bar=\"c\" column=\"big:RECT(0,0,6,40)\"/>") {
    // The tracking tag can be swapped by the caller: an empty string drops the state, other text
    // puts a faulty one in its place. In the default, the 6 x 40 column is the tallest image and
    // sets the height expected in the tests below.
    return std::string("<normal bar=\"c\" column=\"a\"/><focus bar=\"big:RECT(0,0,9,9)\" column=\"a\"/>") + tracking +
           "<disabled bar=\"c\" column=\"a\"/>";
}

TEST_F(StyleParserTest, ScrollBarWithNamedAndInlineButtons) {
    // The result of Read is not used here. The resolver keeps the styles, and both the test and
    // the up button's style attribute then find them by id.
    Read(
        "<r><style id=\"sb\"><arrange type=\"vert\" bar_offset=\"2\"/><up_button style=\"up\"/>"
        "<down_button><normal image=\"big:RECT(0,0,11,3)\"/></down_button>" +
        ScrollStates() +
        "</style>"
        "<style id=\"up\"><normal image=\"b\"/><mask image=\"big:RECT(0,0,1,1)\"/></style></r>");
    ViewBlock<STYLE_VIEWS_SCROLL_BAR> views;
    ScrollBarStyle style;
    EXPECT_EQ(resolver.ParseScrollBarStyle(&style, resolver.Style(u"sb"), views.Storage()), 0);
    EXPECT_TRUE(resolver.messages.empty());
    EXPECT_EQ(style.horizontal, 0);
    EXPECT_EQ(style.up_button.images[0], b);
    // Each button owns seven records, six states and a mask: the up button 0 to 6, the down button
    // 7 to 13. The up button's states use the whole image b, so of its records just the mask's is
    // filled.
    EXPECT_EQ(style.up_button.mask, &views.records[6]);
    EXPECT_EQ(style.down_button.images[0], &views.records[7]);
    EXPECT_EQ(style.down_button.images[5], &views.records[12]);
    EXPECT_EQ(views.records[13].size, 0xEEEEEEEEu);  // the down button's mask record
    EXPECT_EQ(style.thumbs[0], c);
    // The state records start at 14 in pairs of thumb and column. The thumb of state 1 is 14 + 2 *
    // 1 = 16, and the column of state 2 is 14 + 2 * 2 + 1 = 19.
    EXPECT_EQ(style.thumbs[1], &views.records[16]);
    EXPECT_EQ(style.columns[2], &views.records[19]);
    EXPECT_EQ(style.columns[3], a);
    // Widths: thumbs and columns up to 10, buttons 30 and 11; heights: column 40.
    EXPECT_EQ(style.width, 30);
    EXPECT_EQ(style.height, 40);
    // bar_offset moves the track across the bar, while the up button's extent moves it along the
    // bar. Vertical gives x = 2 and y = 5, the height of b; horizontal below gives x = 30, the
    // width of b, and y = 2.
    EXPECT_EQ(style.track_x, 2);
    EXPECT_EQ(style.track_y, 5);  // after the up button
    EXPECT_TRUE(views.GuardIntact());

    EDescription* horizontal = Read(
        "<style><arrange type=\"horz\" bar_offset=\"2\"/><up_button>"
        "<normal image=\"b\"/></up_button>" +
        ScrollStates() + "</style>");
    EXPECT_EQ(resolver.ParseScrollBarStyle(&style, horizontal, views.Storage()), 0);
    EXPECT_EQ(style.horizontal, 1);
    EXPECT_EQ(style.track_x, 30);
    EXPECT_EQ(style.track_y, 2);
    // The parse before filled this button in the same record. A description without the tag must
    // clear it, or the old image pointers would remain.
    EXPECT_TRUE(AllZero(&style.down_button, sizeof(style.down_button)));
}

TEST_F(StyleParserTest, ScrollBarDefaults) {
    ScrollBarStyle style;
    ViewBlock<STYLE_VIEWS_SCROLL_BAR> views;
    EXPECT_EQ(resolver.ParseScrollBarStyle(&style, Read("<style>" + ScrollStates() + "</style>"), views.Storage()), 0);
    EXPECT_EQ(style.horizontal, 0);
    EXPECT_EQ(style.track_x, 0);
    EXPECT_EQ(style.track_y, 0);
    EXPECT_EQ(style.track_length, 0);
    EXPECT_TRUE(AllZero(&style.up_button, sizeof(style.up_button)));
    EXPECT_TRUE(AllZero(&style.down_button, sizeof(style.down_button)));
    EXPECT_TRUE(resolver.messages.empty());
    // Without buttons the extents come from thumbs and columns alone: width 10 from image a,
    // height 40 from the tracking column.
    EXPECT_EQ(style.width, 10);
    EXPECT_EQ(style.height, 40);
    // The state records follow the fourteen of the two buttons even when there are none.
    EXPECT_EQ(style.thumbs[1], &views.records[16]);
    // The record areas of absent buttons are skipped, not cleared, so the fill value is still
    // there.
    EXPECT_EQ(views.records[0].size, 0xEEEEEEEEu);
}

TEST_F(StyleParserTest, ScrollBarFailures) {
    ScrollBarStyle style;
    ViewBlock<STYLE_VIEWS_SCROLL_BAR> views;
    // A state that is missing is an error here, whereas a button would fall back to another state.
    EXPECT_EQ(resolver.ParseScrollBarStyle(&style, Read("<style>" + ScrollStates("") + "</style>"), views.Storage()),
              1);
    EXPECT_EQ(resolver.ParseScrollBarStyle(
                  &style, Read("<style>" + ScrollStates("<tracking bar=\"gone\" column=\"a\"/>") + "</style>"),
                  views.Storage()),
              1);
    // The closing parenthesis is left out on purpose. The thumb resolves, so the failure is
    // reported for the column and not for the thumb.
    EXPECT_EQ(
        resolver.ParseScrollBarStyle(
            &style, Read("<style>" + ScrollStates("<tracking bar=\"a\" column=\"a:RECT(0,0,1,1\"/>") + "</style>"),
            views.Storage()),
        1);
    // An empty button tag differs from an absent one: it is parsed as a button and fails for lack
    // of a normal state, so the message carries the button's prefix and not the scroll bar's.
    EXPECT_EQ(resolver.ParseScrollBarStyle(&style, Read("<style><down_button/>" + ScrollStates() + "</style>"),
                                           views.Storage()),
              1);
    ASSERT_EQ(resolver.messages.size(), 4u);
    EXPECT_EQ(resolver.messages[0], "scroll_bar スタイル : tracking タグが見つかりません。");
    EXPECT_EQ(resolver.messages[1], "scroll_bar スタイル : gone つまみ画像の指定が不正です。");
    EXPECT_EQ(resolver.messages[2], "scroll_bar スタイル : a:RECT(0,0,1,1 軌道カラム画像の指定が不正です。");
    EXPECT_EQ(resolver.messages[3], "button スタイル : 通常状態の画像の指定がありません。");
}

TEST_F(StyleParserTest, ScrollBarNamingItselfAsButtonStops) {
    // The up button names the scroll bar's own style: it is read once, as a button, and fails
    // on the normal state that has no image attribute.
    Read("<r><style id=\"self\"><up_button style=\"self\"/>" + ScrollStates() + "</style></r>");
    ScrollBarStyle style;
    EXPECT_EQ(resolver.ParseScrollBarStyle(&style, resolver.Style(u"self"), {}), 1);
    // A single message shows that the button parser does not follow the up_button tag inside the
    // style again, so the reference to itself cannot loop.
    ASSERT_EQ(resolver.messages.size(), 1u);
    EXPECT_EQ(resolver.messages[0], "button スタイル :  は無効な画像識別子です。");
}

TEST_F(StyleParserTest, EditTextDefaults) {
    ViewBlock<STYLE_VIEWS_EDIT_TEXT> views;
    EditTextStyle style;
    EXPECT_EQ(resolver.ParseEditTextStyle(
                  &style,
                  Read("<style><frame left_image=\"a\" right_image=\"c\" text_way_image=\"big:RECT(0,0,50,8)\"/>"
                       "</style>"),
                  views.Storage()),
              0);
    EXPECT_EQ(style.multiline, 0);
    // The three pieces stand side by side: width 10 + 50 + 7 = 67, height max(20, 8, 7) = 20.
    // Without an edit tag the text area spans the full height, from row 0 to 20 - 1 = 19.
    EXPECT_EQ(style.width, 67);
    EXPECT_EQ(style.height, 20);
    EXPECT_EQ(style.middle_image, &views.records[2]);
    EXPECT_EQ(style.text_top, 0);
    EXPECT_EQ(style.text_bottom, 19);
    EXPECT_EQ(style.caret_interval, 0);
    EXPECT_EQ(style.caret_color, 0);
    // Without a font tag the font record is cleared as a whole and gets none of the defaults that
    // a font tag brings.
    LOGFONTA zero{};
    EXPECT_EQ(std::memcmp(&style.font, &zero, sizeof(zero)), 0);
    EXPECT_TRUE(views.GuardIntact());

    EXPECT_EQ(resolver.ParseEditTextStyle(
                  &style,
                  Read("<style><arrange type=\"multiline\"/><frame left_image=\"a\" right_image=\"nothing\"/>"
                       "<caret width=\"2\" height=\"14\"/><font face=\"One;Two\" bold=\"true\"/>"
                       "<edit color=\"0FFH\" sel_color=\"8\"/></style>"),
                  views.Storage()),
              0);
    EXPECT_EQ(style.multiline, 1);
    EXPECT_EQ(style.left_image, a);
    EXPECT_EQ(style.right_image, nullptr);
    // The right image does not resolve and no middle image is given, so the size drops to 1 x 1
    // although the left image is 10 x 20. The text bottom follows as 1 - 1 = 0.
    EXPECT_EQ(style.width, 1);
    EXPECT_EQ(style.height, 1);
    EXPECT_EQ(style.text_top, 0);
    EXPECT_EQ(style.text_bottom, 0);
    EXPECT_EQ(style.caret_width, 2);
    EXPECT_EQ(style.caret_height, 14);
    // The interval default of 500 applies once a caret tag exists; the first description had no
    // such tag and got 0.
    EXPECT_EQ(style.caret_interval, 500);
    EXPECT_EQ(style.caret_color, 500);
    EXPECT_STREQ(style.font.lfFaceName, "One;Two");  // no face list here
    // Height 16 and character set 1 are defaults of the font tag, and bold="true" becomes weight
    // 700.
    EXPECT_EQ(style.font.lfHeight, 16);
    EXPECT_EQ(style.font.lfWeight, 700);
    EXPECT_EQ(style.font.lfCharSet, 1);
    // A trailing H marks a hexadecimal number, so 0FFH is 255, while the plain 8 is read as
    // decimal.
    EXPECT_EQ(style.text_color, 0xFF);
    EXPECT_EQ(style.sel_color, 8);
    EXPECT_TRUE(resolver.messages.empty());

    // An empty frame tag is enough to succeed, even without storage. Explicit top and bottom
    // values replace those derived from the height, and a caret colour of 0 is kept and not taken
    // as missing.
    EXPECT_EQ(
        resolver.ParseEditTextStyle(
            &style, Read("<style><frame/><edit top=\"3\" bottom=\"9\"/><caret color=\"0\" interval=\"250\"/></style>"),
            {}),
        0);
    EXPECT_EQ(style.text_top, 3);
    EXPECT_EQ(style.text_bottom, 9);
    EXPECT_EQ(style.caret_color, 0);
    EXPECT_EQ(style.caret_interval, 250);

    EXPECT_EQ(resolver.ParseEditTextStyle(&style, Read("<style/>"), {}), 1);
    ASSERT_EQ(resolver.messages.size(), 1u);
    EXPECT_EQ(resolver.messages[0], "edit_text スタイル : frame タグが見つかりません。");
}

TEST_F(StyleParserTest, ListViewStates) {
    ListViewStyle style;
    EXPECT_EQ(
        resolver.ParseListViewStyle(&style, Read("<style><normal back_color=\"-16777216\"><text color=\"5\"/></normal>"
                                                 "<pushed back_color=\"00FF0000H\"/></style>")),
        0);
    EXPECT_EQ(style.multiple, 0);
    EXPECT_EQ(style.line_height, 0);  // no arrange child
    // The decimal -16777216 is the 32-bit pattern 0xFF000000, so an opaque colour can be written
    // signed or with the H suffix, as the pushed state does.
    EXPECT_EQ(style.states[LIST_VIEW_STATE_NORMAL].back_color, int(0xFF000000u));
    EXPECT_EQ(style.states[LIST_VIEW_STATE_FOCUS].back_color, int(0xFF000000u));
    EXPECT_EQ(style.states[LIST_VIEW_STATE_FOCUS].text.text_color, 5);
    EXPECT_EQ(style.states[LIST_VIEW_STATE_PUSHED].back_color, 0xFF0000);
    // The pushed state has its own tag without a text, so its colour is the default 0. Fallback
    // works on whole states, and the 5 of the normal state is not carried over.
    EXPECT_EQ(style.states[LIST_VIEW_STATE_PUSHED].text.text_color, 0);
    // A button's pushed focus takes the pushed state instead.
    EXPECT_EQ(style.states[LIST_VIEW_STATE_PUSHED_FOCUS].back_color, int(0xFF000000u));  // falls back to normal

    EXPECT_EQ(resolver.ParseListViewStyle(&style, Read("<style><arrange type=\"sel_multiple\"/><normal/></style>")), 0);
    EXPECT_EQ(style.multiple, 1);
    // The line height has three cases: 0 without an arrange tag, 16 when the tag lacks the
    // attribute, and otherwise the given number, such as 9 below.
    EXPECT_EQ(style.line_height, 16);
    EXPECT_EQ(resolver.ParseListViewStyle(&style, Read("<style><arrange type=\"Sel_Multiple\" line_height=\"9\"/>"
                                                       "<normal/></style>")),
              0);
    // The type is compared with case, so "Sel_Multiple" does not turn on multiple selection.
    EXPECT_EQ(style.multiple, 0);
    EXPECT_EQ(style.line_height, 9);

    EXPECT_EQ(resolver.ParseListViewStyle(&style, Read("<style><focus/></style>")), 1);
    EXPECT_TRUE(resolver.messages.empty());
}

TEST_F(StyleParserTest, ComboListParts) {
    // Mixes the ways to describe a part: by id, inline, and with an id that does not exist. For
    // the list frame, the unknown id "missing" leaves the inline image tag in use.
    Read(
        "<r><style id=\"combo\"><arrange type=\"dropdown\"/>"
        "<edit_text style=\"edit\"/>"
        "<drop_button><normal image=\"big:RECT(0,0,5,5)\"/></drop_button>"
        "<list_view><normal back_color=\"3\"/></list_view>"
        "<list_frame style=\"missing\"><image pane=\"big:RECT(0,0,2,2)\"/></list_frame>"
        "<list_scroll style=\"sb\"/></style>"
        "<style id=\"edit\"><frame left_image=\"a\" right_image=\"a\" text_way_image=\"big:RECT(0,0,3,3)\"/></style>"
        "<style id=\"sb\"><up_button><normal image=\"big:RECT(0,0,4,4)\"/></up_button>" +
        ScrollStates() + "</style></r>");
    ViewBlock<STYLE_VIEWS_COMBO_LIST> views;
    ComboListStyle style;
    EXPECT_EQ(resolver.ParseComboListStyle(&style, resolver.Style(u"combo"), views.Storage()), 0);
    EXPECT_TRUE(resolver.messages.empty());
    EXPECT_EQ(style.mode, COMBO_LIST_MODE_DROPDOWN);
    EXPECT_EQ(style.parts, COMBO_PART_EDIT | COMBO_PART_DROP_BUTTON | COMBO_PART_LIST_VIEW | COMBO_PART_LIST_FRAME |
                               COMBO_PART_LIST_SCROLL);
    // Records: edit text 0-2, drop button 3-9, list frame 10-18, list scroll 19-40.
    EXPECT_EQ(style.edit_text.middle_image, &views.records[2]);
    EXPECT_EQ(style.edit_text.width, 23);
    EXPECT_EQ(style.drop_button.images[0], &views.records[3]);
    EXPECT_EQ(style.list_view.states[3].back_color, 3);
    // The pane is piece 4 of the frame, whose records begin at 10, hence 14.
    EXPECT_EQ(style.list_frame.images[4], &views.records[14]);
    EXPECT_EQ(style.list_scroll.up_button.images[0], &views.records[19]);
    // The scroll bar keeps its own layout inside its block: 14 button records, then pair index 5
    // for the column of state 2, which is record 38 overall.
    EXPECT_EQ(style.list_scroll.columns[2], &views.records[19 + 14 + 5]);
    EXPECT_TRUE(views.GuardIntact());

    // No arrange tag and the type "combolist" both give 0, while a tag without a type and an
    // unknown type both give 2.
    const std::pair<const char*, ComboListMode> modes[] = {
        {"", 0}, {"<arrange/>", 2}, {"<arrange type=\"combolist\"/>", 0}, {"<arrange type=\"pick\"/>", 2}};
    for (const auto& [arrange, mode] : modes) {
        EXPECT_EQ(resolver.ParseComboListStyle(&style, Read(std::string("<style>") + arrange + "</style>"), {}), 0);
        EXPECT_EQ(style.mode, mode) << arrange;
        EXPECT_EQ(style.parts, 0);
        // The first parse filled these parts in the same record, so a description without them has
        // to zero them.
        EXPECT_TRUE(AllZero(&style.edit_text, sizeof(style.edit_text)));
        EXPECT_TRUE(AllZero(&style.list_scroll, sizeof(style.list_scroll)));
    }
}

// Parts are parsed in a fixed order and not in that of the tags. The list frame stands before the
// drop button in the description, yet its flag is not set, because parsing ended at the list view,
// which lacks a normal state.
TEST_F(StyleParserTest, ComboListFailsOnTheFirstFailingPart) {
    ComboListStyle style;
    EXPECT_EQ(resolver.ParseComboListStyle(
                  &style,
                  Read("<style><list_view/><list_frame/><drop_button><normal image=\"a\"/></drop_button></style>"), {}),
              1);
    EXPECT_EQ(style.parts, COMBO_PART_DROP_BUTTON | COMBO_PART_LIST_VIEW);  // flagged before parsing
    EXPECT_TRUE(resolver.messages.empty());                                 // a list view fails without a message
    EXPECT_EQ(resolver.ParseComboListStyle(&style, Read("<style><edit_text/></style>"), {}), 1);
    // The flags of the failed call before are gone, so the parts are counted from zero on each
    // parse.
    EXPECT_EQ(style.parts, COMBO_PART_EDIT);
    ASSERT_EQ(resolver.messages.size(), 1u);
    EXPECT_EQ(resolver.messages[0], "edit_text スタイル : frame タグが見つかりません。");
}

}  // namespace
