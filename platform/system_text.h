#pragma once
// The system's own texts (messages, captions) are written in UTF-8 in the source;
// SystemText turns each one into CP932 once and keeps the bytes for the life of the
// process, so the returned address is stable and can serve as a result code.

namespace platform {

// Returns the CP932 form of a UTF-8 text. The same text always gives the same address.
const char* SystemText(const char* utf8Literal);

}  // namespace platform
