// Media loader over the Qt picture decoder: PNG and JPEG pictures made here with their
// reference libraries, an animated GIF built byte by byte, and the decoder switched off.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/kot_library.h"
#include "graphics/zun_media_loader.h"
#include "platform/codepage.h"
#include "platform/device_context.h"
#include "platform/picture_decoder.h"

#ifdef KOT_HAVE_PLATFORM_QT
#include "platform/qt/picture_decoder_qt.h"
#endif
#ifdef KOT_HAVE_PNG
#include <png.h>
#endif
#ifdef KOT_HAVE_TURBOJPEG
#include <turbojpeg.h>
#endif

namespace {

// Joins the prefix straight onto the directory, because googletest's TempDir ends in a separator.
// The names are fixed, so a later run overwrites the files of an earlier one, and two runs at once
// in the same directory would share them.
std::string TempPath(const std::string& name) { return testing::TempDir() + "zun_media_loader_qt_" + name; }

// The decoder and its switch are state outside the loader, so SetUp puts both in place for each
// test and TearDown takes the decoder away again. In a build without Qt, the skip in SetUp keeps
// the test body from running, but googletest still calls TearDown, hence the same guard there.
class ZUNMediaLoaderQtTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { kotInitializeLibrary(); }
    void SetUp() override {
#ifdef KOT_HAVE_PLATFORM_QT
        platform::InstallQtPictureDecoder();
        // One test turns the switch off, so it is set here rather than taken as found.
        platform::SetPictureDecoderEnabled(true);
        ZUNMediaLoader::InitializeGdiplus();
#else
        GTEST_SKIP() << "built without the Qt picture decoder";
#endif
    }
    void TearDown() override {
#ifdef KOT_HAVE_PLATFORM_QT
        // Undoes SetUp in reverse: the loader's side shuts down while the decoder factory is still
        // installed, and only then is the factory cleared.
        ZUNMediaLoader::UninitializeGdiplus();
        platform::SetPictureDecoderFactory(nullptr);
#endif
    }
};

// Writes a loaded picture out for viewing; nothing compares the result with a reference. The
// ASSERT macros need a void function and return only from this helper, so the calling test goes on
// after a failure here.
void DumpPng(const ImageInfo* image, const std::string& name) {
    ASSERT_NE(image, nullptr);
    platform::MemoryDeviceContext dc(image->width, image->height);
    ASSERT_EQ(DrawImageToDC(&dc, image, 0, 0, nullptr, nullptr), 0);
    ASSERT_TRUE(dc.WritePng(TempPath(name + ".png").c_str()));
}

// Row 0 is the top row of the picture but lies last in memory, so the step from row to row is
// negative. The address check needs at least two rows: with a height of 1 both sides would be the
// same row and it would fail.
void ExpectBottomUp(const ImageInfo& image) {
    EXPECT_LT(image.bytesPerLine, 0);
    EXPECT_GT(ImageRow(image, 0), ImageRow(image, image.height - 1));
}

