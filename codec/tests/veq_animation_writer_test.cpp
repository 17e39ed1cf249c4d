// Files written by VEQAnimationWriter, read back through VEQFile and decoded as the animation
// loader decodes them.
#include "codec/veq_animation_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "codec/frame_ops.h"
#include "codec/kirvo_decoder.h"
#include "codec/tests/support/allocation_sweep.h"
#include "codec/tests/support/failing_file.h"
#include "codec/tests/support/lossy_support.h"
#include "codec/tests/support/test_images.h"
#include "codec/wuz_decoder.h"
#include "stdlib/memory_file.h"

namespace {

// One container record as read back. The id keeps its full eight characters, padding spaces
// included, so comparisons need the padded form, as in "Palette ".
struct Record {
    std::string id;
    std::vector<uint8_t> data;
};

// What Read recovers from a written file. openResult starts as a failure, and when opening fails
// the remaining members stay empty or zero, so tests assert on openResult before they look at
// anything else.
struct ReadBack {
    ResultCode openResult = 1;
    std::string fileDescription;
    uint32_t readFlags = 0;
    VEQFileHeader header{};
    ImageInfoHeader imageInfo{};
    SoundInfoHeader soundInfo{};
    std::vector<FrameSequenceEntry> sequence;
    std::vector<Record> stream;  // every record of "Stream  " in order
    std::vector<std::string> headerIds;

