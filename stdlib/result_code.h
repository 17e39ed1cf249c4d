#pragma once
// Result codes of library operations: 0 success, small codes from the table, or the
// address of a constant CP932 message text.
#include <cstdint>

using ResultCode = intptr_t;

constexpr ResultCode RESULT_SUCCESS = 0;
constexpr ResultCode RESULT_GENERAL_ERROR = 1;
constexpr ResultCode RESULT_ABORTED = 2;
constexpr ResultCode RESULT_INVALID_PARAMETER = 3;
constexpr ResultCode RESULT_TIMEOUT = 4;
constexpr ResultCode RESULT_PENDING = 5;
constexpr ResultCode RESULT_IN_PROGRESS = 6;
constexpr ResultCode RESULT_NOT_SUPPORTED = -1;

// The CP932 text of a code. Never fails, never allocates after the first call for a code.
const char* GetErrorMessage(ResultCode code);

// A result code that carries the given message text (a text that lives for the whole run).
inline ResultCode ResultFromText(const char* text) { return reinterpret_cast<ResultCode>(text); }

// The result code of a UTF-8 message literal, converted once to CP932; needs no memory.
ResultCode ResultText(const char* utf8Literal) noexcept;