TEST_F(ZUNMediaLoaderQtTest, PngWithAlphaLoadsPremultiplied) {
#ifndef KOT_HAVE_PNG
    GTEST_SKIP() << "no PNG writer";
#else
    // 7 x 5 RGBA: red rising to the right, green rising downwards, the right column half clear.
    std::vector<uint8_t> rgba(7 * 5 * 4);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) {
            uint8_t* p = &rgba[size_t(y * 7 + x) * 4];
            p[0] = uint8_t(30 * x);
            p[1] = uint8_t(50 * y);
            p[2] = 90;
            p[3] = x == 6 ? 128 : 255;
        }
    png_image image;
    // libpng's simplified interface expects the structure cleared before the version and the
    // picture's fields are filled in.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = 7;
    image.height = 5;
    image.format = PNG_FORMAT_RGBA;
    const std::string path = TempPath("alpha.png");
    // A row stride of 0 tells libpng that the rows are packed without gaps, which matches the 7 *
    // 4 bytes per row filled above. The null colormap goes with a format that holds direct colour.
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr));

    ZUNMediaLoader loader;
    // Zero for format and depth leaves the choice to the loader, and the checks below pin what it
    // picks for a picture with alpha.
    ASSERT_EQ(loader.LoadMediaFile(path.c_str(), 0, 0, 0, 0), 0);
    ASSERT_EQ(loader.GetFrameCount(), 1u);
    EXPECT_EQ(loader.totalTime, PICTURE_FRAME_TIME);
    const ImageBuffer* frame = loader.GetImage();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->format, IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA);
    EXPECT_EQ(frame->bitsPerPixel, 32u);
    EXPECT_EQ(frame->width, 7);
    EXPECT_EQ(frame->height, 5);
    ExpectBottomUp(*frame);
    // Row 0 is the picture's top row; pixels are blue, green, red, alpha, premultiplied.
    EXPECT_EQ(GetImagePixel(frame, 2, 3), 0xFF3C965Au);
    // Pixel (6, 0) has red 180, blue 90 and alpha 128. Premultiplied, red becomes 180 * 128 / 255
    // = 90 and blue 45; the margin of 1 allows for either way of rounding. Green is 0 in the top
    // row, so it would prove nothing here.
    const uint32_t half = GetImagePixel(frame, 6, 0);
    EXPECT_EQ(half >> 24, 128u);
    EXPECT_NEAR(int(half >> 16 & 255), 180 * 128 / 255, 1);
    EXPECT_NEAR(int(half & 255), 90 * 128 / 255, 1);

    // The same picture asked for as 24-bit colour.
    ASSERT_EQ(loader.LoadMediaFile(path.c_str(), IMAGE_FORMAT_RGB, 24, 0, 0), 0);
    EXPECT_EQ(loader.GetImage()->bitsPerPixel, 24u);
    // Pixel (2, 3) is red 30 * 2 = 0x3C, green 50 * 3 = 0x96 and blue 90 = 0x5A. It is opaque, so
    // premultiplying left its colour alone, and the 24-bit value is the earlier one without its
    // alpha byte.
    EXPECT_EQ(GetImagePixel(loader.GetImage(), 2, 3), 0x3C965Au);
    DumpPng(loader.GetImage(), "png_as_24_bits");
#endif
}

