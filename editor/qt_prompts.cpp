/*
 * Shows the editor's modal boxes and choosers and converts between Qt's values and the plain types
 * of the Prompts interface. The latest QtPrompts also serves the platform library: its constructor
 * installs LibraryMessageBox as the handler, which translates the request, forwards it to that
 * object on the GUI thread and translates the answer back. The choosers return false when
 * cancelled; the colour and font choosers then leave the caller's value as it was.
 */
#include "editor/qt_prompts.h"

#include <QApplication>
#include <QColorDialog>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFontDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QStringList>
#include <QThread>
#include <algorithm>

#include "editor/boundary.h"
#include "editor/model/text_convert.h"
#include "editor/open_file_dialog.h"
#include "editor/skin_editor_app.h"
#include "platform/font_service.h"
#include "platform/message_box.h"

namespace {

// The object LibraryMessageBox forwards to. The handler is a plain function without an object
// argument, so it has to find its target here; null means that no prompts exist.
QtPrompts* current = nullptr;

// The library's text arrives in code page 932 and is converted to UTF-8 before it is shown. The
// caption is dropped because Message sets the application title.
platform::MessageBoxAnswer LibraryMessageBox(const char* caption, const char* text, platform::MessageBoxButtons buttons,
                                             platform::MessageBoxIcon icon) {
    (void)caption;
    PromptButtons b = buttons == platform::MessageBoxButtons::OkCancel      ? PromptButtons::OkCancel
                      : buttons == platform::MessageBoxButtons::YesNo       ? PromptButtons::YesNo
                      : buttons == platform::MessageBoxButtons::YesNoCancel ? PromptButtons::YesNoCancel
                                                                            : PromptButtons::Ok;
    PromptIcon i = icon == platform::MessageBoxIcon::Stop          ? PromptIcon::Stop
                   : icon == platform::MessageBoxIcon::Question    ? PromptIcon::Question
                   : icon == platform::MessageBoxIcon::Warning     ? PromptIcon::Warning
                   : icon == platform::MessageBoxIcon::Information ? PromptIcon::Information
                                                                   : PromptIcon::None;
    // Stays the answer when there is no object to ask, so the library is told Cancel.
    PromptAnswer a = PromptAnswer::Cancel;
    if (current) {
        std::string message = Utf8FromCp932(text);
        // The GUI thread must call directly: a blocking queued call to its own event loop would
        // wait for itself for ever.
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
            a = current->Message(message, b, i);
        } else {
            // Widgets live on the GUI thread: a box asked for elsewhere is shown there while the
            // asking thread waits for the answer.
            Post(
                QCoreApplication::instance(), [&]() { a = current->Message(message, b, i); },
                Qt::BlockingQueuedConnection);
        }
    }
    switch (a) {
        case PromptAnswer::Ok: return platform::MessageBoxAnswer::Ok;
        case PromptAnswer::Yes: return platform::MessageBoxAnswer::Yes;
        case PromptAnswer::No: return platform::MessageBoxAnswer::No;
        default: return platform::MessageBoxAnswer::Cancel;
    }
}

}  // namespace

// Walks the list in pairs of name and patterns. "Images (*.bmp;*.png)|*.bmp;*.png||" gives the
// pair's patterns as "*.bmp *.png", finds the same ones in the name's parentheses, cuts the name
// to "Images" and returns "Images (*.bmp *.png)".
QString QtFileFilter(const std::string& filter) {
    static const QRegularExpression separators("[; ]+");
    static const QRegularExpression trailingPatterns("\\(([^()]*)\\)\\s*$");
    QStringList parts = QString::fromStdString(filter).split('|');
    QStringList filters;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        // The closing "||" leaves empty parts behind the last pair; the first empty name ends the
        // list.
        if (parts[i].isEmpty()) break;
        QString name = parts[i];
        const QString patterns = parts[i + 1].split(separators, Qt::SkipEmptyParts).join(' ');
        // A description that ends with its own patterns in parentheses shows them once, written
        // as Qt reads them.
        const QRegularExpressionMatch shown = trailingPatterns.match(name);
        // Both sides are split and joined alike, so "*.a; *.b" equals "*.a *.b". Parentheses
        // holding other text stay in the name.
        if (shown.hasMatch() && shown.captured(1).split(separators, Qt::SkipEmptyParts).join(' ') == patterns) {
            name = name.left(shown.capturedStart()).trimmed();
        }
        // The two-argument form fills both places in one pass, so a "%2" inside a name is not
        // replaced.
        filters << QString("%1 (%2)").arg(name, patterns);
    }
    return filters.join(";;");
}

