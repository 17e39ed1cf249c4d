// Media loader: BMP files of every depth built byte by byte (both row orders, palettes, gray
// ramps, forged sizes and offsets), VEQ files through the loader, the picture decoder through a
// fake decoder and its switch, AVI files built byte by byte, frame conversion (whole or not at
// all when memory runs out), frame buffers the heap cannot give, and PNG dumps of what was loaded.
#include "graphics/zun_media_loader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "graphics/decode_limit.h"
#include "graphics/kot_library.h"
#include "graphics/tests/support/image_buffer_refusal.h"
#include "platform/avi_reader.h"
#include "platform/codepage.h"
#include "platform/device_context.h"
#include "platform/picture_decoder.h"
#include "stdlib/byte_order.h"
#include "stdlib/memory_file.h"
#include "stdlib/raw_file.h"
#include "stdlib/tests/support/heap_refusal.h"

#ifdef KOT_HAVE_TURBOJPEG
#include <turbojpeg.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;

class ZUNMediaLoaderTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { kotInitializeLibrary(); }
    void SetUp() override {
        platform::SetPictureDecoderFactory(nullptr);
        platform::SetPictureDecoderEnabled(true);
    }
};

std::string TempPath(const std::string& name) { return testing::TempDir() + "zun_media_loader_" + name; }

void WriteFile(const std::string& path, const Bytes& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!bytes.empty()) {
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    }
    std::fclose(f);
}

void Put16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void PutId(Bytes& b, const char* id) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(id[i]));
}

// ---------------------------------------------------------------------------------------------
// BMP files

// A BMP file as the fields say; pixel(x, y) gives the stored value of the picture's pixel with
// y counted from the top row.
struct BmpSpec {
    int32_t width = 13;
    int32_t height = 5;  // negative: rows stored top row first
    uint16_t bits = 24;
    std::vector<uint32_t> palette;
    uint32_t colorsUsed = 0;
    uint16_t type = 0x4D42;
    uint16_t reserved = 0;
    uint32_t headerSize = 40;
    uint32_t compression = 0;
    int64_t bitOffset = -1;  // -1: right after the palette
    std::function<uint32_t(int32_t, int32_t)> pixel;
};

uint32_t BmpTestPixel(uint16_t bits, int32_t x, int32_t y) {
    switch (bits) {
        case 1:
            return uint32_t(x + y) & 1;
        case 4:
            return uint32_t(x * 3 + y) % 16;
        case 8:
            return uint32_t(x * 17 + y * 29) & 255;
        case 16:
            return (uint32_t(x * 2) << 10 | uint32_t(y * 6) << 5 | uint32_t(x + y)) & 0x7FFF;
        default:
            return uint32_t(x * 19) << 16 | uint32_t(y * 47) << 8 | uint32_t(x * y + 5);
    }
}

Bytes MakeBmp(const BmpSpec& s) {
    // Rows are written for small pictures only; forged sizes get the headers alone.
    const int64_t rows = s.height < 0 ? -int64_t(s.height) : s.height;
    const size_t rowBytes = size_t(((int64_t(s.bits) * s.width + 31) / 8) & ~3);
    const uint32_t offset = s.bitOffset >= 0 ? uint32_t(s.bitOffset) : uint32_t(54 + 4 * s.palette.size());
    Bytes b;
    Put16(b, s.type);
    Put32(b, 0);
    Put16(b, s.reserved);
    Put16(b, 0);
    Put32(b, offset);
    Put32(b, s.headerSize);
    Put32(b, uint32_t(s.width));
    Put32(b, uint32_t(s.height));
    Put16(b, 1);
    Put16(b, s.bits);
    Put32(b, s.compression);
    Put32(b, uint32_t(rowBytes * size_t(rows)));
    Put32(b, 2835);
    Put32(b, 2835);
    Put32(b, s.colorsUsed);
    Put32(b, 0);
    for (uint32_t c : s.palette) Put32(b, c);
    if (b.size() < offset && offset < 4096) b.resize(offset, 0xEE);
    auto pixel = s.pixel ? s.pixel : [&](int32_t x, int32_t y) { return BmpTestPixel(s.bits, x, y); };
    for (int64_t k = 0; k < rows && rows < 4096 && s.width > 0 && s.width < 4096; ++k) {
        const int32_t y = int32_t(s.height < 0 ? k : rows - 1 - k);  // picture row stored k-th
        Bytes row(rowBytes, 0);
        for (int32_t x = 0; x < s.width; ++x) {
            const uint32_t v = pixel(x, y);
            switch (s.bits) {
                case 1:
                    row[size_t(x) / 8] |= uint8_t(v << (7 - x % 8));
                    break;
                case 4:
                    row[size_t(x) / 2] |= uint8_t(x % 2 ? v : v << 4);
                    break;
                case 8:
                    row[size_t(x)] = uint8_t(v);
                    break;
                case 16:
                    WriteLE16(&row[size_t(x) * 2], uint16_t(v));
                    break;
                case 24:
                    for (int c = 0; c < 3; ++c) row[size_t(x) * 3 + c] = uint8_t(v >> (8 * c));
                    break;
                case 32:
                    WriteLE32(&row[size_t(x) * 4], v);
                    break;
            }
        }
        b.insert(b.end(), row.begin(), row.end());
    }
    return b;
}

std::vector<uint32_t> TestPalette(uint32_t n) {
    std::vector<uint32_t> p;
    for (uint32_t i = 0; i < n; ++i) p.push_back((i * 0x00112233u + 0x00405060u) & 0x00FFFFFF);
    return p;
}

ResultCode ReadBmp(ZUNMediaLoader& loader, const Bytes& bytes, ImageFormat format = 0, uint32_t bits = 0) {
    EMemoryFile file;
    if (file.Open(bytes.data(), bytes.size()) != 0) return 99;
    return loader.ReadBitmapFile(&file, format, bits);
}

// Held bottom-up: row 0 (the picture's top row) is the highest-addressed row.
void ExpectBottomUp(const ImageInfo& image) {
    EXPECT_LT(image.bytesPerLine, 0);
    EXPECT_GT(ImageRow(image, 0), ImageRow(image, image.height - 1));
}

void DumpPng(const ImageInfo* image, const std::string& name) {
    ASSERT_NE(image, nullptr);
    platform::MemoryDeviceContext dc(image->width, image->height);
    ASSERT_EQ(DrawImageToDC(&dc, image, 0, 0, nullptr, nullptr), 0);
    ASSERT_TRUE(dc.WritePng(TempPath(name + ".png").c_str()));
}

