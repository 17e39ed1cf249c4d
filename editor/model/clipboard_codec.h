#pragma once
// One style, page, window or item element on the clipboard: an XML document with its
// declaration in Shift_JIS, kept under a private format, with the same text as plain text
// beside it so that other programs can paste it. Reading takes the private format up to its
// first zero byte, or plain text put there by another program (parsed as the Unicode it is,
// whatever encoding its declaration names).
#include <cstdint>

class EDescription;

// The private clipboard format of one element.
inline constexpr const char* SKIN_CLIPBOARD_FORMAT = "application/x-zokskin-element";

// The item tags the clipboard accepts, in the order ClassifyClipboard tries them.
inline constexpr const char16_t* ItemTagNames[] = {
    u"image", u"static_frame", u"static_text", u"progress_bar", u"button",
    u"scroll_bar", u"edit_text", u"list_view", u"combo_list", u"object",
};

// Puts the element on the clipboard; false when the clipboard could not be written (it then
// keeps what it held).
bool WriteClipboardDescription(EDescription* element);
// Parses the clipboard into the (empty) description; true when the parse succeeded.
bool ReadClipboardDescription(EDescription* description);
// The kind of the clipboard's content: 1 for a style, 2 for a window or page, 3 for an item
// (first by the order of ItemTagNames), -1 when it holds nothing usable (also an element with a
// tag or attribute name the system code page cannot hold). With a description given, the
// element found is deep-copied into it.
int32_t ClassifyClipboard(EDescription* found);
