// The preview command in the running editor on the offscreen platform: greyed without a page,
// the preview window shown through the Qt window backend with the page's client size and title
// while the main frame is disabled, the nested loop ended by closing the window, and the frame
// enabled again afterwards.
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <filesystem>
#include <memory>

#include "editor/commands.h"
#include "editor/main_frame.h"
#include "editor/model/preview_window.h"
#include "editor/model/tests/support/sample_skin.h"
#include "editor/model/tests/support/scripted_prompts.h"
#include "editor/skin_editor_app.h"
#include "platform/qt/qt_window_backend.h"
#include "platform/wave_out_null.h"
#include "platform/window_backend.h"
#include "stdlib/description.h"

class PreviewCommandTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<platform::QtWindowBackend> backend;
    platform::NullWaveOutDriver driver;
    std::unique_ptr<MemoryProfileStore> store;
    std::unique_ptr<ScriptedPrompts> prompts;
    std::unique_ptr<CSkinEditorApp> app;
    std::string folder;

  private slots:
    void init() {
        backend = std::make_unique<platform::QtWindowBackend>();
        platform::SetWindowBackend(backend.get());
        platform::SetWaveOutDriver(&driver);
        folder = TemporaryFolder(QTest::currentTestFunction());
        std::string sample = folder + "/sample.zok";
        QVERIFY(WriteBytes(sample, SampleSkin()));
        store = std::make_unique<MemoryProfileStore>();
        prompts = std::make_unique<ScriptedPrompts>();
        app = std::make_unique<CSkinEditorApp>(*store, *prompts);
        QVERIFY(app->InitInstance({QString::fromStdString(sample)}));
    }
    void cleanup() {
        if (app) app->Document().SetModifiedFlag(false);
        app.reset();
        platform::SetWaveOutDriver(nullptr);
        platform::SetWindowBackend(nullptr);
        backend.reset();
        std::filesystem::remove_all(folder);
    }

    void previewRunsUntilClosed() {
        CMainFrame* frame = app->Frame();
        QVERIFY(!frame->Action(ID_PREVIEW)->isEnabled());
        EDescription* page = app->Document().GetSkinManager().GetPageList().GetContentAt(0);
        QCOMPARE(frame->SelectItem(SKIN_OBJECT_PAGE, page->GetAttrString(u"id"), page), 0);
        QVERIFY(frame->Action(ID_PREVIEW)->isEnabled());

        QSize client;
        QString title;
        bool frameDisabled = false;
        bool ownedByFrame = false;
        QTimer::singleShot(100, [&]() {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (widget == frame || !widget->isVisible() || widget->windowTitle() != "ID_MAIN") continue;
                client = widget->size();
                title = widget->windowTitle();
                frameDisabled = !frame->isEnabled();
                // A window of the dialog type with the frame as its transient parent: the screen
                // keeps it in front of the disabled frame (X11 names the owner of dialogs only).
                ownedByFrame = widget->windowType() == Qt::Dialog && widget->windowHandle() &&
                               widget->windowHandle()->transientParent() == frame->windowHandle();
                widget->close();
            }
        });
        frame->RunCommand(ID_PREVIEW);
        QCOMPARE(title, QString("ID_MAIN"));
        QCOMPARE(client, QSize(320, 240));
        QVERIFY(frameDisabled);
        QVERIFY(ownedByFrame);
        QVERIFY(frame->isEnabled());
    }
};

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    EditorFontSetup();
    PreviewCommandTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "preview_command_test.moc"