TEST_F(ZUNMediaLoaderTest, BmpEveryDepthInBothRowOrders) {
    for (uint16_t bits : {1, 4, 8, 16, 24, 32})
        for (bool topDown : {false, true}) {
            SCOPED_TRACE(testing::Message() << bits << " bits" << (topDown ? " top-down" : " bottom-up"));
            BmpSpec s;
            s.bits = bits;
            s.height = topDown ? -5 : 5;
            if (bits <= 8) s.palette = TestPalette(1u << bits);
            ZUNMediaLoader loader;
            ASSERT_EQ(ReadBmp(loader, MakeBmp(s)), 0);
            ASSERT_EQ(loader.GetFrameCount(), 1u);
            ASSERT_EQ(loader.GetSequenceLength(), 1u);
            const ImageBuffer* image = loader.GetImage();
            ASSERT_NE(image, nullptr);
            EXPECT_EQ(image, loader.GetFrame(0));
            EXPECT_EQ(image->width, 13);
            EXPECT_EQ(image->height, 5);
            EXPECT_EQ(image->bitsPerPixel, bits);
            EXPECT_EQ(image->format, bits <= 8 ? IMAGE_FORMAT_RGB | IMAGE_FLAG_PALETTE : IMAGE_FORMAT_RGB);
            ExpectBottomUp(*image);
            for (int32_t y = 0; y < 5; ++y)
                for (int32_t x = 0; x < 13; ++x)
                    ASSERT_EQ(GetImagePixel(image, x, y), BmpTestPixel(bits, x, y)) << x << "," << y;
            for (uint32_t i = 0; i < s.palette.size(); ++i) EXPECT_EQ(image->palette[i], s.palette[i]);

            // The same file converted to 32 bits shows the same colours.
            ZUNMediaLoader wide;
            ASSERT_EQ(ReadBmp(wide, MakeBmp(s), IMAGE_FORMAT_RGB, 32), 0);
            const ImageBuffer* w = wide.GetImage();
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(w->format, IMAGE_FORMAT_RGB);
            EXPECT_EQ(w->bitsPerPixel, 32u);
            ExpectBottomUp(*w);
            for (int32_t y = 0; y < 5; ++y)
                for (int32_t x = 0; x < 13; ++x) {
                    const uint32_t v = BmpTestPixel(bits, x, y);
                    uint32_t want = v & 0xFFFFFF;
                    if (bits <= 8) want = s.palette[v];
                    if (bits == 16) {
                        // Five bits per colour widen with their top bits repeated below.
                        auto widen = [](uint32_t c) { return (c << 3) | (c >> 2); };
                        want = widen(v >> 10 & 31) << 16 | widen(v >> 5 & 31) << 8 | widen(v & 31);
                    }
                    ASSERT_EQ(GetImagePixel(w, x, y) & 0xFFFFFF, want) << x << "," << y;
                }
            DumpPng(w, "bmp_" + std::to_string(bits) + (topDown ? "_top_down" : "_bottom_up"));
        }
}

TEST_F(ZUNMediaLoaderTest, BmpPalettesGrayRampsAndUsedColourCounts) {
    // A gray ramp of 256 entries makes a gray image; the fourth byte of an entry does not matter.
    BmpSpec gray;
    gray.bits = 8;
    for (uint32_t i = 0; i < 256; ++i) gray.palette.push_back(i * 0x010101u | (i == 7 ? 0xFF000000u : 0));
    ZUNMediaLoader g;
    ASSERT_EQ(ReadBmp(g, MakeBmp(gray)), 0);
    EXPECT_EQ(g.GetImage()->format, IMAGE_FORMAT_GRAY);

    // One entry off the ramp keeps the palette.
    gray.palette[200] = 0x00C8C8C9;
    ZUNMediaLoader p;
    ASSERT_EQ(ReadBmp(p, MakeBmp(gray)), 0);
    EXPECT_EQ(p.GetImage()->format, IMAGE_FORMAT_RGB | IMAGE_FLAG_PALETTE);

    // A used-colour count reads that many entries; the rows follow them.
    BmpSpec used;
    used.bits = 4;
    used.colorsUsed = 3;
    used.palette = TestPalette(3);
    used.pixel = [](int32_t x, int32_t y) { return uint32_t(x + y) % 3; };
    ZUNMediaLoader u;
    ASSERT_EQ(ReadBmp(u, MakeBmp(used)), 0);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(u.GetImage()->palette[i], used.palette[i]);
    EXPECT_EQ(GetImagePixel(u.GetImage(), 4, 1), 2u);

    // A count above what the depth can name is refused.
    BmpSpec over;
    over.bits = 4;
    over.colorsUsed = 17;
    over.palette = TestPalette(17);
    ZUNMediaLoader o;
    EXPECT_EQ(ReadBmp(o, MakeBmp(over)), 1);
}

