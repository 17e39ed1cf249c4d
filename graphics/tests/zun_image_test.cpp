// The image holder: what it owns, what it releases, and still images loaded from VEQ files, also
// when memory runs out on the way.
#include "graphics/zun_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <vector>

#include "codec/veq_animation_writer.h"
#include "graphics/image_allowance.h"
#include "graphics/image_sprite.h"
#include "graphics/kot_library.h"
#include "graphics/tests/support/image_buffer_refusal.h"
#include "graphics/zun_animation.h"
#include "stdlib/memory_file.h"

namespace {

class ZUNImageTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { kotInitializeLibrary(); }
};

// Pixel (x, y) of a 32-bit buffer.
uint32_t& Pixel32(ImageInfo* info, int32_t x, int32_t y) { return reinterpret_cast<uint32_t*>(ImageRow(*info, y))[x]; }

TEST_F(ZUNImageTest, AttachedImagesAreNeverReleased) {
    ImageBuffer* buffer = CreateImageBuffer(IMAGE_FORMAT_RGB, 4, 3, 32, 0);
    ASSERT_NE(buffer, nullptr);
    {
        ZUNImage holder;
        EXPECT_EQ(holder.GetImage(), nullptr);
        EXPECT_EQ(holder.GetOwnership(), IMAGE_OWNERSHIP_ATTACHED);
        holder.Attach(buffer);
        EXPECT_EQ(holder.GetImage(), buffer);
        EXPECT_EQ(holder.GetOwnership(), IMAGE_OWNERSHIP_ATTACHED);
        holder.Attach(buffer);  // attaching what is held changes nothing
        holder.Release();
        EXPECT_EQ(holder.GetImage(), nullptr);
        holder.Attach(buffer);
    }  // the destructor leaves it alone too
    // Still the only owner: this release frees it (a second free would show under the sanitizer).
    Pixel32(buffer, 3, 2) = 7;
    EXPECT_EQ(ReleaseImageBuffer(buffer), 0);
}

