// The import through the running editor on the offscreen platform: the resource insertion
// command with its file filter, the progress dialog's texts, message boxes asked from the
// worker and answered on the GUI thread (which keeps running meanwhile), a cancel pressed while
// a file is read, the tree and the modified mark afterwards, and dropped files.
#include "editor/import_dialog.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "editor/commands.h"
#include "editor/main_frame.h"
#include "editor/model/resources.h"
#include "editor/model/tests/support/import_files.h"
#include "editor/model/tests/support/sample_skin.h"
#include "editor/model/tests/support/scripted_prompts.h"
#include "editor/model/text_convert.h"
#include "editor/skin_editor_app.h"
#include "editor/skin_tree_view.h"
#include "platform/audio_converter.h"
#include "platform/qt/picture_decoder_qt.h"

namespace {

// Prompts that also look at the progress dialog while one of its boxes is up, and can press its
// cancel button then.
class DialogWatchingPrompts : public ScriptedPrompts {
  public:
    // Notes the state of the progress dialog first and only then hands the box on, so a test reads
    // what the designer would see behind the box. The results stay in fields because the checks
    // run later, once the command has returned.
    PromptAnswer MessageWithCaption(const std::string& text, const std::string& caption, PromptButtons buttons,
                                    PromptIcon icon) override {
        // Null when no modal window is up or it is another kind of widget; the fields then keep
        // their start values.
        auto* dialog = qobject_cast<CProcessingDlg*>(QApplication::activeModalWidget());
        onGuiThread = QThread::currentThread() == QApplication::instance()->thread();
        if (dialog) {
            titleSeen = dialog->windowTitle().toStdString();
            statusSeen = dialog->StatusText()->text().toStdString();
            progressSeen = dialog->ProgressBar()->value();
            cancelText = dialog->CancelButton()->text().toStdString();
            if (cancelOnBox) QTest::mouseClick(dialog->CancelButton(), Qt::LeftButton);
            // Read straight after the click, which is delivered before mouseClick returns, so this
            // holds the button's state as the cancel left it.
            cancelEnabledAfter = dialog->CancelButton()->isEnabled();
        }
        // The GUI thread goes on running its events while the worker waits.
        int ticks = 0;
        // A zero timer fires only when events are processed, so one tick after the call below
        // shows that this thread can still run its events. It is a single shot: ticks is exactly
        // 1, not more.
        QTimer::singleShot(0, [&ticks]() { ++ticks; });
        QCoreApplication::processEvents();
        timerRan = ticks == 1;
        return ScriptedPrompts::MessageWithCaption(text, caption, buttons, icon);
    }
    // Set by a test before it runs the command, since the box comes up while the command is still
    // running.
    bool cancelOnBox = false;
    bool onGuiThread = false;
    bool timerRan = false;
    // The start values here are the opposite of what the cancel test expects, so a box shown
    // without the dialog, or never shown, fails its checks.
    bool cancelEnabledAfter = true;
    int progressSeen = -1;
    std::string titleSeen, statusSeen, cancelText;
};

}  // namespace

class ImportDialogTest : public QObject {
    Q_OBJECT

  private:
    // The store and the prompts are declared before the editor built on them: members are
    // destroyed in reverse order, so the editor goes first here, as it does in cleanup.
    std::unique_ptr<MemoryProfileStore> store;
    std::unique_ptr<DialogWatchingPrompts> prompts;
    std::unique_ptr<CSkinEditorApp> app;
    std::string folder;