TEST_F(ZUNMediaLoaderTest, BmpForgedHeadersSizesAndOffsetsFailCleanly) {
    struct Case {
        const char* what;
        std::function<void(BmpSpec&)> forge;
        size_t keep = 0;  // bytes of the file kept, 0: all
        ResultCode expected = 1;
    };
    const Case cases[] = {
        {"type", [](BmpSpec& s) { s.type = 0x4D43; }},
        {"reserved word", [](BmpSpec& s) { s.reserved = 1; }},
        {"bit offset inside the headers", [](BmpSpec& s) { s.bitOffset = 53; }},
        {"bit offset beyond the file", [](BmpSpec& s) { s.bitOffset = 0xFFFFFFF0; }},
        {"bit offset leaving no whole row", [](BmpSpec& s) { s.bitOffset = 1150; }, 1150 + 15},
        {"larger information header", [](BmpSpec& s) { s.headerSize = 108; }},
        {"run-length compression", [](BmpSpec& s) { s.compression = 1; }},
        {"bit fields", [](BmpSpec& s) { s.compression = 3; }},
        {"2 bits", [](BmpSpec& s) { s.bits = 2; }},
        {"0 bits", [](BmpSpec& s) { s.bits = 0; }},
        {"64 bits", [](BmpSpec& s) { s.bits = 64; }},
        {"width 0", [](BmpSpec& s) { s.width = 0; }},
        {"negative width", [](BmpSpec& s) { s.width = -13; }},
        {"width above the limit", [](BmpSpec& s) { s.width = IMAGE_MAX_SIDE + 1; }},
        {"height 0", [](BmpSpec& s) { s.height = 0; }},
        {"most negative height", [](BmpSpec& s) { s.height = INT32_MIN; }},
        {"height above the limit", [](BmpSpec& s) { s.height = IMAGE_MAX_SIDE + 1; }},
        {"area above the limit",
         [](BmpSpec& s) {
             s.width = s.height = IMAGE_MAX_SIDE;
             s.bits = 32;
             s.bitOffset = 54;
         },
         0, ImageTooLargeMessage()},
        {"palette cut short",
         [](BmpSpec& s) {
             s.bits = 8;
             s.palette = TestPalette(200);
         },
         54 + 200 * 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BmpSpec s;
        s.bits = 8;
        s.palette = TestPalette(256);
        c.forge(s);
        if (s.bits != 8 && s.bits != 4) s.palette.clear();
        Bytes bytes = MakeBmp(s);
        if (c.keep) bytes.resize(c.keep);
        ZUNMediaLoader loader;
        EXPECT_EQ(ReadBmp(loader, bytes), c.expected);
        // Through the loader, with no picture decoder, the file is understood by nobody.
        const std::string path = TempPath("forged.bmp");
        WriteFile(path, bytes);
        EXPECT_EQ(loader.LoadMediaFile(path.c_str(), 0, 0, 0, 0), 1);
        EXPECT_EQ(loader.GetFrameCount(), 0u);
        EXPECT_EQ(loader.GetImage(), nullptr);
    }

    // Every cut through the headers fails; a cut through the rows keeps the rows read.
    BmpSpec s;
    const Bytes whole = MakeBmp(s);
    for (size_t n = 0; n < 54 + 40; ++n) {
        ZUNMediaLoader loader;
        EXPECT_EQ(ReadBmp(loader, Bytes(whole.begin(), whole.begin() + ptrdiff_t(n))), 1) << n;
    }
    ZUNMediaLoader cut;
    ASSERT_EQ(ReadBmp(cut, Bytes(whole.begin(), whole.end() - 40 * 2)), 0);
    // 13 pixels of 24 bits take 40 bytes: the top two rows are missing and stay 0.
    EXPECT_EQ(GetImagePixel(cut.GetImage(), 3, 4), BmpTestPixel(24, 3, 4));
    EXPECT_EQ(GetImagePixel(cut.GetImage(), 3, 2), BmpTestPixel(24, 3, 2));
    EXPECT_EQ(GetImagePixel(cut.GetImage(), 3, 1), 0u);
    EXPECT_EQ(GetImagePixel(cut.GetImage(), 3, 0), 0u);

    // Random damage to a small file never faults.
    std::mt19937 rng(7);
    BmpSpec small;
    small.bits = 4;
    small.palette = TestPalette(16);
    const Bytes model = MakeBmp(small);
    for (int round = 0; round < 3000; ++round) {
        Bytes b = model;
        const int edits = 1 + int(rng() % 4);
        for (int e = 0; e < edits; ++e) b[rng() % 54] = uint8_t(rng());
        if (rng() % 3 == 0) b.resize(rng() % b.size());
        ZUNMediaLoader loader;
        if (ReadBmp(loader, b) == 0) {
            ASSERT_NE(loader.GetImage(), nullptr);
            EXPECT_LE(loader.GetImage()->width, IMAGE_MAX_SIDE);
        }
    }
}

TEST_F(ZUNMediaLoaderTest, LoadMediaFileByExtensionAndFormatRequests) {
    BmpSpec s;
    s.bits = 32;
    const std::string upper = TempPath("upper.BMP");
    WriteFile(upper, MakeBmp(s));
    ZUNMediaLoader loader;
    EXPECT_STREQ(loader.GetClassName(), "ZUNMediaLoader");
    EXPECT_EQ(loader.IsKindOf("ZUNAnimation"), 1);
    ASSERT_EQ(loader.LoadMediaFile(upper.c_str(), 0, 0, 0, 0), 0);
    EXPECT_EQ(loader.GetImage()->format, IMAGE_FORMAT_RGB);
    EXPECT_EQ(GetImagePixel(loader.GetImage(), 2, 3), BmpTestPixel(32, 2, 3));

    // The bare alpha word marks 32-bit RGB as carrying alpha, pixels unchanged.
    ASSERT_EQ(loader.LoadMediaFile(upper.c_str(), IMAGE_FLAG_ALPHA, 0, 0, 0), 0);
    EXPECT_EQ(loader.GetImage()->format, IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA);
    EXPECT_EQ(GetImagePixel(loader.GetImage(), 2, 3), BmpTestPixel(32, 2, 3));

    // Format 0 with a depth keeps the kind of colour and changes the depth; a palette image
    // becomes colours.
    BmpSpec pal;
    pal.bits = 8;
    pal.palette = TestPalette(256);
    const std::string palPath = TempPath("palette.bmp");
    WriteFile(palPath, MakeBmp(pal));
    ASSERT_EQ(loader.LoadMediaFile(palPath.c_str(), 0, 32, 0, 0), 0);
    EXPECT_EQ(loader.GetImage()->format, IMAGE_FORMAT_RGB);
    EXPECT_EQ(loader.GetImage()->bitsPerPixel, 32u);
    EXPECT_EQ(loader.GetImage(), loader.GetFrame(0));
    EXPECT_EQ(GetImagePixel(loader.GetImage(), 5, 1) & 0xFFFFFF, pal.palette[BmpTestPixel(8, 5, 1)]);
    ExpectBottomUp(*loader.GetImage());

    // A missing file gives the file layer's result; a name with a folder that has a dot takes
    // the extension of the file name only.
    EXPECT_EQ(loader.LoadMediaFile(TempPath("missing.bmp").c_str(), 0, 0, 0, 0), 1);
    EXPECT_EQ(loader.LoadMediaFile(nullptr, 0, 0, 0, 0), 1);
    EXPECT_EQ(loader.GetFrameCount(), 0u);
}

TEST_F(ZUNMediaLoaderTest, VeqFilesLoadThroughTheLoaderAndKeepTheirStoredForm) {
    ZUNAnimation original;
    for (int i = 0; i < 2; ++i) {
        ImageBuffer* f = CreateImageBuffer(IMAGE_FORMAT_RGB, 12, 9, 32, 0);
        ReverseImageLines(f);
        for (int32_t y = 0; y < 9; ++y)
            for (int32_t x = 0; x < 12; ++x)
                SetImagePixel(f, x, y, uint32_t(x * 20 + i * 100) << 16 | uint32_t(y * 25));
        original.frames.Add(f);
        original.AddSequenceStep(uint32_t(i));
    }
    original.totalTime = 500;
    ASSERT_EQ(original.SelectFrame(0), 0);
    // A VEQ file under any name, even one the BMP reader tries first.
    for (const char* name : {"anim.veq", "anim_named.bmp"}) {
        SCOPED_TRACE(name);
        const std::string path = TempPath(name);
        {
            ERawFile out;
            ASSERT_EQ(out.Open(path.c_str(), FILE_OPEN_CREATE | FILE_OPEN_WRITE), 0);
            ASSERT_EQ(original.SaveFile(&out, 1, 0, nullptr), 0);
        }
        ZUNMediaLoader loader;
        ASSERT_EQ(loader.LoadMediaFile(path.c_str(), IMAGE_FLAG_ALPHA, 0, 0, 0), 0);
        ASSERT_EQ(loader.GetFrameCount(), 2u);
        EXPECT_EQ(loader.totalTime, 500u);
        // Stored as 32-bit RGB and kept so: the bare alpha word does not mark VEQ frames.
        EXPECT_EQ(loader.GetFrame(0)->format, IMAGE_FORMAT_RGB);
        for (uint32_t i = 0; i < 2; ++i) {
            ExpectBottomUp(*loader.GetFrame(i));
            EXPECT_EQ(GetImagePixel(loader.GetFrame(i), 7, 4) & 0xFFFFFF,
                      GetImagePixel(original.GetFrame(i), 7, 4) & 0xFFFFFF);
        }
        // Other requests convert the frames; the current image follows its frame.
        ASSERT_EQ(loader.LoadMediaFile(path.c_str(), IMAGE_FORMAT_GRAY, 8, 0, 0), 0);
        EXPECT_EQ(loader.GetFrame(1)->format, IMAGE_FORMAT_GRAY);
        EXPECT_EQ(loader.GetFrame(1)->bitsPerPixel, 8u);
        EXPECT_EQ(loader.GetImage(), loader.GetFrame(0));
        ExpectBottomUp(*loader.GetFrame(1));
        if (std::string(name) == "anim.veq") DumpPng(loader.GetFrame(1), "veq_gray_frame_1");
    }
}

TEST_F(ZUNMediaLoaderTest, ConvertFramesKeepsFramesItCannotConvertAndSkipsNullFrames) {
    ZUNMediaLoader loader;
    ImageBuffer* frame = CreateImageBuffer(IMAGE_FORMAT_RGB, 4, 4, 24, 0);
    ReverseImageLines(frame);
    SetImagePixel(frame, 1, 1, 0x123456);
    loader.frames.Add(frame);
    loader.frames.Add(nullptr);
    loader.AddSequenceStep(0);
    loader.AddSequenceStep(1);
    ASSERT_EQ(loader.SelectFrame(0), 0);
    // No conversion leads from 24-bit RGB to HLS at 8 bits: the frame stays as it was.
    EXPECT_EQ(loader.ConvertFrames(IMAGE_FORMAT_HLS, 8), 0);
    EXPECT_EQ(loader.GetFrame(0), frame);
    EXPECT_EQ(GetImagePixel(frame, 1, 1), 0x123456u);
    EXPECT_EQ(loader.ConvertFrames(0, 32), 0);
    ASSERT_NE(loader.GetFrame(0), frame);
    EXPECT_EQ(loader.GetImage(), loader.GetFrame(0));
    EXPECT_EQ(loader.GetFrame(0)->bitsPerPixel, 32u);
    EXPECT_EQ(GetImagePixel(loader.GetFrame(0), 1, 1) & 0xFFFFFF, 0x123456u);
    EXPECT_EQ(loader.GetFrame(1), nullptr);
}

// Files whose frames a load converts: a 24-bit BMP and a VEQ animation of two 32-bit frames.
void WriteFilesToConvert(const std::string& bmpPath, const std::string& veqPath) {
    BmpSpec bmp;
    bmp.bits = 24;
    WriteFile(bmpPath, MakeBmp(bmp));
    ZUNAnimation movie;
    for (uint32_t i = 0; i < 2; ++i) {
        ImageBuffer* f = CreateImageBuffer(IMAGE_FORMAT_RGB, 12, 9, 32, 0);
        ReverseImageLines(f);
        SetImagePixel(f, 3, 2, 0x102030u * (i + 1));
        movie.frames.Add(f);
        movie.AddSequenceStep(i);
    }
    ASSERT_EQ(movie.SelectFrame(0), 0);
    ERawFile out;
    ASSERT_EQ(out.Open(veqPath.c_str(), FILE_OPEN_CREATE | FILE_OPEN_WRITE), 0);
    ASSERT_EQ(movie.SaveFile(&out, 1, 0, nullptr), 0);
}

// Each request of a load refused in turn, the converted frames' buffers among them: the load
// throws std::bad_alloc or fails, holding nothing, or gives every frame in the form asked for;
// never a success with a frame left unconverted.
TEST_F(ZUNMediaLoaderTest, AConversionThatMemoryDoesNotSufficeForFailsTheLoadWhole) {
    const std::string bmpPath = TempPath("convert.bmp"), veqPath = TempPath("convert.veq");
    WriteFilesToConvert(bmpPath, veqPath);
    const struct {
        const std::string* path;
        ImageFormat format;
        uint32_t bits;
        uint32_t frames;
    } cases[] = {
        {&bmpPath, IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, 32, 1},
        {&veqPath, IMAGE_FORMAT_GRAY, 8, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(*c.path);
        int refusals = 0;
        for (int64_t n = 0;; ++n) {
            SCOPED_TRACE(n);
            ZUNMediaLoader loader;
            ResultCode result = -1;
            bool refused = false;
            {
                HeapRefusal refusal(n, true);
                try {
                    result = loader.LoadMediaFile(c.path->c_str(), c.format, c.bits, 0, 0);
                } catch (const std::bad_alloc&) {
                }
                refused = HeapRefusal::Refused();
            }
            if (result == 0) {
                ASSERT_EQ(loader.GetFrameCount(), c.frames);
                for (uint32_t i = 0; i < c.frames; ++i) {
                    EXPECT_EQ(loader.GetFrame(i)->format, c.format) << i;
                    EXPECT_EQ(loader.GetFrame(i)->bitsPerPixel, c.bits) << i;
                }
            } else {
                EXPECT_EQ(loader.GetFrameCount(), 0u);
                EXPECT_EQ(loader.GetImage(), nullptr);
            }
            if (!refused) {
                EXPECT_EQ(result, 0);
                break;
            }
            ++refusals;
        }
        EXPECT_GE(refusals, 2);
    }
}

// A frame buffer the heap cannot give, the one a reader decodes into or the one a frame is
// converted into, fails the load with std::bad_alloc and leaves nothing held: it is neither a file
// no reader understands nor a form no conversion leads to.
TEST_F(ZUNMediaLoaderTest, AFrameBufferTheHeapCannotGiveFailsTheLoadWithBadAlloc) {
    const std::string bmpPath = TempPath("refused.bmp"), veqPath = TempPath("refused.veq");
    WriteFilesToConvert(bmpPath, veqPath);
    const struct {
        const char* name;
        const std::string* path;
        ImageFormat format;
        uint32_t bits;
        int32_t refusedBuffer;  // from 1, the image buffers the load makes in turn
    } cases[] = {
        {"bmp frame", &bmpPath, 0, 0, 1},
        {"bmp frame converted", &bmpPath, IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, 32, 2},
        {"veq first frame converted", &veqPath, IMAGE_FORMAT_GRAY, 8, 3},
        {"veq second frame converted", &veqPath, IMAGE_FORMAT_GRAY, 8, 4},
    };
    const size_t blocks = vraHeapCountBlocks(LibraryHeap);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZUNMediaLoader loader;
        bool threw = false;
        bool refused = false;
        {
            ImageBufferRefusal refusal(c.refusedBuffer);
            try {
                loader.LoadMediaFile(c.path->c_str(), c.format, c.bits, 0, 0);
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            refused = refusal.Refused();
        }
        EXPECT_TRUE(refused);
        EXPECT_TRUE(threw);
        EXPECT_EQ(loader.GetFrameCount(), 0u);
        EXPECT_EQ(loader.GetImage(), nullptr);
        EXPECT_EQ(vraHeapCountBlocks(LibraryHeap), blocks);
        // With the memory it asks for, the same load holds every frame in the form asked for.
        ASSERT_EQ(loader.LoadMediaFile(c.path->c_str(), c.format, c.bits, 0, 0), 0);
        EXPECT_GT(loader.GetFrameCount(), 0u);
    }
}

// ---------------------------------------------------------------------------------------------
// The picture decoder, through a decoder of the test's own

struct FakeFrame {
    platform::PicturePixelForm form = platform::PicturePixelForm::Opaque;
    int32_t width = 6;
    int32_t height = 4;
    bool readable = true;
};

struct FakeLog {
    std::vector<platform::PictureRowForm> locks;
    std::vector<std::string> opened;
    int unlocks = 0;
};

std::vector<FakeFrame> g_fakeFrames;
FakeLog g_fakeLog;

uint32_t FakePixel(uint32_t frame, int32_t x, int32_t y) {
    return 0x80000000u | frame << 16 | uint32_t(x) << 8 | uint32_t(y);
}

class FakePicture : public platform::Picture {
  public:
    uint32_t GetFrameCount() override { return uint32_t(g_fakeFrames.size()); }
    bool SelectFrame(uint32_t index) override {
        if (index >= g_fakeFrames.size()) return false;
        current = index;
        return true;
    }
    platform::PicturePixelForm GetPixelForm() override { return g_fakeFrames[current].form; }
    bool GetPalette(std::vector<uint32_t>& entries) override {
        entries.assign(4, 0);
        for (uint32_t i = 0; i < 4; ++i) entries[i] = 0x00102030u * (i + 1);
        return true;
    }
    int32_t GetWidth() override { return g_fakeFrames[current].width; }
    int32_t GetHeight() override { return g_fakeFrames[current].height; }
    bool LockRows(platform::PictureRowForm form, platform::PictureRows& rows) override {
        g_fakeLog.locks.push_back(form);
        const FakeFrame& f = g_fakeFrames[current];
        if (!f.readable) return false;
        const bool indexed = form == platform::PictureRowForm::Indexed8;
        const size_t pixel = indexed ? 1 : 4;
        stride = size_t(f.width) * pixel + 8;
        pixels.assign(stride * size_t(f.height), 0);
        for (int32_t y = 0; y < f.height; ++y)
            for (int32_t x = 0; x < f.width; ++x) {
                uint8_t* p = &pixels[size_t(y) * stride + size_t(x) * pixel];
                if (indexed)
                    *p = uint8_t((x + y) % 4);
                else
                    WriteLE32(p, FakePixel(current, x, y));
            }
        rows.width = f.width;
        rows.height = f.height;
        rows.pixels = pixels.data();
        rows.stride = ptrdiff_t(stride);
        return true;
    }
    void UnlockRows() override { ++g_fakeLog.unlocks; }

  private:
    uint32_t current = 0;
    size_t stride = 0;
    std::vector<uint8_t> pixels;
};

class FakeDecoder : public platform::PictureDecoder {
  public:
    std::unique_ptr<platform::Picture> OpenFile(const std::string& path) override {
        g_fakeLog.opened.push_back(path);
        if (g_fakeFrames.empty()) return nullptr;
        return std::make_unique<FakePicture>();
    }
};

std::unique_ptr<platform::PictureDecoder> MakeFakeDecoder() { return std::make_unique<FakeDecoder>(); }

TEST_F(ZUNMediaLoaderTest, PictureDecoderFramesFormsTimingAndTheSwitch) {
    const std::string path = TempPath("picture.png");
    WriteFile(path, Bytes{0x89, 'P', 'N', 'G', 1, 2, 3});
    platform::SetPictureDecoderFactory(MakeFakeDecoder);
    g_fakeLog = FakeLog();

    // Ten frames: 660 ms; each form of frame gets its buffer.
    g_fakeFrames.assign(10, FakeFrame());
    g_fakeFrames[1].form = platform::PicturePixelForm::Alpha;
    g_fakeFrames[2].form = platform::PicturePixelForm::Indexed;
    g_fakeFrames[3].readable = false;
    g_fakeFrames[4].width = IMAGE_MAX_SIDE + 1;
    ZUNMediaLoader loader;
    ASSERT_EQ(loader.LoadMediaFile(path.c_str(), 0, 0, 0, 0), 0);
    ASSERT_EQ(g_fakeLog.opened.size(), 1u);
    EXPECT_EQ(g_fakeLog.opened[0], path);
    EXPECT_EQ(loader.GetFrameCount(), 10u);
    EXPECT_EQ(loader.GetSequenceLength(), 10u);
    EXPECT_EQ(loader.totalTime, 660u);
    EXPECT_EQ(loader.GetImage(), loader.GetFrame(0));
    EXPECT_EQ(loader.GetFrame(0)->format, IMAGE_FORMAT_RGB);
    EXPECT_EQ(loader.GetFrame(1)->format, IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA);
    EXPECT_EQ(loader.GetFrame(2)->format, IMAGE_FORMAT_RGB | IMAGE_FLAG_PALETTE);
    EXPECT_EQ(loader.GetFrame(2)->bitsPerPixel, 8u);
    EXPECT_EQ(loader.GetFrame(2)->palette[3], 0x00102030u * 4);
    EXPECT_EQ(GetImagePixel(loader.GetFrame(2), 2, 1), 3u);
    // Frames that cannot be read keep their places.
    EXPECT_EQ(loader.GetFrame(3), nullptr);
    EXPECT_EQ(loader.GetFrame(4), nullptr);
    for (uint32_t i : {0u, 1u, 5u, 9u}) {
        ASSERT_NE(loader.GetFrame(i), nullptr);
        ExpectBottomUp(*loader.GetFrame(i));
        EXPECT_EQ(GetImagePixel(loader.GetFrame(i), 5, 3), FakePixel(i, 5, 3));
        EXPECT_EQ(GetImagePixel(loader.GetFrame(i), 0, 0), FakePixel(i, 0, 0));
    }
    using F = platform::PictureRowForm;
    ASSERT_EQ(g_fakeLog.locks.size(), 9u);  // the oversized frame is never locked
    EXPECT_EQ(g_fakeLog.locks[0], F::Rgb32);
    EXPECT_EQ(g_fakeLog.locks[1], F::PremultipliedArgb32);
    EXPECT_EQ(g_fakeLog.locks[2], F::Indexed8);
    EXPECT_EQ(g_fakeLog.unlocks, 8);  // a refused lock is not unlocked

    // Asking for alpha reads opaque frames with theirs.
    g_fakeFrames.assign(1, FakeFrame());
    g_fakeLog = FakeLog();
    ASSERT_EQ(loader.LoadMediaFile(path.c_str(), IMAGE_FLAG_ALPHA, 0, 0, 0), 0);
    ASSERT_EQ(g_fakeLog.locks.size(), 1u);
    EXPECT_EQ(g_fakeLog.locks[0], F::Argb32);
    EXPECT_EQ(loader.GetImage()->format, IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA);
    EXPECT_EQ(loader.totalTime, PICTURE_FRAME_TIME);

    // A picture no frame of which can be read fails.
    g_fakeFrames.assign(2, FakeFrame());
    g_fakeFrames[0].readable = g_fakeFrames[1].readable = false;
    EXPECT_EQ(loader.LoadMediaFile(path.c_str(), 0, 0, 0, 0), 1);
    EXPECT_EQ(loader.GetFrameCount(), 0u);

    // Switched off, the decoder is not asked, even while the application keeps it running.
    g_fakeFrames.assign(1, FakeFrame());
    ZUNMediaLoader::InitializeGdiplus();
    platform::SetPictureDecoderEnabled(false);
    g_fakeLog = FakeLog();
    EXPECT_EQ(loader.LoadMediaFile(path.c_str(), 0, 0, 0, 0), 1);
    EXPECT_TRUE(g_fakeLog.opened.empty());
    platform::SetPictureDecoderEnabled(true);
    ASSERT_EQ(loader.LoadMediaFile(path.c_str(), 0, 0, 0, 0), 0);
    EXPECT_EQ(g_fakeLog.opened.size(), 1u);
    ZUNMediaLoader::UninitializeGdiplus();
    EXPECT_EQ(platform::GetPictureDecoder(), nullptr);

    // A compressed BMP goes on to the picture decoder.
    BmpSpec rle;
    rle.compression = 1;
    const std::string rlePath = TempPath("compressed.bmp");
    WriteFile(rlePath, MakeBmp(rle));
    g_fakeLog = FakeLog();
    ASSERT_EQ(loader.LoadMediaFile(rlePath.c_str(), 0, 0, 0, 0), 0);
    EXPECT_EQ(g_fakeLog.opened.size(), 1u);
    platform::SetPictureDecoderFactory(nullptr);
}

// ---------------------------------------------------------------------------------------------
// AVI files

// An AVI file of one video stream of 24-bit frames, rate frames a second, each frame's data as
// given; compression is the stream's four-character code (0: uncompressed).
Bytes MakeAviOf(int32_t width, int32_t height, uint32_t rate, uint32_t compression, const std::vector<Bytes>& data,
                uint32_t frameCount) {
    const uint32_t frameBytes = uint32_t(((int64_t(width) * 24 + 31) / 8) & ~3) * uint32_t(height);
    Bytes strh, strf, avih;
    PutId(strh, "vids");
    Put32(strh, compression);
    Put32(strh, 0);
    Put16(strh, 0);
    Put16(strh, 0);
    Put32(strh, 0);
    Put32(strh, 1);     // scale
    Put32(strh, rate);  // rate
    Put32(strh, 0);
    Put32(strh, frameCount);
    Put32(strh, frameBytes);
    Put32(strh, 0xFFFFFFFF);
    Put32(strh, 0);
    Put16(strh, 0);
    Put16(strh, 0);
    Put16(strh, uint32_t(width));
    Put16(strh, uint32_t(height));
    Put32(strf, 40);
    Put32(strf, uint32_t(width));
    Put32(strf, uint32_t(height));
    Put16(strf, 1);
    Put16(strf, 24);
    Put32(strf, compression);
    Put32(strf, frameBytes);
    for (int i = 0; i < 4; ++i) Put32(strf, 0);
    Put32(avih, 1000000 / rate);
    Put32(avih, frameBytes * rate);
    Put32(avih, 0);
    Put32(avih, 0x10);
    Put32(avih, frameCount);
    Put32(avih, 0);
    Put32(avih, 1);
    Put32(avih, frameBytes);
    Put32(avih, uint32_t(width));
    Put32(avih, uint32_t(height));
    for (int i = 0; i < 4; ++i) Put32(avih, 0);

    auto chunk = [](Bytes& out, const char* id, const Bytes& data) {
        PutId(out, id);
        Put32(out, uint32_t(data.size()));
        out.insert(out.end(), data.begin(), data.end());
        if (data.size() % 2) out.push_back(0);
    };
    auto list = [&](Bytes& out, const char* type, const Bytes& body) {
        Bytes l;
        PutId(l, type);
        l.insert(l.end(), body.begin(), body.end());
        chunk(out, "LIST", l);
    };
    Bytes strl, hdrl, movi, idx;
    chunk(strl, "strh", strh);
    chunk(strl, "strf", strf);
    chunk(hdrl, "avih", avih);
    list(hdrl, "strl", strl);
    for (const Bytes& frame : data) {
        const char* id = compression ? "00dc" : "00db";
        PutId(idx, id);
        Put32(idx, 0x10);
        Put32(idx, uint32_t(movi.size() + 4));
        Put32(idx, uint32_t(frame.size()));
        chunk(movi, id, frame);
    }
    Bytes body;
    PutId(body, "AVI ");
    list(body, "hdrl", hdrl);
    list(body, "movi", movi);
    chunk(body, "idx1", idx);
    Bytes file;
    PutId(file, "RIFF");
    Put32(file, uint32_t(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// An uncompressed AVI file, rows stored bottom row first.
Bytes MakeAvi(int32_t width, int32_t height, uint32_t frameCount, uint32_t rate,
              const std::function<uint32_t(uint32_t, int32_t, int32_t)>& pixel) {
    const uint32_t rowBytes = uint32_t(((int64_t(width) * 24 + 31) / 8) & ~3);
    std::vector<Bytes> frames;
    for (uint32_t f = 0; f < frameCount; ++f) {
        Bytes data;
        for (int32_t k = 0; k < height; ++k) {
            const int32_t y = height - 1 - k;
            for (int32_t x = 0; x < width; ++x) {
                const uint32_t v = pixel(f, x, y);
                for (int c = 0; c < 3; ++c) data.push_back(uint8_t(v >> (8 * c)));
            }
            data.resize(data.size() + (rowBytes - uint32_t(width) * 3), 0);
        }
        frames.push_back(data);
    }
    return MakeAviOf(width, height, rate, 0, frames, frameCount);
}

uint32_t AviPixel(uint32_t frame, int32_t x, int32_t y) {
    return uint32_t(40 * frame + 10) << 16 | uint32_t(x * 30) << 8 | uint32_t(y * 40);
}

TEST_F(ZUNMediaLoaderTest, AviFramesWithTimingLimitsAndBudget) {
    const std::string path = TempPath("movie.avi");
    WriteFile(path, MakeAvi(8, 6, 4, 10, AviPixel));
    ZUNMediaLoader loader;
    if (!platform::AviFileServicesAvailable()) {
        EXPECT_EQ(loader.ReadAviFile(path.c_str(), 0, 0, 0, 0), 1);
        GTEST_SKIP() << "built without AVI file services";
    }
    ASSERT_EQ(loader.LoadMediaFile(path.c_str(), 0, 0, 0, 0), 0);
    ASSERT_EQ(loader.GetFrameCount(), 4u);
    EXPECT_EQ(loader.GetSequenceLength(), 4u);
    EXPECT_EQ(loader.totalTime, 400u);
    EXPECT_EQ(loader.GetImage(), loader.GetFrame(0));
    for (uint32_t f = 0; f < 4; ++f) {
        SCOPED_TRACE(f);
        const ImageBuffer* frame = loader.GetFrame(f);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->format, IMAGE_FORMAT_RGB);
        EXPECT_EQ(frame->bitsPerPixel, 32u);
        EXPECT_EQ(frame->width, 8);
        EXPECT_EQ(frame->height, 6);
        ExpectBottomUp(*frame);
        for (int32_t y = 0; y < 6; ++y)
            for (int32_t x = 0; x < 8; ++x)
                ASSERT_EQ(GetImagePixel(frame, x, y) & 0xFFFFFF, AviPixel(f, x, y)) << x << "," << y;
        DumpPng(frame, "avi_frame_" + std::to_string(f));
    }

    // A frame limit keeps the time of the whole stream.
    ASSERT_EQ(loader.LoadMediaFile(path.c_str(), 0, 0, 2, 0), 0);
    EXPECT_EQ(loader.GetFrameCount(), 2u);
    EXPECT_EQ(loader.totalTime, 400u);

    // The frame whose size reaches what is left of the budget is the last one.
    const uint64_t frameSize = uint64_t(std::abs(loader.GetFrame(0)->imageBytes));
    struct Budget {
        uint64_t bytes;
        uint32_t frames;
    };
    for (const Budget& b :
         {Budget{frameSize, 1}, Budget{frameSize + 1, 2}, Budget{2 * frameSize + 1, 3}, Budget{1, 1}}) {
        ASSERT_EQ(loader.LoadMediaFile(path.c_str(), 0, 0, 0, b.bytes), 0);
        EXPECT_EQ(loader.GetFrameCount(), b.frames) << b.bytes;
    }

    // Conversion applies to AVI frames too.
    ASSERT_EQ(loader.LoadMediaFile(path.c_str(), IMAGE_FORMAT_RGB, 16, 0, 0), 0);
    EXPECT_EQ(loader.GetFrame(3)->bitsPerPixel, 16u);
    ASSERT_EQ(loader.LoadMediaFile(path.c_str(), IMAGE_FLAG_ALPHA, 0, 0, 0), 0);
    EXPECT_EQ(loader.GetFrame(3)->format, IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA);
}

TEST_F(ZUNMediaLoaderTest, DamagedAviFilesFailCleanly) {
    if (!platform::AviFileServicesAvailable()) GTEST_SKIP() << "built without AVI file services";
    const Bytes model = MakeAvi(8, 6, 3, 10, AviPixel);
    const std::string path = TempPath("damaged.avi");
    ZUNMediaLoader loader;

    // A frame size beyond the limits is refused before anything is decoded.
    const Bytes huge = MakeAvi(IMAGE_MAX_SIDE + 1, 1, 0, 10, AviPixel);
    WriteFile(path, huge);
    EXPECT_EQ(loader.ReadAviFile(path.c_str(), 0, 0, 0, 0), 1);
    EXPECT_EQ(loader.LoadMediaFile(path.c_str(), 0, 0, 0, 0), 1);
    EXPECT_EQ(loader.GetFrameCount(), 0u);

    // An AVI name that is no AVI file, and an empty file.
    WriteFile(path, Bytes(100, 0x41));
    EXPECT_EQ(loader.LoadMediaFile(path.c_str(), 0, 0, 0, 0), 1);
    WriteFile(path, Bytes());
    EXPECT_EQ(loader.LoadMediaFile(path.c_str(), 0, 0, 0, 0), 1);

    // Names are opened as the local file they name, never as another protocol.
    EXPECT_EQ(loader.ReadAviFile("pipe:0", 0, 0, 0, 0), 1);
    EXPECT_EQ(loader.ReadAviFile("http://127.0.0.1:9/x.avi", 0, 0, 0, 0), 1);

    // Cuts and random damage load what they can or fail, never fault.
    std::mt19937 rng(11);
    for (int round = 0; round < 60; ++round) {
        Bytes b = model;
        if (round % 2 == 0) {
            b.resize(rng() % b.size());
        } else {
            for (int e = 0; e < 6; ++e) b[rng() % 220] = uint8_t(rng());
        }
        WriteFile(path, b);
        const ResultCode r = loader.ReadAviFile(path.c_str(), 0, 0, 0, 0);
        if (r == 0) {
            ASSERT_GT(loader.GetFrameCount(), 0u);
            EXPECT_LE(loader.GetFrame(0)->width, IMAGE_MAX_SIDE);
        } else {
            EXPECT_EQ(r, 1);
        }
    }
}

// A BMP or AVI file its reader read, whose frames cannot be converted to the form asked for, fails
// the load at once with nothing held: it is not handed to the VEQ reader or the picture decoder,
// which would read it again only to fail the same conversion.
TEST_F(ZUNMediaLoaderTest, FramesReadButNotConvertibleFailWithoutTheOtherReaders) {
    const std::string bmpPath = TempPath("unconvertible.bmp"), aviPath = TempPath("unconvertible.avi");
    BmpSpec bmp;
    bmp.bits = 24;
    WriteFile(bmpPath, MakeBmp(bmp));
    WriteFile(aviPath, MakeAvi(8, 6, 2, 10, AviPixel));
    const struct {
        const std::string* path;
        bool needsAvi;
        ImageFormat format;
        uint32_t bits;
        ResultCode result;
        uint32_t frames;
    } cases[] = {
        // No conversion leads from RGB to HLS at 8 bits.
        {&bmpPath, false, IMAGE_FORMAT_HLS, 8, 1, 0},
        {&aviPath, true, IMAGE_FORMAT_HLS, 8, 1, 0},
        // A form that is reached loads as before, and no other reader is asked either.
        {&bmpPath, false, IMAGE_FORMAT_RGB, 16, 0, 1},
        {&aviPath, true, IMAGE_FORMAT_RGB, 16, 0, 2},
    };
    // A picture decoder that would read any file: asked, it would be logged.
    platform::SetPictureDecoderFactory(MakeFakeDecoder);
    g_fakeFrames.assign(1, FakeFrame());
    for (const auto& c : cases) {
        SCOPED_TRACE(*c.path + " to " + std::to_string(c.format) + "/" + std::to_string(c.bits));
        if (c.needsAvi && !platform::AviFileServicesAvailable()) continue;
        g_fakeLog = FakeLog();
        ZUNMediaLoader loader;
        EXPECT_EQ(loader.LoadMediaFile(c.path->c_str(), c.format, c.bits, 0, 0), c.result);
        EXPECT_TRUE(g_fakeLog.opened.empty());
        ASSERT_EQ(loader.GetFrameCount(), c.frames);
        if (c.frames == 0) {
            EXPECT_EQ(loader.GetImage(), nullptr);
        } else {
            EXPECT_EQ(loader.GetImage(), loader.GetFrame(0));
            for (uint32_t i = 0; i < c.frames; ++i) EXPECT_EQ(loader.GetFrame(i)->bitsPerPixel, c.bits) << i;
        }
    }
    g_fakeFrames.clear();
    platform::SetPictureDecoderFactory(nullptr);
}

TEST_F(ZUNMediaLoaderTest, MotionJpegAviFramesDecode) {
#ifndef KOT_HAVE_TURBOJPEG
    GTEST_SKIP() << "no JPEG writer";
#else
    if (!platform::AviFileServicesAvailable()) GTEST_SKIP() << "built without AVI file services";
    // Three 16 x 16 frames of one colour each, coded as JPEG pictures.
    const uint32_t colours[] = {0xE02020, 0x20E020, 0x2020E0};
    std::vector<Bytes> frames;
    tjhandle tj = tjInitCompress();
    ASSERT_NE(tj, nullptr);
    for (uint32_t c : colours) {
        Bytes rgb;
        for (int i = 0; i < 16 * 16; ++i) {
            rgb.push_back(uint8_t(c >> 16));
            rgb.push_back(uint8_t(c >> 8));
            rgb.push_back(uint8_t(c));
        }
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        ASSERT_EQ(tjCompress2(tj, rgb.data(), 16, 0, 16, TJPF_RGB, &jpeg, &size, TJSAMP_420, 90, 0), 0);
        frames.emplace_back(jpeg, jpeg + size);
        tjFree(jpeg);
    }
    tjDestroy(tj);
    const uint32_t mjpg = uint32_t('M') | uint32_t('J') << 8 | uint32_t('P') << 16 | uint32_t('G') << 24;
    const std::string path = TempPath("motion.avi");
    WriteFile(path, MakeAviOf(16, 16, 25, mjpg, frames, 3));
    ZUNMediaLoader loader;
    ASSERT_EQ(loader.LoadMediaFile(path.c_str(), 0, 0, 0, 0), 0);
    ASSERT_EQ(loader.GetFrameCount(), 3u);
    EXPECT_EQ(loader.totalTime, 120u);
    for (uint32_t f = 0; f < 3; ++f) {
        SCOPED_TRACE(f);
        const uint32_t p = GetImagePixel(loader.GetFrame(f), 8, 8);
        for (int shift : {0, 8, 16}) EXPECT_NEAR(int(p >> shift & 255), int(colours[f] >> shift & 255), 10);
        ExpectBottomUp(*loader.GetFrame(f));
    }
    DumpPng(loader.GetFrame(2), "avi_motion_jpeg_frame_2");
#endif
}

// A two-frame VEQ animation of 12 x 9 as its file bytes.
Bytes VeqAnimationBytes() {
    ZUNAnimation animation;
    for (int i = 0; i < 2; ++i) {
        ImageBuffer* f = CreateImageBuffer(IMAGE_FORMAT_RGB, 12, 9, 32, 0);
        ReverseImageLines(f);
        for (int32_t y = 0; y < 9; ++y)
            for (int32_t x = 0; x < 12; ++x) SetImagePixel(f, x, y, uint32_t(x * 20 + i * 100) << 16 | uint32_t(y));
        animation.frames.Add(f);
        animation.AddSequenceStep(uint32_t(i));
    }
    animation.totalTime = 500;
    EMemoryFile file;
    if (animation.SelectFrame(0) != 0 || file.Create(4096) != 0 || animation.SaveFile(&file, 1, 0, nullptr) != 0)
        return {};
    const auto* data = static_cast<const uint8_t*>(file.GetData());
    return Bytes(data, data + file.GetLength());
}

// Every reader is reached through a UTF-8 path, whatever the characters of its folder and file
// names; a name the system code page holds loads through the CP932 form too, a second byte 0x5C
// ("表") staying inside its character.
TEST_F(ZUNMediaLoaderTest, Utf8PathsReachEveryReaderAndCp932PathsStillDo) {
    struct Name {
        const char* stem;
        bool cp932;
    };
    const Name names[] = {{"café", false}, {"音🎵", false}, {"한글", false}, {"dossier-é/plain", false},
                          {"画像", true},  {"表", true}};
    BmpSpec bmp;
    bmp.bits = 32;
    struct Kind {
        const char* extension;
        Bytes bytes;
        uint32_t frames;
    };
    std::vector<Kind> kinds = {{".bmp", MakeBmp(bmp), 1}, {".BMP", MakeBmp(bmp), 1}, {".veq", VeqAnimationBytes(), 2}};
    if (platform::AviFileServicesAvailable()) kinds.push_back({".avi", MakeAvi(8, 6, 4, 10, AviPixel), 4});

    const std::string folder = TempPath("utf8");
    std::filesystem::create_directories(folder + "/dossier-é");
    for (const Name& name : names) {
        for (const Kind& kind : kinds) {
            const std::string path = folder + "/" + name.stem + kind.extension;
            SCOPED_TRACE(path);
            WriteFile(path, kind.bytes);
            ZUNMediaLoader loader;
            ASSERT_EQ(loader.LoadMediaFileUtf8(path, 0, 0, 0, 0), 0);
            EXPECT_EQ(loader.GetFrameCount(), kind.frames);
            ASSERT_NE(loader.GetImage(), nullptr);
            if (kind.frames == 1) {
                EXPECT_EQ(GetImagePixel(loader.GetImage(), 2, 3), BmpTestPixel(32, 2, 3));
            } else if (kind.frames == 4) {
                EXPECT_EQ(GetImagePixel(loader.GetImage(), 2, 3) & 0xFFFFFF, AviPixel(0, 2, 3));
            }

            std::string cp932;
            ASSERT_EQ(platform::Utf8ToCp932(path, cp932), name.cp932);
            if (!name.cp932) continue;
            ZUNMediaLoader narrow;
            ASSERT_EQ(narrow.LoadMediaFile(cp932.c_str(), 0, 0, 0, 0), 0);
            EXPECT_EQ(narrow.GetFrameCount(), kind.frames);
        }
    }

    // A NUL inside a name never opens the file named by the part before it.
    const std::string bmpPath = folder + "/café.bmp", aviPath = folder + "/café.avi";
    const std::string cut = std::string(1, '\0') + "x";
    ZUNMediaLoader loader;
    EXPECT_EQ(loader.LoadMediaFileUtf8(bmpPath + cut, 0, 0, 0, 0), 1);
    EXPECT_EQ(loader.LoadMediaFileUtf8(bmpPath + cut + ".bmp", 0, 0, 0, 0), 1);
    EXPECT_EQ(loader.ReadAviFileUtf8(aviPath + cut, 0, 0, 0, 0), 1);
    EXPECT_EQ(loader.LoadMediaFileUtf8("", 0, 0, 0, 0), 1);
    EXPECT_EQ(loader.GetFrameCount(), 0u);
}

}  // namespace
