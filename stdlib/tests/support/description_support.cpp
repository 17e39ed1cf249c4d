/*
 * Helpers for tests of EDescription: they feed bytes to a node, collect the bytes it writes, and
 * turn text and whole trees into readable UTF-8. ReadBytes and WriteBytes work in memory, so no
 * file on disk is needed. The text conversions build on ToUtf8 and FromUtf8, with the platform
 * functions doing the step to and from CP932. DumpTree relies on them to give one string that a
 * test can compare.
 */
#include "description_support.h"

#include <cstdio>

#include "platform/codepage.h"
#include "stdlib/memory_file.h"
#include "stdlib/stream_buffer.h"

// Messages arrive in CP932 and are stored as UTF-8, so tests can compare them with plain literals.
ResultCode RecordingDescription::OnError(const char* message) {
    errors.push_back(SystemToUtf8(message));
    return 0;
}

ResultCode RecordingDescription::OnWarning(const char* message) {
    warnings.push_back(SystemToUtf8(message));
    return 0;
}

// The whole input is queued before reading starts, and whatever the node leaves unread is dropped
// with the queue.
ResultCode ReadBytes(EDescription& node, const std::string& bytes, uint32_t format, uint32_t encoding) {
    EStreamBuffer queue;
    queue.Write(bytes.data(), bytes.size());
    return node.ReadDescription(queue, format, encoding);
}

// Returns the bytes written so far even when writing fails; the result code reaches the caller
// only if a pointer is given.
std::string WriteBytes(EDescription& node, uint32_t format, uint32_t encoding, int indent, ResultCode* result) {
    EMemoryFile file;
    file.Create(0);
    ResultCode r = node.WriteDescription(&file, indent, format, encoding);
    if (result) *result = r;
    // The length is passed along because UTF-16 output can contain zero bytes, which would end a C
    // string early.
    return std::string(reinterpret_cast<const char*>(file.GetData()), file.GetLength());
}

std::string ToUtf8(const char16_t* text, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; i++) {
        uint32_t c = text[i];
        // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A lone
        // surrogate falls through to the three-byte branch, so it stays visible in the output.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string ToUtf8(const EWideString& text) { return ToUtf8(text.GetText(), text.GetLength()); }

std::u16string FromUtf8(const std::string& utf8) {
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        uint32_t b = uint8_t(utf8[i]);
        // The lead byte alone sets the number of following bytes. Nothing is validated, so the
        // input should be well-formed UTF-8, as test literals are.
        int n = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        uint32_t c = n == 0 ? b : n == 1 ? (b & 0x1F) : n == 2 ? (b & 0x0F) : (b & 0x07);
        for (int k = 1; k <= n && i + k < utf8.size(); k++) c = (c << 6) | (uint8_t(utf8[i + k]) & 0x3F);
        i += n + 1;
        if (c >= 0x10000) {
            c -= 0x10000;
            out += char16_t(0xD800 + (c >> 10));
            out += char16_t(0xDC00 + (c & 0x3FF));
        } else {
            out += char16_t(c);
        }
    }
    return out;
}

std::string SystemToUtf8(const std::string& cp932) {
    // Both temporaries live until the end of the full expression, so the pointer stays valid
    // during the call.
    return ToUtf8(platform::Cp932ToUtf16(cp932).c_str(), platform::Cp932ToUtf16(cp932).size());
}

std::string Utf8ToSystem(const std::string& utf8) { return platform::Utf16ToCp932(FromUtf8(utf8)); }

std::string ShownText(const std::string& utf8) {
    std::string out;
    for (char c : utf8) {
        // The cast matters where char is signed: bytes from 0x80 up would be negative and get
        // escaped too. Escaping the backslash itself keeps "\x0A" in a dump unambiguous.
        if (uint8_t(c) < 32 || c == '\\') {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02X", uint8_t(c));
            out += buffer;
        } else {
            out += c;
        }
    }
    return out;
}

namespace {

std::string Shown(const EWideString& text) { return ShownText(ToUtf8(text)); }

// Prints one line per node, such as [tag] name="value" {content}, then its children two spaces
// deeper. Line breaks inside values are escaped by Shown, so they cannot break this layout.
void Dump(const EDescription& node, int depth, std::string& out) {
    out.append(size_t(depth) * 2, ' ');
    out += "[" + Shown(node.GetTag()) + "]";
    const EDescription::AttributeArray& attributes = node.GetAttributes();
    for (uint32_t i = 0; i < attributes.GetLength(); i++) {
        const auto* entry = attributes.GetAt(int(i));
        out += " " + Shown(entry->tag) + "=\"" + Shown(*entry->object) + "\"";
    }
    if (!node.GetContent().IsEmpty()) out += " {" + Shown(node.GetContent()) + "}";
    out += "\n";
    for (int i = 0; i < node.GetContentCount(); i++) Dump(*node.GetContentAt(i), depth + 1, out);
}

}  // namespace

std::string DumpTree(const EDescription& node) {
    std::string out;
    Dump(node, 0, out);
    return out;
}
