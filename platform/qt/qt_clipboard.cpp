/*
 * Carries clipboard content between the platform's form, one optional text plus byte blocks keyed
 * by MIME type, and Qt's QMimeData. Every call fetches the system clipboard afresh and keeps no
 * state of its own, so what another program copied is seen at once. Text passes through
 * NormalizeLineBreaks both on the way out and on the way in.
 */
#include "platform/qt/qt_clipboard.h"

#include <QtCore/QMimeData>
#include <QtCore/QThread>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>

namespace platform {

namespace {

QClipboard* SystemClipboard() {
    // The cast gives null when there is no application object or it is a plain QCoreApplication
    // without a GUI; callers then report failure or nothing present.
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}

}  // namespace

bool QtClipboard::Write(const ClipboardContent& content) {
    QClipboard* clipboard = SystemClipboard();
    if (!clipboard) return false;
    // One object holds the text and all formats, since setMimeData replaces the whole clipboard
    // content at once.
    auto* data = new QMimeData;
    if (content.hasText) {
        std::u16string text = NormalizeLineBreaks(content.text);
        data->setText(QString::fromUtf16(text.data(), qsizetype(text.size())));
    }
    for (const auto& [type, bytes] : content.formats)
        data->setData(QString::fromStdString(type),
                      QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
    clipboard->setMimeData(data);  // the clipboard owns it now
    return true;
}

bool QtClipboard::Read(ClipboardContent* content) {
    QClipboard* clipboard = SystemClipboard();
    if (!clipboard) return false;
    const QMimeData* data = clipboard->mimeData();
    ClipboardContent found;
    if (data) {
        found.hasText = data->hasText();
        if (found.hasText) {
            QString text = data->text();
            found.text = NormalizeLineBreaks(
                std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size())));
        }
        // Private formats only: the text forms are the text above.
        for (const QString& type : data->formats()) {
            // Skips text/html as well as text/plain.
            if (type.startsWith(QLatin1String("text/"))) continue;
            QByteArray bytes = data->data(type);
            found.formats[type.toStdString()] = std::vector<uint8_t>(bytes.begin(), bytes.end());
        }
    }
    // Assigned whole, so nothing the caller had in content remains. A null content is allowed, and
    // an empty clipboard still succeeds with empty content.
    if (content) *content = std::move(found);
    return true;
}

bool QtClipboard::HasText() {
    QClipboard* clipboard = SystemClipboard();
    const QMimeData* data = clipboard ? clipboard->mimeData() : nullptr;
    return data && data->hasText();
}

bool QtClipboard::HasFormat(const std::string& mimeType) {
    QClipboard* clipboard = SystemClipboard();
    const QMimeData* data = clipboard ? clipboard->mimeData() : nullptr;
    return data && data->hasFormat(QString::fromStdString(mimeType));
}

}  // namespace platform