// A palette PNG keeps the transparency of its palette (a transparency chunk): it loads as 32-bit
// colour with exactly the palette's alpha, premultiplied. With an opaque palette it stays a
// palette picture.
TEST_F(ZUNMediaLoaderQtTest, PalettePngKeepsItsTransparency) {
#ifndef KOT_HAVE_PNG
    GTEST_SKIP() << "no PNG writer";
#else
    struct Case {
        const char* name;
        // One alpha for each palette entry, in the order of the colours table below.
        uint8_t alphas[4];
        bool transparent;
    } cases[] = {
        {"transparency chunk", {255, 128, 0, 40}, true},
        {"opaque palette", {255, 255, 255, 255}, false},
    };
    // Red, green, blue and gray entries; pixel (x, y) shows entry (x + y) % 4.
    const uint8_t colours[4][3] = {{200, 0, 0}, {0, 200, 0}, {0, 0, 200}, {100, 100, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t colormap[4 * 4];
        for (int i = 0; i < 4; ++i) {
            std::memcpy(&colormap[i * 4], colours[i], 3);
            colormap[i * 4 + 3] = c.alphas[i];
        }
        std::vector<uint8_t> indices(5 * 3);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) indices[size_t(y * 5 + x)] = uint8_t((x + y) % 4);
        png_image image;
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        image.width = 5;
        image.height = 3;
        image.format = PNG_FORMAT_RGBA_COLORMAP;
        image.colormap_entries = 4;
        const std::string path = TempPath(c.transparent ? "palette_trns.png" : "palette_opaque.png");
        // The pixels passed are palette indices, one byte each, and the colours travel separately
        // in the colormap. libpng writes a transparency chunk only if some entry is not fully
        // opaque, which is what sets the two cases apart.
        ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, indices.data(), 0, colormap));
        // The file is a palette picture, with a transparency chunk exactly when asked for.
        std::vector<char> bytes(4096);
        FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        // The picture is tiny, so one read of up to 4096 bytes takes in the whole file, and the
        // buffer then shrinks to the count read.
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
        std::fclose(f);
        // Built from a range rather than a C string, so zero bytes in the file do not end it and
        // the chunk names can be found anywhere.
        const std::string file(bytes.begin(), bytes.end());
        ASSERT_NE(file.find("PLTE"), std::string::npos);
        ASSERT_EQ(file.find("tRNS") != std::string::npos, c.transparent);

        ZUNMediaLoader loader;
        ASSERT_EQ(loader.LoadMediaFile(path.c_str(), 0, 0, 0, 0), 0);
        const ImageBuffer* frame = loader.GetImage();
        ASSERT_NE(frame, nullptr);
        ExpectBottomUp(*frame);
        if (!c.transparent) {
            EXPECT_EQ(frame->format, IMAGE_FORMAT_RGB | IMAGE_FLAG_PALETTE);
            EXPECT_EQ(frame->bitsPerPixel, 8u);
            // Pixels of a palette picture are indices: (3 + 1) % 4 = 0. Entry 2 is blue 200, or
            // 0xC8 in the lowest byte; the mask leaves the top byte of the entry out of the
            // comparison.
            EXPECT_EQ(GetImagePixel(frame, 3, 1), 0u);
            EXPECT_EQ(frame->palette[2] & 0xFFFFFF, 0x0000C8u);
            continue;
        }
        EXPECT_EQ(frame->format, IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA);
        EXPECT_EQ(frame->bitsPerPixel, 32u);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                const int entry = (x + y) % 4;
                const uint32_t pixel = GetImagePixel(frame, x, y);
                const int a = c.alphas[entry];
                // Alpha must match exactly, while the colours may be off by 1 from rounding. Entry
                // 1, green 200 at alpha 128, comes out near 100; entry 2 has alpha 0, so its blue
                // must vanish as well.
                ASSERT_EQ(int(pixel >> 24), a) << x << "," << y;
                EXPECT_NEAR(int(pixel >> 16 & 255), colours[entry][0] * a / 255, 1) << x << "," << y;
                EXPECT_NEAR(int(pixel >> 8 & 255), colours[entry][1] * a / 255, 1) << x << "," << y;
                EXPECT_NEAR(int(pixel & 255), colours[entry][2] * a / 255, 1) << x << "," << y;
            }
    }
#endif
}

