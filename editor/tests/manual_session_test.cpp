// One real session of the editor on an X server (Xvfb), as the user manual shows it: a new
// skin, pictures and sounds imported through the resource command (one broken file shows its
// box over the progress dialog), a page and a button style inserted, a picture item and a
// button dragged onto the page's canvas, the page previewed, the skin saved and opened again. Screenshots of each step
// are saved as PNG files (into KOT_MANUAL_SHOTS when set, else a temporary folder); the manual's pictures are made
// from them. The test runs itself again under xvfb-run and is skipped when that is missing.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "editor/commands.h"
#include "editor/import_dialog.h"
#include "editor/main_frame.h"
#include "editor/model/tests/support/import_files.h"
#include "editor/model/tests/support/sample_skin.h"
#include "editor/model/tests/support/scripted_prompts.h"
#include "editor/page_image_view.h"
#include "editor/settings_dialog.h"
#include "editor/skin_editor_app.h"
#include "editor/skin_tree_view.h"
#include "editor/tests/support/xvfb_run.h"
#include "editor/zoomed_image_area.h"
#include "platform/qt/picture_decoder_qt.h"
#include "platform/qt/qt_window_backend.h"
#include "platform/wave_out_null.h"
#include "platform/window_backend.h"
#include "stdlib/description.h"

namespace {

constexpr const char* kInnerFlag = "KOT_MANUAL_INNER";

QString ShotFolder() { return ScreenshotFolder("KOT_MANUAL_SHOTS", QDir::tempPath() + "/zokskin-manual-shots"); }

bool Shot(const QString& name, QRect area = QRect(0, 0, 1000, 660)) {
    return SaveScreenArea(ShotFolder() + "/" + name + ".png", area);
}

// Answers the boxes and photographs the first one, over the progress dialog.
class ShootingPrompts : public ScriptedPrompts {
  public:
    PromptAnswer MessageWithCaption(const std::string& text, const std::string& caption, PromptButtons buttons,
                                    PromptIcon icon) override {
        if (!shot) {
            shot = true;
            QTimer::singleShot(500, []() {
                Shot("import_error");
                if (QWidget* box = QApplication::activeModalWidget()) box->close();
            });
        }
        return QtLikeBox(text, caption, buttons, icon);
    }
    // A real box, so that the picture shows it.
    PromptAnswer QtLikeBox(const std::string& text, const std::string& caption, PromptButtons buttons, PromptIcon icon);
    bool shot = false;
};

}  // namespace

#include <QMessageBox>

PromptAnswer ShootingPrompts::QtLikeBox(const std::string& text, const std::string& caption, PromptButtons buttons,
                                        PromptIcon icon) {
    ScriptedPrompts::MessageWithCaption(text, caption, buttons, icon);
    QWidget* dialog = QApplication::activeModalWidget();
    QMessageBox box(dialog);
    box.setWindowTitle(QString::fromStdString(caption));
    box.setText(QString::fromStdString(text));
    box.setIcon(QMessageBox::Critical);
    box.addButton("OK", QMessageBox::AcceptRole);
    // Below the progress dialog, so that the picture shows both.
    if (dialog) {
        box.adjustSize();
        box.move(dialog->x() + (dialog->width() - box.width()) / 2, dialog->y() + dialog->height() + 24);
    }
    box.exec();
    return PromptAnswer::Ok;
}

namespace {

int RunInner(int argc, char** argv) {
    QApplication application(argc, argv);
    EditorFontSetup();
    QApplication::setWindowIcon(EditorAppIcon());
    platform::QtWindowBackend backend;
    platform::SetWindowBackend(&backend);
    platform::InstallQtPictureDecoder();
    platform::NullWaveOutDriver silent;
    platform::SetWaveOutDriver(&silent);
    std::string folder = TemporaryFolder("manual");
    std::string sample = folder + "/sample.zok";
    if (!WriteBytes(sample, SampleSkin())) return 2;
    // Pictures and sounds a designer would bring.
    std::vector<std::string> files;
    auto picture = [&](const char* name, int w, int h, QColor a, QColor b) {
        QImage image(w, h, QImage::Format_ARGB32);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) image.setPixelColor(x, y, ((x / 16 + y / 16) % 2) ? a : b);
        std::string path = folder + "/" + name;
        image.save(QString::fromStdString(path));
        files.push_back(path);
    };
    picture("title.png", 320, 240, QColor(0x30, 0x60, 0xa0), QColor(0x40, 0x80, 0xc0));
    picture("button_normal.png", 96, 32, QColor(0xe0, 0xe0, 0xe0), QColor(0xc0, 0xc0, 0xc0));
    picture("button_focus.jpg", 96, 32, QColor(0xff, 0xe0, 0x80), QColor(0xff, 0xc0, 0x40));
    files.push_back(folder + "/broken.png");
    WriteBytes(files.back(), Bytes{'n', 'o'});
    files.push_back(folder + "/click.wav");
    WriteBytes(files.back(), ToneWavePcm(22050, 1, 16, 8000));

