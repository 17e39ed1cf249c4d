#pragma once
// The system clipboard through Qt: text goes as Unicode (never through the system code page),
// private formats as MIME data beside it. Used on the GUI thread only, as Qt's clipboard is.
#include "platform/clipboard.h"

namespace platform {

class QtClipboard : public Clipboard {
  public:
    // Needs a QGuiApplication.
    bool Write(const ClipboardContent& content) override;
    bool Read(ClipboardContent* content) override;
    bool HasText() override;
    bool HasFormat(const std::string& mimeType) override;
};

}  // namespace platform
