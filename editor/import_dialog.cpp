#include "editor/import_dialog.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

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
    connect(cancelButton, &QPushButton::clicked, this, &CProcessingDlg::OnCancel);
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
    QDialog::showEvent(event);
    ready.Set();
}

void CProcessingDlg::closeEvent(QCloseEvent* event) {
    // Only the worker ends the dialog; the close box asks it to stop.
    event->ignore();
    OnCancel();
}

void CProcessingDlg::OnCancel() {
    cancelled = true;
    cancelButton->setEnabled(false);
}

void CProcessingDlg::SetCaption(const std::string& text) {
    QString caption = QString::fromStdString(text);
    QMetaObject::invokeMethod(
        this, [this, caption]() { setWindowTitle(caption); }, Qt::AutoConnection);
}

void CProcessingDlg::SetStatusText(const std::string& text) {
    QString value = QString::fromStdString(text);
    QMetaObject::invokeMethod(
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
    QMetaObject::invokeMethod(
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
        requests.push_back(request);
    }
    QMetaObject::invokeMethod(
        this,
        [this, request]() {
            PromptAnswer answer =
                prompts.MessageWithCaption(request->text, request->caption, request->buttons, request->icon);
            {
                std::lock_guard<std::mutex> guard(requestsLock);
                std::erase(requests, request);
            }
            request->Answer(answer);
        },
        Qt::QueuedConnection);
    std::unique_lock<std::mutex> lock(request->mutex);
    request->answered.wait(lock, [&]() { return request->done; });
    return request->answer;
}

void CProcessingDlg::EndFromAnyThread(int result) {
    if (OnOwnThread()) {
        done(result);
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, result]() { done(result); }, Qt::QueuedConnection);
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
        dialog.exec();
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