TEST_F(ZUNMediaLoaderQtTest, JpegLoadsAsColourAndTheSwitchTurnsTheDecoderOff) {
#ifndef KOT_HAVE_TURBOJPEG
    GTEST_SKIP() << "no JPEG writer";
#else
    // 32 x 16: the left half orange, the right half blue.
    std::vector<uint8_t> rgb(32 * 16 * 3);
    // The colour edge at x = 16 falls on a border of JPEG's 8 x 8 blocks, so each block holds a
    // single flat colour and the compression hardly disturbs it.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) {
            uint8_t* p = &rgb[size_t(y * 32 + x) * 3];
            const bool left = x < 16;
            p[0] = left ? 240 : 20;
            p[1] = left ? 140 : 60;
            p[2] = left ? 20 : 220;
        }
    tjhandle tj = tjInitCompress();
    ASSERT_NE(tj, nullptr);
    unsigned char* jpeg = nullptr;
    unsigned long jpegSize = 0;
    // With a null buffer and size 0 the library allocates the output itself, which is why tjFree
    // releases it below. Full chroma resolution and quality 95 keep the decoded colours close to
    // the originals.
    ASSERT_EQ(tjCompress2(tj, rgb.data(), 32, 0, 16, TJPF_RGB, &jpeg, &jpegSize, TJSAMP_444, 95, 0), 0);
    const std::string path = TempPath("photo.jpg");
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(jpeg, 1, jpegSize, f), jpegSize);
    std::fclose(f);
    tjFree(jpeg);
    tjDestroy(tj);

    ZUNMediaLoader loader;
    ASSERT_EQ(loader.LoadMediaFile(path.c_str(), 0, 0, 0, 0), 0);
    const ImageBuffer* frame = loader.GetImage();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->format, IMAGE_FORMAT_RGB);
    EXPECT_EQ(frame->bitsPerPixel, 32u);
    EXPECT_EQ(frame->width, 32);
    EXPECT_EQ(frame->height, 16);
    ExpectBottomUp(*frame);
    // JPEG is lossy, so each of the three colour bytes may differ by up to 8. The top byte is
    // ignored, as this format promises no alpha there.
    auto near = [](uint32_t pixel, uint32_t want) {
        for (int shift : {0, 8, 16})
            if (std::abs(int(pixel >> shift & 255) - int(want >> shift & 255)) > 8) return false;
        return true;
    };
    EXPECT_TRUE(near(GetImagePixel(frame, 4, 3), 0xF08C14)) << std::hex << GetImagePixel(frame, 4, 3);
    EXPECT_TRUE(near(GetImagePixel(frame, 28, 12), 0x143CDC)) << std::hex << GetImagePixel(frame, 28, 12);
    DumpPng(frame, "jpeg");

    // Asking for alpha gives opaque pixels that carry it.
    ASSERT_EQ(loader.LoadMediaFile(path.c_str(), IMAGE_FLAG_ALPHA, 0, 0, 0), 0);
    // Only the alpha flag was asked for, yet the resulting format carries the RGB flag too.
    EXPECT_EQ(loader.GetImage()->format, IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA);
    EXPECT_EQ(GetImagePixel(loader.GetImage(), 4, 3) >> 24, 255u);

    // Switched off, only the library's own formats load.
    platform::SetPictureDecoderEnabled(false);
    EXPECT_EQ(loader.LoadMediaFile(path.c_str(), 0, 0, 0, 0), 1);
    // The loader still held the picture from the load before, so a count of 0 shows that a failed
    // load drops the old frames.
    EXPECT_EQ(loader.GetFrameCount(), 0u);
    platform::SetPictureDecoderEnabled(true);
    // The same loader works again at once: the switch is consulted when loading, with no new
    // start-up needed.
    EXPECT_EQ(loader.LoadMediaFile(path.c_str(), 0, 0, 0, 0), 0);
#endif
}

// A PNG under a name the system code page cannot hold reaches the picture decoder through the
// UTF-8 form; one it can hold loads through the CP932 form as well.
TEST_F(ZUNMediaLoaderQtTest, PngUnderAnyNameLoadsThroughTheUtf8Form) {
    platform::MemoryDeviceContext picture(5, 4);
    // Gives each pixel its own colour, red by column and green by row. Pixel (3, 2) is red 150 =
    // 0x96, green 120 = 0x78 and blue 7, the 0x967807 expected below.
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 5; ++x) picture.SetPixel(x, y, uint32_t(x * 50) << 16 | uint32_t(y * 60) << 8 | 7);
    struct Name {
        const char* stem;
        // Whether the name can be written in CP932, and so whether the second way of loading is
        // tried.
        bool cp932;
    };
    for (const Name& name : {Name{"café", false}, Name{"音🎵", false}, Name{"한글", false}, Name{"画像", true}}) {
        const std::string path = TempPath(std::string(name.stem) + ".png");
        SCOPED_TRACE(path);
        ASSERT_TRUE(picture.WritePng(path.c_str()));
        ZUNMediaLoader loader;
        ASSERT_EQ(loader.LoadMediaFileUtf8(path, IMAGE_FORMAT_RGB, 32, 0, 0), 0);
        ASSERT_NE(loader.GetImage(), nullptr);
        EXPECT_EQ(loader.GetImage()->width, 5);
        EXPECT_EQ(GetImagePixel(loader.GetImage(), 3, 2) & 0xFFFFFF, 0x967807u);
        std::string cp932;
        // The whole path is converted, not just the stem, so the temporary directory must itself
        // fit CP932 for the last name to pass.
        ASSERT_EQ(platform::Utf8ToCp932(path, cp932), name.cp932);
        if (!name.cp932) continue;
        ASSERT_EQ(loader.LoadMediaFile(cp932.c_str(), IMAGE_FORMAT_RGB, 32, 0, 0), 0);
        EXPECT_EQ(GetImagePixel(loader.GetImage(), 3, 2) & 0xFFFFFF, 0x967807u);
    }
}

