// The open commands' file chooser: a pattern typed into the name box filters the list (with a
// folder part entered first) and no "not found" box comes; a name that is a file is chosen.
#include "editor/open_file_dialog.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include "editor/model/tests/support/sample_skin.h"

// Drives one dialog from its name box, with Return as the user presses it. The cases share that
// dialog, so each starts in the folder the one before it left, and the final plain name is looked
// up there too.
class OpenFileDialogTest : public QObject {
    Q_OBJECT

  private slots:
    void patternsFilterTheListAndNamesAreChosen() {
        QString folder = QString::fromStdString(TemporaryFolder("open-file-dialog"));
        // QFile does not make folders, so "sub" has to exist before the two files in it are opened
        // for writing.
        QDir(folder).mkpath("sub");
        for (const char* name : {"a.png", "b.txt", "sub/c.txt", "sub/d.png"}) {
            QFile file(folder + "/" + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        OpenFileDialog dialog(nullptr, "All files (*)", true);
        // The name box and the list model are found below by the object names of Qt's own dialog,
        // and a native dialog would have neither.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setDirectory(folder);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
        auto* model = dialog.findChild<QFileSystemModel*>("qt_filesystem_model");
        QVERIFY(name && model);
        // Any box that comes up is noted and closed, so that a fault cannot hang the test.
        QStringList boxes;
        QTimer closer;
        connect(&closer, &QTimer::timeout, [&boxes]() {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                boxes << box->text();
                box->reject();
            }
        });
        // Timer events still arrive inside a modal box's own event loop, so this ends a key click
        // that would otherwise wait for the box.
        closer.start(10);

        struct Case {
            QString typed, folder;
            QStringList filters;
        } cases[] = {
            {"*.txt", folder, {"*.txt"}},
            {"sub/*.png", folder + "/sub", {"*.png"}},
            {"*.png;?.txt", folder + "/sub", {"*.png", "?.txt"}},
        };
        // Order matters: the third case types no folder, yet expects "sub", because the second
        // case entered it.
        for (const Case& c : cases) {
            name->setText(c.typed);
            QTest::keyClick(name, Qt::Key_Return);
            QTest::qWait(20);
            QVERIFY2(dialog.isVisible(), qPrintable(c.typed));
            // Both sides are made canonical, so a temporary folder reached through a symbolic link
            // still compares equal.
            QCOMPARE(QDir(dialog.directory()).canonicalPath(), QDir(c.folder).canonicalPath());
            QCOMPARE(model->nameFilters(), c.filters);
        }
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join("; ")));

        // Without a folder part the name is taken in "sub", the dialog's current folder by now,
        // hence sub/c.txt below.
        name->setText("c.txt");
        QTest::keyClick(name, Qt::Key_Return);
        QTRY_VERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.selectedFiles().size(), 1);
        QCOMPARE(QFileInfo(dialog.selectedFiles()[0]).canonicalFilePath(),
                 QFileInfo(folder + "/sub/c.txt").canonicalFilePath());
        // Several quoted names are a choice of many files, so a star inside the quotes must not
        // turn the text into a filter.
        QVERIFY(!IsNamePattern("\"a*.png\" \"b.png\""));
        QDir(folder).removeRecursively();
    }
};

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    OpenFileDialogTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "open_file_dialog_test.moc"
