#pragma once
// The effects of the editing commands that need no widget: the clipboard's form of a skin
// element (a private format holding the element as a Shift_JIS XML document, with the same
// document as text beside it for other programs), the ids a paste gives, the new place of a
// moved item or page, and the conversions of an image resource (RGBA32, an alpha channel from
// a gray picture).
#include <cstdint>
#include <string>

#include "stdlib/estring.h"

class EDescription;
class EFormResourceManager;
class EImageResource;

// The private clipboard format of a copied element.
constexpr const char* CLIPBOARD_ELEMENT_MIME = "application/x-zokskin-element";

// The item tags a paste takes, in the order the clipboard is searched.
const char16_t* const* ItemTagNames(int* count);

// Puts the element on the clipboard; false when the clipboard could not be written.
bool WriteClipboardDescription(const EDescription& element);
// Parses the clipboard into the (emptied) description: the private format up to its first NUL,
// else the text (whatever encoding its declaration names, it is Unicode by now). True when it
// parsed.
bool ReadClipboardDescription(EDescription& description);
// The kind of the element on the clipboard (1 a style, 2 a page or window, 3 an item, -1
// nothing usable); a style wins over a page, a window over a page, items by ItemTagNames. A
// copy of the element found goes into copy when one is given.
int32_t ClassifyClipboard(EDescription* copy);

// The id itself when free, else id + n for the smallest n = 1, 2, ... that is free (styles by
// FindStyle, pages by FindPage).
EWideString UniquePastedStyleId(EFormResourceManager& manager, const EWideString& id);
EWideString UniquePastedPageId(EFormResourceManager& manager, const EWideString& id);

// Move directions.
constexpr int MOVE_EARLIER = -1;
constexpr int MOVE_FIRST = -2;
constexpr int MOVE_LATER = 1;
constexpr int MOVE_LAST = 2;
// Where a copy of element i of n is inserted (0..n): -1 gives i - 1, -2 gives 0, 1 gives
// i + 2 and 2 gives n. Equal to i: nothing moves.
int MoveTargetIndex(int index, int count, int direction);
// Moves child i of the parent to the target: a deep copy is inserted there and the old one
// deleted. The copy, or null when nothing moved.
EDescription* MoveChild(EDescription& parent, int index, int target);

// Every frame of the image as 32-bit RGB with alpha. 0 or 1.
int ConvertToRgba32(EImageResource& image);
// Loads the picture at the UTF-8 path as 8-bit gray and merges it into the image's current
// frame as its alpha channel (colours multiplied by it when premultiply is set). An empty
// answer when done, else the message (UTF-8) and the image unchanged.
std::string LoadAlphaChannel(EImageResource& image, const std::string& path, bool premultiply);
