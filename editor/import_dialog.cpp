#include "editor/import_dialog.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>

#include "editor/boundary.h"
#include "editor/commands.h"
#include "editor/main_frame.h"
#include "editor/model/prompts.h"
#include "editor/skin_editor_app.h"
#include "editor/skin_tree_view.h"

// A message box asked from another thread: answered on the dialog's thread, or with Cancel when
// the dialog goes away first.
struct CProcessingDlg::BoxRequest {
    std::string text;
    std::string caption;
    PromptButtons buttons;
    PromptIcon icon;
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    PromptAnswer answer = PromptAnswer::Cancel;

    void Answer(PromptAnswer value) {
        std::lock_guard<std::mutex> guard(mutex);
        if (done) return;
        answer = value;
        done = true;
        answered.notify_all();
    }
};

CProcessingDlg::CProcessingDlg(QWidget* parent, Prompts& userPrompts)
    : QDialog(parent), prompts(userPrompts), ownThread(std::this_thread::get_id()) {
    setObjectName("CProcessingDlg");
    setWindowTitle(QString::fromUtf8(PROCESSING_CAPTION));
    setModal(true);
    setWindowFlag(Qt::WindowCloseButtonHint, false);
    auto* layout = new QVBoxLayout(this);
    status = new QLabel(this);
    status->setObjectName("StatusText");
    status->setMinimumWidth(360);
    status->setTextFormat(Qt::PlainText);
    status->setWordWrap(true);
    layout->addWidget(status);
    progress = new QProgressBar(this);
    progress->setObjectName("ProgressBar");
    progress->setRange(0, PROCESSING_PROGRESS_MAX);
    progress->setValue(0);
    progress->setTextVisible(false);
    layout->addWidget(progress);
    auto* row = new QHBoxLayout();
    row->addStretch();
    cancelButton = new QPushButton(QString::fromUtf8(PROCESSING_CANCEL_TEXT), this);
    cancelButton->setObjectName("CancelButton");
    Connect(cancelButton, &QPushButton::clicked, this, [this]() { OnCancel(); });
    row->addWidget(cancelButton);
    row->addStretch();
    layout->addLayout(row);
}

CProcessingDlg::~CProcessingDlg() {
    std::lock_guard<std::mutex> guard(requestsLock);
    for (auto& request : requests) request->Answer(PromptAnswer::Cancel);
}

bool CProcessingDlg::WaitReady(uint32_t timeoutMs) { return ready.Wait(timeoutMs); }

void CProcessingDlg::showEvent(QShowEvent* event) {
    GuardEvent(event, [&]() { QDialog::showEvent(event); });
    // The worker waits for this whatever the showing did.
    ready.Set();
}

void CProcessingDlg::closeEvent(QCloseEvent* event) {
    GuardEvent(event, [&]() {
        // Only the worker ends the dialog; the close box asks it to stop.
        event->ignore();
        OnCancel();
    });
}

void CProcessingDlg::reject() {
    Guarded([&]() { OnCancel(); });
}

void CProcessingDlg::OnCancel() {
    cancelled = true;
    cancelButton->setEnabled(false);
}

void CProcessingDlg::SetCaption(const std::string& text) {
    QString caption = QString::fromStdString(text);
    Post(
        this, [this, caption]() { setWindowTitle(caption); }, Qt::AutoConnection);
}

void CProcessingDlg::SetStatusText(const std::string& text) {
    QString value = QString::fromStdString(text);
    Post(
        this,
        [this, value]() {
            status->setText(value);
            FitStatusText();
        },
        Qt::AutoConnection);
}

void CProcessingDlg::FitStatusText() {
    // A long path wraps onto more lines: the dialog grows to hold them above the bar and the
    // button (it never shrinks, so that it does not jump from file to file).
    QLayout* rows = layout();
    if (!rows) return;
    rows->activate();
    const int needed = rows->hasHeightForWidth() ? rows->totalHeightForWidth(width()) : rows->totalSizeHint().height();
    if (needed > height()) resize(width(), needed);
}

void CProcessingDlg::SetProgress(int position) {
    Post(
        this, [this, position]() { progress->setValue(position); }, Qt::AutoConnection);
}