    MemoryProfileStore store;
    PlaceMainFrame(store, 1000, 660);
    ShootingPrompts prompts;
    int result = 0;
    {
        CSkinEditorApp app(store, prompts);
        if (!app.InitInstance({})) return 3;
        CMainFrame* frame = app.Frame();
        QTest::qWait(500);
        if (!Shot("new_skin")) result = 4;

        // Import through the command.
        prompts.openPaths.push_back(files);
        frame->RunCommand(ID_INSERT_RESOURCE);
        QTest::qWait(300);
        if (app.Document().GetSkinManager().GetResourceTable().GetLength() != 4) result = 5;
        CSkinTreeView* tree = frame->GetTreeView();
        if (QTreeWidgetItem* title = tree->FindItem(SKIN_OBJECT_RESOURCE, EWideString(u"ID_TITLE"), nullptr))
            tree->setCurrentItem(title);
        QTest::qWait(500);
        if (!Shot("imported")) result = 4;

        // A page with the title picture as its background, a button style with the button
        // pictures, and a picture item and a button placed on the page's canvas.
        ESkinManager& manager = app.Document().GetSkinManager();
        frame->RunCommand(ID_INSERT_PAGE);
        EDescription* page = manager.GetPageList().GetContentAt(0);
        if (!page) return 10;
        page->SetAttrString(u"bg", u"ID_TITLE");
        app.Document().RebuildPageTable();
        frame->RunCommand(ID_INSERT_BUTTON_STYLE);
        for (uint32_t i = 0; i < manager.GetStyleTable().GetLength(); ++i) {
            EDescription* style = manager.GetStyleTable().GetAt(int(i))->object;
            for (const char16_t* state : {u"normal", u"disabled", u"push_disabled"})
                style->GetOrCreateContentTag(0, state)->SetAttrString(u"image", u"ID_BUTTON_NORMAL");
            for (const char16_t* state : {u"focus", u"pushed", u"pushed_focus"})
                style->GetOrCreateContentTag(0, state)->SetAttrString(u"image", u"ID_BUTTON_FOCUS");
        }
        tree->Rebuild(nullptr);
        if (QTreeWidgetItem* node = tree->FindItem(SKIN_OBJECT_PAGE, page->GetAttrString(u"id"), page))
            tree->setCurrentItem(node);
        QTest::qWait(300);
        auto place = [&](int command, QPoint from, QPoint to) {
            auto* canvas = qobject_cast<CPageImageView*>(frame->GetRightPane(0));
            if (!canvas) return false;
            frame->RunCommand(command);
            QWidget* viewport = canvas->Area()->viewport();
            QTest::mousePress(viewport, Qt::LeftButton, {}, from);
            QTest::mouseMove(viewport, to);
            QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
            QTest::qWait(200);
            return true;
        };
        if (!place(ID_INSERT_IMAGE_ITEM, QPoint(16, 16), QPoint(112, 48))) result = 11;
        if (tree->FindItem(SKIN_OBJECT_PAGE, page->GetAttrString(u"id"), page))
            tree->setCurrentItem(tree->FindItem(SKIN_OBJECT_PAGE, page->GetAttrString(u"id"), page));
        QTest::qWait(200);
        if (!place(ID_INSERT_BUTTON_ITEM, QPoint(112, 180), QPoint(208, 212))) result = 11;
        if (page->GetContentCount() != 2) result = 12;
        QTest::qWait(500);
        if (!Shot("page_selected")) result = 4;
        if (QTreeWidgetItem* node = tree->FindItem(SKIN_OBJECT_PAGE, page->GetAttrString(u"id"), page))
            tree->setCurrentItem(node);
        QTimer::singleShot(800, [&result]() {
            QWidget* preview = nullptr;
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (widget->isVisible() && widget->windowTitle() == "ID_PAGE") preview = widget;
            if (!preview) {
                result = 6;
                return;
            }
            if (!Shot("preview", preview->frameGeometry())) result = 4;
            preview->close();
        });
        frame->RunCommand(ID_PREVIEW);

        // The settings dialog.
        {
            CSettingsDlg settings(app, frame);
            settings.show();
            QTest::qWait(400);
            if (!settings.grab().toImage().save(ShotFolder() + "/settings.png", "PNG")) result = 4;
        }

        // Saved and opened again.
        std::string saved = folder + "/my_skin.zok";
        prompts.savePaths.push_back(saved);
        if (!frame->FileSaveAs()) result = 7;
        if (!frame->FileOpen(saved)) result = 8;
        if (app.Document().GetSkinManager().GetResourceTable().GetLength() != 4 ||
            app.Document().GetSkinManager().GetPageList().GetContentCount() != 1)
            result = 9;
        QTest::qWait(300);
        if (!Shot("reopened")) result = 4;
        // The broken picture's box, and nothing else.
        for (const auto& shown : prompts.shown) std::fprintf(stderr, "shown: %s\n", shown.text.c_str());
        if (prompts.shown.size() != 1) result = 13;
        app.Document().SetModifiedFlag(false);
    }
    platform::SetWaveOutDriver(nullptr);
    platform::SetWindowBackend(nullptr);
    std::filesystem::remove_all(folder);
    return result;
}

}  // namespace

class ManualSessionTest : public QObject {
    Q_OBJECT

  private slots:
    void sessionOnAnXServer() {
        if (!XvfbRunAvailable()) QSKIP("xvfb-run is not installed");
        QCOMPARE(RunSelfOnXServer(kInnerFlag, 180000, true), 0);
        for (const char* name :
             {"new_skin", "import_error", "imported", "page_selected", "preview", "settings", "reopened"})
            QVERIFY2(!QImage(ShotFolder() + "/" + name + ".png").isNull(), name);
    }
};

int main(int argc, char** argv) {
    if (std::getenv(kInnerFlag)) return RunInner(argc, argv);
    QCoreApplication application(argc, argv);
    ManualSessionTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "manual_session_test.moc"
