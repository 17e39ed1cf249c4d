// One real run of the editor on an X server (Xvfb): the main window opens the sample skin, and
// a screenshot of the screen is saved as a PNG a person can look at. The test runs itself again
// under xvfb-run and is skipped when xvfb-run is not installed.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <cstdlib>
#include <filesystem>

#include "editor/main_frame.h"
#include "editor/model/tests/support/sample_skin.h"
#include "editor/model/tests/support/scripted_prompts.h"
#include "editor/settings_dialog.h"
#include "editor/skin_editor_app.h"
#include "editor/skin_tree_view.h"
#include "editor/tests/support/xvfb_run.h"
#include "platform/qt/qt_window_backend.h"
#include "platform/window_backend.h"

namespace {

constexpr const char* kInnerFlag = "KOT_XVFB_INNER";

// Where the screenshot goes: the folder named by KOT_SCREENSHOT_DIR, else the temporary
// folder.
QString ScreenshotPath() {
    return ScreenshotFolder("KOT_SCREENSHOT_DIR", QDir::tempPath()) + "/editor_main_window.png";
}

#ifdef KOT_HAVE_X11
bool SetCapsLock(bool on);
#endif

int RunInner(int argc, char** argv) {
    QApplication application(argc, argv);
    EditorFontSetup();
    QApplication::setWindowIcon(EditorAppIcon());
    platform::QtWindowBackend backend;
    platform::SetWindowBackend(&backend);
    std::string folder = TemporaryFolder("xvfb");
    std::string skin = folder + "/sample.zok";
    if (!WriteBytes(skin, SampleSkin())) return 2;
    MemoryProfileStore store;
    PlaceMainFrame(store, 1000, 640);
    ScriptedPrompts prompts;
    int result = 0;
    {
        CSkinEditorApp app(store, prompts);
        if (!app.InitInstance(QStringList{QString::fromStdString(skin)})) return 3;
        CSkinTreeView* tree = app.Frame()->GetTreeView();
        // A page is selected, as a designer would after opening the skin.
        QTreeWidgetItem* page = tree->FindItem(SKIN_OBJECT_PAGE, EWideString(u"ID_MAIN"), nullptr);
        if (page) tree->setCurrentItem(page);
        QTest::qWait(800);
        if (!SaveScreenArea(ScreenshotPath(), QRect(0, 0, 1000, 640))) result = 4;
        // The skin menu open over the window, with its texts and keys.
        QMenu* skinMenu = app.Frame()->menuBar()->actions().value(2)->menu();
        skinMenu->popup(app.Frame()->mapToGlobal(QPoint(130, 22)));
        QTest::qWait(400);
        if (!SaveScreenArea(QString(ScreenshotPath()).replace(".png", "_menu.png"), QRect(0, 0, 1000, 640))) result = 4;
        skinMenu->hide();
        // The settings dialog over the window.
        CSettingsDlg settings(app, app.Frame());
        settings.show();
        QTest::qWait(400);
        QImage dialogShot = settings.grab().toImage();
        if (!dialogShot.save(QString(ScreenshotPath()).replace(".png", "_settings.png"), "PNG")) result = 4;
        settings.hide();
        // The page canvas builds ID_MAIN, whose button names a style without images: that one
        // report of the build is all the run may show.
        for (const ScriptedPrompts::Shown& shown : prompts.shown) {
            if (shown.text != "button スタイル : 通常状態の画像の指定がありません。") result = 5;
        }
#ifdef KOT_HAVE_X11
        // Caps Lock on the server lights the status bar's indicator.
        if (!SetCapsLock(true)) result = 6;
        QTest::qWait(700);
        auto* caps = app.Frame()->findChild<QLabel*>("CapsIndicator");
        auto* num = app.Frame()->findChild<QLabel*>("NumIndicator");
        if (!caps || !caps->isEnabled() || !num || num->isEnabled()) result = 7;
        SetCapsLock(false);
#endif
        app.Document().SetModifiedFlag(false);
    }
    platform::SetWindowBackend(nullptr);
    std::filesystem::remove_all(folder);
    return result;
}

}  // namespace

class XvfbScreenshotTest : public QObject {
    Q_OBJECT

  private slots:
    void opensTheSampleSkinOnAnXServer() {
        if (!XvfbRunAvailable()) QSKIP("xvfb-run is not installed");
        QCOMPARE(RunSelfOnXServer(kInnerFlag, 120000), 0);
        QImage shot(ScreenshotPath());
        QVERIFY(!shot.isNull());
        QCOMPARE(shot.width(), 1000);
    }
};

#ifdef KOT_HAVE_X11
// Last: the X11 headers define names Qt uses.
#include <X11/XKBlib.h>

namespace {

bool SetCapsLock(bool on) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    Display* display = x11 ? x11->display() : nullptr;
    if (!display) return false;
    bool done = XkbLockModifiers(display, XkbUseCoreKbd, LockMask, on ? LockMask : 0) == True;
    XFlush(display);
    return done;
}

}  // namespace
#endif

int main(int argc, char** argv) {
    if (std::getenv(kInnerFlag)) return RunInner(argc, argv);
    QCoreApplication application(argc, argv);
    XvfbScreenshotTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "xvfb_screenshot_test.moc"