QtPrompts::QtPrompts() {
    current = this;
    platform::SetMessageBoxHandler(LibraryMessageBox);
}

// Only the object still in charge removes the handler; an older one that is destroyed later must
// not cut off its successor.
QtPrompts::~QtPrompts() {
    if (current == this) {
        current = nullptr;
        platform::SetMessageBoxHandler(nullptr);
    }
}

PromptAnswer QtPrompts::Message(const std::string& text, PromptButtons buttons, PromptIcon icon) {
    return MessageWithCaption(text, APP_TITLE, buttons, icon);
}

// Builds the box for one button set, runs it modally and finds the answer by comparing the clicked
// button with the ones added.
PromptAnswer QtPrompts::MessageWithCaption(const std::string& text, const std::string& caption, PromptButtons buttons,
                                           PromptIcon icon) {
    // Over the active modal dialog (the progress dialog of an import) when there is one.
    QWidget* owner = QApplication::activeModalWidget() ? QApplication::activeModalWidget() : parent.data();
    // The parent is held by a QPointer, so the owner is null once that window is destroyed and the
    // box stands alone.
    QMessageBox box(owner);
    box.setWindowTitle(QString::fromStdString(caption));
    // A long list of messages (every failure of one read) keeps the box within the screen: the
    // first lines stand in the box, the whole list in its scrolling details.
    const QString whole = QString::fromStdString(text);
    const QStringList lines = whole.split(u'\n');
    constexpr int kShownLines = 20;
    // A text of 20 lines is shown whole; with 21, the first 20 are followed by an ellipsis line
    // and the details hold all 21.
    if (lines.size() > kShownLines) {
        box.setText(lines.mid(0, kShownLines).join(u'\n') + QStringLiteral("\n…"));
        box.setDetailedText(whole);
    } else {
        box.setText(whole);
    }
    switch (icon) {
        case PromptIcon::Stop: box.setIcon(QMessageBox::Critical); break;
        case PromptIcon::Question: box.setIcon(QMessageBox::Question); break;
        case PromptIcon::Warning: box.setIcon(QMessageBox::Warning); break;
        case PromptIcon::Information: box.setIcon(QMessageBox::Information); break;
        default: break;
    }
    // Buttons that are not part of the chosen set stay null, which is why the comparisons below
    // test the clicked button first: no click must not match an absent button.
    QAbstractButton* ok = nullptr;
    QAbstractButton* cancel = nullptr;
    QAbstractButton* yes = nullptr;
    QAbstractButton* no = nullptr;
    switch (buttons) {
        case PromptButtons::Ok: ok = box.addButton("OK", QMessageBox::AcceptRole); break;
        case PromptButtons::OkCancel:
            ok = box.addButton("OK", QMessageBox::AcceptRole);
            cancel = box.addButton("キャンセル", QMessageBox::RejectRole);
            break;
        case PromptButtons::YesNo:
            yes = box.addButton("はい(&Y)", QMessageBox::YesRole);
            no = box.addButton("いいえ(&N)", QMessageBox::NoRole);
            break;
        case PromptButtons::YesNoCancel:
            yes = box.addButton("はい(&Y)", QMessageBox::YesRole);
            no = box.addButton("いいえ(&N)", QMessageBox::NoRole);
            cancel = box.addButton("キャンセル", QMessageBox::RejectRole);
            break;
    }
    // Escape and the window's close button then count as a click on this button.
    if (cancel) box.setEscapeButton(cancel);
    box.exec();
    QAbstractButton* pressed = box.clickedButton();
    if (pressed && pressed == ok) return PromptAnswer::Ok;
    if (pressed && pressed == yes) return PromptAnswer::Yes;
    if (pressed && pressed == no) return PromptAnswer::No;
    // A closed box with OK alone can only mean OK. Otherwise whatever is left is the refusing
    // answer: No for a Yes/No box, Cancel for the sets that have a cancel button.
    if (!pressed && buttons == PromptButtons::Ok) return PromptAnswer::Ok;
    return buttons == PromptButtons::YesNo ? PromptAnswer::No : PromptAnswer::Cancel;
}

