#pragma once
// The system's own texts (messages, captions) are written in UTF-8 in the source;
// SystemText turns each one into CP932 once and keeps the bytes for the life of the
// process, so the returned address is stable and can serve as a result code. Making or looking
// up a text throws nothing and asks neither the C++ allocator nor the library heap for memory, so
// that a worker thread, a destructor or a failure path may ask for one at any time.

namespace platform {

// Returns the CP932 form of a UTF-8 text. The same text always gives the same address; a text
// without a CP932 form gives "?", as does a new text in the rare run whose texts outgrow the
// static room while the system has no memory left.
const char* SystemText(const char* utf8Literal) noexcept;

}  // namespace platform