    CMainFrame* Frame() { return app->Frame(); }
    ESkinManager& Manager() { return app->Document().GetSkinManager(); }
    // Writes an opaque patterned picture to the test's folder and returns its path. The format is
    // given apart from the name, so the extension does not decide the encoding.
    std::string Picture(const std::string& name, int w, int h, const char* format) {
        QImage image(w, h, QImage::Format_ARGB32);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) image.setPixel(x, y, 0xFF000000u | PatternPixel(x, y, uint32_t(w)));
        std::string path = folder + "/" + name;
        image.save(QString::fromStdString(path), format);
        return path;
    }
    // Writes the bytes as they are, whatever the extension says; that is how a test gets a .png
    // that holds no picture.
    std::string File(const std::string& name, const Bytes& bytes) {
        std::string path = folder + "/" + name;
        WriteBytes(path, bytes);
        return path;
    }
    // The texts of the nodes below root 0, the resources, from top to bottom; the list is empty
    // when that root does not exist.
    std::vector<std::string> ResourceLabels() {
        std::vector<std::string> labels;
        QTreeWidgetItem* root = Frame()->GetTreeView()->Root(0);
        for (int i = 0; root && i < root->childCount(); ++i) labels.push_back(root->child(i)->text(0).toStdString());
        return labels;
    }

  private slots:
    void initTestCase() { platform::InstallQtPictureDecoder(); }
    void init() {
        store = std::make_unique<MemoryProfileStore>();
        folder = TemporaryFolder(QTest::currentTestFunction());
        prompts = std::make_unique<DialogWatchingPrompts>();
        app = std::make_unique<CSkinEditorApp>(*store, *prompts);
        // No file is passed, so each test starts with an empty, untitled document; the resource
        // counts below rely on it.
        QVERIFY(app->InitInstance({}));
    }
    void cleanup() {
        // An import leaves the document modified, and closing a modified one asks whether to save
        // it. The mark is cleared first so that no such question comes up here.
        if (app) app->Document().SetModifiedFlag(false);
        app.reset();
        std::filesystem::remove_all(folder);
    }

    // Eight files of mixed formats go through one command. RunCommand returns only when the import
    // is over, so the results can be checked on the next lines without waiting.
    void commandImportsPicturesAndSounds() {
        if (!platform::AudioConverterAvailable()) QSKIP("no audio converter in this build");
        std::vector<std::string> paths = {
            Picture("logo.png", 24, 16, "PNG"),
            Picture("photo.jpg", 32, 32, "JPEG"),
            Picture("plain.bmp", 5, 3, "BMP"),
            Picture("wide.png", 300, 2, "PNG"),
            File("raw.bmp", PatternBitmap(9, 9, 32, 1)),
            File("click.wav", ToneWavePcm(44100, 1, 16, 5000)),
            File("old.wav", ToneWavePcm(11025, 2, 8, 3000)),
            File("phone.wav", ToneWaveMuLaw(8000, 1, 4000)),
        };
        prompts->openPaths.push_back(paths);
        Frame()->RunCommand(ID_INSERT_RESOURCE);
        QCOMPARE(prompts->filters.back(), std::string(IMPORT_FILE_FILTER));
        // No box may have been shown. The condition in the message keeps shown[0] from being read
        // when the list is empty.
        QVERIFY2(prompts->shown.empty(), prompts->shown.empty() ? "" : prompts->shown[0].text.c_str());
        QCOMPARE(Manager().GetResourceTable().GetLength(), 8u);
        // The id is made from the file name: photo.jpg becomes ID_PHOTO.
        EImageResource* photo = AsImageResource(Manager().FindResource(u"ID_PHOTO"));
        QVERIFY(photo && photo->GetImage());
        QCOMPARE(photo->GetImage()->width, 32);
        EImageResource* logo = AsImageResource(Manager().FindResource(u"ID_LOGO"));
        QVERIFY(logo && logo->GetImage());
        ESoundResource* phone = AsSoundResource(Manager().FindResource(u"ID_PHONE"));
        QVERIFY(phone);
        // The file was made with 4000 samples, and the conversion must neither drop nor add any.
        QCOMPARE(phone->GetTotalSampleCount(), 4000u);
        // The tree is in order of id, not of import: logo.png was first in the list, yet ID_CLICK
        // leads.
        QCOMPARE(ResourceLabels(), (std::vector<std::string>{"ID_CLICK", "ID_LOGO", "ID_OLD", "ID_PHONE", "ID_PHOTO",
                                                             "ID_PLAIN", "ID_RAW", "ID_WIDE"}));
        QVERIFY(app->Document().IsModified());
    }

    // With no paths queued in openPaths the file question is answered as cancelled, and the
    // document must not even be marked as modified.
    void cancelledFileDialogImportsNothing() {
        Frame()->RunCommand(ID_INSERT_RESOURCE);
        QCOMPARE(Manager().GetResourceTable().GetLength(), 0u);
        QVERIFY(!app->Document().IsModified());
    }

    void cancelWhileAFileIsReadKeepsWhatWasDone() {
        std::string broken = File("broken.png", Bytes{'x', 'y', 'z'});
        std::vector<std::string> paths = {
            Picture("a1.png", 4, 4, "PNG"), Picture("a2.jpg", 8, 8, "JPEG"), broken,
            Picture("a4.png", 4, 4, "PNG"), Picture("a5.png", 4, 4, "PNG"),
        };
        prompts->cancelOnBox = true;
        prompts->openPaths.push_back(paths);
        Frame()->RunCommand(ID_INSERT_RESOURCE);
        // The third file failed and its box was up when cancel was pressed: the first two stay.
        QCOMPARE(Manager().GetResourceTable().GetLength(), 2u);
        QVERIFY(Manager().FindResource(u"ID_A1") && Manager().FindResource(u"ID_A2"));
        // A single box: a4.png and a5.png are not tried after the cancel.
        QCOMPARE(prompts->shown.size(), size_t(1));
        QCOMPARE(prompts->shown[0].text, broken + "は認識できない画像ファイルです。");
        QCOMPARE(prompts->shown[0].caption, std::string("画像読み込みエラー"));
        QVERIFY(prompts->shown[0].icon == PromptIcon::Stop);
        QVERIFY(prompts->onGuiThread);
        QVERIFY(prompts->timerRan);
        QCOMPARE(prompts->titleSeen, std::string("リソース挿入中です… [3/5]"));
        QCOMPARE(prompts->statusSeen, broken);
        // The file being read already counts as done in the bar: 256 * 3 / 5 is 768 / 5, which
        // integer division makes 153.
        QCOMPARE(prompts->progressSeen, 256 * 3 / 5);
        QCOMPARE(prompts->cancelText, std::string("ｷｬﾝｾﾙ"));
        QVERIFY(!prompts->cancelEnabledAfter);
        QCOMPARE(ResourceLabels(), (std::vector<std::string>{"ID_A1", "ID_A2"}));
    }

    // Dropped together with a picture, the skin is not opened but goes through the import like any
    // file: it gets the unreadable picture box, the import goes on to dropped.png, and the
    // document stays untitled.
    void droppedSkinFileWithAPictureIsImportedToo() {
        std::string skin = File("other.ZOK", SampleSkin());
        std::string picture = Picture("dropped.png", 6, 6, "PNG");
        Frame()->OnDropFiles({skin, picture});
        QCOMPARE(Manager().GetResourceTable().GetLength(), 1u);
        QVERIFY(Manager().FindResource(u"ID_DROPPED"));
        QCOMPARE(prompts->shown.size(), size_t(1));
        QCOMPARE(prompts->shown[0].text, skin + "は認識できない画像ファイルです。");
        QVERIFY(app->Document().GetPathName().empty());
    }

    // A path that wraps onto several lines leaves the bar and the whole button below it.
    void longStatusTextsKeepTheButtonWhole() {
        CProcessingDlg dialog(Frame(), *prompts);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        std::string path = "/tmp";
        for (int i = 0; i < 12; ++i) path += "/とても長いフォルダの名前_" + std::to_string(i);
        dialog.SetStatusText(path + "/背景.png");
        // The new text is laid out when events run, so the geometry is read only after this wait.
        QTest::qWait(50);
        QLabel* status = dialog.StatusText();
        QVERIFY(status->height() >= status->heightForWidth(status->width()));
        // QRect::bottom() is the last row inside the rectangle: a label at 10 with height 20 ends
        // at 29. Strictly less therefore means that the two share no row.
        QVERIFY(status->geometry().bottom() < dialog.ProgressBar()->geometry().top());
        QVERIFY(dialog.ProgressBar()->geometry().bottom() < dialog.CancelButton()->geometry().top());
        QVERIFY(dialog.CancelButton()->geometry().bottom() < dialog.height());
        QVERIFY(dialog.CancelButton()->height() >= dialog.CancelButton()->sizeHint().height());
        dialog.EndFromAnyThread(1);
    }

    void dialogTextsAndCancelButton() {
        CProcessingDlg dialog(Frame(), *prompts);
        QCOMPARE(dialog.windowTitle(), QString::fromUtf8("処理中です"));
        QCOMPARE(dialog.CancelButton()->text(), QString::fromUtf8("ｷｬﾝｾﾙ"));
        QCOMPARE(dialog.ProgressBar()->maximum(), 256);
        // A wait of 0 only asks: not ready before show(), ready right after it, with no events run
        // in between.
        QVERIFY(!dialog.WaitReady(0));
        dialog.show();
        QVERIFY(dialog.WaitReady(0));
        // Escape and the close box only ask to stop; the dialog stays for the worker to end.
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QVERIFY(dialog.IsCancelled());
        QVERIFY(dialog.isVisible());
        QVERIFY(!dialog.CancelButton()->isEnabled());
        dialog.EndFromAnyThread(1);
        QVERIFY(!dialog.isVisible());
        // The 1 given to EndFromAnyThread comes back as the result; a plain QDialog closed by
        // Escape would have given 0.
        QCOMPARE(dialog.result(), 1);
    }

    // A dialog whose loop could not run lets its worker go without this thread's events: the
    // worker no longer waits for the dialog to show, stops before its next file, and its boxes,
    // the one it waits on and any later one, answer Cancel.
    void anAbandonedDialogAnswersItsWorker() {
        // The dialog is never shown and this thread runs no events until the worker has ended, so
        // an answer that needed either would hang the test.
        CProcessingDlg dialog(Frame(), *prompts);
        std::atomic<bool> asking{false};
        // Both start as Ok, so a Cancel at the end can only have come from the dialog. They need
        // no lock, being read only after join().
        PromptAnswer first = PromptAnswer::Ok, later = PromptAnswer::Ok;
        std::thread worker([&]() {
            asking = true;
            first = dialog.MessageBoxFromAnyThread("first", "caption", PromptButtons::Ok, PromptIcon::Stop);
            // Without the release by Abandon() this would wait for ever, as the dialog never
            // shows.
            dialog.WaitReady(platform::INFINITE_WAIT);
            later = dialog.MessageBoxFromAnyThread("later", "caption", PromptButtons::Ok, PromptIcon::Stop);
        });
        while (!asking) std::this_thread::yield();
        // The first box has been asked for, or is about to be: either way it is answered.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        dialog.Abandon();
        // Joined before the checks: a failing QVERIFY returns from the test, and destroying a
        // thread that is still joinable ends the program.
        worker.join();
        QVERIFY(dialog.IsCancelled());
        QCOMPARE(int(first), int(PromptAnswer::Cancel));
        QCOMPARE(int(later), int(PromptAnswer::Cancel));
        // Neither box reached the prompts; the dialog answered both itself.
        QVERIFY(prompts->shown.empty());
    }
};

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    // Comes after the application object is made, since it sets the application's font.
    EditorFontSetup();
    ImportDialogTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "import_dialog_test.moc"