TEST_F(ZUNImageTest, CreatedCopiedAndSubImagesAreOwnedByKind) {
    ZUNImage holder;
    ImageBuffer* created = holder.Create(IMAGE_FORMAT_RGB, 8, 6, 32, 0);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(holder.GetOwnership(), IMAGE_OWNERSHIP_CREATED);
    Pixel32(created, 5, 4) = 0x123456;

    // A copy of the held image is made before the held image goes.
    ImageBuffer* copy = holder.CreateCopy(created, 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(holder.GetOwnership(), IMAGE_OWNERSHIP_CREATED);
    EXPECT_EQ(Pixel32(copy, 5, 4), 0x123456u);

    // A view of the created image it would have to free first is refused, the holder unchanged.
    const ImageRect rect{2, 1, 6, 4};
    EXPECT_EQ(holder.CreateSubImage(copy, &rect), nullptr);
    EXPECT_EQ(holder.GetImage(), copy);

    // A view of someone else's image shares its pixels.
    ImageBuffer* source = DuplicateImageBuffer(copy, 0);
    ImageBuffer* view = holder.CreateSubImage(source, &rect);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(holder.GetOwnership(), IMAGE_OWNERSHIP_SUB_IMAGE);
    EXPECT_EQ(view->width, 5);
    EXPECT_EQ(view->height, 4);
    EXPECT_EQ(Pixel32(view, 3, 3), 0x123456u);
    Pixel32(view, 0, 0) = 99;
    EXPECT_EQ(Pixel32(source, 2, 1), 99u);
    // A view of the held view still finds the source's pixels.
    const ImageRect inner{1, 1, 3, 3};
    ImageBuffer* innerView = holder.CreateSubImage(view, &inner);
    ASSERT_NE(innerView, nullptr);
    EXPECT_EQ(Pixel32(innerView, 2, 2), 0x123456u);

    holder.Release();
    EXPECT_EQ(holder.GetImage(), nullptr);
    EXPECT_EQ(holder.GetOwnership(), IMAGE_OWNERSHIP_ATTACHED);
    EXPECT_EQ(Pixel32(source, 5, 4), 0x123456u);
    ReleaseImageBuffer(source);

    // A failed creation leaves the holder empty.
    EXPECT_EQ(holder.Create(IMAGE_FORMAT_RGB, 4, 4, 7, 0), nullptr);
    EXPECT_EQ(holder.GetImage(), nullptr);
    EXPECT_EQ(holder.GetOwnership(), IMAGE_OWNERSHIP_ATTACHED);
}

TEST_F(ZUNImageTest, ClassNames) {
    ZUNImage image;
    ZUNAnimation animation;
    EXPECT_STREQ(image.GetClassName(), "ZUNImage");
    EXPECT_STREQ(animation.GetClassName(), "ZUNAnimation");
    EXPECT_TRUE(animation.IsKindOf("ZUNImage"));
    EXPECT_EQ(SafeDynamicCast<ZUNAnimation>(&image), nullptr);
    EXPECT_EQ(SafeDynamicCast<ZUNImage>(&animation), static_cast<ZUNImage*>(&animation));
}

// A one-frame VEQ file of the frame, written through the animation holder.
std::vector<uint8_t> SaveStill(ImageBuffer* frame) {
    ZUNAnimation animation;
    animation.CreateCopy(frame, 0);
    EMemoryFile file;
    file.Create(0);
    EXPECT_EQ(animation.SaveFile(&file, 2, 0, nullptr), 0);
    return std::vector<uint8_t>(file.GetData(), file.GetData() + file.GetLength());
}

TEST_F(ZUNImageTest, StillImagesLoadBottomUpWith24BitsHeldAs32) {
    ImageBuffer* picture = CreateImageBuffer(IMAGE_FORMAT_RGB, 13, 9, 24, 0);
    ReverseImageLines(picture);
    for (int32_t y = 0; y < 9; ++y)
        for (int32_t x = 0; x < 13; ++x) SetImagePixel(picture, x, y, uint32_t(x * 19 + y * 7) * 0x010305u & 0xFFFFFF);
    const std::vector<uint8_t> bytes = SaveStill(picture);

    EMemoryFile file;
    file.Open(bytes.data(), bytes.size());
    ZUNImage holder;
    ASSERT_EQ(holder.LoadFile(&file), 0);
    ImageBuffer* image = holder.GetImage();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(holder.GetOwnership(), IMAGE_OWNERSHIP_CREATED);
    EXPECT_EQ(image->bitsPerPixel, 32u);
    EXPECT_EQ(image->width, 13);
    EXPECT_EQ(image->height, 9);
    EXPECT_LT(image->bytesPerLine, 0);
    for (int32_t y = 0; y < 9; ++y)
        for (int32_t x = 0; x < 13; ++x)
            ASSERT_EQ(GetImagePixel(image, x, y) & 0xFFFFFF, GetImagePixel(picture, x, y)) << x << "," << y;
    ReleaseImageBuffer(picture);
}

TEST_F(ZUNImageTest, PaletteImagesTakeTheFilePalette) {
    ImageBuffer* picture = CreateImageBuffer(IMAGE_FORMAT_RGB | IMAGE_FLAG_PALETTE, 7, 5, 8, 0);
    ReverseImageLines(picture);
    for (uint32_t i = 0; i < 256; ++i) picture->palette[i] = i * 0x00010203u;
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 7; ++x) SetImagePixel(picture, x, y, uint32_t(x * 31 + y));
    const std::vector<uint8_t> bytes = SaveStill(picture);

    EMemoryFile file;
    file.Open(bytes.data(), bytes.size());
    ZUNImage holder;
    ASSERT_EQ(holder.LoadFile(&file), 0);
    ImageBuffer* image = holder.GetImage();
    ASSERT_EQ(image->bitsPerPixel, 8u);
    ASSERT_NE(image->palette, nullptr);
    EXPECT_EQ(std::memcmp(image->palette, picture->palette, 256 * 4), 0);
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 7; ++x) ASSERT_EQ(GetImagePixel(image, x, y), GetImagePixel(picture, x, y));
    ReleaseImageBuffer(picture);
}

