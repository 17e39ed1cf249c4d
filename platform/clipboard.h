#pragma once
// The clipboard: Unicode text (UTF-16, "\n" line ends) and, beside it, data of private formats
// named by MIME types (the editor puts one element there as a Shift_JIS XML document). Text
// never passes through the system code page on its way to or from the clipboard, so
// characters that code page lacks survive a copy and a paste.
//
// The current clipboard is the system's (Qt, installed by the Qt window backend) or one kept in
// memory (tests and runs without a screen); every caller goes through GetClipboard().
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Everything one write puts on the clipboard, and what a read finds there. A write replaces
// the whole content.
struct ClipboardContent {
    bool hasText = false;
    std::u16string text;                                  // "\n" line ends
    std::map<std::string, std::vector<uint8_t>> formats;  // MIME type -> bytes
};

class Clipboard {
  public:
    virtual ~Clipboard() = default;

    // Replaces the content; false when the clipboard could not be written (the old content
    // then stays).
    virtual bool Write(const ClipboardContent& content) = 0;
    // The current content; false when the clipboard could not be read.
    virtual bool Read(ClipboardContent* content) = 0;
    // The clipboard holds text (possibly empty text).
    virtual bool HasText() = 0;
    // The clipboard holds data of the format.
    virtual bool HasFormat(const std::string& mimeType) = 0;

    // Text alone (any private data goes).
    bool SetText(std::u16string_view text);
    // False when there is no text or the clipboard could not be read; CR LF and lone CR become
    // "\n".
    bool GetText(std::u16string* text);
    // One private format with a plain-text form beside it, in one write.
    bool SetData(const std::string& mimeType, const std::vector<uint8_t>& data, std::u16string_view text);
    // False when the format is not there or the clipboard could not be read.
    bool GetData(const std::string& mimeType, std::vector<uint8_t>* data);
};

// CR LF and lone CR become "\n".
std::u16string NormalizeLineBreaks(std::u16string_view text);

// A clipboard in memory. Failure can be switched on for reads and writes, as when another
// program holds the system clipboard open.
class MemoryClipboard : public Clipboard {
  public:
    bool Write(const ClipboardContent& content) override;
    bool Read(ClipboardContent* content) override;
    bool HasText() override;
    bool HasFormat(const std::string& mimeType) override;

    void SetFailWrites(bool fail) { failWrites_ = fail; }
    void SetFailReads(bool fail) { failReads_ = fail; }
    // The content as it stands (tests look at it without going through a read).
    const ClipboardContent& Content() const { return content_; }
    // Puts content there as another program would (no line-end normalising).
    void SetContentFromOutside(ClipboardContent content) { content_ = std::move(content); }
    // Number of successful writes.
    int32_t WriteCount() const { return writes_; }

  private:
    ClipboardContent content_;
    bool failWrites_ = false;
    bool failReads_ = false;
    int32_t writes_ = 0;
};

// The clipboard every caller uses: the one set last, or a memory clipboard made on first use.
Clipboard& GetClipboard();
// Makes clipboard the current one (null: back to the built-in memory clipboard). The caller
// keeps it alive while it is current.
void SetClipboard(Clipboard* clipboard);

}  // namespace platform
