#include "platform/system_text.h"

#include <map>
#include <mutex>
#include <string>

#include "platform/codepage.h"

namespace platform {

const char* SystemText(const char* utf8Literal) {
    // Keyed by the text, not its address: the same literal in two translation units may sit
    // at two addresses, and must still give one result code. Entries are never removed, so
    // the converted bytes stay valid for the life of the process.
    static std::mutex lock;
    static std::map<std::string, std::string, std::less<>>* texts =
        new std::map<std::string, std::string, std::less<>>();
    std::lock_guard<std::mutex> guard(lock);
    auto it = texts->find(std::string_view(utf8Literal));
    if (it != texts->end()) return it->second.c_str();
    std::string cp932;
    if (!Utf8ToCp932(utf8Literal, cp932)) cp932.assign(1, '?');
    return texts->emplace(utf8Literal, std::move(cp932)).first->second.c_str();
}

}  // namespace platform