TEST_F(ZUNImageTest, FilesThatDoNotLoadLeaveTheHolderEmpty) {
    ImageBuffer* picture = CreateImageBuffer(IMAGE_FORMAT_RGB, 16, 16, 32, 0);
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x) Pixel32(picture, x, y) = uint32_t(x * 977 + y * 131071);
    const std::vector<uint8_t> good = SaveStill(picture);
    ReleaseImageBuffer(picture);
    auto find = [&](const std::vector<uint8_t>& b, const char* id) {
        for (size_t i = 0; i + 8 <= b.size(); ++i)
            if (std::memcmp(&b[i], id, 8) == 0) return i;
        return size_t(0);
    };

    std::vector<uint8_t> notVeq(200, 'x');
    std::vector<uint8_t> badGeometry = good;  // the width field of "ImageInf"
    badGeometry[find(good, "ImageInf") + 16 + 16 + 2] = 0x7F;
    std::vector<uint8_t> badCoder = good;  // an architecture code no decoder knows
    badCoder[find(good, "ImageInf") + 16 + 8] = 0x05;
    std::vector<uint8_t> badStream = good;  // the frame's coder header
    badStream[find(good, "ImageFrm") + 16] ^= 0xFF;
    std::vector<uint8_t> cut(good.begin(), good.begin() + ptrdiff_t(good.size() - 5));
    struct Case {
        const char* name;
        const std::vector<uint8_t>* bytes;
        ResultCode expected;
    } cases[] = {
        {"not a container", &notVeq, ImageOpenFailedMessage()},
        {"cut inside its frame", &cut, ImageDecodeFailedMessage()},
        {"beyond the image limits", &badGeometry, ImageFormatUnsupportedMessage()},
        {"unknown coder", &badCoder, ImageFormatUnsupportedMessage()},
        {"damaged frame", &badStream, ImageDecodeFailedMessage()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EMemoryFile file;
        file.Open(c.bytes->data(), c.bytes->size());
        ZUNImage holder;
        holder.Create(IMAGE_FORMAT_RGB, 2, 2, 32, 0);
        EXPECT_EQ(holder.LoadFile(&file), c.expected);
        EXPECT_EQ(holder.GetImage(), nullptr);
        EXPECT_EQ(holder.GetOwnership(), IMAGE_OWNERSHIP_ATTACHED);
    }
}

// Memory that runs out while a still image loads: at its frame buffer, or at any request after it
// (the decoder's and its context's, with the frame held). The load throws std::bad_alloc or
// answers a failure, and either way holds nothing, an image sprite's bounds empty with it; or it
// loads the picture whole. The frame buffer's refusal throws, never an unsupported format; a
// buffer the image allowance refuses still is one.
TEST_F(ZUNImageTest, MemoryThatRunsOutLeavesNothingHeld) {
    ImageBuffer* picture = CreateImageBuffer(IMAGE_FORMAT_RGB, 16, 12, 32, 0);
    ReverseImageLines(picture);
    for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 16; ++x) Pixel32(picture, x, y) = uint32_t(x * 977 + y * 131071) & 0xFFFFFF;
    const std::vector<uint8_t> bytes = SaveStill(picture);
    const size_t blocks = vraHeapCountBlocks(LibraryHeap);
    for (const bool asSprite : {false, true}) {
        SCOPED_TRACE(asSprite ? "image sprite" : "image holder");
        int threwWithTheFrameHeld = 0;
        for (int64_t after = 0;; ++after) {
            SCOPED_TRACE(after);
            EMemoryFile file;
            file.Open(bytes.data(), bytes.size());
            ZUNImage plain;
            EImageSprite sprite;
            ZUNImage& holder = asSprite ? static_cast<ZUNImage&>(sprite) : plain;
            holder.Create(IMAGE_FORMAT_RGB, 40, 30, 32, 0);
            ResultCode result = -1;
            bool threw = false;
            bool refused = false;
            {
                ImageBufferRefusal refusal(1, after);
                try {
                    result = holder.LoadFile(&file);
                } catch (const std::bad_alloc&) {
                    threw = true;
                }
                refused = refusal.Refused();
            }
            if (after == 0) EXPECT_TRUE(threw);
            if (threw && after > 0) ++threwWithTheFrameHeld;
            if (result == 0) {
                ImageBuffer* image = holder.GetImage();
                ASSERT_NE(image, nullptr);
                for (int32_t y = 0; y < 12; ++y)
                    for (int32_t x = 0; x < 16; ++x)
                        ASSERT_EQ(GetImagePixel(image, x, y) & 0xFFFFFF, GetImagePixel(picture, x, y)) << x << "," << y;
            } else {
                EXPECT_EQ(holder.GetImage(), nullptr);
                EXPECT_EQ(holder.GetOwnership(), IMAGE_OWNERSHIP_ATTACHED);
                if (asSprite) EXPECT_LT(sprite.GetRect().right, sprite.GetRect().left);
            }
            holder.Release();
            EXPECT_EQ(vraHeapCountBlocks(LibraryHeap), blocks);
            if (!refused) {
                EXPECT_EQ(result, 0);
                break;
            }
        }
        EXPECT_GT(threwWithTheFrameHeld, 0);
    }
    EMemoryFile file;
    file.Open(bytes.data(), bytes.size());
    ZUNImage holder;
    {
        ImageBufferAllowance allowance(1);
        EXPECT_EQ(holder.LoadFile(&file), ImageFormatUnsupportedMessage());
    }
    EXPECT_EQ(holder.GetImage(), nullptr);
    ReleaseImageBuffer(picture);
}

}  // namespace
