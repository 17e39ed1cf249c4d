#pragma once
// CProcessingDlg: the progress dialog of a resource import: caption, status text, a progress
// bar of 0 to 256 and a cancel button that asks the worker to stop before its next file. The
// worker reaches it from its own thread: texts and progress are posted to the dialog's thread,
// a message box is shown there while the worker waits for the answer, and the worker ends the
// dialog. The GUI thread never waits for the worker.
//
// RunResourceImport is the import itself (the resource insertion command and dropped files).
#include <QDialog>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "editor/model/import_job.h"
#include "platform/event.h"

class CMainFrame;
class CSkinEditorApp;
class Prompts;
class QLabel;
class QProgressBar;
class QPushButton;

class CProcessingDlg : public QDialog, public ProcessingDialog {
    Q_OBJECT

  public:
    // Message boxes go through the prompts, owned by the dialog.
    CProcessingDlg(QWidget* parent, Prompts& prompts);
    ~CProcessingDlg() override;

    bool WaitReady(uint32_t timeoutMs) override;
    void SetCaption(const std::string& text) override;
    void SetStatusText(const std::string& text) override;
    void SetProgress(int position) override;
    bool IsCancelled() const override { return cancelled.load(); }
    PromptAnswer MessageBoxFromAnyThread(const std::string& text, const std::string& caption, PromptButtons buttons,
                                         PromptIcon icon) override;
    void EndFromAnyThread(int result) override;
    // The dialog's loop failed without the worker: the worker stops before its next file, no
    // longer waits for the dialog to show, and every box it asks from now on answers Cancel.
    void Abandon();

    // The cancel button: the worker stops before its next file; the dialog stays until it ends it.
    void OnCancel();
    void reject() override;

    QLabel* StatusText() const { return status; }
    QProgressBar* ProgressBar() const { return progress; }
    QPushButton* CancelButton() const { return cancelButton; }

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    struct BoxRequest;
    bool OnOwnThread() const { return std::this_thread::get_id() == ownThread; }
    void FitStatusText();

    Prompts& prompts;
    QLabel* status = nullptr;
    QProgressBar* progress = nullptr;
    QPushButton* cancelButton = nullptr;
    platform::Event ready{true, false};
    std::atomic<bool> cancelled{false};
    std::thread::id ownThread;
    std::mutex requestsLock;
    std::vector<std::shared_ptr<BoxRequest>> requests;
    bool abandoned = false;  // under requestsLock
};

// Imports the files (UTF-8 paths) on a worker thread while the progress dialog runs modally over
// the frame, then rebuilds the tree's resources and marks the document modified. The ids added.
std::vector<EWideString> RunResourceImport(CSkinEditorApp& app, const std::vector<std::string>& paths);
// Plugs the resource insertion command and the drop of files into the frame.
void InstallImportCommands(CSkinEditorApp& app, CMainFrame& frame);
