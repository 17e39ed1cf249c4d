#pragma once
// The effects of the editing commands that need no widget (the clipboard's form of an element
// is in clipboard_codec.h): the ids a paste gives, the new place of a moved item or page, and
// the conversions of an image resource (RGBA32, an alpha channel from a gray picture), and the
// saving of one resource to a file.
#include <cstdint>
#include <string>

#include "stdlib/estring.h"

class EDescription;
class ESkinManager;
class EImageResource;
class EResourceData;

// The id of a pasted page: the id itself when FindPage does not know it, else id + n for the
// smallest n = 1, 2, ... it does not know (styles: MakeUniqueStyleId).
EWideString UniquePastedPageId(ESkinManager& manager, const EWideString& id);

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

// Every frame of the image as 32-bit RGB with alpha, the image marked modified: 0. 1 when a
// frame cannot be converted; the image is then unchanged.
int ConvertToRgba32(EImageResource& image);
// The message (UTF-8) of a failed ConvertToRgba32 for the image of the id.
std::string Rgba32Failure(const EWideString& id);
// Loads the picture at the UTF-8 path as 8-bit gray and merges it into the image's current
// frame as its alpha channel (colours multiplied by it when premultiply is set); every frame
// becomes 32-bit RGB with alpha, the others opaque. An empty answer when done, else the message
// (UTF-8) and the image unchanged (a frame that cannot be converted changes none).
std::string LoadAlphaChannel(EImageResource& image, const std::string& path, bool premultiply);

// Brings the resource's file image up to date (PrepareSave) and writes it to the file at the
// UTF-8 path in one safe replace. An empty answer when done, else the message (UTF-8). A
// resource that holds no bytes (a sound whose entry the skin lacked) is refused: nothing is
// written and an existing file stays as it was. So is an image whose new file image would be
// larger than a resource holds (ResourceTooLargeMessage).
std::string SaveResourceFile(EResourceData& resource, const std::string& path);
