#pragma once
// The fonts of the text controls, made once per logical font and kept: making a font finds and
// opens its face, which costs far more than laying out a short text. The most recently used
// fonts are kept (TEXT_FONT_CACHE_SIZE); a font is used only while a control lays out its text,
// on the thread that builds and runs the form, so an older one can be let go at any time.
#include <cstddef>

#include "platform/font_service.h"

constexpr size_t TEXT_FONT_CACHE_SIZE = 32;

// The font of the logical font record (null when none could be made). Valid until the next call.
platform::HFONT AcquireTextFont(const platform::LOGFONTA& logFont);
