/*
 * Lets the commands of one item be edited as XML text. The constructor fills the editor with the
 * children of the item's command element, and accepting parses the text into a separate tree
 * first. The item changes only when that parse gives no error; otherwise the dialog stays open
 * with the typed text.
 */
#include "editor/forms/item_command_dialog.h"

#include <QFont>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "editor/boundary.h"
#include "editor/model/prompts.h"
#include "editor/model/text_convert.h"
#include "editor/skin_editor_app.h"
#include "stdlib/memory_file.h"
#include "stdlib/stream_buffer.h"

// Returning 0 does not pass the error on as a result code, so a caller has to look at errorCount
// as well. Without an app the error is counted but not shown.
ResultCode ECommandDescription::OnError(const char* message) {
    if (app) app->GetPrompts().Message(Utf8FromCp932(message), PromptButtons::Ok, PromptIcon::None);
    errorCount++;
    return 0;
}

CItemCommandDlg::CItemCommandDlg(CSkinEditorApp& owner, EDescription* element, QWidget* parent)
    : QDialog(parent), app(owner), item(element) {
    setWindowTitle(QString::fromUtf8("アイテム固有コマンド実装"));
    setFont(QFont(QString::fromUtf8("ＭＳ 明朝")));
    auto* layout = new QVBoxLayout(this);
    editor = new QPlainTextEdit(this);
    editor->setObjectName(QStringLiteral("1158"));
    editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    editor->setTabStopDistance(editor->fontMetrics().horizontalAdvance(QLatin1Char(' ')) * 4);
    layout->addWidget(editor);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* ok = new QPushButton(QString::fromUtf8("ＯＫ"), this);
    ok->setObjectName(QStringLiteral("1"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QString::fromUtf8("キャンセル"), this);
    cancel->setObjectName(QStringLiteral("2"));
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    Connect(ok, &QPushButton::clicked, this, [this]() { accept(); });
    Connect(cancel, &QPushButton::clicked, this, [this]() { reject(); });
    resize(480, 320);
    editor->setPlainText(CommandText(item));
}

// Writes only the children, one after another, so the command tag itself and its attributes do not
// appear in the text.
QString CItemCommandDlg::CommandText(const EDescription* item) {
    const EDescription* command = item ? item->GetContentTag(0, u"command") : nullptr;
    if (!command) return QString();
    std::string text;
    for (int i = 0; i < command->GetContentCount(); i++) {
        EMemoryFile file;
        if (file.Create(4096) != 0) break;
        command->GetContentAt(i)->WriteDescription(&file, 0, DESC_FORMAT_XML, DESC_ENCODING_UTF8);
        std::string bytes(size_t(file.GetLength()), '\0');
        // Writing moved the file position to the end, so it goes back to the start before the
        // bytes are read.
        file.Seek(0, 0);
        file.Read(bytes.data(), bytes.size());
        text += bytes;
    }
    return QString::fromUtf8(text);
}

bool CItemCommandDlg::ApplyText(const QString& text) {
    QByteArray bytes = text.toUtf8();
    EStreamBuffer queue;
    if (!bytes.isEmpty() && queue.Write(bytes.constData(), size_t(bytes.size())) != size_t(bytes.size())) return false;
    ECommandDescription parsed(&app);
    // Both tests are needed, because OnError counts an error while returning 0.
    if (parsed.ReadDescription(queue, DESC_FORMAT_XML, DESC_ENCODING_UTF8) != 0 || parsed.errorCount != 0) return false;
    // The new command element is made whole beside the item, then put in the old one's place: an
    // item keeps its commands as they were unless every copy could be made.
    const int index = item->FindContentIndex(0, u"command");
    const EDescription* old = index >= 0 ? item->GetContentAt(index) : nullptr;
    auto command = std::make_unique<EDescription>();
    if (old) {
        command->CopyFrom(*old);
        // The copy is wanted for the old element's tag and attributes; its children give way to
        // the parsed ones.
        command->RemoveAllContents();
    } else {
        command->SetTag(u"command");
    }
    // The children are copied because parsed keeps its own and ends with this function.
    for (int i = 0; i < parsed.GetContentCount(); i++) command->AddContent(new EDescription(*parsed.GetContentAt(i)));
    if (old) {
        // The item takes over the released element. Inserting at index 2 moves the old element to
        // 3, which is why index + 1 is removed.
        item->InsertContent(index, command.release());
        item->RemoveContentAt(index + 1);
    } else {
        item->AddContent(command.release());
    }
    return true;
}

void CItemCommandDlg::accept() {
    Guarded([&]() {
        // The base class is named because a plain accept() would call this override again.
        if (ApplyText(editor->toPlainText())) QDialog::accept();
    });
}