PromptAnswer CProcessingDlg::MessageBoxFromAnyThread(const std::string& text, const std::string& caption,
                                                     PromptButtons buttons, PromptIcon icon) {
    if (OnOwnThread()) return prompts.MessageWithCaption(text, caption, buttons, icon);
    auto request = std::make_shared<BoxRequest>();
    request->text = text;
    request->caption = caption;
    request->buttons = buttons;
    request->icon = icon;
    {
        std::lock_guard<std::mutex> guard(requestsLock);
        if (abandoned) return PromptAnswer::Cancel;
        requests.push_back(request);
    }
    Post(this, [this, request]() {
        // The worker is answered whatever the box does. A box that cannot be shown answers as the
        // user's cancel would: Cancel, and the import stops before its next file; the failure is
        // told (by the guard) once the worker has its answer.
        PromptAnswer answer = PromptAnswer::Cancel;
        std::exception_ptr failure;
        try {
            answer = prompts.MessageWithCaption(request->text, request->caption, request->buttons, request->icon);
        } catch (...) {
            failure = std::current_exception();
            OnCancel();
        }
        {
            std::lock_guard<std::mutex> guard(requestsLock);
            std::erase(requests, request);
        }
        request->Answer(answer);
        if (failure) std::rethrow_exception(failure);
    });
    std::unique_lock<std::mutex> lock(request->mutex);
    request->answered.wait(lock, [&]() { return request->done; });
    return request->answer;
}

void CProcessingDlg::Abandon() {
    cancelled = true;
    ready.Set();
    std::lock_guard<std::mutex> guard(requestsLock);
    abandoned = true;
    for (auto& request : requests) request->Answer(PromptAnswer::Cancel);
    requests.clear();
}

void CProcessingDlg::EndFromAnyThread(int result) {
    if (OnOwnThread()) {
        done(result);
        return;
    }
    Post(this, [this, result]() { done(result); });
}

std::vector<EWideString> RunResourceImport(CSkinEditorApp& app, const std::vector<std::string>& paths) {
    if (paths.empty()) return {};
    CMainFrame* frame = app.Frame();
    ResourceImportJob job;
    job.paths = paths;
    job.document = &app.Document();
    const EditorSettings& settings = app.Settings();
    job.options.force_convert_rgba = settings.force_convert_rgba != 0;
    job.options.make_rgba32 = settings.make_rgba32 != 0;
    job.options.wuz_parameter = settings.wuz_parameter;
    {
        CProcessingDlg dialog(frame, app.GetPrompts());
        job.dialog = &dialog;
        std::thread worker([&job]() { InsertResourcesThread(&job); });
        try {
            // The import holds the window until the worker ends the dialog: a failure of an
            // event meanwhile is only told.
            CMainFrame::WorkLoop loop(frame);
            dialog.exec();
        } catch (...) {
            // The dialog's loop could not run: the worker stops as at a cancel, with nothing left
            // to wait for on this thread, and is joined before the dialog goes.
            dialog.Abandon();
            worker.join();
            throw;
        }
        // The worker has ended the dialog; what is left of it is the close of its task.
        worker.join();
    }
    if (frame && frame->GetTreeView()) {
        CSkinTreeView* tree = frame->GetTreeView();
        if (tree->Root(0)) tree->Rebuild(tree->Root(0));
        tree->viewport()->update();
    }
    app.Document().SetModifiedFlag(true);
    if (frame) {
        frame->UpdateTitle();
        frame->UpdateCommands();
    }
    return job.added;
}

void InstallImportCommands(CSkinEditorApp& app, CMainFrame& frame) {
    frame.SetCommandHandler(
        ID_INSERT_RESOURCE,
        [&app]() {
            std::vector<std::string> paths;
            if (!app.GetPrompts().OpenFile(IMPORT_FILE_FILTER, true, paths) || paths.empty()) return;
            RunResourceImport(app, paths);
        },
        []() { return true; });
    frame.SetDropHandler([&app](const std::vector<std::string>& paths) { RunResourceImport(app, paths); });
}
