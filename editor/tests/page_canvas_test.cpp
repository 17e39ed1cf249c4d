// The page canvas and the image view in the main window (offscreen): the canvas shows the
// composed page pixel for pixel at every zoom and scroll position, drags place and move items
// at zoom 1, 2 and 16 with scrolling, the image view selects rectangles and animates; and the
// editing and insertion commands through the frame's command table with every message they
// show.
#include <sys/resource.h>

#include <QApplication>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>
#include <QTreeWidget>
#include <csignal>
#include <filesystem>
#include <memory>

#include "editor/commands.h"
#include "editor/forms/image_form.h"
#include "editor/main_frame.h"
#include "editor/model/edit_commands.h"
#include "editor/model/resources.h"
#include "editor/model/tests/support/sample_skin.h"
#include "editor/model/tests/support/scripted_prompts.h"
#include "editor/model/text_convert.h"
#include "editor/page_image_view.h"
#include "editor/skin_editor_app.h"
#include "editor/skin_image_view.h"
#include "editor/skin_tree_view.h"
#include "editor/zoomed_image_area.h"
#include "graphics/image_buffer.h"
#include "platform/clipboard.h"
#include "platform/manual_clock.h"
#include "platform/wave_out_clock.h"
#include "stdlib/description.h"
#include "stdlib/processor.h"
#include "stdlib/tests/support/processor_forms.h"

