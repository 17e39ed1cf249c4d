#pragma once
// Helpers for tests of description trees: reading from and writing to byte strings, a node
// that records what the reader reports, and a canonical dump of a tree.
#include <cstdint>
#include <string>
#include <vector>

#include "stdlib/description.h"

// A node that keeps the reader's errors and warnings (as UTF-8) and makes children of its
// own class.
class RecordingDescription : public EDescription {
  public:
    EDescription* CreateDescription() override { return new RecordingDescription(); }
    ResultCode OnError(const char* message) override;
    ResultCode OnWarning(const char* message) override;

    std::vector<std::string> errors;
    std::vector<std::string> warnings;
};

// Reads bytes into node through a byte queue.
ResultCode ReadBytes(EDescription& node, const std::string& bytes, uint32_t format, uint32_t encoding);
// Writes node into a memory file and returns the bytes.
std::string WriteBytes(EDescription& node, uint32_t format, uint32_t encoding, int indent = 0,
                       ResultCode* result = nullptr);

// One line per node, indented by depth: tag, attributes in order, content (as UTF-8, with
// control characters shown as \xNN).
std::string DumpTree(const EDescription& node);
// UTF-8 text as the dumps show it: control characters and the backslash as \xNN.
std::string ShownText(const std::string& utf8);

std::string ToUtf8(const char16_t* text, size_t count);
std::string ToUtf8(const EWideString& text);
std::u16string FromUtf8(const std::string& utf8);
// CP932 text of the system to UTF-8 and back.
std::string SystemToUtf8(const std::string& cp932);
std::string Utf8ToSystem(const std::string& utf8);
