#pragma once
// CItemCommandDlg: the modal dialog in which the children of an item's command element are
// edited as XML text. ECommandDescription is the tree the text is read into: every error and
// warning of the reader is shown in its own message box and counted. The text is kept as UTF-8
// between the dialog and the reader, so that no character the system code page lacks is lost.
#include <QDialog>

#include "stdlib/description.h"

class CSkinEditorApp;
class QPlainTextEdit;

class ECommandDescription : public EDescription {
  public:
    explicit ECommandDescription(CSkinEditorApp* app = nullptr) : app(app) {}
    EDescription* CreateDescription() override { return new ECommandDescription(app); }
    ResultCode OnError(const char* message) override;
    ResultCode OnWarning(const char* message) override { return OnError(message); }

    int32_t errorCount = 0;

  private:
    CSkinEditorApp* app;
};

class CItemCommandDlg : public QDialog {
    Q_OBJECT

  public:
    CItemCommandDlg(CSkinEditorApp& app, EDescription* item, QWidget* parent = nullptr);

    // The command element's children as XML text, one after the other.
    static QString CommandText(const EDescription* item);
    // Reads the text; on success the item's command element holds copies of what was read.
    bool ApplyText(const QString& text);

    QPlainTextEdit* Editor() const { return editor; }

  public slots:
    // OK: the dialog closes only when the text was read without an error.
    void accept() override;

  private:
    CSkinEditorApp& app;
    EDescription* item;
    QPlainTextEdit* editor;
};
