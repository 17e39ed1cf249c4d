// Animations: frames, sequence and timing, saving and loading animated VEQ files (lossless and
// lossy), damaged files, memory that runs out while a file loads, and a PNG dump of the frames of
// a small animation.
#include "graphics/zun_animation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "codec/model_set_pool.h"
#include "codec/veq_animation_writer.h"
#include "codec/veq_file.h"
#include "graphics/decode_limit.h"
#include "graphics/draw_context.h"
#include "graphics/image_allowance.h"
#include "graphics/kot_library.h"
#include "graphics/tests/support/image_buffer_refusal.h"
#include "graphics/tests/support/png_readback.h"
#include "graphics/zun_image.h"
#include "platform/device_context.h"
#include "stdlib/byte_order.h"
#include "stdlib/memory_file.h"
#include "stdlib/tests/support/heap_refusal.h"

namespace {

class ZUNAnimationTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { kotInitializeLibrary(); }
};

using Bytes = std::vector<uint8_t>;

// The row that lies k rows above the lowest address: rows as they are shown, whatever the
// addressing direction.
const uint8_t* MemoryRow(const ImageInfo& info, int32_t k) {
    return ImageRow(info, info.bytesPerLine < 0 ? info.height - 1 - k : k);
}

// Bytes a frame of this format and depth keeps through the lossless coder, per pixel.
size_t StoredBytes(ImageFormat format, uint32_t bits) {
    if (bits == 32) return format == (IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA) ? 4 : 3;
    return bits == 24 ? 3 : bits / 8;
}

// A frame of a noisy picture whose top left corner changes from seed to seed (so that
// difference frames win), rows bottom-up unless topDown.
ImageBuffer* MakeFrame(ImageFormat format, int32_t width, int32_t height, uint32_t bits, uint32_t seed,
                       bool topDown = false) {
    ImageBuffer* b = CreateImageBuffer(format, width, height, bits, 0);
    if (!b) return nullptr;
    if (!topDown) ReverseImageLines(b);
    std::mt19937 rng(1234);
    const size_t pixel = bits / 8;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = ImageRow(*b, y);
        for (int32_t x = 0; x < width; ++x)
            for (size_t c = 0; c < pixel; ++c) {
                int v = x * 5 + y * 3 + int(c) * 50 + int(rng() % 64);
                if (x < 6 && y < 4) v += int(seed) * 40;
                row[size_t(x) * pixel + c] = uint8_t(v);
            }
        if (bits == 16)
            for (int32_t x = 0; x < width; ++x) row[x * 2 + 1] &= 0x7F;
    }
    if (b->palette)
        for (uint32_t i = 0; i < b->paletteCount; ++i) b->palette[i] = (i * 0x00030507u + seed) & 0x00FFFFFF;
    return b;
}

// Same pixels as they are shown (lowest-addressed row first), over the bytes the coder keeps.
::testing::AssertionResult SameShownPixels(const ImageInfo& original, const ImageInfo& loaded) {
    if (original.width != loaded.width || original.height != loaded.height)
        return ::testing::AssertionFailure() << "size " << loaded.width << "x" << loaded.height;
    const size_t keep = StoredBytes(original.format, original.bitsPerPixel);
    const size_t a = original.bitsPerPixel / 8, b = loaded.bitsPerPixel / 8;
    for (int32_t k = 0; k < original.height; ++k)
        for (int32_t x = 0; x < original.width; ++x)
            if (std::memcmp(MemoryRow(original, k) + x * a, MemoryRow(loaded, k) + x * b, keep) != 0)
                return ::testing::AssertionFailure() << "pixel " << x << " of shown row " << k;
    return ::testing::AssertionSuccess();
}

std::vector<uint32_t> Steps(const ZUNAnimation& a) {
    std::vector<uint32_t> steps;
    for (uint32_t i = 0; i < a.GetSequenceLength(); ++i) steps.push_back(a.GetFrameIndex(i));
    return steps;
}

Bytes Save(ZUNAnimation& a, int32_t coder, uint32_t flags = 0, const ImageEncoderParameters* parameters = nullptr) {
    EMemoryFile file;
    file.Create(0);
    EXPECT_EQ(a.SaveFile(&file, coder, flags, parameters), 0);
    return Bytes(file.GetData(), file.GetData() + file.GetLength());
}

ResultCode Load(ZUNAnimation& a, const Bytes& bytes) {
    EMemoryFile file;
    file.Open(bytes.data(), bytes.size());
    return a.LoadFile(&file);
}

// Position of the n-th record with the id (its id bytes), or npos.
size_t FindRecord(const Bytes& bytes, const char* id, int n = 0) {
    for (size_t i = 0; i + 8 <= bytes.size(); ++i)
        if (std::memcmp(&bytes[i], id, 8) == 0 && n-- == 0) return i;
    return std::string::npos;
}

// Position of the n-th frame record, key or difference.
size_t FindFrameRecord(const Bytes& bytes, int n) {
    for (size_t i = 0; i + 8 <= bytes.size(); ++i)
        if ((std::memcmp(&bytes[i], "ImageFrm", 8) == 0 || std::memcmp(&bytes[i], "DiffeFrm", 8) == 0) && n-- == 0)
            return i;
    return std::string::npos;
}

// Fills an animation with frames of one kind, the sequence and the header values.
void Fill(ZUNAnimation& a, ImageFormat format, uint32_t bits, int count, const std::vector<uint32_t>& steps,
          bool topDown = false) {
    a.Release();
    for (int i = 0; i < count; ++i) a.frames.Add(MakeFrame(format, 21, 11, bits, uint32_t(i), topDown));
    for (uint32_t s : steps) a.AddSequenceStep(s);
    a.totalTime = 1234;
    a.hotSpotX = 12;
    a.hotSpotY = 5;
    a.resolution = 96;
    ASSERT_EQ(a.SelectFrame(0), 0);
}

