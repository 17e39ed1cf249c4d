#pragma once
// A skin of the size real skins reach: hundreds of images of many sizes and sounds, dozens of
// styles of several kinds, and pages of up to a hundred and more items of every kind, written
// as a ".zok" archive with the project's own writers.
#include <cstdint>
#include <string>

#include "editor/model/tests/support/sample_skin.h"

struct LargeSkinShape {
    int images = 800;    // ID_IMG<n> in img<n>.veq, from 64 x 64 up to 1024 x 768
    int sounds = 200;    // ID_SND<n> in snd<n>.wuz
    int styles = 60;     // ID_STYLE<n>: static text, button, static frame and progress bar in turn
    int pages = 40;      // ID_PAGE<n>, 640 x 480
    int maxItems = 150;  // the last page holds this many items, the others fewer
    int soundSamples = 8000;
};

// The width and height of image n of the shape.
void LargeSkinImageSize(int n, int32_t& width, int32_t& height);
// The text of "system.inf" (UTF-8).
std::string LargeSkinDescription(const LargeSkinShape& shape);
// The whole archive.
Bytes LargeSkinArchive(const LargeSkinShape& shape);