// A GIF of 2 x 1 pixels and ten frames, colour 0 (red) and colour 1 (blue) taking turns on the
// left pixel; the right pixel stays green.
std::vector<uint8_t> TenFrameGif() {
    std::vector<uint8_t> g = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 1, 0, 0x81, 0, 0};
    const uint8_t colours[] = {255, 0, 0, 0, 0, 255, 0, 255, 0, 0, 0, 0};  // 4 entries
    g.insert(g.end(), colours, colours + sizeof colours);
    // Each frame stores both pixels, so none relies on what the one before it left on the canvas.
    for (int i = 0; i < 10; ++i) {
        const uint8_t control[] = {0x21, 0xF9, 4, 0, 10, 0, 0, 0};
        g.insert(g.end(), control, control + sizeof control);
        const uint8_t descriptor[] = {0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0};
        g.insert(g.end(), descriptor, descriptor + sizeof descriptor);
        // Codes of 3 bits: clear, the left index, 2 (green), end.
        const uint32_t left = uint32_t(i % 2);
        // The codes are packed from the lowest bit up, 12 bits in all, and go out low byte first.
        // For an even frame the sum is 4 + 0 + 128 + 2560 = 0xA84, giving the bytes 0x84 and 0x0A;
        // for an odd one the left index adds 8, giving 0x8C and 0x0A.
        const uint32_t bits = 4u | left << 3 | 2u << 6 | 5u << 9;
        const uint8_t data[] = {2, 2, uint8_t(bits), uint8_t(bits >> 8), 0};
        g.insert(g.end(), data, data + sizeof data);
    }
    g.push_back(0x3B);
    return g;
}

TEST_F(ZUNMediaLoaderQtTest, AnimatedGifLoadsEveryFrameWith66MillisecondsEach) {
    const std::vector<uint8_t> gif = TenFrameGif();
    const std::string path = TempPath("ten.gif");
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(gif.data(), 1, gif.size(), f), gif.size());
    // Closing flushes the data, which has to be on disk before the loader opens the file by name.
    std::fclose(f);

    ZUNMediaLoader loader;
    ASSERT_EQ(loader.LoadMediaFile(path.c_str(), IMAGE_FORMAT_RGB, 32, 0, 0), 0);
    // Stops the test on a wrong count, since the loop below asks for frames 0 to 9 by index.
    ASSERT_EQ(loader.GetFrameCount(), 10u);
    EXPECT_EQ(loader.GetSequenceLength(), 10u);
    // Ten frames of 66 milliseconds each.
    EXPECT_EQ(loader.totalTime, 660u);
    for (uint32_t i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const ImageBuffer* frame = loader.GetFrame(i);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->bitsPerPixel, 32u);
        // Even frames show colour 0, red, and odd frames colour 1, blue, so a frame that was
        // repeated, skipped or out of order would break the alternation. The mask drops the top
        // byte, which a plain RGB request leaves open.
        EXPECT_EQ(GetImagePixel(frame, 0, 0) & 0xFFFFFF, i % 2 ? 0x0000FFu : 0xFF0000u);
        EXPECT_EQ(GetImagePixel(frame, 1, 0) & 0xFFFFFF, 0x00FF00u);
    }
}

}  // namespace