namespace {

// Makes a QString from a UTF-8 literal, so that Japanese texts compare with what the widgets
// return.
QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

// The ids of the direct children in their list order, as UTF-8 so that they compare with plain
// literals. A null parent gives an empty list, which then fails the caller's comparison instead of
// crashing.
std::vector<std::string> ChildIds(const EDescription* parent) {
    std::vector<std::string> ids;
    for (int i = 0; parent && i < parent->GetContentCount(); ++i) {
        ids.push_back(Utf8FromWide(parent->GetContentAt(i)->GetAttrString(u"id")));
    }
    return ids;
}

// The first-column texts of the direct child nodes, from top to bottom. Deeper nodes are left out,
// and a null node, as from a failed FindItem, gives an empty list.
std::vector<std::string> NodeLabels(const QTreeWidgetItem* node) {
    std::vector<std::string> labels;
    for (int i = 0; node && i < node->childCount(); ++i) labels.push_back(node->child(i)->text(0).toStdString());
    return labels;
}

// Delivers one mouse event at once, so its effect can be checked on the next line. The button
// argument is the one that changed and buttons is the state after the event: a drag's move passes
// NoButton with LeftButton held, and its release passes LeftButton with none held.
void Send(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(at), target->mapToGlobal(QPointF(at)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

}  // namespace

// Runs once for each processor form (the word is set once the program's start-up has detected the
// machine's own).
class PageCanvasTest : public QObject {
    Q_OBJECT

  public:
    explicit PageCanvasTest(uint32_t form) : form(form) {}

  private:
    // Written to EnabledProcessorType by init for each test function, so that the same tests run
    // under each form.
    uint32_t form;
    // The app is built on the store and the prompts, so these are declared before it and outlive
    // it. Within a run, cleanup destroys the app before the next init replaces them.
    std::unique_ptr<MemoryProfileStore> store;
    std::unique_ptr<ScriptedPrompts> prompts;
    std::unique_ptr<CSkinEditorApp> app;
    // One clipboard serves all the functions of a test object, and no code here empties it. The
    // copy test expects paste to be off before its first copy, so another test that copies should
    // not run ahead of it on the same object.
    platform::MemoryClipboard clipboard;
    std::string folder;

    CMainFrame* Frame() { return app->Frame(); }
    CSkinTreeView* Tree() { return Frame()->GetTreeView(); }
    ESkinManager& Manager() { return app->Document().GetSkinManager(); }
    // Fetched from the page list at each call, because moving, pasting or deleting changes which
    // element stands at an index. Tests should ask again after such a command instead of keeping
    // the pointer.
    EDescription* Page(int i) { return Manager().GetPageList().GetContentAt(i); }
    // Makes the node current, which drives the selection and the right panes as a click in the
    // tree would. Pass the element where the id is not enough: the sample page has two items
    // called ID_DUP. A failed QVERIFY leaves just this helper, so the calling test goes on with
    // the old selection.
    void Select(int32_t kind, const char16_t* id, EDescription* element = nullptr) {
        QTreeWidgetItem* node = Tree()->FindItem(kind, EWideString(id), element, EWideString(u"ID_MAIN"));
        QVERIFY(node);
        Tree()->setCurrentItem(node);
    }
    // Null when the upper right pane shows another kind of view, so QVERIFY(Canvas()) in the tests
    // checks that the page's canvas is on show.
    CPageImageView* Canvas() { return qobject_cast<CPageImageView*>(Frame()->GetRightPane(0)); }
    // Needs the canvas on show, as the result of Canvas() is used without a check.
    QWidget* Viewport() { return Canvas()->Area()->viewport(); }
    // Relies on the zoom commands having consecutive ids in powers of two: factor 16 gives step 4,
    // thus ID_ZOOM_1 + 4. A factor that is no power of two, such as 3, would run the command for 4
    // and fail the comparison.
    void Zoom(int factor) {
        int step = 0;
        while ((1 << step) < factor) ++step;
        Frame()->RunCommand(ID_ZOOM_1 + step);
        QCOMPARE(app->Settings().magnifying, factor);
    }
    // Reading the position back catches one that the scroll range cut short. The mouse points in
    // the tests are worked out from the exact position and would otherwise hit other page pixels.
    void Scroll(QPoint position) {
        Canvas()->Area()->SetScrollPosition(position);
        QCOMPARE(Canvas()->Area()->ScrollPosition(), position);
    }
    // The window is made active first, since QApplication::focusWidget reports the focus of the
    // active window. Copy and paste are enabled by where the focus is, so the clipboard test calls
    // this before using them.
    void FocusTree() {
        QApplication::setActiveWindow(Frame());
        Tree()->setFocus(Qt::OtherFocusReason);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(Tree()));
    }
    // Every pixel of the viewport is the shown image's pixel under it.
    void CheckArea(ZoomedImageArea* area, const ImageBuffer* image) {
        QVERIFY(image);
        // RGB32 pixels read back with an alpha byte of 0xFF, which is why the expected colours
        // below carry it too.
        QImage shown = area->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const int zoom = area->Zoom();
        const QPoint scroll = area->ScrollPosition();
        int differing = 0;
        for (int y = 0; y < shown.height(); ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(shown.constScanLine(y));
            for (int x = 0; x < shown.width(); ++x) {
                // Scrolling is counted in zoomed pixels, so it is added before dividing. With zoom
                // 4 and scroll 37, viewport column 3 shows image column (3 + 37) / 4 = 10.
                const int px = (x + scroll.x()) / zoom;
                const int py = (y + scroll.y()) / zoom;
                // Past the right or bottom edge of the image the area is expected to be plain
                // grey. No lower bound is needed, as neither the viewport point nor the scroll
                // position is negative.
                const uint32_t expected = px < image->width && py < image->height
                                              ? (GetImagePixel(image, px, py) | 0xFF000000u)
                                              : 0xFF808080u;
                // Counted and compared once at the end, so a failure reports how many pixels
                // differ instead of stopping at the first.
                if (row[x] != expected) ++differing;
            }
        }
        QCOMPARE(differing, 0);
    }
    // Compares the painted viewport with the image the canvas itself composed. It therefore checks
    // painting, zoom and scrolling, not whether the page was composed from the right items.
    void CheckPixels() { CheckArea(Canvas()->Area(), Canvas()->Canvas().View().GetImage()); }

  private slots:
    void init() {
        platform::SetClipboard(&clipboard);
        store = std::make_unique<MemoryProfileStore>();
        // Each test function works in a folder named after itself, which cleanup deletes.
        folder = TemporaryFolder(QTest::currentTestFunction());
        std::string sample = folder + "/sample.zok";
        QVERIFY(WriteBytes(sample, SampleSkin()));
        prompts = std::make_unique<ScriptedPrompts>();
        app = std::make_unique<CSkinEditorApp>(*store, *prompts);
        // The sample skin is passed as a command-line argument, so the app opens it during
        // start-up.
        QVERIFY(app->InitInstance(QStringList{QString::fromStdString(sample)}));
        // Must follow InitInstance, as start-up sets this word from the machine and would
        // overwrite the form under test.
        EnabledProcessorType = form;
        // The tests send mouse events to fixed viewport points and set fixed scroll positions, so
        // the window needs the same size each time.
        Frame()->resize(800, 600);
        Select(SKIN_OBJECT_PAGE, u"ID_MAIN", Page(0));
        QVERIFY(Canvas());
        // The sample's button names a style without images: its one report of the build.
        QCOMPARE(prompts->Texts(), std::vector<std::string>{"button スタイル : 通常状態の画像の指定がありません。"});
        // Emptied so that each test sees just the messages its own steps bring up.
        prompts->shown.clear();
        QApplication::processEvents();
    }
    void cleanup() {
        // The app is null when init stopped before making it, for example because the sample file
        // could not be written.
        if (app) app->Document().SetModifiedFlag(false);
        // The app goes before the clipboard and the folder it was using are taken away.
        app.reset();
        platform::SetClipboard(nullptr);
        std::filesystem::remove_all(folder);
    }

    void zoomedPartsMatchTheImageAtEveryOffset() {
        // A bottom-up 7 x 5 image: rows are read through their own addresses.
        ImageBuffer* image = CreateImageBuffer(IMAGE_FORMAT_RGB, 7, 5, 32, 0);
        for (int y = 0; y < 5; ++y) {
            // Gives each pixel its own value, from 0 up to 6 * 16 + 4 = 100, so a pixel taken from
            // the wrong row or column shows up.
            for (int x = 0; x < 7; ++x) SetImagePixel(image, x, y, uint32_t(x * 16 + y));
        }
        ReverseImageLines(image);
        // At zoom 3 the image measures 21 x 15, and the targets are then: the exact image, a part
        // reaching past all four sides, a part starting in the middle of a pixel, one with just
        // its first pixel inside, and one wholly outside.
        const QRect targets[] = {{0, 0, 21, 15}, {-3, -2, 30, 20}, {5, 4, 9, 7}, {20, 14, 4, 4}, {100, 0, 3, 3}};
        for (int zoom : {1, 3, 5}) {
            for (const QRect& target : targets) {
                QImage out;
                ZoomImagePart(*image, zoom, target, out);
                // The output takes the target's size even where no part of the image lies in it.
                QCOMPARE(out.size(), target.size());
                for (int y = 0; y < target.height(); ++y) {
                    for (int x = 0; x < target.width(); ++x) {
                        const int zx = target.left() + x, zy = target.top() + y;
                        // The negative side has to be ruled out before dividing: integer division
                        // rounds towards zero, so -2 / 3 is 0 and would wrongly expect the first
                        // column or row.
                        const bool inside = zx >= 0 && zy >= 0 && zx < 7 * zoom && zy < 5 * zoom;
                        const uint32_t expected =
                            inside ? (GetImagePixel(image, zx / zoom, zy / zoom) | 0xFF000000u) : 0xFF808080u;
                        QCOMPARE(out.pixel(x, y), expected);
                    }
                }
            }
        }
        ReleaseImageBuffer(image);
    }

    void canvasShowsTheComposedPageAtEveryZoomAndScroll() {
        for (int zoom : {1, 2, 4, 8, 16}) {
            Zoom(zoom);
            CheckPixels();
            if (zoom >= 4) {
                // Lands 9.25 image pixels across and 7.25 down at each of these zooms, for example
                // (37, 29) at 4 and (148, 116) at 16. The first column and row are thus cut, which
                // tests the offset within a zoomed pixel.
                Scroll(QPoint(37 * zoom / 4, 29 * zoom / 4));
                CheckPixels();
            }
        }
    }

    void aMessageShownWhileTheCanvasIsBuiltAgainPaintsNothingItLetGoOf() {
        Zoom(4);
        Scroll(QPoint(60, 40));
        // A rebuild that tells something new: its box runs the event loop while the page is half
        // built and its old image gone; the canvas paints then (and its animation timer ticks).
        int painted = 0;
        // Kept to be compared with null after the rebuild, never to be read through, since the
        // image it might name could be gone by then.
        const ImageInfo* shownMeanwhile = nullptr;
        prompts->whileShown = [&]() {
            shownMeanwhile = Canvas()->Area()->Image();
            // repaint draws immediately, in the middle of the build, and the wait after it lets
            // the timers run as they would under a real box.
            Viewport()->repaint();
            QTest::qWait(20);
            ++painted;
        };
        // An unknown resource id gives the build something to report, and that message is what
        // calls the hook.
        Page(0)->GetContentAt(0)->SetAttrString(u"rsrc", u"ID_NOWHERE");
        Canvas()->OnRefresh();
        // The hook refers to local variables of this test, so it is removed before any later
        // message could call it.
        prompts->whileShown = nullptr;
        // One call means exactly one box came up, so the checks below speak of that moment.
        QCOMPARE(painted, 1);
        // Meanwhile it shows nothing: not an image the build let go of.
        QCOMPARE(shownMeanwhile, nullptr);
        QCOMPARE(prompts->Texts(), std::vector<std::string>{"image タグ : ID_NOWHERE"});
        // Then the new page, where the designer had scrolled to.
        QCOMPARE(Canvas()->Area()->ScrollPosition(), QPoint(60, 40));
        CheckPixels();
    }

    void canvasAnimatesOnItsTimerUnlessAnimationIsOff() {
        // The image item shows ID_BG: two frames in 200 ms.
        platform::ManualClock clock(platform::GetTickCount());
        ESpriteViewInterface& view = Canvas()->Canvas().View();
        // The composed image is brought up to date before the pixel is read. The point (5, 5) lies
        // in the image item, so its colour tells the two frames apart.
        auto corner = [&view]() {
            view.UpdateImage();
            return GetImagePixel(view.GetImage(), 5, 5);
        };
        Canvas()->OnTimerTick();
        const uint32_t first = corner();
        // With animation off, a tick after a whole frame's time must leave the picture alone.
        app->Settings().view_animation = 0;
        clock.Advance(100);
        Canvas()->OnTimerTick();
        QCOMPARE(corner(), first);
        // The clock is not advanced here: the 100 ms that passed while animation was off are
        // enough for this tick to show the second frame.
        app->Settings().view_animation = 1;
        Canvas()->OnTimerTick();
        QVERIFY(corner() != first);
        // Now 200 ms have passed since the first tick, one full round, so the first frame is back.
        clock.Advance(100);
        Canvas()->OnTimerTick();
        QCOMPARE(corner(), first);
        CheckPixels();
    }

    void dragsPlaceANewItemAtZoom1And2And16WithScrolling() {
        struct Case {
            int zoom;
            QPoint scroll, press, release;
            int x, y, width, height;
        };
        // A point becomes (viewport + scroll) / zoom, and the expected numbers fit rounding to the
        // nearest multiple of 4. At zoom 2 the press (41, 30) gives (30, 15), thus (32, 16), and
        // the release (121, 90) gives (70, 45), thus (72, 44): a size of 40 x 28. The first case
        // drags up and to the left, so the corners must also be put in order.
        const Case cases[] = {
            {1, {0, 0}, {41, 30}, {8, 16}, 8, 16, 32, 16},
            {2, {20, 0}, {41, 30}, {121, 90}, 32, 16, 40, 28},
            {16, {320, 160}, {40, 40}, {200, 168}, 24, 12, 8, 8},
        };
        for (const Case& c : cases) {
            // The round before left its new item selected. With the page selected again, the new
            // item goes to the front of the page's list, where index 0 finds it.
            Select(SKIN_OBJECT_PAGE, u"ID_MAIN", Page(0));
            Zoom(c.zoom);
            Scroll(c.scroll);
            const int before = Page(0)->GetContentCount();
            // Cleared so that the check after the drag shows that this placement marked the
            // document, not an earlier one.
            app->Document().SetModifiedFlag(false);
            // The command adds nothing yet. It leaves a pending item on the canvas, which the drag
            // turns into an element of the page.
            Frame()->RunCommand(ID_INSERT_TEXT_ITEM);
            QVERIFY(Canvas()->Canvas().PendingItem());
            // A move without a button brings up the status bar's hint, which must be back to the
            // ready text once the item is placed.
            Send(Viewport(), QEvent::MouseMove, c.press, Qt::NoButton, Qt::NoButton);
            QCOMPARE(Frame()->statusBar()->currentMessage(),
                     Q("静テキストの挿入：アイテムを配置したい位置をドラッグしてください"));
            Send(Viewport(), QEvent::MouseButtonPress, c.press, Qt::LeftButton, Qt::LeftButton);
            Send(Viewport(), QEvent::MouseMove, c.release, Qt::NoButton, Qt::LeftButton);
            Send(Viewport(), QEvent::MouseButtonRelease, c.release, Qt::LeftButton, Qt::NoButton);
            QCOMPARE(Page(0)->GetContentCount(), before + 1);
            EDescription* item = Page(0)->GetContentAt(0);
            QCOMPARE(Utf8FromWide(item->GetTag()), std::string("static_text"));
            QCOMPARE(Utf8FromWide(item->GetAttrString(u"style")), std::string("ID_TEXT"));
            QCOMPARE(item->GetAttrInteger(u"x"), c.x);
            QCOMPARE(item->GetAttrInteger(u"y"), c.y);
            QCOMPARE(item->GetAttrInteger(u"width"), c.width);
            QCOMPARE(item->GetAttrInteger(u"height"), c.height);
            // Its node stands first under the page and is selected; the canvas stays.
            QTreeWidgetItem* pageNode = Tree()->FindItem(SKIN_OBJECT_PAGE, EWideString(u"ID_MAIN"), Page(0));
            QCOMPARE(pageNode->child(0)->text(0), Q("ID_TEXT:static_text"));
            QCOMPARE(Tree()->currentItem(), pageNode->child(0));
            QCOMPARE(app->Selection().sel_node, static_cast<VRAObject*>(item));
            QVERIFY(Canvas());
            QCOMPARE(Canvas()->Canvas().PendingItem(), static_cast<EDescription*>(nullptr));
            QVERIFY(app->Document().IsModified());
            QCOMPARE(Frame()->statusBar()->currentMessage(), Q("ﾚﾃﾞｨ"));
            QCOMPARE(Canvas()->Area()->ScrollPosition(), c.scroll);
            CheckPixels();
        }
        // Every build of the page reports the sample's button, and nothing else.
        for (const std::string& text : prompts->Texts()) {
            // Compared one by one instead of as a list, so the number of builds a drag causes does
            // not matter.
            QCOMPARE(text, std::string("button スタイル : 通常状態の画像の指定がありません。"));
        }
    }

    void aNewItemGoesInFrontOfTheSelectedItem() {
        // ID_OK stands at index 2, so the new button takes index 2 and ID_OK moves on to 3, both
        // in the page and in the tree.
        Select(SKIN_OBJECT_ITEM, u"ID_OK", Page(0)->GetContentAt(2));
        Frame()->RunCommand(ID_INSERT_BUTTON_ITEM);
        Send(Viewport(), QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton, Qt::LeftButton);
        // No move event comes before it, so the release alone must supply the second corner.
        Send(Viewport(), QEvent::MouseButtonRelease, {140, 120}, Qt::LeftButton, Qt::NoButton);
        QCOMPARE(ChildIds(Page(0)), (std::vector<std::string>{"ID_DUP", "ID_DUP", "ID_BUTTON", "ID_OK"}));
        QCOMPARE(NodeLabels(Tree()->FindItem(SKIN_OBJECT_PAGE, EWideString(u"ID_MAIN"), Page(0))),
                 (std::vector<std::string>{"ID_DUP:image", "ID_DUP:static_text", "ID_BUTTON:button", "ID_OK:button"}));
    }

    void rightButtonCancelsAPlacement() {
        Frame()->RunCommand(ID_INSERT_TEXT_ITEM);
        Send(Viewport(), QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton, Qt::LeftButton);
        // The left button is still held here, so the right press comes in the middle of the drag.
        Send(Viewport(), QEvent::MouseButtonPress, {30, 30}, Qt::RightButton, Qt::LeftButton | Qt::RightButton);
        // The left release that ends the cancelled drag must not place the item after all: the
        // page keeps its three.
        Send(Viewport(), QEvent::MouseButtonRelease, {30, 30}, Qt::LeftButton, Qt::NoButton);
        QCOMPARE(Page(0)->GetContentCount(), 3);
        QCOMPARE(Canvas()->Canvas().PendingItem(), static_cast<EDescription*>(nullptr));
        QCOMPARE(Frame()->statusBar()->currentMessage(), Q("ﾚﾃﾞｨ"));
    }

    void dragMovesAnItemAtZoom2WithScrollingAndTheFormFollows() {
        Zoom(2);
        Scroll(QPoint(20, 0));
        EDescription* image = Page(0)->GetContentAt(0);
        // With zoom 2 and scroll (20, 0) the viewport point (2, 2) is page point (11, 1), inside
        // the image item. This first click just selects it.
        Send(Viewport(), QEvent::MouseButtonPress, {2, 2}, Qt::LeftButton, Qt::LeftButton);
        Send(Viewport(), QEvent::MouseButtonRelease, {2, 2}, Qt::LeftButton, Qt::NoButton);
        QCOMPARE(app->Selection().sel_node, static_cast<VRAObject*>(image));
        QCOMPARE(QString(Frame()->GetRightPane(1)->PaneClassName()), QString("CItemFormDlg"));
        // The second press grabs the item; the element changes only at the release.
        Send(Viewport(), QEvent::MouseButtonPress, {2, 2}, Qt::LeftButton, Qt::LeftButton);
        Send(Viewport(), QEvent::MouseMove, {41, 61}, Qt::NoButton, Qt::LeftButton);
        QCOMPARE(image->GetAttrInteger(u"x"), 0);
        Send(Viewport(), QEvent::MouseButtonRelease, {41, 61}, Qt::LeftButton, Qt::NoButton);
        // The drag runs from page point (11, 1) to (30, 30). Rounded to multiples of 4 these are
        // (12, 0) and (32, 32), so the item moves by 20 and 32. Rounding the plain distance of 29
        // would have given 28 for y.
        QCOMPARE(image->GetAttrInteger(u"x"), 20);
        QCOMPARE(image->GetAttrInteger(u"y"), 32);
        QCOMPARE(Canvas()->Area()->ScrollPosition(), QPoint(20, 0));
        QVERIFY(app->Document().IsModified());
        CheckPixels();
    }

    void itemInsertionsSayWhatTheyLack() {
        Frame()->RunCommand(ID_INSERT_FRAME_ITEM);
        Frame()->RunCommand(ID_INSERT_LIST_ITEM);
        // The sample has neither a frame style nor a list style, so each command must say so and
        // leave no item pending for the next drag.
        QCOMPARE(prompts->Texts(),
                 (std::vector<std::string>{"フレームスタイルが未定義です。", "リストビュースタイルが未定義です。"}));
        QCOMPARE(prompts->shown[0].icon, PromptIcon::Stop);
        QCOMPARE(Canvas()->Canvas().PendingItem(), static_cast<EDescription*>(nullptr));
        // Outside a page the item insertions are greyed.
        Select(SKIN_OBJECT_STYLE, u"ID_TEXT");
        QVERIFY(!Frame()->Action(ID_INSERT_TEXT_ITEM)->isEnabled());
    }

    void styleAndPageInsertionsAddToTheTree() {
        Frame()->RunCommand(ID_INSERT_TEXT_STYLE);
        Frame()->RunCommand(ID_INSERT_TEXT_STYLE);
        Frame()->RunCommand(ID_INSERT_PAGE);
        // The second style gets a number because its id is taken. The style nodes stand in the
        // order of their ids, whereas the pages keep the order of the page list, with ID_PAGE last
        // although it sorts before ID_SUB.
        QCOMPARE(NodeLabels(Tree()->Root(SKIN_OBJECT_STYLE)),
                 (std::vector<std::string>{"ID_BTN:button", "ID_STYLE_TEXT:static_text", "ID_STYLE_TEXT1:static_text",
                                           "ID_TEXT:static_text"}));
        QCOMPARE(NodeLabels(Tree()->Root(SKIN_OBJECT_PAGE)),
                 (std::vector<std::string>{"ID_MAIN", "ID_SUB", "ID_PAGE"}));
        QVERIFY(Manager().FindPage(u"ID_PAGE"));
        QVERIFY(app->Document().IsModified());
        // The rebuilt roots keep showing the selected object: the page, then a style, then an item.
        QTreeWidgetItem* main = Tree()->FindItem(SKIN_OBJECT_PAGE, EWideString(u"ID_MAIN"), Page(0));
        QVERIFY(Tree()->currentItem() == main);
        // A tree widget keeps the current item and the selected items apart, so a rebuild has to
        // restore both.
        QCOMPARE(Tree()->selectedItems(), QList<QTreeWidgetItem*>{main});
        Select(SKIN_OBJECT_STYLE, u"ID_TEXT");
        Frame()->RunCommand(ID_INSERT_BUTTON_STYLE);
        QVERIFY(Tree()->currentItem() == Tree()->FindItem(SKIN_OBJECT_STYLE, EWideString(u"ID_TEXT"), nullptr));
        // Found by its element alone: the id is left empty because two items of the page share it.
        Select(SKIN_OBJECT_ITEM, u"", Page(0)->GetContentAt(1));
        Frame()->RunCommand(ID_INSERT_PAGE);
        QTreeWidgetItem* item = Tree()->FindItem(SKIN_OBJECT_ITEM, EWideString(), Page(0)->GetContentAt(1),
                                                 EWideString(u"ID_MAIN"));
        QVERIFY(item && Tree()->currentItem() == item);
        QCOMPARE(Tree()->selectedItems(), QList<QTreeWidgetItem*>{item});
        QVERIFY(app->Selection().sel_node == Page(0)->GetContentAt(1));
    }

    void copyAndPasteOfEveryKindThroughTheTree() {
        FocusTree();
        // A style.
        Select(SKIN_OBJECT_STYLE, u"ID_TEXT");
        QVERIFY(Frame()->Action(ID_EDIT_COPY)->isEnabled());
        // Nothing has been copied yet, so there is nothing to paste.
        QVERIFY(!Frame()->Action(ID_EDIT_PASTE)->isEnabled());
        // The menu bar and the tool bar take the focus while a menu is opened from them; the
        // tree stays the active view, so the menu shows copy as the key runs it.
        Frame()->menuBar()->setFocus(Qt::MenuBarFocusReason);
        // Works out the enabled states again, now with the focus on the menu bar.
        Frame()->UpdateCommands();
        QVERIFY(Frame()->Action(ID_EDIT_COPY)->isEnabled());
        FocusTree();
        Frame()->RunCommand(ID_EDIT_COPY);
        Frame()->UpdateCommands();
        QVERIFY(Frame()->Action(ID_EDIT_PASTE)->isEnabled());
        Frame()->RunCommand(ID_EDIT_PASTE);
        // Style ids must differ, so the pasted copy of ID_TEXT becomes ID_TEXT1.
        QVERIFY(Manager().FindStyle(u"ID_TEXT1"));
        QVERIFY(Tree()->FindItem(SKIN_OBJECT_STYLE, EWideString(u"ID_TEXT1"), nullptr));
        // A page, which a style selection does not take.
        Select(SKIN_OBJECT_PAGE, u"ID_MAIN", Page(0));
        FocusTree();
        Frame()->RunCommand(ID_EDIT_COPY);
        Select(SKIN_OBJECT_STYLE, u"ID_TEXT");
        FocusTree();
        // The clipboard holds a page while a style is selected, and the kinds do not match.
        QVERIFY(!Frame()->Action(ID_EDIT_PASTE)->isEnabled());
        Select(SKIN_OBJECT_PAGE, u"ID_SUB", Page(1));
        FocusTree();
        Frame()->RunCommand(ID_EDIT_PASTE);
        // The copy goes to the end of the list under a new id and brings its three items with it,
        // as checked below.
        QCOMPARE(ChildIds(&Manager().GetPageList()), (std::vector<std::string>{"ID_MAIN", "ID_SUB", "ID_MAIN1"}));
        QCOMPARE(NodeLabels(Tree()->Root(SKIN_OBJECT_PAGE)),
                 (std::vector<std::string>{"ID_MAIN", "ID_SUB", "ID_MAIN1"}));
        QCOMPARE(Page(2)->GetContentCount(), 3);
        // An item, pasted twice: two items of one id.
        Select(SKIN_OBJECT_ITEM, u"ID_OK", Page(0)->GetContentAt(2));
        FocusTree();
        Frame()->RunCommand(ID_EDIT_COPY);
        Frame()->RunCommand(ID_EDIT_PASTE);
        FocusTree();
        Frame()->RunCommand(ID_EDIT_PASTE);
        QCOMPARE(ChildIds(Page(0)), (std::vector<std::string>{"ID_DUP", "ID_DUP", "ID_OK", "ID_OK", "ID_OK"}));
        QCOMPARE(NodeLabels(Tree()->FindItem(SKIN_OBJECT_PAGE, EWideString(u"ID_MAIN"), Page(0))).size(), size_t(5));
        // The three ID_OK items look alike in the tree, so the element is compared: the copy
        // pasted last, at index 4, is the selected one.
        QCOMPARE(app->Selection().sel_node, static_cast<VRAObject*>(Page(0)->GetContentAt(4)));
        // Text another program put there.
        platform::ClipboardContent outside;
        outside.hasText = true;
        // The declaration names Shift_JIS although the clipboard text is UTF-16. It must not make
        // the text be decoded a second time, which would spoil the Japanese id checked below.
        outside.text =
            u"<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n<image id=\"ID_外から\" rsrc=\"ID_ICON\" x=\"50\" "
            u"y=\"60\"/>";
        clipboard.SetContentFromOutside(outside);
        FocusTree();
        Frame()->RunCommand(ID_EDIT_PASTE);
        QCOMPARE(ChildIds(Page(0)).back(), std::string("ID_外から"));
        QCOMPARE(Page(0)->GetContentAt(5)->GetAttrInteger(u"y"), 60);
        // The item was pasted at (50, 60), so a hit two pixels inside it shows that the canvas was
        // built again with it.
        QVERIFY(Canvas()->Canvas().View().HitTestItem(52, 62));
        // Resources are never copied; copying needs the tree to have the focus.
        Frame()->setFocus();
        Canvas()->setFocus();
        Frame()->UpdateCommands();
        QVERIFY(!Frame()->Action(ID_EDIT_COPY)->isEnabled());
        QVERIFY(app->Document().IsModified());
    }

    void deleteAsksForPagesAndLetsGoOfEveryKind() {
        app->Document().SetModifiedFlag(false);
        Select(SKIN_OBJECT_PAGE, u"ID_SUB", Page(1));
        // Cancel comes first: the question is asked, but the page stays and the document is not
        // marked modified.
        prompts->answers.push_back(PromptAnswer::Cancel);
        Frame()->RunCommand(ID_DELETE);
        QCOMPARE(prompts->Texts(), std::vector<std::string>{"ID_SUB を削除してもよろしいですか？"});
        QCOMPARE(prompts->shown[0].buttons, PromptButtons::OkCancel);
        QCOMPARE(prompts->shown[0].icon, PromptIcon::Question);
        QCOMPARE(Manager().GetPageList().GetContentCount(), 2);
        QVERIFY(!app->Document().IsModified());
        prompts->answers.push_back(PromptAnswer::Ok);
        Frame()->RunCommand(ID_DELETE);
        QCOMPARE(ChildIds(&Manager().GetPageList()), std::vector<std::string>{"ID_MAIN"});
        QCOMPARE(NodeLabels(Tree()->Root(SKIN_OBJECT_PAGE)), std::vector<std::string>{"ID_MAIN"});
        QVERIFY(!Manager().FindPage(u"ID_SUB"));
        QVERIFY(app->Document().IsModified());
        // An item: the canvas of its page builds again without it.
        Select(SKIN_OBJECT_ITEM, u"ID_OK", Page(0)->GetContentAt(2));
        Frame()->RunCommand(ID_DELETE);
        QCOMPARE(ChildIds(Page(0)), (std::vector<std::string>{"ID_DUP", "ID_DUP"}));
        QVERIFY(Canvas());
        // The canvas still shows the same page element, so deleting an item does not switch the
        // view to something else.
        QCOMPARE(Canvas()->ShownPage(), Page(0));
        // A resource that the page's image item shows: the built page lets go of it first.
        Select(SKIN_OBJECT_RESOURCE, u"ID_BG");
        Frame()->RunCommand(ID_DELETE);
        QVERIFY(!Manager().FindResource(u"ID_BG"));
        QVERIFY(!Tree()->FindItem(SKIN_OBJECT_RESOURCE, EWideString(u"ID_BG"), nullptr));
        // The selection must move on to another object and not be left empty when the selected one
        // is gone.
        QVERIFY(app->Selection().sel_node != nullptr);
        // A style.
        Select(SKIN_OBJECT_STYLE, u"ID_BTN");
        Frame()->RunCommand(ID_DELETE);
        QVERIFY(!Manager().FindStyle(u"ID_BTN"));
        QCOMPARE(NodeLabels(Tree()->Root(SKIN_OBJECT_STYLE)), std::vector<std::string>{"ID_TEXT:static_text"});
        // Builds the page once more without the resource and the style that its items still name,
        // and checks that it is drawn properly.
        Select(SKIN_OBJECT_PAGE, u"ID_MAIN", Page(0));
        CheckPixels();
    }

    void itemsAndPagesMoveInTheirOrder() {
        // Both ID_DUP items carry the same id, so the checks below tell them apart by tag: this
        // one is the static_text. After the first move it is fetched from the page again, not
        // through this pointer.
        EDescription* second = Page(0)->GetContentAt(1);
        Select(SKIN_OBJECT_ITEM, u"ID_DUP", second);
        Frame()->RunCommand(ID_MOVE_TO_BACK);
        // Back means last in the list: of three items it now has index 2, and the button moves up
        // to 1.
        QCOMPARE(Utf8FromWide(Page(0)->GetContentAt(2)->GetTag()), std::string("static_text"));
        QCOMPARE(NodeLabels(Tree()->FindItem(SKIN_OBJECT_PAGE, EWideString(u"ID_MAIN"), Page(0))),
                 (std::vector<std::string>{"ID_DUP:image", "ID_OK:button", "ID_DUP:static_text"}));
        QCOMPARE(app->Selection().sel_node, static_cast<VRAObject*>(Page(0)->GetContentAt(2)));
        QVERIFY(Canvas());
        Frame()->RunCommand(ID_MOVE_TO_FRONT);
        QCOMPARE(Utf8FromWide(Page(0)->GetContentAt(0)->GetTag()), std::string("static_text"));
        // The first place one earlier: nothing changes, not even the element.
        EDescription* first = Page(0)->GetContentAt(0);
        app->Document().SetModifiedFlag(false);
        Frame()->RunCommand(ID_MOVE_FORWARD);
        QCOMPARE(Page(0)->GetContentAt(0), first);
        QVERIFY(!app->Document().IsModified());
        // Ctrl+Down in the tree is the command's key.
        FocusTree();
        // Moves the item one place back, from index 0 to 1, and so undoes part of the move to the
        // front.
        QTest::keyClick(Tree(), Qt::Key_Down, Qt::ControlModifier);
        QCOMPARE(Utf8FromWide(Page(0)->GetContentAt(1)->GetTag()), std::string("static_text"));
        // Pages.
        Select(SKIN_OBJECT_PAGE, u"ID_SUB", Page(1));
        Frame()->RunCommand(ID_MOVE_FORWARD);
        QCOMPARE(ChildIds(&Manager().GetPageList()), (std::vector<std::string>{"ID_SUB", "ID_MAIN"}));
        QCOMPARE(NodeLabels(Tree()->Root(SKIN_OBJECT_PAGE)), (std::vector<std::string>{"ID_SUB", "ID_MAIN"}));
        // Page(0) is now ID_SUB, so the selection has followed the page to its new place.
        QCOMPARE(app->Selection().sel_page, Page(0));
        // The moved page node must keep its item nodes below it, here a single one.
        QCOMPARE(Tree()->Root(SKIN_OBJECT_PAGE)->child(0)->childCount(), 1);
        QVERIFY(Canvas());
        QVERIFY(app->Document().IsModified());
    }

    void saveResourceWritesItsFileImageOrSaysWhy() {
        Select(SKIN_OBJECT_RESOURCE, u"ID_ICON");
        QVERIFY(Frame()->Action(ID_SAVE_RESOURCE)->isEnabled());
        const std::string target = folder + "/icon.veq";
        // The target already exists, so the save has to replace its old content completely.
        QVERIFY(WriteBytes(target, Bytes{'o', 'l', 'd'}));
        prompts->savePaths.push_back(target);
        Frame()->RunCommand(ID_SAVE_RESOURCE);
        // The suggested name comes from the id: ID_ICON without its prefix, in small letters, with
        // the file type added.
        QCOMPARE(prompts->suggestions.back(), std::string("icon.veq"));
        QCOMPARE(prompts->filters.back(), std::string("Quarn media files|*.veq;*.wuz;*.jov|All files (*.*)|*.*||"));
        EResourceData* icon = AsResourceData(Manager().FindResource(u"ID_ICON"));
        QCOMPARE(ReadBytes(target), Bytes(icon->GetData(), icon->GetData() + icon->GetLength()));
        QVERIFY(prompts->shown.empty());
        // Its folder does not exist, so the file cannot even be opened, which has a message
        // different from a failed write.
        const std::string nowhere = folder + "/missing/icon.veq";
        prompts->savePaths.push_back(nowhere);
        Frame()->RunCommand(ID_SAVE_RESOURCE);
        QCOMPARE(prompts->Texts(), std::vector<std::string>{nowhere + " を開けませんでした。"});
        // A write the file-size limit cuts off: the old file stays as it was.
        prompts->shown.clear();
        // By default this signal ends the process when a write passes the size limit. Ignored, it
        // lets the write fail with an error, which the command can report.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &limit), 0);
        rlimit small = limit;
        // Just the soft limit is lowered, so the process may raise it again. The three bytes
        // written below still fit into 8, while the resource does not.
        small.rlim_cur = 8;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        const std::string kept = folder + "/kept.veq";
        QVERIFY(WriteBytes(kept, Bytes{'o', 'l', 'd'}));
        prompts->savePaths.push_back(kept);
        Frame()->RunCommand(ID_SAVE_RESOURCE);
        // Put back before the comparisons, so that a failed one cannot leave the limit in force
        // for the tests that follow.
        setrlimit(RLIMIT_FSIZE, &limit);
        QCOMPARE(prompts->Texts(), std::vector<std::string>{kept + " への書き出しに失敗しました。"});
        QCOMPARE(ReadBytes(kept), (Bytes{'o', 'l', 'd'}));
        Select(SKIN_OBJECT_STYLE, u"ID_TEXT");
        QVERIFY(!Frame()->Action(ID_SAVE_RESOURCE)->isEnabled());
    }

    void imageCommandsConvertAndMergeAlpha() {
        Select(SKIN_OBJECT_RESOURCE, u"ID_ICON");
        QVERIFY(Frame()->Action(ID_CONVERT_RGBA32)->isEnabled());
        QVERIFY(Frame()->Action(ID_LOAD_ALPHA_CHANNEL)->isEnabled());
        Frame()->RunCommand(ID_CONVERT_RGBA32);
        // The image now has the format the command converts to, so there is nothing left for it to
        // do.
        QVERIFY(!Frame()->Action(ID_CONVERT_RGBA32)->isEnabled());
        QVERIFY(AsResourceData(Manager().FindResource(u"ID_ICON"))->IsModified());
        const std::string wrongSize = folder + "/wide.veq";
        // Differs from the icon in size, since an alpha channel must match the image pixel for
        // pixel.
        QVERIFY(WriteBytes(wrongSize, SampleImageFile(20, 16, 1, 4)));
        prompts->openPaths.push_back({wrongSize});
        Frame()->RunCommand(ID_LOAD_ALPHA_CHANNEL);
        QCOMPARE(prompts->filters.back(),
                 std::string("Quarn image files|*.veq;*.jov|Generic image files|*.bmp;*.jpg;*.png|All files|*.*||"));
        QCOMPARE(prompts->Texts(), std::vector<std::string>{wrongSize + " は画像サイズが一致しません。"});
        // Two frames: no alpha channel can be loaded.
        Select(SKIN_OBJECT_RESOURCE, u"ID_BG");
        QVERIFY(!Frame()->Action(ID_LOAD_ALPHA_CHANNEL)->isEnabled());
    }

    // A conversion or an alpha channel that cannot be made says why and leaves the skin as it
    // was, not marked modified.
    void failedImageCommandsChangeNothing() {
        Select(SKIN_OBJECT_RESOURCE, u"ID_ICON");
        EImageResource* icon = AsImageResource(Manager().FindResource(u"ID_ICON"));
        QVERIFY(icon && icon->GetFrameCount() == 1);
        // Lets go of the built pages before the frame they may be showing is replaced below.
        Manager().ReleasePages();
        // 8-bit HLS pixels: no conversion leads from them to 32-bit colour.
        ImageBuffer* hls = CreateImageBuffer(IMAGE_FORMAT_HLS, icon->GetImage()->width, icon->GetImage()->height, 8, 0);
        icon->ReplaceFrame(0, hls);
        // Replacing the frame is the test's own preparation. Both modified marks are cleared
        // afterwards, so that one set later can come from the commands alone.
        icon->SetModified(0);
        app->Document().SetModifiedFlag(false);
        Frame()->RunCommand(ID_CONVERT_RGBA32);
        const std::string mask = folder + "/mask.veq";
        QVERIFY(WriteBytes(mask, SampleImageFile(hls->width, hls->height, 1, 4)));
        prompts->openPaths.push_back({mask});
        Frame()->RunCommand(ID_LOAD_ALPHA_CHANNEL);
        QCOMPARE(prompts->Texts(),
                 (std::vector<std::string>{
                     "ID_ICON をRGBA32形式に変換できませんでした（変換できない形式か、大きすぎるフレームがあります）。",
                     "画像を32ビットのRGB形式に変換できないため、αチャネルを読み込めませんでした。"}));
        // The same buffer, not an equal copy, must still be in place: a failed conversion may not
        // swap the frame and then give up.
        QCOMPARE(icon->GetImage(), hls);
        QCOMPARE(icon->GetFrame(0), hls);
        QCOMPARE(hls->format, IMAGE_FORMAT_HLS);
        QVERIFY(!icon->IsModified());
        QVERIFY(!app->Document().IsModified());
    }

    void imageViewSelectsARectangleAndAnimates() {
        Select(SKIN_OBJECT_RESOURCE, u"ID_BG");
        auto* view = qobject_cast<CSkinImageView*>(Frame()->GetRightPane(0));
        auto* form = qobject_cast<CImageFormDlg*>(Frame()->GetRightPane(1));
        QVERIFY(view && form);
        view->Area()->viewport()->grab();
        QWidget* viewport = view->Area()->viewport();
        Send(viewport, QEvent::MouseButtonPress, {5, 3}, Qt::LeftButton, Qt::LeftButton);
        Send(viewport, QEvent::MouseMove, {23, 17}, Qt::NoButton, Qt::LeftButton);
        Send(viewport, QEvent::MouseButtonRelease, {23, 17}, Qt::LeftButton, Qt::NoButton);
        // The corners go to the nearest multiple of 4: 5 becomes 4, 3 becomes 4, 23 becomes 24 and
        // 17 becomes 16.
        QCOMPARE(form->sel_left, 4);
        QCOMPARE(form->sel_top, 4);
        QCOMPARE(form->sel_right, 24);
        QCOMPARE(form->sel_bottom, 16);
        QVERIFY(app->State().FindImageSelection(EWideString(u"ID_BG")));
        // The guide colour lies on the selection's edge, not inside it.
        const ImageBuffer* shown = view->DisplayImage();
        QVERIFY(GetImagePixel(shown, 4, 10) != GetImagePixel(shown, 5, 10) || GetImagePixel(shown, 4, 10) != 0);
        CheckArea(view->Area(), view->DisplayImage());
        // A right click takes the selection away, and the form then holds -1 for its edges.
        Send(viewport, QEvent::MouseButtonRelease, {23, 17}, Qt::RightButton, Qt::NoButton);
        QCOMPARE(form->sel_left, -1);
        // Zoomed and scrolled, the view still shows its image pixel for pixel.
        Zoom(16);
        // Asked for again after the zoom command instead of relying on the earlier pointer.
        view = qobject_cast<CSkinImageView*>(Frame()->GetRightPane(0));
        // Neither number is a multiple of 16, so the first column and row are cut: 37 is two whole
        // pixels and 5 of the next 16 steps.
        view->Area()->SetScrollPosition(QPoint(37, 23));
        CheckArea(view->Area(), view->DisplayImage());
        QCOMPARE(form->sel_bottom, -1);
        // 2 frames in 200 ms: each shows for 100 ms; a stopped animation stays.
        const uint32_t start = 1000000;
        // The tick takes its time as an argument, so this test needs no clock of its own, and any
        // start value will do.
        view->OnTimerTick(start);
        const int32_t first = view->ShownFrame();
        view->OnTimerTick(start + 100);
        // The frame shown at the start may be either of the two, so the other one is worked out as
        // 1 - first.
        QCOMPARE(view->ShownFrame(), 1 - first);
        view->OnTimerTick(start + 200);
        QCOMPARE(view->ShownFrame(), first);
        app->Settings().view_animation = 0;
        const int32_t frozen = view->ShownFrame();
        view->OnTimerTick(start + 250);
        // The two ticks lie 100 ms apart, a whole frame's time, so a running animation would have
        // changed the picture at one of them.
        view->OnTimerTick(start + 350);
        QCOMPARE(view->ShownFrame(), frozen);
    }
};

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    int failed = 0;
    // Each form gets a test object of its own, and with it a fresh clipboard, while the one
    // QApplication serves them all.
    for (uint32_t form : kProcessorForms) {
        PageCanvasTest test(form);
        // qExec returns the number of failed tests. Their sum is the exit code, so a failure under
        // one form is not hidden by a later form that passes.
        failed += QTest::qExec(&test, argc, argv);
    }
    return failed;
}
#include "page_canvas_test.moc"
