/*
 * Implements the text and data helpers on top of the virtual Read and Write, the in-memory
 * clipboard, and the choice of the current one. Each helper moves a whole ClipboardContent in a
 * single call, so text and private formats are replaced together. GetClipboard returns the
 * installed clipboard, or a built-in one whose calls are serialised by a mutex.
 */
#include "platform/clipboard.h"

#include <atomic>
#include <mutex>

namespace platform {

namespace {

// Not owned; null selects the built-in clipboard.
std::atomic<Clipboard*> g_current{nullptr};

// The built-in clipboard is used from any thread; its calls are serialised.
class LockedMemoryClipboard : public Clipboard {
  public:
    bool Write(const ClipboardContent& content) override {
        std::lock_guard<std::mutex> guard(mutex_);
        return inner_.Write(content);
    }
    bool Read(ClipboardContent* content) override {
        std::lock_guard<std::mutex> guard(mutex_);
        return inner_.Read(content);
    }
    bool HasText() override {
        std::lock_guard<std::mutex> guard(mutex_);
        return inner_.HasText();
    }
    bool HasFormat(const std::string& mimeType) override {
        std::lock_guard<std::mutex> guard(mutex_);
        return inner_.HasFormat(mimeType);
    }

  private:
    std::mutex mutex_;
    MemoryClipboard inner_;
};

}  // namespace

// Turns "a\r\n\rb" into "a\n\nb": the pair gives one break and the lone CR another. Text already
// normalised comes out unchanged, so repeated passes do no harm.
std::u16string NormalizeLineBreaks(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != u'\r') {
            out.push_back(text[i]);
            continue;
        }
        out.push_back(u'\n');
        if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    }
    return out;
}

bool Clipboard::SetText(std::u16string_view text) {
    ClipboardContent content;
    content.hasText = true;
    content.text = NormalizeLineBreaks(text);
    return Write(content);
}

bool Clipboard::GetText(std::u16string* text) {
    ClipboardContent content;
    if (!Read(&content) || !content.hasText) return false;
    if (text) *text = NormalizeLineBreaks(content.text);
    return true;
}

bool Clipboard::SetData(const std::string& mimeType, const std::vector<uint8_t>& data, std::u16string_view text) {
    ClipboardContent content;
    content.hasText = true;
    content.text = NormalizeLineBreaks(text);
    // Set in the same content as the text, because a second Write would replace the first.
    content.formats[mimeType] = data;
    return Write(content);
}

bool Clipboard::GetData(const std::string& mimeType, std::vector<uint8_t>* data) {
    ClipboardContent content;
    if (!Read(&content)) return false;
    auto it = content.formats.find(mimeType);
    if (it == content.formats.end()) return false;
    // Moving is fine here, as content is this call's own copy.
    if (data) *data = std::move(it->second);
    return true;
}

bool MemoryClipboard::Write(const ClipboardContent& content) {
    // Tested before anything changes, so a failed write keeps the old content and count.
    if (failWrites_) return false;
    content_ = content;
    // Write can be called directly, without the helpers that normalise.
    if (content_.hasText) content_.text = NormalizeLineBreaks(content_.text);
    ++writes_;
    return true;
}

bool MemoryClipboard::Read(ClipboardContent* content) {
    if (failReads_) return false;
    if (content) *content = content_;
    return true;
}

bool MemoryClipboard::HasText() { return !failReads_ && content_.hasText; }

bool MemoryClipboard::HasFormat(const std::string& mimeType) {
    return !failReads_ && content_.formats.count(mimeType) != 0;
}

Clipboard& GetClipboard() {
    if (Clipboard* current = g_current.load()) return *current;
    // Made once, on first use, and kept; its content is still there after another clipboard was
    // current for a while.
    static LockedMemoryClipboard builtIn;
    return builtIn;
}

void SetClipboard(Clipboard* clipboard) { g_current.store(clipboard); }

}  // namespace platform
