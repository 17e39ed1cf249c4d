#include "editor/open_file_dialog.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDir>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QStringList>

#include "editor/boundary.h"

namespace {

// The name box and the list's model of Qt's own file dialog (absent when the platform's
// chooser is shown instead, which filters by itself).
QLineEdit* NameBox(QFileDialog& dialog) { return dialog.findChild<QLineEdit*>("fileNameEdit"); }
QFileSystemModel* ListModel(QFileDialog& dialog) { return dialog.findChild<QFileSystemModel*>("qt_filesystem_model"); }

}  // namespace

bool IsNamePattern(const QString& text) { return !text.contains('"') && (text.contains('*') || text.contains('?')); }

OpenFileDialog::OpenFileDialog(QWidget* parent, const QString& filter, bool multiple)
    : QFileDialog(parent, QString(), QString(), filter) {
    setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    setAcceptMode(QFileDialog::AcceptOpen);
}

void OpenFileDialog::accept() {
    Guarded([&]() {
        QLineEdit* name = NameBox(*this);
        QFileSystemModel* model = ListModel(*this);
        const QString text = name ? name->text().trimmed() : QString();
        if (!model || !IsNamePattern(text)) {
            QFileDialog::accept();
            return;
        }
        QString patterns = text;
        const qsizetype slash = text.lastIndexOf('/');
        if (slash >= 0) {
            setDirectory(QDir(directory().absolutePath()).absoluteFilePath(text.left(slash + 1)));
            patterns = text.mid(slash + 1);
        }
        model->setNameFilters(patterns.split(QRegularExpression("[; ]+"), Qt::SkipEmptyParts));
        name->setText(patterns);
        name->selectAll();
        // The completion list of the folder typed before the pattern has nothing more to offer; it
        // would come back when the folder has been read, were its prefix still that folder.
        if (QCompleter* completer = name->completer()) {
            completer->setCompletionPrefix(patterns);
            completer->popup()->hide();
        }
    });
}