// The list is emptied before the dialog opens, so after a cancel the caller holds no paths from an
// earlier call.
bool QtPrompts::OpenFile(const std::string& filter, bool multiple, std::vector<std::string>& paths) {
    paths.clear();
    OpenFileDialog dialog(parent, QtFileFilter(filter), multiple);
    if (dialog.exec() != QDialog::Accepted) return false;
    for (const QString& path : dialog.selectedFiles()) paths.push_back(path.toStdString());
    return !paths.empty();
}

bool QtPrompts::SaveFile(const std::string& suggested, const std::string& filter, std::string& path) {
    QString chosen = QFileDialog::getSaveFileName(parent, QString(), QString::fromStdString(suggested), QtFileFilter(filter));
    if (chosen.isEmpty()) return false;
    path = chosen.toStdString();
    return true;
}

// The colour is packed with red in the low byte, then green, then blue: 0x0080FF is red 255, green
// 128, blue 0. The result has a zero top byte, whatever the caller passed there.
bool QtPrompts::ChooseColor(uint32_t& colour) {
    QColor initial(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
    QColor chosen = QColorDialog::getColor(initial, parent);
    // The dialog reports a cancel as an invalid colour.
    if (!chosen.isValid()) return false;
    colour = static_cast<uint32_t>(chosen.red()) | (static_cast<uint32_t>(chosen.green()) << 8) |
             (static_cast<uint32_t>(chosen.blue()) << 16);
    return true;
}

QFont FontDialogStart(const PromptFont& font) {
    // A face the system has no family of (a face name of the substitution table) is shown as
    // the family that draws it: the dialog lists installed families only.
    std::string family = platform::ResolveFontFamily(font.face);
    // When no family is resolved, the face name itself is tried. A height of 0 or less keeps the
    // default size of the QFont; 16 pixels become 12 points.
    QFont start(QString::fromStdString(family.empty() ? font.face : family));
    // The dialog counts points; the height is in pixels at 96 per inch, as ChosenFont reads it.
    if (font.height > 0) start.setPointSizeF(font.height * 72.0 / 96.0);
    // Qt accepts weights from 1 to 1000 only; 0 or less is taken as unspecified and becomes
    // normal.
    start.setWeight(font.weight > 0 ? QFont::Weight(std::clamp(font.weight, 1, 1000)) : QFont::Normal);
    start.setItalic(font.italic);
    return start;
}

// The reverse of FontDialogStart, apart from the face, which becomes the family chosen.
PromptFont ChosenFont(const QFont& chosen) {
    PromptFont font;
    font.face = chosen.family().toStdString();
    int pixels = chosen.pixelSize();
    // A font sized in points reports -1 pixels, so the height is worked out from the points and
    // rounded: 12 points give 16. A height of 13 opens the dialog at 9.75 points and returns as
    // 13.
    if (pixels <= 0) pixels = static_cast<int>(chosen.pointSizeF() * 96.0 / 72.0 + 0.5);
    font.height = pixels < 0 ? -pixels : pixels;
    font.weight = chosen.weight();
    font.italic = chosen.italic();
    return font;
}

bool QtPrompts::ChooseFont(PromptFont& font) {
    bool ok = false;
    QFont chosen = QFontDialog::getFont(&ok, FontDialogStart(font), parent);
    if (!ok) return false;
    font = ChosenFont(chosen);
    return true;
}
