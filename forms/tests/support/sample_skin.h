#pragma once
// The sample skin of the form tests: a recipe that a person can review (the "system.inf" text
// built from tables of resources, styles and pages, and every image described as a drawn
// pattern), turned into a ".zok" skin archive at test time by the project's own writers (the
// animation writer, the description writer and the skin archive).
//
// The tables live in sample_skin_recipe.cpp; each control adds its styles, pages and images
// there, its items on pages of their own so that the golden pictures of the pages already there
// stay as they are. A test may also take a copy of the recipe and add rows of its own.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codec/archive_entry.h"
#include "codec/image_info.h"

class ZUNAnimation;

namespace sample_skin {

// The colour of pixel (x, y) of frame f, as the image's format holds it: 0xAARRGGBB with
// premultiplied alpha for 32 bits, the gray level or palette index for 8 bits.
using PixelPattern = uint32_t (*)(int32_t x, int32_t y, int32_t frame);

struct ImageRecipe {
    std::string id;   // resource id (UTF-8)
    std::string src;  // archive entry name
    int32_t width;
    int32_t height;
    ImageFormat format;  // IMAGE_FORMAT_RGB (with IMAGE_FLAG_ALPHA, or IMAGE_FLAG_PALETTE and IMAGE_FLAG_KEY),
                         // IMAGE_FORMAT_GRAY
    uint32_t bitsPerPixel;
    PixelPattern pattern;
    int32_t frames = 1;      // more than 1: an animation showing them in turn
    uint32_t totalTime = 0;  // milliseconds of one loop
    uint32_t key = 0;        // the transparent value with IMAGE_FLAG_KEY
    int32_t hotSpotX = 0;
    int32_t hotSpotY = 0;
    // Palette entries (0x00RRGGBB) of an image with IMAGE_FLAG_PALETTE.
    std::vector<uint32_t> palette = {};
};

struct SkinRecipe {
    std::vector<ImageRecipe> images;
    // Style elements and page or window elements as XML text (UTF-8).
    std::vector<std::string> styles;
    std::vector<std::string> pages;

    // The whole description: skin with resource (the images), declare_style and the pages.
    std::string SystemInf() const;
    const ImageRecipe* FindImage(const std::string& id) const;
};

// The sample skin: image, static frame, static text and progress bar items of every kind,
// backgrounds whole, by rectangle and animated, nested, recursive and breadth-bomb objects,
// and items that name missing styles, resources and pages or a bad rectangle.
const SkinRecipe& SampleSkin();

// The image as the recipe draws it: its frames top-down, the sequence and time set.
std::unique_ptr<ZUNAnimation> DrawImage(const ImageRecipe& image);
// The skin archive: "system.inf" (Shift_JIS, compressed unless another encode type is given)
// first, then one VEQ entry per image.
std::vector<uint8_t> BuildZok(const SkinRecipe& recipe, uint32_t descriptionEncodeType = ARCHIVE_ENCODE_COMPRESSED);

// One entry of a skin archive.
struct ArchiveFile {
    std::string name;
    uint32_t encodeType;
    std::vector<uint8_t> data;
};
// A skin archive of the entries in order; empty when it could not be written.
std::vector<uint8_t> BuildArchive(const std::vector<ArchiveFile>& entries);
// A description text (UTF-8 XML whose root is skin) as the description writer stores it.
std::vector<uint8_t> DescriptionBytes(const std::string& xml);
// The image file (VEQ) of the recipe's image.
std::vector<uint8_t> ImageBytes(const ImageRecipe& image);
// BuildZok written to a file; false when it could not be written.
bool WriteZok(const SkinRecipe& recipe, const std::string& path);

}  // namespace sample_skin
