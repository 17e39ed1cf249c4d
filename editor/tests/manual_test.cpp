// The user manual beside the program: the manual command opens its index as a local-file URL
// (the desktop's handler is replaced by a recorder here), or shows it in a window of the editor
// when the desktop cannot open it, and every page and picture the pages name is there, in
// Japanese.
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QUrl>
#include <memory>

#include "editor/commands.h"
#include "editor/main_frame.h"
#include "editor/manual_window.h"
#include "editor/model/tests/support/scripted_prompts.h"
#include "editor/skin_editor_app.h"

namespace {

QString ManualFolder() { return QCoreApplication::applicationDirPath() + "/html_zokskin"; }

// The title the page gives itself.
QString PageTitle(const QString& page) {
    QFile file(ManualFolder() + "/" + page);
    if (!file.open(QIODevice::ReadOnly)) return QString();
    static const QRegularExpression title("<title>([^<]*)</title>");
    return title.match(QString::fromUtf8(file.readAll())).captured(1);
}

// Where the browser shows the first link to href, in its viewport's coordinates.
QPoint LinkPoint(QTextBrowser& browser, const QString& href) {
    for (QTextBlock block = browser.document()->begin(); block.isValid(); block = block.next()) {
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            if (fragment.fragment().charFormat().anchorHref() != href) continue;
            QTextCursor cursor(browser.document());
            cursor.setPosition(fragment.fragment().position() + 1);
            return browser.cursorRect(cursor).center();
        }
    }
    return QPoint(-1, -1);
}

}  // namespace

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

    // A desktop with nothing to open local pages with: the manual shows in a window of the
    // editor, titled as its page, and its links lead from page to page within the manual.
    void withoutALauncherTheManualShowsInAWindow() {
        MemoryProfileStore store;
        ScriptedPrompts prompts;
        CSkinEditorApp app(store, prompts);
        QVERIFY(app.InitInstance({}));
        QList<QUrl> launched;
        app.Frame()->SetUrlLauncher([&](const QUrl& url) {
            launched << url;
            return false;
        });
        app.Frame()->RunCommand(ID_MANUAL);
        QVERIFY(prompts.shown.empty());
        const QString folder = QFileInfo(ManualFolder()).canonicalFilePath();
        QCOMPARE(launched, QList<QUrl>{QUrl::fromLocalFile(ManualFolder() + "/index.html")});
        ManualWindow* manual = app.Frame()->Manual();
        QVERIFY(manual);
        QVERIFY(QTest::qWaitForWindowExposed(manual));
        QTextBrowser& browser = *manual->Browser();
        QCOMPARE(browser.source(), QUrl::fromLocalFile(folder + "/index.html"));
        QCOMPARE(manual->windowTitle(), PageTitle("index.html"));
        QVERIFY(!manual->BackAction()->isEnabled());

        // A click on a link of the page.
        const QPoint link = LinkPoint(browser, "skin_file.html");
        QVERIFY(browser.viewport()->rect().contains(link));
        QTest::mouseClick(browser.viewport(), Qt::LeftButton, Qt::NoModifier, link);
        QCOMPARE(browser.source(), QUrl::fromLocalFile(folder + "/skin_file.html"));
        QCOMPARE(manual->windowTitle(), PageTitle("skin_file.html"));
        QVERIFY(manual->BackAction()->isEnabled());
        manual->BackAction()->trigger();
        QCOMPARE(manual->windowTitle(), PageTitle("index.html"));
        QVERIFY(manual->ForwardAction()->isEnabled());
        manual->ForwardAction()->trigger();
        QCOMPARE(browser.source(), QUrl::fromLocalFile(folder + "/skin_file.html"));

        // Links that leave the folder are not followed; an address goes to the launcher.
        launched.clear();
        manual->Follow(QUrl("../zokskin"));
        manual->Follow(QUrl("missing.html"));
        QCOMPARE(browser.source(), QUrl::fromLocalFile(folder + "/skin_file.html"));
        QVERIFY(launched.isEmpty());
        manual->Follow(QUrl("https://example.invalid/manual"));
        QCOMPARE(launched, QList<QUrl>{QUrl("https://example.invalid/manual")});
        QCOMPARE(browser.source(), QUrl::fromLocalFile(folder + "/skin_file.html"));

        // The command again: the same window, on the first page.
        app.Frame()->RunCommand(ID_MANUAL);
        QCOMPARE(app.Frame()->Manual(), manual);
        QCOMPARE(browser.source(), QUrl::fromLocalFile(folder + "/index.html"));
        QVERIFY(prompts.shown.empty());
    }

    // The pages as the manual's window draws them: each picture a block of its own (not a line
    // of the text before it), the title bar coloured by the style sheet, the navigation's links
    // apart.
    void everyPageShowsAsItsStyleSheetSays() {
        ManualWindow manual(ManualFolder() + "/index.html", {});
        QTextBrowser& browser = *manual.Browser();
        const QStringList pages = QDir(ManualFolder()).entryList({"*.html"});
        QVERIFY(pages.size() >= 6);
        for (const QString& page : pages) {
            browser.setSource(QUrl::fromLocalFile(ManualFolder() + "/" + page));
            QTextDocument& document = *browser.document();
            const QTextBlock title = document.begin();
            QCOMPARE(title.text(), PageTitle(page).section(" - ", 0, 0));
            QVERIFY2(title.blockFormat().background().style() != Qt::NoBrush, qPrintable(page));
            const QString links = title.next().text();
            QVERIFY2(links.startsWith(QString::fromUtf8("目次")) && links.at(2).isSpace() && links.at(3).isSpace(),
                     qPrintable(page + ": " + links));
            int pictures = 0;
            for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
                for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
                    if (!fragment.fragment().charFormat().isImageFormat()) continue;
                    ++pictures;
                    QVERIFY2(block.text().trimmed().size() == 1, qPrintable(page + ": " + block.text()));
                }
            }
            if (page == "index.html") QVERIFY(pictures > 0);
        }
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