    // The pointers lead into stream, so they are valid only while this ReadBack lives and its
    // stream is left alone. On a temporary, as in Read(plain).Frames().size(), they may be used
    // only within that one expression.
    std::vector<const Record*> Frames() const {
        std::vector<const Record*> frames;
        for (const Record& r : stream)
            if (r.id == "ImageFrm" || r.id == "DiffeFrm") frames.push_back(&r);
        return frames;
    }
};

// Copies the contents out, so the bytes stay valid after the memory file is created anew or
// destroyed.
std::vector<uint8_t> Bytes(EMemoryFile& file) {
    return std::vector<uint8_t>(file.GetData(), file.GetData() + file.GetLength());
}

// Reads the bytes twice. VEQFile supplies the parsed headers, the sequence and the stream records;
// a second pass with the lower-level KVCFile lists the raw record ids of the header, which shows
// their order and that no unexpected record was written.
ReadBack Read(const std::vector<uint8_t>& bytes) {
    ReadBack out;
    EMemoryFile view;
    view.Open(bytes.data(), bytes.size());
    VEQFile veq;
    out.openResult = veq.Open(&view, VEQ_OPEN_STREAM);
    if (out.openResult != 0) return out;
    // The length is bounded because the description need not end in a zero: the text of sound
    // files fills all 32 characters, and an unbounded read would run on into whatever follows.
    out.fileDescription.assign(veq.GetHeader().description, strnlen(veq.GetHeader().description, 32));
    out.readFlags = veq.readFlags;
    out.header = veq.fileHeader;
    out.imageInfo = veq.imageInfo;
    out.soundInfo = veq.soundInfo;
    uint32_t count = 0;
    const FrameSequenceEntry* table = veq.GetSequenceTable(&count);
    if (table) out.sequence.assign(table, table + count);
    // A null id accepts whichever record comes next. Each record is left again with AscendRecord
    // before the next is entered; without that the next descend would look inside the current
    // record instead of after it.
    while (veq.DescendRecord(nullptr) == 0) {
        Record r;
        r.id.assign(veq.GetCurrentRecord()->header.id, 8);
        r.data.resize(veq.GetLength());
        // An empty record is kept in the list, but nothing is read for it, since an empty vector's
        // data pointer may be null.
        if (!r.data.empty()) {
            EXPECT_EQ(veq.Read(r.data.data(), r.data.size()), r.data.size());
        }
        veq.AscendRecord();
        out.stream.push_back(std::move(r));
    }
    // The ids inside "Header  ", in order.
    EMemoryFile again;
    again.Open(bytes.data(), bytes.size());
    KVCFile kvc;
    if (kvc.Open(&again, nullptr) == 0 && kvc.DescendRecord("Header  ") == 0) {
        while (kvc.DescendRecord(nullptr) == 0) {
            out.headerIds.emplace_back(kvc.GetCurrentRecord()->header.id, 8);
            kvc.AscendRecord();
        }
    }
    return out;
}

// Decodes every frame record in order, difference frames against the frame before, as the
// animation loader does.
std::vector<TestImage> DecodeFrames(const ReadBack& file) {
    std::vector<TestImage> frames;
    // A negative height marks rows stored bottom-up, while TestImage is built with a row count:
    // -21 and 21 both give 21 rows.
    const int32_t height = file.imageInfo.height < 0 ? -file.imageInfo.height : file.imageInfo.height;
    // 24-bit movies are decoded into 32-bit pixels, so a caller that compares with a 24-bit source
    // has to step through the two images with different pixel sizes.
    const uint32_t bits = file.imageInfo.bitsPerPixel == 24 ? 32 : file.imageInfo.bitsPerPixel;
    KIRVODecoder decoder;
    for (const Record* r : file.Frames()) {
        frames.emplace_back(file.imageInfo.width, height, bits, file.imageInfo.format);
        // Taken only after emplace_back, because growing the vector may move the images. The
        // reference stays good for this iteration, as nothing is added until the next one.
        TestImage& frame = frames.back();
        EXPECT_EQ(decoder.Initialize(&file.imageInfo), 0);
        EMemoryFile data;
        data.Open(r->data.data(), r->data.size());
        KIRVODecodeContext context(65536);
        context.AttachInputFile(&data);
        uint32_t flags = 0;
        // The frame being filled is already in the vector, so the one before it is at size() - 2.
        // The size test keeps a difference record at the very start from reaching before the first
        // element.
        if (r->id == "DiffeFrm" && frames.size() > 1) {
            decoder.SetReferenceFrames(&frames[frames.size() - 2].info, nullptr);
            flags = KIRVO_DECODE_DIFFERENCE;
        }
        EXPECT_EQ(decoder.DecodeImage(&frame.info, &context, flags), 0);
    }
    return frames;
}

// Builds a lossless header for the given picture. The version follows the architecture: the gamma
// coder takes KIRVO_LOSSLESS_VERSION, the other architectures the model version, so a test that
// changes the architecture afterwards would leave the two out of step.
ImageInfoHeader LosslessInfo(int32_t width, int32_t height, uint32_t bits, ImageFormat format,
                             int32_t arch = KIRVO_ARCHITECTURE_ARITHMETIC) {
    ImageInfoHeader h;
    h.version = arch == KIRVO_ARCHITECTURE_GAMMA ? KIRVO_LOSSLESS_VERSION : KIRVO_LOSSLESS_MODEL_VERSION;
    h.TransformationCode = KIRVO_TRANSFORM_LOSSLESS;
    h.ArchitectureCode = arch;
    h.format = format;
    h.width = width;
    h.height = height;
    h.bitsPerPixel = bits;
    h.blockingDegree = 3;
    return h;
}

// The colour bytes the coder keeps: all four of RGBA pixels, blue, green, red otherwise.
bool SameColours(const TestImage& decoded, const TestImage& source) {
    const uint32_t inBytes = source.info.bitsPerPixel / 8;
    const uint32_t outBytes = decoded.info.bitsPerPixel / 8;
    // With alpha four bytes count. Otherwise the fourth byte of a 32-bit pixel is ignored, so a
    // 24-bit source can be compared with its 32-bit decode, and the minimum keeps 8- and 16-bit
    // pixels from being read past their own size.
    const uint32_t compare = source.info.format == (IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA) ? 4 : std::min(inBytes, 3u);
    for (int32_t y = 0; y < source.info.height; ++y)
        for (int32_t x = 0; x < source.info.width; ++x)
            if (std::memcmp(decoded.Row(y) + x * outBytes, source.Row(y) + x * inBytes, compare) != 0) return false;
    return true;
}

// Pictures of a movie: a pattern that moves a little from frame to frame, with a cut to noise.
std::vector<TestImage> MoviePictures(int32_t width, int32_t height, uint32_t bits, ImageFormat format, int count,
                                     int noiseAt = -1) {
    std::vector<TestImage> pictures;
    TestImage base(width, height, bits, format);
    base.FillPicture(7);
    for (int i = 0; i < count; ++i) {
        pictures.emplace_back(width, height, bits, format);
        TestImage& p = pictures.back();
        // The default of -1 never equals a frame index, so a movie has no noise picture unless the
        // caller asks for one. The seed depends on the index, so the noise is repeatable from run
        // to run.
        if (i == noiseAt) {
            p.FillRandom(100 + i);
            continue;
        }
        for (int32_t y = 0; y < height; ++y) std::memcpy(p.Row(y), base.Row(y), base.RowBytes());
        // A small square that walks across the picture.
        const uint32_t px = bits / 8;
        // The square is five pixels on a side, in rows 2 to 6, and moves two columns per picture:
        // in picture 3 it covers columns 6 to 10. The limits clip it at the edges of small
        // pictures. Everything else equals the base, so a difference against the previous picture
        // is mostly zero and codes small.
        for (int32_t y = 2; y < 7 && y < height; ++y)
            for (int32_t x = i * 2; x < i * 2 + 5 && x < width; ++x)
                for (uint32_t c = 0; c < px; ++c) p.Row(y)[x * px + c] = uint8_t(40 * c + 3 * i);
    }
    return pictures;
}

// Opens a movie on the file and writes its header with the picture record, up to the start of
// the stream; a failure names the call that failed.
testing::AssertionResult StartMovie(VEQAnimationWriter& writer, EMemoryFile& file, const ImageInfoHeader& info,
                                    uint32_t keyInterval = 0, uint32_t referenceInterval = 1) {
    if (writer.Open(&file, WRITER_FILE_MOVIE) != 0) return testing::AssertionFailure() << "Open";
    if (writer.BeginFileHeader(keyInterval, 0, referenceInterval) != 0)
        return testing::AssertionFailure() << "BeginFileHeader";
    if (writer.WriteImageInfo(&info) != 0) return testing::AssertionFailure() << "WriteImageInfo";
    if (writer.EndFileHeader() != 0) return testing::AssertionFailure() << "EndFileHeader";
    if (writer.BeginStream() != 0) return testing::AssertionFailure() << "BeginStream";
    return testing::AssertionSuccess();
}

// An aggregate, so a test names only the settings it changes. Designated initialisers must follow
// the declaration order, so reordering these fields would break callers such as {.worker = true,
// .flags = 0x10}.
struct MovieOptions {
    uint32_t keyInterval = 0;
    uint32_t referenceInterval = 0;
    uint32_t time = 1234;
    bool worker = false;
    uint32_t flags = 0;
};

// Writes a movie and returns the file's bytes; every call's result is checked.
std::vector<uint8_t> WriteMovie(const ImageInfoHeader& info, const std::vector<TestImage>& pictures,
                                const MovieOptions& options = {}) {
    // Declared before the writer and therefore destroyed after it, so the file is still there if
    // the writer's destructor has something left to write.
    EMemoryFile file;
    file.Create(0);
    VEQAnimationWriter writer;
    writer.EnableWorkerThread(options.worker);
    EXPECT_TRUE(StartMovie(writer, file, info, options.keyInterval, options.referenceInterval));
    for (const TestImage& p : pictures) EXPECT_EQ(writer.WriteImageFrame(&p.info, options.flags), 0);
    EXPECT_EQ(writer.EndStream(options.time), 0);
    EXPECT_EQ(writer.Close(), 0);
    return Bytes(file);
}

// Records the running byte count after every write.
class RecordingFile : public EMemoryFile {
  public:
    RecordingFile() { Create(0); }
    // Adds up the bytes of successive writes instead of noting file positions, so bytes rewritten
    // at an earlier offset count again. The failure test uses these totals as byte budgets, and
    // for that only the running amount matters.
    size_t Write(const void* buffer, size_t count) override {
        size_t n = EMemoryFile::Write(buffer, count);
        total += n;
        writeEnds.push_back(total);
        return n;
    }
    uint64_t total = 0;
    std::vector<uint64_t> writeEnds;
};

// Codes one picture by itself with a new encoder and returns the payload size, which can be
// compared directly with the size of a frame record. The flags stay 0 for differences too, because
// the caller passes a picture that has already been subtracted.
size_t EncodedSize(const ImageInfoHeader& info, const ImageInfo& picture) {
    KIRVOEncoder encoder;
    EXPECT_EQ(encoder.Initialize(&info), 0);
    BufferedEncodeContext context;
    EXPECT_EQ(encoder.EncodeImage(&picture, &context, 0), 0);
    return context.GetLength();
}

TEST(VEQAnimationWriter, LosslessMoviesRoundTripAndKeepTheSmallerRecord) {
    struct Case {
        const char* name;
        uint32_t bits;
        ImageFormat format;
        int32_t arch;
        int32_t height;
    };
    const Case cases[] = {
        {"rgb", 24, IMAGE_FORMAT_RGB, KIRVO_ARCHITECTURE_ARITHMETIC, 21},
        {"rgba", 32, IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, KIRVO_ARCHITECTURE_HUFFMAN, 21},
        {"rgbx bottom-up", 32, IMAGE_FORMAT_RGB, KIRVO_ARCHITECTURE_GAMMA, -21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ImageInfoHeader info = LosslessInfo(27, c.height, c.bits, c.format, c.arch);
        // Reference intervals mean nothing to lossless movies: no frame is ever held back.
        const auto pictures = MoviePictures(27, 21, c.bits, c.format, 6, 3);
        const ReadBack file = Read(WriteMovie(info, pictures, {.referenceInterval = 3}));
        ASSERT_EQ(file.openResult, 0);
        EXPECT_EQ(file.header.version, 0x00020100u);
        EXPECT_EQ(file.header.dataFlags, VEQ_DATA_IMAGES);
        EXPECT_EQ(file.header.frameCount, 6u);
        EXPECT_EQ(file.header.totalTime, 1234u);
        EXPECT_EQ(file.header.keyFrameInterval, 0u);
        EXPECT_EQ(file.fileDescription, "Moving Quarn Image");

        const auto frames = file.Frames();
        ASSERT_EQ(frames.size(), pictures.size());
        const auto decoded = DecodeFrames(file);
        for (size_t i = 0; i < pictures.size(); ++i) EXPECT_TRUE(SameColours(decoded[i], pictures[i])) << i;

        // The first frame is a key frame; every later record is the smaller of the key frame and
        // the difference against the picture before (the difference frame on equal sizes).
        EXPECT_EQ(frames[0]->id, "ImageFrm");
        // Indexed by a bool: element 0 counts key frames and element 1 difference frames.
        int kinds[2] = {0, 0};
        for (size_t i = 1; i < frames.size(); ++i) {
            const size_t keySize = EncodedSize(info, pictures[i].info);
            // The difference is formed from source pictures. That matches what the writer must do
            // only because the movie is lossless, where the previous decoded frame and the
            // previous source are the same.
            TestImage difference(27, 21, c.bits, c.format);
            CopyFrame(&difference.info, &pictures[i].info);
            SubtractFrame(&difference.info, &pictures[i - 1].info);
            const size_t differenceSize = EncodedSize(info, difference.info);
            EXPECT_EQ(frames[i]->id, keySize < differenceSize ? "ImageFrm" : "DiffeFrm") << i;
            EXPECT_EQ(frames[i]->data.size(), std::min(keySize, differenceSize)) << i;
            ++kinds[frames[i]->id == "DiffeFrm"];
        }
        // The small motions are difference frames, the frame after the cut back from noise a key frame.
        EXPECT_EQ(frames[1]->id, "DiffeFrm");
        EXPECT_EQ(frames[4]->id, "ImageFrm");
        // Frames 1, 2 and 5 each follow a nearly equal picture, which accounts for the three
        // differences, and frame 4 is the certain key frame. Frame 3, the noise itself, may fall
        // either way.
        EXPECT_GE(kinds[0], 1);
        EXPECT_GE(kinds[1], 3);
    }
}

// A writer whose reference frame the tests can see.
class ReferenceWriter : public VEQAnimationWriter {
  public:
    // The image belongs to the writer and changes as frames are written, so a test that wants to
    // compare it later has to copy the rows, not keep the pointer.
    const ImageInfo* Reference() const { return referenceFrame; }
};

// A smooth picture that pans by a few pixels from frame to frame.
std::vector<TestImage> PanningPictures(int32_t width, int32_t height, uint32_t bits, ImageFormat format, int count) {
    // The canvas has room for the last window. For eight 64 by 48 pictures it is 96 by 64, and
    // picture 7 starts at column 21 and row 7, ending before column 85 and row 55.
    TestImage wide(width + 4 * count, height + 2 * count, bits, format);
    FillSmooth(wide, 5);
    std::vector<TestImage> pictures;
    const size_t pixel = bits / 8;
    for (int i = 0; i < count; ++i) {
        pictures.emplace_back(width, height, bits, format);
        // Each picture is a window moved three pixels right and one row down from the one before,
        // the kind of motion a motion search can follow.
        for (int32_t y = 0; y < height; ++y)
            std::memcpy(pictures.back().Row(y), wide.Row(y + i) + size_t(3 * i) * pixel, size_t(width) * pixel);
    }
    return pictures;
}

TEST(VEQAnimationWriter, LossyMoviesDecodeWithinTheFloorAndTheReferenceIsWhatReadersDecode) {
    struct Case {
        const char* name;
        uint32_t transform;
        uint32_t sampling;
        ImageFormat format;
        uint32_t bits;
        uint32_t flags;
        // The lowest acceptable peak signal-to-noise ratio, in decibels, between a decoded frame
        // and its source picture.
        double floor;
    };
    const Case cases[] = {
        {"24-bit cosine 4:1:1", KIRVO_TRANSFORM_DCT, KIRVO_SAMPLING_411, IMAGE_FORMAT_RGB, 24, 0, 32},
        {"32-bit lapped 4:4:4", KIRVO_TRANSFORM_LAPPED, KIRVO_SAMPLING_444, IMAGE_FORMAT_RGB, 32, 0, 33},
        {"24-bit without motion search", KIRVO_TRANSFORM_DCT, KIRVO_SAMPLING_444, IMAGE_FORMAT_RGB, 24,
         WRITER_FRAME_NO_MOTION_SEARCH, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ImageInfoHeader info = LossyHeader(c.transform, c.sampling, c.format, c.bits, 64, 48);
        const auto pictures = PanningPictures(64, 48, c.bits, c.format, 8);
        std::vector<TestImage> references;
        EMemoryFile file;
        file.Create(0);
        {
            ReferenceWriter writer;
            // Frames coded between two references would not decode in stream order: none are held back.
            ASSERT_TRUE(StartMovie(writer, file, info, 0, 3));
            for (const TestImage& p : pictures) {
                ASSERT_EQ(writer.WriteImageFrame(&p.info, c.flags), 0);
                // Taken right after the call, when the reference is the reconstruction of the
                // frame just written. Rows go through ImageRow, so the copy does not rely on how
                // the writer lays out its rows in memory.
                const ImageInfo* r = writer.Reference();
                references.emplace_back(r->width, r->height, r->bitsPerPixel, r->format);
                for (int32_t y = 0; y < r->height; ++y)
                    std::memcpy(references.back().Row(y), ImageRow(*r, y), references.back().RowBytes());
            }
            ASSERT_EQ(writer.EndStream(800), 0);
            ASSERT_EQ(writer.Close(), 0);
        }
        const ReadBack back = Read(Bytes(file));
        ASSERT_EQ(back.openResult, 0);
        EXPECT_EQ(back.header.frameCount, pictures.size());
        const auto frames = back.Frames();
        ASSERT_EQ(frames.size(), pictures.size());
        int differences = 0;
        for (const Record* r : frames) differences += r->id == "DiffeFrm";
        // Without a minimum the comparison could pass on key frames alone, where errors cannot
        // build up from frame to frame. Three differences make sure that decoding really rests on
        // earlier reconstructions.
        EXPECT_GE(differences, 3);
        const auto decoded = DecodeFrames(back);
        for (size_t i = 0; i < pictures.size(); ++i) {
            SCOPED_TRACE(i);
            // Reader and writer hold the same 32-bit reconstruction, so nothing drifts.
            ASSERT_EQ(references[i].info.bitsPerPixel, 32u);
            // Two different standards: the decoded frame must equal the writer's reference
            // exactly, but only needs to be close to the source picture, because the coding is
            // lossy.
            EXPECT_TRUE(SameColours(decoded[i], references[i]));
            EXPECT_GE(Psnr(pictures[i], decoded[i], 3), c.floor);
        }
    }
}

TEST(VEQAnimationWriter, LossyMoviesWithTheWorkerOrAReferenceIntervalAreTheSameFile) {
    const ImageInfoHeader info = LossyHeader(KIRVO_TRANSFORM_DCT, KIRVO_SAMPLING_411, IMAGE_FORMAT_RGB, 24, 48, 32);
    const auto pictures = PanningPictures(48, 32, 24, IMAGE_FORMAT_RGB, 6);
    // The baseline has no worker and a reference interval of 0. Comparing whole files byte for
    // byte also covers headers and record order, which a comparison of decoded pictures would
    // miss.
    const std::vector<uint8_t> plain = WriteMovie(info, pictures);
    EXPECT_EQ(WriteMovie(info, pictures, {.worker = true}), plain);
    // No picture is held back for a second reference, whatever the reference interval.
    EXPECT_EQ(WriteMovie(info, pictures, {.referenceInterval = 3}), plain);
    EXPECT_EQ(Read(plain).Frames().size(), pictures.size());
}

// An image encoder that can be told to write a stream no decoder takes.
class JunkEncoder : public KIRVOEncoder {
  public:
    // The junk flag is held by pointer, so the test can switch it while the encoder is in use. The
    // fail setting is copied and fixed from then on.
    JunkEncoder(const bool* junk, bool fail) : junk(junk), fail(fail) {}
    ResultCode EncodeImage(const ImageInfo* source, KIRVOEncodeContext* context, uint32_t flags) override {
        // With fail set, only difference frames are refused. A key frame coded while junk is on
        // still gets the unreadable bits, and with junk off both kinds are coded normally.
        if (*junk && (flags & KIRVO_DECODE_DIFFERENCE) && fail) return 1;
        if (!*junk) return KIRVOEncoder::EncodeImage(source, context, flags);
        // The || turns a failure of either call into the result 1, and skips the flush when the
        // bits could not be written. When both succeed the encoder reports success, so only
        // decoding can reveal the bad stream.
        return context->WriteBits(0xFFFFFFFF, 32) || context->FlushBits();
    }
    const bool* junk;
    bool fail;  // difference frames fail instead
};

class JunkWriter : public VEQAnimationWriter {
  public:
    KIRVOEncoder* CreateImageEncoder() override { return new JunkEncoder(&junk, fail); }
    bool junk = false;
    bool fail = false;
};

TEST(VEQAnimationWriter, AReferenceThatDoesNotDecodeIsReportedAndTheNextFrameIsAKeyFrame) {
    const ImageInfoHeader info = LossyHeader(KIRVO_TRANSFORM_DCT, KIRVO_SAMPLING_444, IMAGE_FORMAT_RGB, 24, 32, 32);
    const auto pictures = PanningPictures(32, 32, 24, IMAGE_FORMAT_RGB, 4);
    EMemoryFile file;
    file.Create(0);
    JunkWriter writer;
    ASSERT_TRUE(StartMovie(writer, file, info));
    EXPECT_EQ(writer.WriteImageFrame(&pictures[0].info, 0), 0);
    writer.junk = true;
    // The encoder reports success for this frame; the 1 comes from the writer, which decodes what
    // it wrote to obtain the next reference and finds that it cannot.
    EXPECT_EQ(writer.WriteImageFrame(&pictures[1].info, 0), 1);
    writer.junk = false;
    EXPECT_EQ(writer.WriteImageFrame(&pictures[2].info, 0), 0);
    EXPECT_EQ(writer.WriteImageFrame(&pictures[3].info, 0), 0);
    ASSERT_EQ(writer.Close(), 0);
    const ReadBack back = Read(Bytes(file));
    ASSERT_EQ(back.openResult, 0);
    // Nothing is dropped: the failed frame's record stands, and the frame after it starts afresh.
    EXPECT_EQ(back.header.frameCount, 4u);
    const auto frames = back.Frames();
    ASSERT_EQ(frames.size(), 4u);
    // Without a usable reference picture 2 has to be coded whole. One good frame is enough to
    // recover: picture 3 is a difference again, against picture 2.
    EXPECT_EQ(frames[2]->id, "ImageFrm");
    EXPECT_EQ(frames[3]->id, "DiffeFrm");

    // A difference frame that fails on the worker or on the caller's thread fails the call.
    for (bool worker : {false, true}) {
        file.Create(0);
        JunkWriter failing;
        // Has to be set before the movie is started, since an encoder copies the value when it is
        // created. The junk flag can wait, as it is read through a pointer at each frame.
        failing.fail = true;
        failing.EnableWorkerThread(worker);
        ASSERT_TRUE(StartMovie(failing, file, info));
        EXPECT_EQ(failing.WriteImageFrame(&pictures[0].info, 0), 0);
        failing.junk = true;
        EXPECT_EQ(failing.WriteImageFrame(&pictures[1].info, 0), 1) << worker;
        failing.junk = false;
        EXPECT_EQ(failing.WriteImageFrame(&pictures[2].info, 0), 0) << worker;
        ASSERT_EQ(failing.Close(), 0);
        // Here the encoder itself fails and leaves no frame, so only pictures 0 and 2 are counted.
        // Above, the unreadable frame was already written and did count.
        EXPECT_EQ(Read(Bytes(file)).header.frameCount, 2u);
    }
}

// An encoder that throws for difference frames while `thrown` is set.
class ThrowingEncoder : public KIRVOEncoder {
  public:
    explicit ThrowingEncoder(const bool* thrown) : thrown(thrown) {}
    ResultCode EncodeImage(const ImageInfo* source, KIRVOEncodeContext* context, uint32_t flags) override {
        if (*thrown && (flags & KIRVO_DECODE_DIFFERENCE)) throw std::bad_alloc();
        return KIRVOEncoder::EncodeImage(source, context, flags);
    }
    const bool* thrown;
};

class ThrowingWriter : public VEQAnimationWriter {
  public:
    KIRVOEncoder* CreateImageEncoder() override { return new ThrowingEncoder(&thrown); }
    bool thrown = false;
};

TEST(VEQAnimationWriter, ADifferenceFrameWhoseEncodingThrowsThrowsFromTheCallOnTheWorkerToo) {
    const ImageInfoHeader info = LossyHeader(KIRVO_TRANSFORM_DCT, KIRVO_SAMPLING_444, IMAGE_FORMAT_RGB, 24, 32, 32);
    const auto pictures = PanningPictures(32, 32, 24, IMAGE_FORMAT_RGB, 3);
    for (bool worker : {false, true}) {
        SCOPED_TRACE(worker ? "worker" : "caller's thread");
        EMemoryFile file;
        file.Create(0);
        ThrowingWriter writer;
        writer.EnableWorkerThread(worker);
        ASSERT_TRUE(StartMovie(writer, file, info));
        EXPECT_EQ(writer.WriteImageFrame(&pictures[0].info, 0), 0);
        writer.thrown = true;
        // With the worker enabled the exception may arise on another thread. Leaving a thread's
        // function would end the program through std::terminate, so it has to be carried over and
        // thrown again from this call.
        EXPECT_THROW(writer.WriteImageFrame(&pictures[1].info, 0), std::bad_alloc);
        // The writer goes on: the frame is not written, the next one is.
        writer.thrown = false;
        EXPECT_EQ(writer.WriteImageFrame(&pictures[2].info, 0), 0);
        ASSERT_EQ(writer.Close(), 0);
        const ReadBack back = Read(Bytes(file));
        ASSERT_EQ(back.openResult, 0);
        // Pictures 0 and 2 remain. Header count and records are checked separately, so a frame
        // that was counted but not written, or written but not counted, would show.
        EXPECT_EQ(back.header.frameCount, 2u);
        EXPECT_EQ(back.Frames().size(), 2u);
    }
}

TEST(VEQAnimationWriter, KeyFrameIntervalForcesKeyFrames) {
    const ImageInfoHeader info = LosslessInfo(16, 16, 24, IMAGE_FORMAT_RGB);
    // No noise picture here. By size alone the small motions would give differences after the
    // first frame, so the key frames at 3 and 6 can only come from the interval.
    const auto pictures = MoviePictures(16, 16, 24, IMAGE_FORMAT_RGB, 7);
    const ReadBack file = Read(WriteMovie(info, pictures, {.keyInterval = 3}));
    ASSERT_EQ(file.openResult, 0);
    EXPECT_EQ(file.header.keyFrameInterval, 3u);
    const auto frames = file.Frames();
    ASSERT_EQ(frames.size(), 7u);
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i]->id, i % 3 == 0 ? "ImageFrm" : "DiffeFrm") << i;
    const auto decoded = DecodeFrames(file);
    for (size_t i = 0; i < pictures.size(); ++i) EXPECT_TRUE(SameColours(decoded[i], pictures[i])) << i;
}

TEST(VEQAnimationWriter, EqualPicturesGiveDifferenceFramesAndIdenticalFilesWithTheWorker) {
    const ImageInfoHeader info = LosslessInfo(33, 17, 32, IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA);
    auto pictures = MoviePictures(33, 17, 32, IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, 8, 5);
    // Repeats the last picture, so its difference is zero throughout, the extreme case for the
    // choice between key and difference frame.
    pictures.push_back(pictures.back());
    const std::vector<uint8_t> plain = WriteMovie(info, pictures, {.flags = 0x10});
    // The worker encodes the difference frames on its own thread; the file is the same.
    for (int run = 0; run < 3; ++run) EXPECT_EQ(WriteMovie(info, pictures, {.worker = true, .flags = 0x10}), plain);
    const ReadBack file = Read(plain);
    ASSERT_EQ(file.Frames().size(), pictures.size());
    EXPECT_EQ(file.Frames().back()->id, "DiffeFrm");
    const auto decoded = DecodeFrames(file);
    for (size_t i = 0; i < pictures.size(); ++i) EXPECT_TRUE(SameColours(decoded[i], pictures[i])) << i;
}

TEST(VEQAnimationWriter, PaletteAndFifteenBitMoviesAreWrittenAsKeyFrames) {
    // The difference operations cover 24- and 32-bit pixels only; other movies keep every frame
    // whole so that they decode.
    for (uint32_t bits : {8u, 16u}) {
        SCOPED_TRACE(bits);
        const ImageFormat format = bits == 8 ? (IMAGE_FORMAT_RGB | IMAGE_FLAG_PALETTE) : IMAGE_FORMAT_RGB;
        const ImageInfoHeader info = LosslessInfo(20, 12, bits, format);
        auto pictures = MoviePictures(20, 12, bits, format, 4);
        // For 16-bit pixels the byte at x * 2 + 1 is the high one. Clearing its top bit leaves 15
        // bits in use, so the exact comparison at the end does not depend on a bit that carries no
        // colour.
        for (TestImage& p : pictures)
            if (bits == 16)
                for (int32_t y = 0; y < 12; ++y)
                    for (int32_t x = 0; x < 20; ++x) p.Row(y)[x * 2 + 1] &= 0x7F;
        EMemoryFile file;
        file.Create(0);
        VEQAnimationWriter writer;
        ASSERT_TRUE(StartMovie(writer, file, info));
        uint32_t palette[256];
        for (uint32_t i = 0; i < 256; ++i) palette[i] = i * 0x010203u;
        if (bits == 8) {
            ASSERT_EQ(writer.WritePalette(palette, 256), 0);
        }
        for (const TestImage& p : pictures) ASSERT_EQ(writer.WriteImageFrame(&p.info, 0), 0);
        ASSERT_EQ(writer.Close(), 0);
        const ReadBack back = Read(Bytes(file));
        ASSERT_EQ(back.openResult, 0);
        EXPECT_EQ(back.header.dataFlags, bits == 8 ? (VEQ_DATA_IMAGES | VEQ_DATA_PALETTE) : VEQ_DATA_IMAGES);
        if (bits == 8) {
            ASSERT_EQ(back.stream.front().id, "Palette ");
            ASSERT_EQ(back.stream.front().data.size(), 1024u);
            // Entry 7 is 7 * 0x010203 = 0x070E15. Stored low byte first, its second byte, at
            // offset 29, is 0x0E = 14 = 7 * 2. The 1024 bytes above are 256 entries of four bytes.
            EXPECT_EQ(back.stream.front().data[4 * 7 + 1], uint8_t(7 * 2));
        }
        for (const Record* r : back.Frames()) EXPECT_EQ(r->id, "ImageFrm");
        const auto decoded = DecodeFrames(back);
        ASSERT_EQ(decoded.size(), pictures.size());
        // SamePixels is used here because bit depth does not change on decoding, unlike the 24-bit
        // movies that come back with 32 bits.
        for (size_t i = 0; i < pictures.size(); ++i) EXPECT_TRUE(decoded[i].SamePixels(pictures[i])) << i;
    }
}

TEST(VEQAnimationWriter, HeaderRecordsAndTheRewrittenFileHeader) {
    const ImageInfoHeader info = LosslessInfo(9, 9, 24, IMAGE_FORMAT_RGB);
    const auto pictures = MoviePictures(9, 9, 24, IMAGE_FORMAT_RGB, 3);
    // Entries are a frame index and a repeat count: {1, 3} shows frame 1 three times. The list has
    // four entries for three pictures and names frame 0 twice, so its length cannot be mistaken
    // for the number of pictures.
    const FrameSequenceEntry sequence[] = {{0, 2}, {1, 3}, {2, 1}, {0, 1}};
    const char text[] = "hot-spot=1,2";

    EMemoryFile file;
    file.Create(0);
    VEQAnimationWriter writer;
    ASSERT_EQ(writer.Open(&file, WRITER_FILE_IMAGE), 0);
    ASSERT_EQ(writer.BeginFileHeader(5, 0, 1), 0);
    ASSERT_EQ(writer.WriteImageInfo(&info), 0);
    // The length leaves out the terminating zero, so the record holds only the text.
    ASSERT_EQ(writer.WriteDescription(text, sizeof text - 1), 0);
    ASSERT_EQ(writer.WriteSequence(4, sequence), 0);
    ASSERT_EQ(writer.EndFileHeader(), 0);
    ASSERT_EQ(writer.BeginStream(), 0);
    for (const TestImage& p : pictures) ASSERT_EQ(writer.WriteImageFrame(&p.info, 0), 0);
    ASSERT_EQ(writer.EndStream(4000), 0);
    // Ending the stream does not close the file. The writer goes back to the open state and still
    // needs Close.
    EXPECT_EQ(writer.GetState(), WRITER_STATE_OPEN);
    ASSERT_EQ(writer.Close(), 0);
    EXPECT_EQ(writer.GetState(), WRITER_STATE_CLOSED);

    const ReadBack back = Read(Bytes(file));
    ASSERT_EQ(back.openResult, 0);
    EXPECT_EQ(back.fileDescription, "Quarn Rasterized Image");
    EXPECT_EQ(back.headerIds, (std::vector<std::string>{"FileHdr ", "ImageInf", "descript", "Sequence"}));
    // A sequence fixes the frame count at its entry count.
    EXPECT_EQ(back.header.frameCount, 4u);
    EXPECT_EQ(back.header.totalTime, 4000u);
    EXPECT_EQ(back.header.keyFrameInterval, 5u);
    ASSERT_EQ(back.sequence.size(), 4u);
    EXPECT_EQ(back.sequence[1].frameIndex, 1u);
    EXPECT_EQ(back.sequence[1].repeatCount, 3u);
    EXPECT_EQ(back.imageInfo.width, 9);
    EXPECT_EQ(back.imageInfo.ArchitectureCode, KIRVO_ARCHITECTURE_ARITHMETIC);
    EXPECT_EQ(back.Frames().size(), 3u);
    // The container's length fields agree with the file.
    const std::vector<uint8_t> bytes = Bytes(file);
    uint64_t rootLength = 0;
    // Bytes 56 to 63 hold the length, lowest byte first, of everything after the first 64 bytes. A
    // file of 1064 bytes must therefore say 1000, so the field has to be filled in once the final
    // size is known.
    for (int i = 0; i < 8; ++i) rootLength |= uint64_t(bytes[56 + i]) << (8 * i);
    EXPECT_EQ(rootLength, bytes.size() - 64);
}

TEST(VEQAnimationWriter, CloseFinishesAnOpenStreamAndAnOpenHeader) {
    const ImageInfoHeader info = LosslessInfo(8, 8, 24, IMAGE_FORMAT_RGB);
    const auto pictures = MoviePictures(8, 8, 24, IMAGE_FORMAT_RGB, 2);
    {
        EMemoryFile file;
        file.Create(0);
        {
            VEQAnimationWriter writer;
            // EndStream is left out on purpose, so no total time is ever given and the header
            // keeps 0. The frame count still has to be right, which means closing completes the
            // header too.
            ASSERT_TRUE(StartMovie(writer, file, info));
            for (const TestImage& p : pictures) ASSERT_EQ(writer.WriteImageFrame(&p.info, 0), 0);
            // The destructor closes.
        }
        const ReadBack back = Read(Bytes(file));
        ASSERT_EQ(back.openResult, 0);
        EXPECT_EQ(back.header.frameCount, 2u);
        EXPECT_EQ(back.header.totalTime, 0u);
        EXPECT_EQ(DecodeFrames(back).size(), 2u);
    }
    {
        EMemoryFile file;
        file.Create(0);
        VEQAnimationWriter writer;
        ASSERT_EQ(writer.Open(&file, WRITER_FILE_MOVIE), 0);
        ASSERT_EQ(writer.BeginFileHeader(0, 0, 1), 0);
        ASSERT_EQ(writer.WriteImageInfo(&info), 0);
        ASSERT_EQ(writer.Close(), 0);
        EMemoryFile view;
        const std::vector<uint8_t> bytes = Bytes(file);
        view.Open(bytes.data(), bytes.size());
        VEQFile veq;
        // Only the header is asked for, since no stream was begun. The exact flag comparison shows
        // that the two records written are found and no others.
        EXPECT_EQ(veq.Open(&view, VEQ_OPEN_HEADER), 0);
        EXPECT_EQ(veq.readFlags, VEQ_READ_FILE_HEADER | VEQ_READ_IMAGE_INFO);
    }
}

TEST(VEQAnimationWriter, CallsInTheWrongStateReturnOneAndChangeNothing) {
    const ImageInfoHeader info = LosslessInfo(8, 8, 24, IMAGE_FORMAT_RGB);
    TestImage picture(8, 8, 24, IMAGE_FORMAT_RGB);
    const FrameSequenceEntry entry{0, 1};
    const uint32_t palette[1] = {0};
    using Call = std::function<ResultCode(VEQAnimationWriter&)>;
    struct Operation {
        const char* name;
        Call call;
        int32_t allowed;  // the state it needs; -1 any
    };
    const Operation operations[] = {
        {"BeginFileHeader", [](VEQAnimationWriter& w) { return w.BeginFileHeader(0, 0, 1); }, WRITER_STATE_OPEN},
        {"WriteImageInfo", [&](VEQAnimationWriter& w) { return w.WriteImageInfo(&info); }, WRITER_STATE_HEADER},
        {"WriteDescription", [](VEQAnimationWriter& w) { return w.WriteDescription("x", 1); }, WRITER_STATE_HEADER},
        {"WriteSequence", [&](VEQAnimationWriter& w) { return w.WriteSequence(1, &entry); }, WRITER_STATE_HEADER},
        {"EndFileHeader", [](VEQAnimationWriter& w) { return w.EndFileHeader(); }, WRITER_STATE_HEADER},
        {"BeginStream", [](VEQAnimationWriter& w) { return w.BeginStream(); }, WRITER_STATE_OPEN},
        {"WritePalette", [&](VEQAnimationWriter& w) { return w.WritePalette(palette, 1); }, WRITER_STATE_STREAM},
        {"WriteImageFrame", [&](VEQAnimationWriter& w) { return w.WriteImageFrame(&picture.info, 0); },
         WRITER_STATE_STREAM},
        {"EndStream", [](VEQAnimationWriter& w) { return w.EndStream(0); }, WRITER_STATE_STREAM},
    };
    // Brings a writer into a state over a file of its own.
    auto bring = [&](VEQAnimationWriter& w, EMemoryFile& file, int32_t target) {
        if (target >= WRITER_STATE_OPEN) {
            ASSERT_EQ(w.Open(&file, WRITER_FILE_MOVIE), 0);
        }
        if (target >= WRITER_STATE_HEADER) {
            ASSERT_EQ(w.BeginFileHeader(0, 0, 1), 0);
            ASSERT_EQ(w.WriteImageInfo(&info), 0);
        }
        if (target >= WRITER_STATE_STREAM) {
            ASSERT_EQ(w.EndFileHeader(), 0);
            ASSERT_EQ(w.BeginStream(), 0);
        }
    };
    for (const Operation& op : operations) {
        // Walks through the four states by number and skips the one where the call is allowed. A
        // new writer and file for each pair keep one refused call from influencing the next.
        for (int32_t s = WRITER_STATE_CLOSED; s <= WRITER_STATE_STREAM; ++s) {
            if (s == op.allowed) continue;
            SCOPED_TRACE(std::string(op.name) + " in state " + std::to_string(s));
            EMemoryFile file;
            file.Create(0);
            VEQAnimationWriter writer;
            bring(writer, file, s);
            // Measured after the set-up, so that what the set-up wrote is not counted. A refused
            // call has to leave both the state and this length as they were.
            const uint64_t length = file.GetLength();
            EXPECT_EQ(op.call(writer), 1);
            EXPECT_EQ(writer.GetState(), s);
            EXPECT_EQ(file.GetLength(), length);
        }
    }
    // Each allowed call moves on as the state table says.
    EMemoryFile file;
    file.Create(0);
    VEQAnimationWriter writer;
    bring(writer, file, WRITER_STATE_STREAM);
    EXPECT_EQ(writer.GetState(), WRITER_STATE_STREAM);
    EXPECT_EQ(writer.EndStream(0), 0);
    EXPECT_EQ(writer.GetState(), WRITER_STATE_OPEN);
    // A file holds one header and one stream.
    EXPECT_EQ(writer.BeginFileHeader(0, 0, 1), 1);
    EXPECT_EQ(writer.BeginStream(), 1);
    EXPECT_EQ(writer.Close(), 0);
    // Closing a closed writer succeeds, so an explicit Close followed by the destructor's own is
    // no error.
    EXPECT_EQ(writer.Close(), 0);
}

TEST(VEQAnimationWriter, RefusedInputs) {
    const ImageInfoHeader info = LosslessInfo(8, 8, 24, IMAGE_FORMAT_RGB);
    // A file that is not open for writing.
    EMemoryFile readOnly;
    const uint8_t none[1] = {0};
    readOnly.Open(none, 0);
    VEQAnimationWriter writer;
    // Open itself writes to the file, so a file that cannot be written is refused here and not at
    // the first record. The writer stays closed and can be used again below.
    EXPECT_EQ(writer.Open(&readOnly, WRITER_FILE_MOVIE), ResultText("ファイルヘッダの書き出しに失敗しました。"));
    EXPECT_EQ(writer.GetState(), WRITER_STATE_CLOSED);
    EMemoryFile file;
    file.Create(0);
    EXPECT_EQ(writer.Open(&file, WriterFileType(3)), 1);
    EXPECT_EQ(writer.Open(nullptr, WRITER_FILE_MOVIE), 1);

    // An image info header the encoder refuses.
    ASSERT_EQ(writer.Open(&file, WRITER_FILE_MOVIE), 0);
    ASSERT_EQ(writer.BeginFileHeader(0, 0, 1), 0);
    ImageInfoHeader bad = info;
    bad.ArchitectureCode = -2;
    // The bad architecture is accepted when the record is written. It is found only in
    // BeginStream, where the encoder is initialised, and the writer then stays in the open state.
    ASSERT_EQ(writer.WriteImageInfo(&bad), 0);
    ASSERT_EQ(writer.EndFileHeader(), 0);
    EXPECT_EQ(writer.BeginStream(), ResultText("画像エンコーダの初期化に失敗しました"));
    EXPECT_EQ(writer.GetState(), WRITER_STATE_OPEN);

    // Pictures without an image info record, and pictures of another size.
    file.Create(0);
    // The writer is still open from the failed BeginStream above, and opening it again succeeds,
    // so no separate Close is needed before reuse.
    ASSERT_EQ(writer.Open(&file, WRITER_FILE_MOVIE), 0);
    ASSERT_EQ(writer.BeginFileHeader(0, 0, 1), 0);
    ASSERT_EQ(writer.EndFileHeader(), 0);
    ASSERT_EQ(writer.BeginStream(), 0);
    TestImage picture(8, 8, 24, IMAGE_FORMAT_RGB);
    // The stream can begin without a picture record, but there is no encoder to code with, so the
    // frame is refused.
    EXPECT_EQ(writer.WriteImageFrame(&picture.info, 0), 1);
    ASSERT_EQ(writer.Close(), 0);

    file.Create(0);
    ASSERT_TRUE(StartMovie(writer, file, info));
    TestImage small(7, 8, 24, IMAGE_FORMAT_RGB);
    TestImage gray(8, 8, 8, IMAGE_FORMAT_GRAY);
    // A narrower picture, one of another format and a null pointer are refused without ending the
    // stream. The good picture after them is accepted, and the count of 1 shows that the refused
    // ones left no trace.
    EXPECT_EQ(writer.WriteImageFrame(&small.info, 0), 1);
    EXPECT_EQ(writer.WriteImageFrame(&gray.info, 0), 1);
    EXPECT_EQ(writer.WriteImageFrame(nullptr, 0), 1);
    EXPECT_EQ(writer.WriteImageFrame(&picture.info, 0), 0);
    EXPECT_EQ(writer.GetFramesWritten(), 1u);
    ASSERT_EQ(writer.Close(), 0);
}

TEST(VEQAnimationWriter, ParameterSetsAreDerivedFromTheGivenRecord) {
    ImageEncoderParameters p;
    p.lumaLowest = 0.8f;
    p.chromaLowest = 0.4f;
    p.lumaCoefficients = 10;
    p.chromaCoefficients = 63;
    p.differenceScale = 0.5f;
    p.queuedScale = 2.0f;
    p.largestFrame = 1000;
    p.smallestFrame = 300;
    VEQAnimationWriter writer;
    writer.SetImageEncoderParameters(&p);
    const ImageEncoderParameters& k = writer.GetKeyParameters();
    // The key set must be the given record unchanged, byte for byte; the other two sets are worked
    // out from it.
    EXPECT_EQ(std::memcmp(&k, &p, sizeof p), 0);

    const ImageEncoderParameters& d = writer.GetDifferenceParameters();
    // The scale is 0.5, so 0.8 becomes 0.4 and 0.4 becomes 0.2. The values expected below keep
    // fixed ratios to these: 0.3 is three quarters of 0.4, and the slope 0.2 is half of it.
    EXPECT_FLOAT_EQ(d.lumaLowest, 0.4f);
    EXPECT_FLOAT_EQ(d.chromaLowest, 0.2f);
    EXPECT_FLOAT_EQ(d.lumaDiagonal6, 0.3f);
    EXPECT_FLOAT_EQ(d.chromaDiagonal6, 0.15f);
    EXPECT_FLOAT_EQ(d.lumaSlope, 0.2f);
    EXPECT_FLOAT_EQ(d.chromaSlope, 0.1f);
    EXPECT_EQ(d.lumaCoefficients, 46);    // 64 - 54 / 3
    EXPECT_EQ(d.chromaCoefficients, 64);  // 64 - 1 / 3
    EXPECT_EQ(d.largestFrame, 325);       // 1000 * 0.5 * 0.65
    EXPECT_EQ(d.smallestFrame, 60);       // 300 * 0.5 * 0.4
    EXPECT_EQ(d.differenceThreshold, 288);

    const ImageEncoderParameters& q = writer.GetQueuedParameters();
    EXPECT_FLOAT_EQ(q.lumaLowest, 1.6f);
    EXPECT_FLOAT_EQ(q.chromaLowest, 0.8f);
    EXPECT_FLOAT_EQ(q.lumaDiagonal6, 1.2f);
    EXPECT_FLOAT_EQ(q.chromaSlope, 0.4f);
    // The count builds on the difference set's 46, not on the given 10. The frame sizes below
    // start again from the given 1000 and 300, and the fraction of 199.8 is cut off.
    EXPECT_EQ(q.lumaCoefficients, 55);  // (46 + 64) / 2
    EXPECT_EQ(q.chromaCoefficients, 64);
    EXPECT_EQ(q.largestFrame, 1000);  // 1000 * 2 * 0.5
    EXPECT_EQ(q.smallestFrame, 199);  // 300 * 2 * 0.333 = 199.8
    // Coefficient counts below 64 - 3 * 64: the truncating division keeps the sign rule.
    p.lumaCoefficients = -2;
    // A second call has to work out the derived sets afresh from the changed record; the reference
    // returned earlier is not used again.
    writer.SetImageEncoderParameters(&p);
    EXPECT_EQ(writer.GetDifferenceParameters().lumaCoefficients, 42);  // 64 - 66 / 3
}

// The fields are filled by position, so a change in the order of SoundInfoHeader would shift the
// values without an error. No caller supplies the number of samples; the tests expect the writer
// to record the total by the end.
SoundInfoHeader LosslessSound(uint32_t channels, uint32_t bits) {
    return SoundInfoHeader{SOUND_INFO_VERSION, SOUND_TRANSFORM_LOSSLESS, -4, channels, 22050, 0, 10, 0, 1, bits};
}

// Interleaved 16-bit samples: two tones, one per channel, with some noise.
std::vector<int16_t> Tones(uint32_t count, uint32_t channels, uint32_t seed) {
    // A count of zero gives an empty vector, which the test with an empty sound block uses.
    std::vector<int16_t> samples(size_t(count) * channels);
    uint32_t noise = seed;
    for (uint32_t t = 0; t < count; ++t)
        for (uint32_t c = 0; c < channels; ++c) {
            // A repeatable pseudo-random sequence; unsigned arithmetic wraps by definition, so
            // overflow is part of the method.
            noise = noise * 1664525u + 1013904223u;
            // The seed also shifts the time, so passing the number of samples so far lets the tone
            // run on without a jump. The top byte gives noise from -128 to 127, and the peak of
            // about 9128 fits into 16 bits.
            double v = 9000.0 * std::sin((t + seed) * (0.03 + 0.05 * c)) + double(int32_t(noise >> 24) - 128);
            samples[size_t(t) * channels + c] = int16_t(v);
        }
    return samples;
}

// The result starts as a failure, so a block counts as decoded only after the decoder has said so.
struct SoundBlock {
    SoundBlockHeader header{};
    std::vector<int16_t> samples;
    ResultCode result = 1;
};

// Decodes every "SoundStm" in order.
std::vector<SoundBlock> DecodeSound(const ReadBack& file) {
    std::vector<SoundBlock> blocks;
    WUZDecoder decoder;
    EXPECT_EQ(decoder.Initialize(file.soundInfo), 0);
    // The coders' models carry over from block to block inside one context.
    KIRVODecodeContext context(65536);
    for (const Record& r : file.stream) {
        if (r.id != "SoundStm") continue;
        SoundBlock block;
        EXPECT_GE(r.data.size(), SoundBlockHeader::kSize);
        block.header.Parse(r.data.data());
        // One spare sample keeps the buffer from being empty for a block of zero samples, so the
        // decoder gets a real address. It is removed again below, after which the size is exactly
        // the stated count times the channels.
        block.samples.resize(size_t(block.header.sampleCount) * file.soundInfo.channels + 1);
        EMemoryFile data;
        data.Open(r.data.data() + SoundBlockHeader::kSize, r.data.size() - SoundBlockHeader::kSize);
        context.AttachInputFile(&data);
        // Each block starts its own run of bits, so input left over from the previous record has
        // to go before this one is read. The context object itself stays, and with it the models.
        context.DiscardBuffer();
        block.result = decoder.DecodeSound(&context, block.header, block.samples.data(), block.samples.size() * 2);
        block.samples.pop_back();
        blocks.push_back(std::move(block));
    }
    return blocks;
}

// In decibels. An exact match has no noise, and the large constant stands in for the division by
// zero. The loop runs over the reference, so the decoded vector must be at least as long.
double SignalToNoise(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded) {
    double signal = 0, noise = 0;
    for (size_t i = 0; i < reference.size(); ++i) {
        signal += double(reference[i]) * reference[i];
        noise += (double(reference[i]) - decoded[i]) * (double(reference[i]) - decoded[i]);
    }
    return noise == 0 ? 1e9 : 10 * std::log10(signal / noise);
}

TEST(VEQAnimationWriter, SoundFilesCarryKeyBlocksByTheInterval) {
    // Includes a block of three samples and an empty one, which must still become records of their
    // own and count towards the key interval.
    const uint32_t sizes[] = {700, 1024, 3, 0, 2500, 900};
    struct Case {
        const char* name;
        uint32_t interval;
        int preset;  // -1 lossless
        // The expected key flag per block. Interval 0 makes only the first a key block; otherwise
        // block i is one when i is a multiple of the interval, so interval 3 gives blocks 0 and 3.
        std::vector<bool> keys;
    };
    const Case cases[] = {
        {"lossless, first block only", 0, -1, {true, false, false, false, false, false}},
        {"lossless, every second", 2, -1, {true, false, true, false, true, false}},
        {"lossy joint stereo, every third", 3, 3, {true, false, false, true, false, false}},
        {"lossy arithmetic", 1, 1, {true, true, true, true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SoundInfoHeader info = LosslessSound(2, 16);
        SoundEncoderParameters parameters;
        if (c.preset >= 0) {
            parameters.SetQualityPreset(c.preset, &info);
            // Done after the preset, which receives the header by pointer and could otherwise
            // replace the architecture chosen here.
            if (c.interval == 1) info.architecture = -16;
        }
        EMemoryFile file;
        file.Create(0);
        VEQAnimationWriter writer;
        ASSERT_EQ(writer.Open(&file, WRITER_FILE_SOUND), 0);
        ASSERT_EQ(writer.BeginFileHeader(0, c.interval, 1), 0);
        ASSERT_EQ(writer.WriteSoundInfo(&info), 0);
        ASSERT_EQ(writer.EndFileHeader(), 0);
        writer.SetSoundEncoderParameters(&parameters);
        ASSERT_EQ(writer.BeginStream(), 0);
        std::vector<std::vector<int16_t>> written;
        uint32_t total = 0;
        for (uint32_t n : sizes) {
            // The running total serves as seed, so the tones continue smoothly over block
            // boundaries. The samples are kept for the comparison after decoding.
            written.push_back(Tones(n, 2, total));
            ASSERT_EQ(writer.WriteSoundData(written.back().data(), n), 0);
            total += n;
        }
        // Pictures need an image info record.
        TestImage picture(8, 8, 24, IMAGE_FORMAT_RGB);
        EXPECT_EQ(writer.WriteImageFrame(&picture.info, 0), 1);
        ASSERT_EQ(writer.EndStream(500), 0);
        ASSERT_EQ(writer.Close(), 0);

        const ReadBack back = Read(Bytes(file));
        ASSERT_EQ(back.openResult, 0);
        EXPECT_EQ(back.fileDescription, "Wideband Uniform Zonal lapped tr");
        EXPECT_EQ(back.header.dataFlags, VEQ_DATA_SOUND);
        EXPECT_EQ(back.header.frameCount, 0u);
        EXPECT_EQ(back.header.totalTime, 500u);
        // The header was written before any sound, so the count must be filled in later. Here it
        // is 700 + 1024 + 3 + 0 + 2500 + 900 = 5127, counted per channel.
        EXPECT_EQ(back.soundInfo.sampleCount, total);
        EXPECT_EQ(back.soundInfo.transformation, info.transformation);
        EXPECT_EQ(back.headerIds, (std::vector<std::string>{"FileHdr ", "SoundInf"}));
        const auto blocks = DecodeSound(back);
        ASSERT_EQ(blocks.size(), std::size(sizes));
        for (size_t i = 0; i < blocks.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(blocks[i].header.version, 1);
            EXPECT_EQ((blocks[i].header.flags & SOUND_BLOCK_KEY) != 0, c.keys[i]);
            EXPECT_EQ(blocks[i].header.sampleCount, sizes[i]);
            ASSERT_EQ(blocks[i].result, 0);
            if (c.preset < 0) {
                EXPECT_EQ(blocks[i].samples, written[i]);
            } else if (sizes[i] > 100) {
                EXPECT_GT(SignalToNoise(written[i], blocks[i].samples), 20.0);
            }
        }
    }
}

TEST(VEQAnimationWriter, MovieSoundWaitsForTheNextPictureAndStartsWithAKeyBlock) {
    const ImageInfoHeader info = LosslessInfo(16, 16, 24, IMAGE_FORMAT_RGB);
    const auto pictures = MoviePictures(16, 16, 24, IMAGE_FORMAT_RGB, 6);
    const SoundInfoHeader sound = LosslessSound(1, 16);
    EMemoryFile file;
    file.Create(0);
    VEQAnimationWriter writer;
    ASSERT_EQ(writer.Open(&file, WRITER_FILE_MOVIE), 0);
    // A key frame interval of 3 makes pictures 0 and 3 key frames, which the expected order below
    // depends on.
    ASSERT_EQ(writer.BeginFileHeader(3, 0, 1), 0);
    ASSERT_EQ(writer.WriteImageInfo(&info), 0);
    ASSERT_EQ(writer.WriteSoundInfo(&sound), 0);
    ASSERT_EQ(writer.EndFileHeader(), 0);
    ASSERT_EQ(writer.BeginStream(), 0);
    std::vector<int16_t> all;
    for (size_t i = 0; i < pictures.size(); ++i) {
        ASSERT_EQ(writer.WriteImageFrame(&pictures[i].info, 0), 0);
        // Two pieces of sound after every picture but the fourth, which gets none.
        for (uint32_t piece = 0; piece < 2 && i != 3; ++piece) {
            const auto samples = Tones(100 + 30 * uint32_t(i), 1, uint32_t(all.size()));
            // Two pieces are handed over after a picture but come back as one block: after picture
            // 0 the two pieces of 100 samples give a single record of 200. That is why ten pieces
            // make five blocks.
            ASSERT_EQ(writer.WriteSoundData(samples.data(), uint32_t(samples.size())), 0);
            all.insert(all.end(), samples.begin(), samples.end());
        }
    }
    ASSERT_EQ(writer.EndStream(2000), 0);
    ASSERT_EQ(writer.Close(), 0);

    const ReadBack back = Read(Bytes(file));
    ASSERT_EQ(back.openResult, 0);
    EXPECT_EQ(back.header.dataFlags, VEQ_DATA_IMAGES | VEQ_DATA_SOUND);
    EXPECT_EQ(back.header.frameCount, 6u);
    EXPECT_EQ(back.soundInfo.sampleCount, all.size());
    // The sound queued after a picture is written just before the next picture's record, and
    // whatever is left at the end of the stream; a block that follows a key frame is a key block.
    std::string order;
    for (const Record& r : back.stream) order += r.id == "SoundStm" ? 's' : r.id == "ImageFrm" ? 'K' : 'D';
    // Picture 3 gets no sound, so K and the next D stand side by side; the last s is the sound
    // flushed when the stream ends.
    EXPECT_EQ(order, "KsDsDsKDsDs");
    const auto blocks = DecodeSound(back);
    ASSERT_EQ(blocks.size(), 5u);
    const bool keys[] = {true, false, true, false, false};
    std::vector<int16_t> decoded;
    for (size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ((blocks[i].header.flags & SOUND_BLOCK_KEY) != 0, keys[i]) << i;
        ASSERT_EQ(blocks[i].result, 0) << i;
        decoded.insert(decoded.end(), blocks[i].samples.begin(), blocks[i].samples.end());
    }
    EXPECT_EQ(decoded, all);
    const auto frames = DecodeFrames(back);
    for (size_t i = 0; i < pictures.size(); ++i) EXPECT_TRUE(SameColours(frames[i], pictures[i])) << i;
}

TEST(VEQAnimationWriter, SoundNeedsItsInfoRecordAndAnEncoderThatTakesIt) {
    EMemoryFile file;
    file.Create(0);
    VEQAnimationWriter writer;
    const int16_t samples[4] = {1, 2, 3, 4};
    ASSERT_EQ(writer.Open(&file, WRITER_FILE_MOVIE), 0);
    ASSERT_EQ(writer.BeginFileHeader(0, 0, 1), 0);
    const ImageInfoHeader info = LosslessInfo(8, 8, 24, IMAGE_FORMAT_RGB);
    ASSERT_EQ(writer.WriteImageInfo(&info), 0);
    ASSERT_EQ(writer.EndFileHeader(), 0);
    ASSERT_EQ(writer.BeginStream(), 0);
    // The header holds a picture record but no sound record, so there is no sound encoder and the
    // samples are refused even though the stream is open.
    EXPECT_EQ(writer.WriteSoundData(samples, 4), 1);
    ASSERT_EQ(writer.Close(), 0);

    file.Create(0);
    ASSERT_EQ(writer.Open(&file, WRITER_FILE_SOUND), 0);
    ASSERT_EQ(writer.BeginFileHeader(0, 0, 1), 0);
    // Three channels are not taken by the encoder. As with pictures, the record itself is written
    // without complaint and the error appears in BeginStream.
    SoundInfoHeader bad = LosslessSound(3, 16);
    ASSERT_EQ(writer.WriteSoundInfo(&bad), 0);
    ASSERT_EQ(writer.EndFileHeader(), 0);
    EXPECT_EQ(writer.BeginStream(), ResultText("音声エンコーダの初期化に失敗しました"));
    EXPECT_EQ(writer.WriteSoundData(samples, 4), 1);
    ASSERT_EQ(writer.Close(), 0);
}

TEST(VEQAnimationWriter, EveryWriteFailureOfTheFileIsReported) {
    const ImageInfoHeader info = LosslessInfo(12, 10, 24, IMAGE_FORMAT_RGB);
    const auto pictures = MoviePictures(12, 10, 24, IMAGE_FORMAT_RGB, 3, 2);
    const FrameSequenceEntry sequence[] = {{0, 1}, {1, 1}, {2, 1}};
    const uint32_t palette[2] = {1, 2};
    const SoundInfoHeader sound = LosslessSound(2, 16);
    const auto samples = Tones(300, 2, 1);
    // Runs the whole writing sequence; true when any call reported a failure.
    auto writeAll = [&](VRAFileObject& file, bool worker) {
        VEQAnimationWriter writer;
        writer.EnableWorkerThread(worker);
        // With |= the later calls are made even after a failure, where || would skip them. The run
        // therefore also covers a writer that is used further after an error.
        bool failed = writer.Open(&file, WRITER_FILE_MOVIE) != 0;
        failed |= writer.BeginFileHeader(0, 0, 1) != 0;
        failed |= writer.WriteImageInfo(&info) != 0;
        failed |= writer.WriteSoundInfo(&sound) != 0;
        failed |= writer.WriteDescription("abc", 3) != 0;
        failed |= writer.WriteSequence(3, sequence) != 0;
        failed |= writer.EndFileHeader() != 0;
        failed |= writer.BeginStream() != 0;
        failed |= writer.WritePalette(palette, 2) != 0;
        for (const TestImage& p : pictures) {
            failed |= writer.WriteImageFrame(&p.info, 0) != 0;
            failed |= writer.WriteSoundData(samples.data(), 300) != 0;
        }
        failed |= writer.EndStream(100) != 0;
        failed |= writer.Close() != 0;
        return failed;
    };
    // Every write of the underlying file fails in turn, wholly and after its first byte.
    RecordingFile recording;
    // A first run without failures finds out where each write ends. The minimum of twenty writes
    // guards against a sweep that would test next to nothing.
    ASSERT_FALSE(writeAll(recording, false));
    ASSERT_GT(recording.writeEnds.size(), 20u);
    uint64_t start = 0;
    for (uint64_t end : recording.writeEnds) {
        for (uint64_t budget : {start, start + 1}) {
            // A budget that reaches the end of the write would let it succeed. That rules out the
            // second budget for a one-byte write and both for a write of zero bytes.
            if (budget >= end) continue;
            FailingFile file(budget);
            // Budgets divisible by three use the worker thread, which spreads both ways of working
            // over the sweep without running it twice.
            EXPECT_TRUE(writeAll(file, budget % 3 == 0)) << budget;
        }
        start = end;
    }
    // The counter-check: a budget of exactly the total lets the movie through, so the failures
    // above come from the missing bytes and not from the file class itself.
    FailingFile enough(start);
    EXPECT_FALSE(writeAll(enough, false));
}

TEST(VEQAnimationWriter, MemoryRunningOutAnywhereWithTheWorkerThrowsOrFailsAndLeavesNothingBehind) {
    // Every picture after the first is coded on both threads; enough of them that the worker is
    // handed more jobs than a few.
    const ImageInfoHeader info = LosslessInfo(8, 8, 24, IMAGE_FORMAT_RGB);
    const auto pictures = PanningPictures(8, 8, 24, IMAGE_FORMAT_RGB, 32);
    const std::vector<uint8_t> whole = WriteMovie(info, pictures, {.time = 100, .worker = true});
    ASSERT_EQ(Read(whole).Frames().size(), pictures.size());
    struct Outcome {
        bool threw = false;
        bool reported = false;  // a call answered a failure
        bool same = false;      // the file is the movie written with every request
    };
    // Writes the movie with the worker thread and the kind's n-th request failing (with failOn,
    // every one from it on); what throws leaves through the writer's destructor. The worker has
    // ended and no block of the kind is left once the writer and the file are gone.
    auto write = [&](const MemoryKind& kind, int64_t n) {
        Outcome out;
        // Both baselines are taken before the file and the writer exist. The checks after the
        // inner scope compare with them once the two are destroyed.
        const size_t threads = RunningThreads();
        const int64_t before = kind.live();
        {
            EMemoryFile file;
            file.Create(0);
            out.threw = ThrowsWithFailingRequests(kind, n, [&] {
                // The writer lives inside the callable, so an exception destroys it on the way
                // out, while the file outside survives and can still be compared.
                VEQAnimationWriter writer;
                writer.EnableWorkerThread(true);
                bool failed = writer.Open(&file, WRITER_FILE_MOVIE) != 0;
                failed |= writer.BeginFileHeader(0, 0, 1) != 0;
                failed |= writer.WriteImageInfo(&info) != 0;
                failed |= writer.EndFileHeader() != 0;
                failed |= writer.BeginStream() != 0;
                for (const TestImage& p : pictures) failed |= writer.WriteImageFrame(&p.info, 0) != 0;
                failed |= writer.EndStream(100) != 0;
                failed |= writer.Close() != 0;
                // Reached only when nothing threw, so a run that threw leaves reported at false
                // and has to be recognised by its other flag.
                out.reported = failed;
            });
            out.same = file.GetLength() == whole.size() && std::memcmp(file.GetData(), whole.data(), whole.size()) == 0;
        }
        EXPECT_TRUE(AwaitThreadsEnded(threads)) << RunningThreads() << " threads, " << threads << " before";
        EXPECT_EQ(kind.live(), before);
        return out;
    };
    // A limit that is never reached gives a run without failures. It shows that the procedure
    // reproduces the reference file, without which the comparisons in the sweep would mean little.
    const Outcome plain = write(kOperatorNew, INT64_MAX);
    ASSERT_TRUE(!plain.threw && !plain.reported && plain.same);
    bool failedOnTheWorker = false;
    SweepEveryKindAndMode([&](const MemoryKind& kind, bool, int64_t n) {
        const Outcome o = write(kind, n);
        // A movie that every call reported written is the movie.
        if (!o.threw && !o.reported) {
            EXPECT_TRUE(o.same);
        }
        // Remembers whether a failing request ever fell on a thread other than the caller's. If
        // that never happened, the sweep would say nothing about errors inside the worker, so the
        // test demands it at the end.
        failedOnTheWorker = failedOnTheWorker || FailedOnAnotherThread(kind);
        return Failed(kind);
    });
    EXPECT_TRUE(failedOnTheWorker);
}

}  // namespace