TEST_F(ZUNAnimationTest, SequencePositionsAndFrameIndices) {
    ZUNAnimation a;
    EXPECT_EQ(a.GetFrameIndex(5), 0u);  // no table
    EXPECT_EQ(a.SelectFrame(0), 1);     // no frames
    for (uint32_t s : {4u, 6u, 9u}) a.AddSequenceStep(s);
    EXPECT_EQ(a.GetFrameIndex(7), 6u);  // 7 mod 3 = 1
    EXPECT_EQ(a.GetFrameIndex(uint64_t(1) << 40), a.GetFrameIndex((uint64_t(1) << 40) % 3));

    a.sequence.RemoveAll();
    for (uint32_t i = 0; i < 8; ++i) a.AddSequenceStep(i);
    a.totalTime = 1000;
    EXPECT_EQ(a.GetSequencePosition(500), 4u);
    EXPECT_EQ(a.GetSequencePosition(2750), 22u);  // not wrapped
    a.totalTime = 1;
    EXPECT_EQ(a.GetSequencePosition(0xFFFFFFFFu), uint64_t(0xFFFFFFFFu) * 8);  // 64-bit product
    a.totalTime = 0;
    EXPECT_EQ(a.GetSequencePosition(500), 0u);
}

TEST_F(ZUNAnimationTest, FramesCreationAndRelease) {
    ZUNAnimation a;
    ImageBuffer* frame = a.Create(IMAGE_FORMAT_RGB, 6, 4, 32, 0);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(a.GetFrameCount(), 1u);
    EXPECT_EQ(Steps(a), std::vector<uint32_t>{0});
    EXPECT_EQ(a.GetImage(), frame);
    EXPECT_EQ(a.GetOwnership(), IMAGE_OWNERSHIP_ATTACHED);  // the frame list owns it
    EXPECT_EQ(a.GetFrame(1), nullptr);

    // A copy of its own frame is taken before the frames go.
    SetImagePixel(frame, 5, 3, 0xABCDEF);
    ImageBuffer* copy = a.CreateCopy(frame, 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(GetImagePixel(copy, 5, 3), 0xABCDEFu);
    EXPECT_EQ(a.GetFrameCount(), 1u);

    // With frames a sub-image replaces the current image only.
    a.frames.Add(MakeFrame(IMAGE_FORMAT_RGB, 6, 4, 32, 1));
    a.AddSequenceStep(1);
    const ImageRect rect{1, 1, 5, 3};
    ImageBuffer* view = a.CreateSubImage(copy, &rect);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(a.GetOwnership(), IMAGE_OWNERSHIP_SUB_IMAGE);
    EXPECT_EQ(a.GetFrameCount(), 2u);
    EXPECT_EQ(GetImagePixel(view, 4, 2), 0xABCDEFu);
    ASSERT_EQ(a.SelectFrame(1), 0);
    EXPECT_EQ(a.GetImage(), a.GetFrame(1));
    EXPECT_EQ(a.sequencePosition, 1u);

    // Without frames a sub-image becomes frame 0 of a one-frame animation.
    ImageBuffer* outside = MakeFrame(IMAGE_FORMAT_RGB, 8, 8, 32, 3);
    a.totalTime = 500;
    a.hotSpotX = 4;
    a.Release();
    EXPECT_EQ(a.GetFrameCount(), 0u);
    EXPECT_EQ(a.GetSequenceLength(), 0u);
    EXPECT_EQ(a.totalTime, 0u);
    EXPECT_EQ(a.hotSpotX, 0);
    EXPECT_EQ(a.GetImage(), nullptr);
    ImageBuffer* sub = a.CreateSubImage(outside, &rect);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(a.GetFrame(0), sub);
    EXPECT_EQ(a.GetImage(), sub);
    EXPECT_EQ(a.GetOwnership(), IMAGE_OWNERSHIP_ATTACHED);
    EXPECT_EQ(Steps(a), std::vector<uint32_t>{0});
    EXPECT_EQ(GetImagePixel(sub, 0, 0), GetImagePixel(outside, 1, 1));
    a.Release();
    ReleaseImageBuffer(outside);
}

TEST_F(ZUNAnimationTest, LosslessRoundTripsKeepFramesSequenceTimingHotSpotAndResolution) {
    struct Case {
        const char* name;
        ImageFormat format;
        uint32_t bits;
    } kinds[] = {
        {"32-bit", IMAGE_FORMAT_RGB, 32},
        {"32-bit alpha", IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, 32},
        {"24-bit", IMAGE_FORMAT_RGB, 24},
        {"16-bit", IMAGE_FORMAT_RGB, 16},
        {"palette", IMAGE_FORMAT_RGB | IMAGE_FLAG_PALETTE, 8},
        {"gray", IMAGE_FORMAT_GRAY, 8},
    };
    const std::vector<uint32_t> steps = {0, 0, 1, 1, 1, 0, 2, 3};
    ImageEncoderParameters parameters;
    for (const Case& kind : kinds)
        for (int coder = 0; coder < 4; ++coder) {
            // Coder 3 stands for "encoder parameters given".
            SCOPED_TRACE(testing::Message() << kind.name << ", coder " << coder);
            ZUNAnimation original;
            Fill(original, kind.format, kind.bits, 4, steps);
            const Bytes bytes = Save(original, coder == 3 ? 1 : coder, 0, coder == 3 ? &parameters : nullptr);

            // The header records say what was saved.
            EMemoryFile view;
            view.Open(bytes.data(), bytes.size());
            VEQFile veq;
            ASSERT_EQ(veq.Open(&view, VEQ_OPEN_HEADER), 0);
            const int32_t architectures[] = {-1, -4, -16, -1};
            EXPECT_EQ(veq.imageInfo.ArchitectureCode, architectures[coder]);
            EXPECT_EQ(veq.imageInfo.version, coder == 0 ? 0x00020100u : 0x00020200u);
            EXPECT_EQ(veq.imageInfo.TransformationCode, 0x03020000u);
            EXPECT_EQ(veq.imageInfo.bitsPerPixel, kind.bits);
            EXPECT_EQ(veq.imageInfo.height, 11);
            EXPECT_EQ(veq.imageInfo.blockingDegree, 3u);
            uint32_t pairs = 0;
            const FrameSequenceEntry* table = veq.GetSequenceTable(&pairs);
            ASSERT_EQ(pairs, 5u);
            const FrameSequenceEntry expected[] = {{0, 2}, {1, 3}, {0, 1}, {2, 1}, {3, 1}};
            for (uint32_t i = 0; i < 5; ++i) {
                EXPECT_EQ(table[i].frameIndex, expected[i].frameIndex);
                EXPECT_EQ(table[i].repeatCount, expected[i].repeatCount);
            }

            // Frames of 24 and 32 bits also go through difference frames.
            if (kind.bits >= 24) {
                EXPECT_NE(FindRecord(bytes, "DiffeFrm"), std::string::npos);
            }

            ZUNAnimation loaded;
            ASSERT_EQ(Load(loaded, bytes), 0);
            ASSERT_EQ(loaded.GetFrameCount(), 4u);
            EXPECT_EQ(Steps(loaded), steps);
            EXPECT_EQ(loaded.totalTime, 1234u);
            EXPECT_EQ(loaded.hotSpotX, 12);
            EXPECT_EQ(loaded.hotSpotY, 5);
            EXPECT_EQ(loaded.resolution, 96);
            EXPECT_EQ(loaded.GetImage(), loaded.GetFrame(0));
            for (uint32_t i = 0; i < 4; ++i) {
                SCOPED_TRACE(i);
                const ImageBuffer* frame = loaded.GetFrame(i);
                EXPECT_LT(frame->bytesPerLine, 0);
                EXPECT_EQ(frame->format, kind.format);
                EXPECT_EQ(frame->bitsPerPixel, kind.bits == 24 ? 32u : kind.bits);
                EXPECT_TRUE(SameShownPixels(*original.GetFrame(i), *frame));
                // Read back in the addressing it was written with, too.
                EXPECT_EQ(GetImagePixel(frame, 20, 0) & 0xFFFFFF,
                          GetImagePixel(original.GetFrame(i), 20, 0) & (kind.bits == 16 ? 0x7FFF : 0xFFFFFF));
                if (kind.format & IMAGE_FLAG_PALETTE) {
                    EXPECT_EQ(std::memcmp(frame->palette, original.GetFrame(i)->palette, 1024), 0);
                }
            }
            // The original frames were turned back after writing.
            EXPECT_LT(original.GetFrame(0)->bytesPerLine, 0);
        }
}

TEST_F(ZUNAnimationTest, TopDownFramesSavedAsTheyStandShowTheSame) {
    ZUNAnimation original;
    Fill(original, IMAGE_FORMAT_RGB, 32, 3, {0, 1, 2}, /*topDown=*/true);
    const Bytes bytes = Save(original, 1, 1);
    ZUNAnimation loaded;
    ASSERT_EQ(Load(loaded, bytes), 0);
    ASSERT_EQ(loaded.GetFrameCount(), 3u);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_TRUE(SameShownPixels(*original.GetFrame(i), *loaded.GetFrame(i)));
    EXPECT_GT(original.GetFrame(0)->bytesPerLine, 0);
}

TEST_F(ZUNAnimationTest, SavingRefusesMissingFramesAndReportsWriteFailures) {
    ZUNAnimation empty;
    EMemoryFile file;
    file.Create(0);
    EXPECT_EQ(empty.SaveFile(&file, 0, 0, nullptr), 1);

    ZUNAnimation withHole;
    Fill(withHole, IMAGE_FORMAT_RGB, 32, 2, {0, 1});
    withHole.frames.Add(nullptr);
    EXPECT_EQ(withHole.SaveFile(&file, 0, 0, nullptr), 1);
    EXPECT_EQ(file.GetLength(), 0u);  // nothing written

    // A file whose writes stop partway: every budget fails, and the frames stay as they were.
    struct ShortFile : EMemoryFile {
        explicit ShortFile(uint64_t b) : budget(b) { Create(0); }
        size_t Write(const void* data, size_t count) override {
            size_t n = size_t(std::min<uint64_t>(count, budget));
            budget -= n;
            return n ? EMemoryFile::Write(data, n) : 0;
        }
        uint64_t budget;
    };
    ZUNAnimation a;
    Fill(a, IMAGE_FORMAT_RGB, 32, 3, {0, 1, 2});
    const size_t full = Save(a, 2).size();
    for (uint64_t budget : {uint64_t(0), uint64_t(40), uint64_t(200), uint64_t(full / 2), uint64_t(full - 1)}) {
        SCOPED_TRACE(budget);
        ShortFile shortFile(budget);
        EXPECT_NE(a.SaveFile(&shortFile, 2, 0, nullptr), 0);
        for (uint32_t i = 0; i < 3; ++i) EXPECT_LT(a.GetFrame(i)->bytesPerLine, 0);
    }

    // A file that throws once its budget is spent (memory that cannot be had): the frames stay
    // as they were, so that the next save writes the same bytes as before.
    struct ThrowingFile : ShortFile {
        using ShortFile::ShortFile;
        size_t Write(const void* data, size_t count) override {
            if (count > budget) throw std::bad_alloc();
            return ShortFile::Write(data, count);
        }
    };
    const Bytes saved = Save(a, 2);
    for (uint64_t budget : {uint64_t(200), uint64_t(full / 2)}) {
        SCOPED_TRACE(budget);
        ThrowingFile throwing(budget);
        EXPECT_THROW(a.SaveFile(&throwing, 2, 0, nullptr), std::bad_alloc);
        for (uint32_t i = 0; i < 3; ++i) EXPECT_LT(a.GetFrame(i)->bytesPerLine, 0);
        EXPECT_EQ(Save(a, 2), saved);
    }
}

// A file written straight through the animation writer, for sequences and streams the holder
// itself never writes.
Bytes WriteWithWriter(const ImageInfoHeader& header, const std::vector<ImageBuffer*>& frames,
                      const std::vector<FrameSequenceEntry>& sequence, uint32_t totalTime,
                      const char16_t* description = nullptr) {
    EMemoryFile file;
    file.Create(0);
    VEQAnimationWriter writer;
    EXPECT_EQ(writer.Open(&file, WRITER_FILE_MOVIE), 0);
    EXPECT_EQ(writer.BeginFileHeader(0, 0, 0), 0);
    EXPECT_EQ(writer.WriteImageInfo(&header), 0);
    if (description) {
        Bytes text = {0xFF, 0xFE};
        for (const char16_t* p = description; *p; ++p) {
            text.push_back(uint8_t(*p));
            text.push_back(uint8_t(*p >> 8));
        }
        EXPECT_EQ(writer.WriteDescription(text.data(), uint32_t(text.size())), 0);
    }
    if (!sequence.empty()) {
        EXPECT_EQ(writer.WriteSequence(uint32_t(sequence.size()), sequence.data()), 0);
    }
    EXPECT_EQ(writer.EndFileHeader(), 0);
    EXPECT_EQ(writer.BeginStream(), 0);
    for (ImageBuffer* f : frames) EXPECT_EQ(writer.WriteImageFrame(f, 0), 0);
    EXPECT_EQ(writer.EndStream(totalTime), 0);
    EXPECT_EQ(writer.Close(), 0);
    return Bytes(file.GetData(), file.GetData() + file.GetLength());
}

ImageInfoHeader LosslessHeader(int32_t width, int32_t height) {
    ImageInfoHeader h;
    h.version = 0x00020200;
    h.TransformationCode = 0x03020000;
    h.ArchitectureCode = -16;
    h.format = IMAGE_FORMAT_RGB;
    h.width = width;
    h.height = height;
    h.bitsPerPixel = 32;
    h.blockingDegree = 3;
    return h;
}

struct FrameSet {
    std::vector<ImageBuffer*> frames;
    FrameSet(int count, int32_t width, int32_t height) {
        for (int i = 0; i < count; ++i)
            frames.push_back(MakeFrame(IMAGE_FORMAT_RGB, width, height, 32, uint32_t(i), /*topDown=*/true));
    }
    ~FrameSet() {
        for (ImageBuffer* f : frames) ReleaseImageBuffer(f);
    }
};

TEST_F(ZUNAnimationTest, SequenceEntriesRepeatAndIndicesBeyondTheFramesShowFrameZero) {
    FrameSet set(4, 10, 6);
    const Bytes bytes = WriteWithWriter(LosslessHeader(10, 6), set.frames, {{2, 5}, {9, 1}}, 300,
                                        u"#title\r\nx\r\n#hot-spot\r\n7, 3\r\n#resolution\r\n10H\r\n");
    ZUNAnimation a;
    ASSERT_EQ(Load(a, bytes), 0);
    EXPECT_EQ(a.GetFrameCount(), 4u);
    EXPECT_EQ(Steps(a), (std::vector<uint32_t>{2, 2, 2, 2, 2, 0}));
    EXPECT_EQ(a.totalTime, 300u);
    EXPECT_EQ(a.hotSpotX, 7);
    EXPECT_EQ(a.hotSpotY, 3);
    EXPECT_EQ(a.resolution, 16);
    // Frame 0 of the steps is shown first, even where step 0 names another frame.
    EXPECT_EQ(a.GetImage(), a.GetFrame(2));

    // Without a sequence record and a description every frame is shown once and the rest is 0.
    const Bytes plain = WriteWithWriter(LosslessHeader(10, 6), set.frames, {}, 0);
    ASSERT_EQ(Load(a, plain), 0);
    EXPECT_EQ(Steps(a), (std::vector<uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(a.hotSpotX, 0);
    EXPECT_EQ(a.resolution, 0);
    EXPECT_EQ(a.totalTime, 0u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_TRUE(SameShownPixels(*set.frames[i], *a.GetFrame(i)));
}

// Peak signal-to-noise ratio over blue, green and red of the shown rows.
double Psnr(const ImageInfo& a, const ImageInfo& b) {
    double sum = 0;
    for (int32_t k = 0; k < a.height; ++k)
        for (int32_t x = 0; x < a.width; ++x)
            for (int c = 0; c < 3; ++c) {
                double d = double(MemoryRow(a, k)[x * 4 + c]) - double(MemoryRow(b, k)[x * 4 + c]);
                sum += d * d;
            }
    const double mse = sum / (double(a.width) * a.height * 3);
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST_F(ZUNAnimationTest, LossyMoviesLoadWithinTheFloorInStreamOrder) {
    // A smooth picture panning by a few pixels from frame to frame.
    const int32_t width = 64, height = 48;
    const int count = 8;
    std::vector<ImageBuffer*> pictures;
    for (int i = 0; i < count; ++i) {
        ImageBuffer* p = CreateImageBuffer(IMAGE_FORMAT_RGB, width, height, 32, 0);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c) {
                    double v = 128 + 70 * std::sin((x + 3 * i + 3 * c) * 0.15) * std::cos((y + i) * 0.11 + c);
                    ImageRow(*p, y)[x * 4 + c] = uint8_t(std::lround(v));
                }
        pictures.push_back(p);
    }
    struct Case {
        const char* name;
        uint32_t transform;
        uint32_t sampling;
        int32_t architecture;
        double floor;
    } cases[] = {
        {"cosine 4:1:1", KIRVO_TRANSFORM_DCT, KIRVO_SAMPLING_411, -1, 33},
        {"lapped 4:4:4", KIRVO_TRANSFORM_LAPPED, KIRVO_SAMPLING_444, -1, 33},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageInfoHeader h;
        h.version = 0x00020200;
        h.TransformationCode = c.transform;
        h.ArchitectureCode = c.architecture;
        h.format = IMAGE_FORMAT_RGB;
        h.width = width;
        h.height = height;
        h.bitsPerPixel = 32;
        h.sampling = c.sampling;
        h.blockingDegree = 3;
        const Bytes bytes = WriteWithWriter(h, pictures, {}, 800, u"#hot-spot\r\n32,24\r\n");
        EXPECT_NE(FindRecord(bytes, "DiffeFrm"), std::string::npos);
        ZUNAnimation a;
        ASSERT_EQ(Load(a, bytes), 0);
        ASSERT_EQ(a.GetFrameCount(), uint32_t(count));
        EXPECT_EQ(a.totalTime, 800u);
        EXPECT_EQ(a.hotSpotX, 32);
        for (int i = 0; i < count; ++i) {
            SCOPED_TRACE(i);
            EXPECT_LT(a.GetFrame(i)->bytesPerLine, 0);
            EXPECT_GE(Psnr(*pictures[i], *a.GetFrame(i)), c.floor);
        }
    }
    for (ImageBuffer* p : pictures) ReleaseImageBuffer(p);
}

// An animation whose frame budget is low enough to reach in a test.
struct SmallBudgetAnimation : ZUNAnimation {
    explicit SmallBudgetAnimation(int64_t limit) { frameByteLimit = limit; }
};

TEST_F(ZUNAnimationTest, DamagedFilesKeepWhatWasRead) {
    FrameSet set(5, 24, 16);
    const Bytes good = WriteWithWriter(LosslessHeader(24, 16), set.frames, {{0, 2}, {1, 1}, {4, 3}}, 500);
    {
        ZUNAnimation a;
        ASSERT_EQ(Load(a, good), 0);
        ASSERT_EQ(a.GetFrameCount(), 5u);
    }
    const size_t imageInf = FindRecord(good, "ImageInf") + 16;
    const size_t sequence = FindRecord(good, "Sequence") + 16;
    const size_t fileHdr = FindRecord(good, "FileHdr ") + 16;
    auto patched = [&](size_t at, uint32_t value) {
        Bytes b = good;
        WriteLE32(&b[at], value);
        return b;
    };
    const size_t first = FindFrameRecord(good, 0);
    ASSERT_LT(first + 16, good.size());
    Bytes badFrame = good;
    badFrame[first + 16] ^= 0xFF;
    Bytes badLength = good;  // the third frame's record claims more than the file holds
    const size_t third = FindFrameRecord(good, 2);
    ASSERT_NE(third, std::string::npos);
    WriteLE32(&badLength[third + 8], 0x7FFFFFFF);
    Bytes huge = patched(imageInf + 16, 16000);  // a few bytes claiming 16000 x 16000 pixels
    WriteLE32(&huge[imageInf + 20], 16000);
    Bytes noImageInfo = good;  // a sound info record in its place
    std::memcpy(&noImageInfo[imageInf - 16], "SoundInf", 8);

    const ResultCode tooLong = ResultText("シーケンステーブルが長すぎます。");
    struct Case {
        const char* name;
        Bytes bytes;
        ResultCode expected;
        uint32_t framesLeft;
    } cases[] = {
        {"repeat count beyond the step limit", patched(sequence + 4, 0xFFFFFFFF), tooLong, 0},
        {"steps just beyond the limit", patched(sequence + 4, ANIMATION_MAX_SEQUENCE_LENGTH - 3), tooLong, 0},
        {"sequence index far beyond the frames", patched(sequence + 8, 0xFFFFFFFF), 0, 5},
        {"frame count of the file header forged", patched(fileHdr + 12, 0xFFFFFFFF), 0, 5},
        {"image beyond the side limit", patched(imageInf + 16, 0x00100000), ImageFormatUnsupportedMessage(), 0},
        {"negative height beyond the limit", patched(imageInf + 20, 0x80000000), ImageFormatUnsupportedMessage(), 0},
        {"depth no decoder stores", patched(imageInf + 24, 7), ImageFormatUnsupportedMessage(), 0},
        {"unknown transformation", patched(imageInf + 4, 2), ImageFormatUnsupportedMessage(), 0},
        {"no image info", noImageInfo, ResultText("画像情報が見つかりません。"), 0},
        {"picture beyond the decode limit", huge, ImageTooLargeMessage(), 0},
        // Damage inside frames is traced, not returned: the frames that were read all stay.
        {"first frame damaged", badFrame, 0, 5},
        // A record is never longer than the bytes present: the third frame takes the rest.
        {"record length beyond the file", badLength, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZUNAnimation a;
        EXPECT_EQ(Load(a, c.bytes), c.expected);
        EXPECT_EQ(a.GetFrameCount(), c.framesLeft);
        if (c.framesLeft == 0) {
            EXPECT_EQ(a.GetImage(), nullptr);
            EXPECT_EQ(a.GetSequenceLength(), 0u);
        }
        for (uint32_t i = 0; i < a.GetSequenceLength(); ++i) EXPECT_NE(a.GetFrame(a.GetFrameIndex(i)), nullptr);
    }

    // The limit is a setting: below one frame's bytes the same good file is refused whole.
    {
        SetImageDecodeLimit(24 * 16 * 4 - 1);
        ZUNAnimation a;
        EXPECT_EQ(Load(a, good), ImageTooLargeMessage());
        EXPECT_EQ(a.GetFrameCount(), 0u);
        ZUNImage single;
        EMemoryFile file;
        file.Open(good.data(), good.size());
        EXPECT_EQ(single.LoadFile(&file), ImageTooLargeMessage());
        SetImageDecodeLimit(0);
        EXPECT_EQ(GetImageDecodeLimit(), IMAGE_DEFAULT_DECODE_LIMIT);
        ASSERT_EQ(Load(a, good), 0);
    }

    // A file cut before its first frame fails; one cut later keeps the frames before the cut and
    // the frame cut through; none reads past its bytes.
    {
        ZUNAnimation whole;
        ASSERT_EQ(Load(whole, good), 0);
        const size_t frameStarts[] = {FindFrameRecord(good, 0), FindFrameRecord(good, 1), FindFrameRecord(good, 2),
                                      FindFrameRecord(good, 3), FindFrameRecord(good, 4)};
        for (size_t length = 0; length < good.size(); length += 7) {
            SCOPED_TRACE(length);
            Bytes cut(good.begin(), good.begin() + ptrdiff_t(length));
            ZUNAnimation a;
            const ResultCode r = Load(a, cut);
            if (length < frameStarts[0] + 16) {
                EXPECT_NE(r, 0);
                EXPECT_EQ(a.GetFrameCount(), 0u);
                continue;
            }
            EXPECT_EQ(r, 0);
            const uint32_t begun = uint32_t(std::count_if(std::begin(frameStarts), std::end(frameStarts),
                                                          [&](size_t at) { return at + 16 <= length; }));
            ASSERT_EQ(a.GetFrameCount(), begun);
            for (uint32_t i = 0; i + 1 < begun; ++i) EXPECT_TRUE(SameShownPixels(*whole.GetFrame(i), *a.GetFrame(i)));
        }
    }

    // Frames beyond the byte budget stop the load with the frames before them.
    {
        ZUNAnimation full;
        ASSERT_EQ(Load(full, good), 0);
        const ImageBuffer* f = full.GetFrame(0);
        const int64_t one = std::abs(int64_t(f->imageBytes)) + int64_t(sizeof(ImageBuffer)) +
                            int64_t(f->height) * int64_t(sizeof(uint8_t*)) + int64_t(f->paletteCount) * 4;
        SmallBudgetAnimation a(one * 3 + one / 2);
        EXPECT_EQ(Load(a, good), ResultText("アニメーションのフレームが大きすぎます。"));
        EXPECT_EQ(a.GetFrameCount(), 3u);
        // Below one frame, not even the first is made.
        SmallBudgetAnimation none(one - 1);
        EXPECT_EQ(Load(none, good), ResultText("アニメーションのフレームが大きすぎます。"));
        EXPECT_EQ(none.GetFrameCount(), 0u);

        // What the headers claim, read before anything is decoded: one frame of the geometry
        // times the frames the headers tell of (the file header's count, or with a sequence table
        // its largest frame index + 1), never more than the frame records the stream holds; the
        // file is left at its start.
        EXPECT_EQ(one, ImageBufferCost(24, 16, 32));
        const Bytes plain = WriteWithWriter(LosslessHeader(24, 16), set.frames, {}, 500);
        const size_t plainFileHdr = FindRecord(plain, "FileHdr ") + 16;
        Bytes plainForged = plain;
        WriteLE32(&plainForged[plainFileHdr + 12], 0xFFFFFFFF);
        FrameSet many(300, 24, 16);
        const Bytes manyFrames = WriteWithWriter(LosslessHeader(24, 16), many.frames, {}, 500);
        const Bytes manySequenced = WriteWithWriter(LosslessHeader(24, 16), many.frames, {{299, 1}, {0, 4}}, 500);
        const struct {
            const char* name;
            Bytes bytes;
            int64_t claim;
        } claims[] = {
            {"sequence table up to frame 4", good, 5 * one},
            {"frame count of a sequenced file forged", patched(fileHdr + 12, 0xFFFFFFFF), 5 * one},
            {"sequence index far beyond the frames", patched(sequence + 8, 0xFFFFFFFF), 5 * one},
            {"sequence naming frame 1000 of five", patched(sequence + 16, 1000), 5 * one},
            {"sequence naming frames 0 and 1 alone", patched(sequence + 16, 0), 2 * one},
            {"no sequence table", plain, 5 * one},
            {"frame count forged", plainForged, 5 * one},
            {"300 frames", manyFrames, 300 * one},
            {"300 frames, the last one named first", manySequenced, 300 * one},
            {"sides claiming 16000 x 16000 within a raised limit", huge, 5 * ImageBufferCost(16000, 16000, 32)},
            {"no image info", noImageInfo, -1},
            {"not a VEQ file", Bytes(64, 0x41), -1},
        };
        SetImageDecodeLimit(int64_t(1) << 31);
        for (const auto& c : claims) {
            SCOPED_TRACE(c.name);
            EMemoryFile file;
            file.Open(c.bytes.data(), c.bytes.size());
            EXPECT_EQ(ZUNAnimation::ClaimFrameBytes(&file), c.claim);
            EXPECT_EQ(file.GetPosition(), 0);
        }
        SetImageDecodeLimit(0);
    }

    // Random byte damage anywhere: never a crash, and what loads is consistent.
    std::mt19937 rng(17);
    for (int round = 0; round < 300; ++round) {
        Bytes b = good;
        for (int n = 0; n < 1 + round % 4; ++n) b[64 + rng() % (b.size() - 64)] ^= uint8_t(1 + rng() % 255);
        ZUNAnimation a;
        const ResultCode r = Load(a, b);
        if (r == 0) {
            EXPECT_EQ(a.GetImage(), a.GetFrame(a.GetFrameIndex(0)));
        }
        for (uint32_t i = 0; i < a.GetFrameCount(); ++i) {
            ASSERT_NE(a.GetFrame(i), nullptr);
            EXPECT_LE(a.GetFrame(i)->width, IMAGE_MAX_SIDE);
        }
    }
}

// Each request of a load refused in turn, the decode context's buffer and the coders' models
// among them: the load throws std::bad_alloc and holds nothing, or reports a failure, or loads
// every frame and step as saved; never a success with a blank or partial frame.
TEST_F(ZUNAnimationTest, MemoryThatRunsOutFailsTheLoadWhole) {
    const std::vector<uint32_t> steps = {0, 1, 1, 2};
    for (int coder = 0; coder < 3; ++coder) {
        SCOPED_TRACE(testing::Message() << "coder " << coder);
        ZUNAnimation original;
        Fill(original, IMAGE_FORMAT_RGB, 24, 3, steps);
        const Bytes bytes = Save(original, coder);
        int refusals = 0;
        for (int64_t n = 0;; ++n) {
            SCOPED_TRACE(n);
            // The coders' sets come from the heap, not from those kept.
            FreeKeptModelSets();
            ZUNAnimation loaded;
            ResultCode result = -1;
            bool threw = false;
            bool refused = false;
            {
                HeapRefusal refusal(n, true);
                try {
                    result = Load(loaded, bytes);
                } catch (const std::bad_alloc&) {
                    threw = true;
                }
                refused = HeapRefusal::Refused();
            }
            if (threw) {
                EXPECT_EQ(loaded.GetFrameCount(), 0u);
                EXPECT_EQ(loaded.GetSequenceLength(), 0u);
                EXPECT_EQ(loaded.GetImage(), nullptr);
            } else if (result == 0) {
                ASSERT_EQ(loaded.GetFrameCount(), 3u);
                for (uint32_t i = 0; i < 3; ++i)
                    EXPECT_TRUE(SameShownPixels(*original.GetFrame(i), *loaded.GetFrame(i))) << i;
                EXPECT_EQ(Steps(loaded), steps);
            }
            if (!refused) {
                EXPECT_EQ(result, 0);
                break;
            }
            ++refusals;
        }
        EXPECT_GE(refusals, 4);
    }
}

// A frame buffer the heap cannot give fails the load with std::bad_alloc, whichever frame it is,
// and nothing is held after it: no unsupported-format answer, none of the frames made before it.
// A frame the image allowance refuses is still refused as a format the reader cannot hold.
TEST_F(ZUNAnimationTest, AFrameBufferTheHeapCannotGiveFailsTheLoadWithBadAlloc) {
    ZUNAnimation original;
    Fill(original, IMAGE_FORMAT_RGB, 32, 3, {0, 1, 2});
    const Bytes bytes = Save(original, 1);
    const size_t blocks = vraHeapCountBlocks(LibraryHeap);
    for (int32_t frame = 1; frame <= 3; ++frame) {
        SCOPED_TRACE(frame);
        ZUNAnimation loaded;
        bool threw = false;
        bool refused = false;
        {
            ImageBufferRefusal refusal(frame);
            try {
                Load(loaded, bytes);
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            refused = refusal.Refused();
        }
        EXPECT_TRUE(refused);
        EXPECT_TRUE(threw);
        EXPECT_EQ(loaded.GetFrameCount(), 0u);
        EXPECT_EQ(loaded.GetSequenceLength(), 0u);
        EXPECT_EQ(loaded.GetImage(), nullptr);
        EXPECT_EQ(vraHeapCountBlocks(LibraryHeap), blocks);
    }
    ZUNAnimation loaded;
    {
        ImageBufferAllowance allowance(1);
        EXPECT_EQ(Load(loaded, bytes), ImageFormatUnsupportedMessage());
    }
    EXPECT_EQ(loaded.GetFrameCount(), 0u);
}

// A keyed image keeps its transparent value through load, draw and save: pixels equal to the
// key stay out of the target, and a second save writes the same key again.
TEST_F(ZUNAnimationTest, KeyColourSurvivesLoadDrawAndSave) {
    constexpr ImageFormat KEYED = IMAGE_FORMAT_RGB | IMAGE_FLAG_PALETTE | IMAGE_FLAG_KEY;
    constexpr uint32_t kKey = 5;
    auto colour = [](uint32_t index) { return 0x102030u + index * 0x010101u; };
    auto index = [&](int32_t x, int32_t y) { return (x + y) % 2 ? kKey : uint32_t(x); };
    ZUNAnimation a;
    ImageBuffer* frame = CreateImageBuffer(KEYED, 4, 2, 8, 0);
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(frame->palette, nullptr);
    frame->key = kKey;
    for (uint32_t i = 0; i < frame->paletteCount; ++i) frame->palette[i] = colour(i);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 4; ++x) SetImagePixel(frame, x, y, index(x, y));
    a.frames.Add(frame);
    a.AddSequenceStep(0);
    ASSERT_EQ(a.SelectFrame(0), 0);

    for (int32_t coder : {0, 1}) {
        SCOPED_TRACE(coder);
        const Bytes saved = Save(a, coder);
        ZUNAnimation loaded;
        ASSERT_EQ(Load(loaded, saved), 0);
        ASSERT_EQ(loaded.GetFrameCount(), 1u);
        EXPECT_EQ(loaded.GetFrame(0)->format, KEYED);
        EXPECT_EQ(loaded.GetFrame(0)->key, kKey);
        ZUNImage single;
        EMemoryFile file;
        file.Open(saved.data(), saved.size());
        ASSERT_EQ(single.LoadFile(&file), 0);
        EXPECT_EQ(single.GetImage()->key, kKey);

        ImageBuffer* target = CreateImageBuffer(IMAGE_FORMAT_RGB, 4, 2, 32, 0);
        ASSERT_NE(target, nullptr);
        for (int32_t y = 0; y < 2; ++y)
            for (int32_t x = 0; x < 4; ++x) SetImagePixel(target, x, y, 0x777777);
        DrawContext* ctx = CreateDrawContext();
        ASSERT_EQ(SetDrawTarget(ctx, target, nullptr, nullptr), 0);
        BlitParameters p{};
        p.source = loaded.GetImage();
        ASSERT_EQ(PrepareBlit(ctx, &p), 0);
        ASSERT_EQ(ExecuteBlit(ctx), 0);
        DestroyDrawContext(ctx);
        for (int32_t y = 0; y < 2; ++y)
            for (int32_t x = 0; x < 4; ++x) {
                const uint32_t shown = GetImagePixel(target, x, y) & 0xFFFFFF;
                EXPECT_EQ(shown, index(x, y) == kKey ? 0x777777u : colour(index(x, y))) << x << "," << y;
            }
        ReleaseImageBuffer(target);

        const Bytes again = Save(loaded, coder);
        const size_t info = FindRecord(again, "ImageInf") + 16;
        EXPECT_EQ(ReadLE32(&again[info + 28]), kKey);
    }
}

TEST_F(ZUNAnimationTest, PngDumpOfEveryFrame) {
    // Three frames of 16 x 12: a red, a green and a blue square moving right, on gray.
    ZUNAnimation original;
    const uint32_t colours[] = {0xFF0000, 0x00FF00, 0x0000FF};
    for (int i = 0; i < 3; ++i) {
        ImageBuffer* f = CreateImageBuffer(IMAGE_FORMAT_RGB, 16, 12, 32, 0);
        ReverseImageLines(f);
        for (int32_t y = 0; y < 12; ++y)
            for (int32_t x = 0; x < 16; ++x)
                SetImagePixel(f, x, y, (x >= 2 + 4 * i && x < 6 + 4 * i && y >= 1 && y < 5) ? colours[i] : 0x808080);
        original.frames.Add(f);
        original.AddSequenceStep(uint32_t(i));
    }
    original.totalTime = 300;
    ASSERT_EQ(original.SelectFrame(0), 0);
    ZUNAnimation a;
    ASSERT_EQ(Load(a, Save(original, 0)), 0);
    ASSERT_EQ(a.GetFrameCount(), 3u);

    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(a.SelectFrame(i), 0);
        platform::MemoryDeviceContext dc(16, 12);
        ASSERT_EQ(DrawImageToDC(&dc, a.GetImage(), 0, 0, nullptr, nullptr), 0);
        const std::string path = testing::TempDir() + "zun_animation_frame_" + std::to_string(i) + ".png";
        ASSERT_TRUE(dc.WritePng(path.c_str()));
#ifdef KOT_HAVE_PNG
        PngPixels image;
        ASSERT_TRUE(ReadPngPixels(path, &image));
        ASSERT_EQ(image.width, 16u);
        ASSERT_EQ(image.height, 12u);
        // The picture's first row is the top row of the dump.
        for (int32_t y = 0; y < 12; ++y)
            for (int32_t x = 0; x < 16; ++x)
                ASSERT_EQ(image.At(x, y), GetImagePixel(a.GetImage(), x, y) & 0xFFFFFF) << x << "," << y;
#endif
        EXPECT_EQ(GetImagePixel(a.GetImage(), 3 + 4 * int32_t(i), 2) & 0xFFFFFF, colours[i]);
        EXPECT_EQ(GetImagePixel(a.GetImage(), 1, 2) & 0xFFFFFF, 0x808080u);
    }
}

// An image cut inside its frame loads with the part of the frame that was decoded: the rows
// before the cut as they were, nothing made up after it.
TEST_F(ZUNAnimationTest, ImageCutInsideItsFrameKeepsItsDecodedPart) {
    constexpr int32_t kWidth = 64, kHeight = 48;
    ZUNAnimation original;
    original.frames.Add(MakeFrame(IMAGE_FORMAT_RGB, kWidth, kHeight, 32, 0));
    original.AddSequenceStep(0);
    ASSERT_EQ(original.SelectFrame(0), 0);
    for (int32_t coder = 0; coder < 3; ++coder) {
        SCOPED_TRACE(coder);
        const Bytes good = Save(original, coder);
        const size_t frame = FindFrameRecord(good, 0);
        ASSERT_NE(frame, std::string::npos);
        // Cut half way through the frame's data.
        const Bytes cut(good.begin(), good.begin() + ptrdiff_t(frame + 16 + (good.size() - frame - 16) / 2));
        ZUNAnimation a;
        ASSERT_EQ(Load(a, cut), 0);
        ASSERT_EQ(a.GetFrameCount(), 1u);
        const ImageBuffer* loaded = a.GetImage();
        ASSERT_EQ(loaded, a.GetFrame(0));
        ASSERT_EQ(loaded->width, kWidth);
        ASSERT_EQ(loaded->height, kHeight);
        const ImageBuffer& source = *original.GetFrame(0);
        for (int32_t k = 0; k < kHeight / 4; ++k)
            for (int32_t x = 0; x < kWidth; ++x)
                ASSERT_EQ(std::memcmp(MemoryRow(source, k) + x * 4, MemoryRow(*loaded, k) + x * 4, 3), 0)
                    << "pixel " << x << " of shown row " << k;
        const uint8_t* last = MemoryRow(*loaded, kHeight - 1);
        EXPECT_TRUE(std::all_of(last, last + kWidth * 4, [](uint8_t b) { return b == 0; }));
    }
}

}  // namespace
