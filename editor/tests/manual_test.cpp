// The user manual beside the program: the manual command opens its index as a local-file URL
// (the desktop's handler is replaced by a recorder here), and every page and picture the pages
// name is there, in Japanese.
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>
#include <QUrl>
#include <memory>

#include "editor/commands.h"
#include "editor/main_frame.h"
#include "editor/model/tests/support/scripted_prompts.h"
#include "editor/skin_editor_app.h"

// Takes the URLs the desktop would open.
class UrlRecorder : public QObject {
    Q_OBJECT

  public:
    QList<QUrl> opened;

  public slots:
    void open(const QUrl& url) { opened << url; }
};

class ManualTest : public QObject {
    Q_OBJECT

  private slots:
    void commandOpensTheIndexBesideTheProgram() {
        UrlRecorder recorder;
        QDesktopServices::setUrlHandler("file", &recorder, "open");
        MemoryProfileStore store;
        ScriptedPrompts prompts;
        {
            CSkinEditorApp app(store, prompts);
            QVERIFY(app.InitInstance({}));
            app.Frame()->RunCommand(ID_MANUAL);
        }
        QDesktopServices::unsetUrlHandler("file");
        QString index = QCoreApplication::applicationDirPath() + "/html_zokskin/index.html";
        QCOMPARE(recorder.opened.size(), 1);
        QCOMPARE(recorder.opened[0], QUrl::fromLocalFile(index));
        QVERIFY(prompts.shown.empty());
    }

    void everyPageAndPictureIsThere() {
        QDir folder(QCoreApplication::applicationDirPath() + "/html_zokskin");
        QStringList pages = folder.entryList({"*.html"});
        QVERIFY(pages.contains("index.html"));
        QVERIFY(pages.size() >= 6);
        QRegularExpression reference("(?:href|src)=\"([^\"#:]+)\"");
        for (const QString& page : pages) {
            QFile file(folder.filePath(page));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QString text = QString::fromUtf8(file.readAll());
            QVERIFY2(text.contains("<html lang=\"ja\">"), qPrintable(page));
            for (const QRegularExpressionMatch& match : reference.globalMatch(text)) {
                QString target = match.captured(1);
                QVERIFY2(QFileInfo::exists(folder.filePath(target)), qPrintable(page + ": " + target));
            }
        }
    }
};

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    EditorFontSetup();
    ManualTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "manual_test.moc"
