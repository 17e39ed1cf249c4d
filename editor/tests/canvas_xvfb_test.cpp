// The page canvas on an X server (Xvfb) with the form tests' sample skin: the page of images,
// texts, frames and bars at x4 with an item selected and its guide lines, a new item dragged
// out on it and placed, the page of controls
// at x2, and an animated image in the image view, each saved as a PNG a person can look at.
// The test runs itself again under xvfb-run and is skipped when xvfb-run is not installed.
#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <QTreeWidget>
#include <cstdlib>
#include <filesystem>

#include "editor/commands.h"
#include "editor/main_frame.h"
#include "editor/model/tests/support/sample_skin.h"
#include "editor/model/tests/support/scripted_prompts.h"
#include "editor/page_image_view.h"
#include "editor/skin_editor_app.h"
#include "editor/skin_tree_view.h"
#include "editor/tests/support/xvfb_run.h"
#include "editor/zoomed_image_area.h"
#include "forms/tests/support/sample_skin.h"
#include "platform/qt/qt_window_backend.h"
#include "platform/window_backend.h"

namespace {

constexpr const char* kInnerFlag = "KOT_CANVAS_XVFB_INNER";

QString ShotPath(const char* name) { return ScreenshotFolder("KOT_SCREENSHOT_DIR", QDir::tempPath()) + "/" + name; }

bool Shoot(const char* name) {
    QTest::qWait(300);
    return SaveScreenArea(ShotPath(name), QRect(0, 0, 1000, 640));
}

int RunInner(int argc, char** argv) {
    QApplication application(argc, argv);
    EditorFontSetup();
    platform::QtWindowBackend backend;
    platform::SetWindowBackend(&backend);
    std::string folder = TemporaryFolder("canvas-xvfb");
    std::string skin = folder + "/forms_sample.zok";
    if (!sample_skin::WriteZok(sample_skin::SampleSkin(), skin)) return 2;
    MemoryProfileStore store;
    PlaceMainFrame(store, 1000, 640);
    ScriptedPrompts prompts;
    int result = 0;
    {
        CSkinEditorApp app(store, prompts);
        if (!app.InitInstance(QStringList{QString::fromStdString(skin)})) return 3;
        CSkinTreeView* tree = app.Frame()->GetTreeView();
        auto select = [&](int32_t kind, const char16_t* id) {
            QTreeWidgetItem* node = tree->FindItem(kind, EWideString(id), nullptr);
            if (node) tree->setCurrentItem(node);
            return node != nullptr;
        };
        if (!select(SKIN_OBJECT_PAGE, u"main")) return 6;
        app.Frame()->RunCommand(ID_ZOOM_1 + 2);
        // The designer clicks the frame item: it is selected and the guides mark it.
        auto* canvas = qobject_cast<CPageImageView*>(app.Frame()->GetRightPane(0));
        if (!canvas) return 7;
        QWidget* viewport = canvas->Area()->viewport();
        QTest::qWait(200);
        QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, QPoint(4 * 30, 4 * 60));
        QTest::mouseMove(viewport, QPoint(4 * 30 + 2, 4 * 60 + 2));
        if (!Shoot("canvas_main_x4.png")) result = 4;
        // A new static text being dragged out: the guides and the prompt in the status bar.
        app.Frame()->RunCommand(ID_INSERT_TEXT_ITEM);
        auto send = [viewport](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
            QMouseEvent event(type, QPointF(at), viewport->mapToGlobal(QPointF(at)), button, buttons, Qt::NoModifier);
            QApplication::sendEvent(viewport, &event);
        };
        send(QEvent::MouseMove, {4 * 60, 4 * 24}, Qt::NoButton, Qt::NoButton);
        send(QEvent::MouseButtonPress, {4 * 60, 4 * 24}, Qt::LeftButton, Qt::LeftButton);
        send(QEvent::MouseMove, {4 * 100, 4 * 36}, Qt::NoButton, Qt::LeftButton);
        if (!Shoot("canvas_insert_drag.png")) result = 4;
        send(QEvent::MouseButtonRelease, {4 * 100, 4 * 36}, Qt::LeftButton, Qt::NoButton);
        if (!Shoot("canvas_inserted.png")) result = 4;
        app.Frame()->RunCommand(ID_ZOOM_1 + 1);
        if (!select(SKIN_OBJECT_PAGE, u"controls")) return 6;
        if (!Shoot("canvas_controls_x2.png")) result = 4;
        if (!select(SKIN_OBJECT_RESOURCE, u"anim")) return 6;
        if (!Shoot("image_view_anim_x2.png")) result = 4;
        app.Document().SetModifiedFlag(false);
    }
    for (const std::string& text : prompts.Texts()) std::fprintf(stderr, "shown: %s\n", text.c_str());
    platform::SetWindowBackend(nullptr);
    std::filesystem::remove_all(folder);
    return result;
}

}  // namespace

class CanvasXvfbTest : public QObject {
    Q_OBJECT

  private slots:
    void showsTheSampleSkinsPagesOnAnXServer() {
        if (!XvfbRunAvailable()) QSKIP("xvfb-run is not installed");
        QCOMPARE(RunSelfOnXServer(kInnerFlag, 120000), 0);
        for (const char* name : {"canvas_main_x4.png", "canvas_insert_drag.png", "canvas_inserted.png",
                                 "canvas_controls_x2.png", "image_view_anim_x2.png"}) {
            QImage shot(ShotPath(name));
            QVERIFY(!shot.isNull());
            QCOMPARE(shot.width(), 1000);
        }
    }
};

int main(int argc, char** argv) {
    if (std::getenv(kInnerFlag)) return RunInner(argc, argv);
    QCoreApplication application(argc, argv);
    CanvasXvfbTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "canvas_xvfb_test.moc"
