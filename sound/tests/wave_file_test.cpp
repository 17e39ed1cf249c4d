/*
 * Checks EWaveFileStream by composing WAVE files in memory, writing them to disk and comparing the
 * format, length and samples it gives with what went in. RiffBuilder, Fmt, FmtEx and Samples make
 * the bytes, WaveFileTest::Write turns them into a file in a folder of the test's own, and a
 * stream then opens that path. Tables of cases cover good, malformed and cut files. Two tests
 * leave this pattern: one compares installed sounds with a second reader, the other sends
 * converted and mixed PCM through a file and back.
 */
#include "sound/wave_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/tests/support/wav_reader.h"
#include "platform/codepage.h"
#include "sound/pcm_kernels.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the low 16 bits, low byte first as RIFF stores its numbers: 0x1234 becomes 34 12. Higher
// bits are dropped.
void Put16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
// Low half first, so that the whole value is little-endian: 44100 (0xAC44) becomes 44 AC 00 00.
void Put32(Bytes& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// A RIFF file laid down byte by byte: chunks with their true size (or a forged one) and the
// pad byte of an odd size unless told otherwise.
class RiffBuilder {
  public:
    // Bytes 4 to 7 hold zeros until Build fills in the RIFF size. The form takes bytes 8 to 11, so
    // the first chunk starts at byte 12.
    explicit RiffBuilder(const char* form = "WAVE") : bytes_{'R', 'I', 'F', 'F', 0, 0, 0, 0} {
        for (int i = 0; i < 4; ++i) bytes_.push_back(uint8_t(form[i]));
    }
    RiffBuilder& Chunk(const char* id, const Bytes& contents, bool pad = true) {
        return ChunkWithSize(id, uint32_t(contents.size()), contents, pad);
    }
    // The size field takes `size` as given, while the pad byte goes by the real length of the
    // contents. A forged size therefore changes nothing about where the following chunks lie.
    RiffBuilder& ChunkWithSize(const char* id, uint32_t size, const Bytes& contents, bool pad = true) {
        for (int i = 0; i < 4; ++i) bytes_.push_back(uint8_t(id[i]));
        Put32(bytes_, size);
        bytes_.insert(bytes_.end(), contents.begin(), contents.end());
        // The pad byte is not zero, so a reader that took it for a sample or for part of the next
        // id would show a difference.
        if (pad && contents.size() % 2) bytes_.push_back(0xA5);
        return *this;
    }
    RiffBuilder& Raw(const Bytes& raw) {
        bytes_.insert(bytes_.end(), raw.begin(), raw.end());
        return *this;
    }
    // Fills in the size on a copy, which leaves the builder's own bytes unchanged. The RIFF size
    // leaves out the first 8 bytes: a file of 52 bytes says 44.
    Bytes Build() const {
        Bytes b = bytes_;
        const uint32_t riffSize = uint32_t(b.size() - 8);
        std::memcpy(b.data() + 4, &riffSize, 4);
        return b;
    }

  private:
    Bytes bytes_;
};

// The 16 bytes of a PCM "fmt " chunk, optionally followed by an extra-byte count and extras.
Bytes Fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
    Bytes b;
    Put16(b, tag);
    Put16(b, channels);
    Put32(b, rate);
    // Bytes per second, then bytes per frame: 44100 Hz, 2 channels and 16 bits give 176400 and 4.
    Put32(b, rate * channels * bits / 8);
    Put16(b, uint16_t(channels * bits / 8));
    Put16(b, bits);
    return b;
}
// The count is written apart from the extras, so that a test can claim more bytes than follow,
// such as 500 with only 2 present.
Bytes FmtEx(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint16_t extraCount, const Bytes& extras) {
    Bytes b = Fmt(tag, channels, rate, bits);
    Put16(b, extraCount);
    b.insert(b.end(), extras.begin(), extras.end());
    return b;
}

// Steps of 7 make neighbouring bytes differ, and the pattern repeats only after 256 bytes, so a
// shifted read is noticed. Seed 1 gives 1, 8, 15; another seed marks another chunk.
Bytes Samples(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7);
    return b;
}

class WaveFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so the pattern has to be a writable array. dir_ takes
        // the finished name.
        char pattern[] = "/tmp/kot_wave_file_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string Write(const std::string& name, const Bytes& bytes) {
        const std::string path = dir_ + "/" + name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        // With no bytes the write is skipped but the file still exists, at length 0, which the
        // "empty file" case needs.
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return path;
    }

    std::string dir_;
};

// Opens that succeed: the format copy, the data length and the first sample bytes.
TEST_F(WaveFileTest, OpensWellFormedLayouts) {
    const Bytes data = Samples(10, 1), oddData = Samples(7, 2);
    // The fields after `file` are what the stream must report, not always what was written: the
    // last case writes an extra count of 500 and expects 2.
    struct Case {
        const char* name;
        Bytes file;
        uint16_t tag, channels;
        uint32_t rate;
        uint16_t bits, extraCount;
        Bytes data;
    };
    // Decoy chunks differ from the real ones in length and content, so a wrong choice shows: the
    // data chunk ahead of fmt has 4 bytes from seed 99, the right one 10 from seed 1. The fmt
    // chunk with one extra byte is 18 + 1 = 19 bytes long, so its data chunk is found only by
    // stepping over the pad byte.
    const Case cases[] = {
        {"16-byte fmt reads an extra count of 0",
         RiffBuilder().Chunk("fmt ", Fmt(1, 2, 44100, 16)).Chunk("data", data).Build(), 1, 2, 44100, 16, 0, data},
        {"18-byte fmt", RiffBuilder().Chunk("fmt ", FmtEx(1, 1, 22050, 8, 0, {})).Chunk("data", data).Build(), 1, 1,
         22050, 8, 0, data},
        {"odd LIST chunk with its pad byte between fmt and data",
         RiffBuilder().Chunk("fmt ", Fmt(1, 1, 8000, 8)).Chunk("LIST", Samples(5, 9)).Chunk("data", data).Build(), 1, 1,
         8000, 8, 0, data},
        {"chunks before fmt, a data chunk before fmt is skipped, fact after",
         RiffBuilder()
             .Chunk("JUNK", Samples(3, 4))
             .Chunk("data", Samples(4, 99))
             .Chunk("fmt ", Fmt(1, 2, 48000, 16))
             .Chunk("fact", Samples(4, 5))
             .Chunk("data", data)
             .Build(),
         1, 2, 48000, 16, 0, data},
        {"odd fmt with extras and pad",
         RiffBuilder().Chunk("fmt ", FmtEx(2, 1, 11025, 4, 1, {0x42})).Chunk("data", data).Build(), 2, 1, 11025, 4, 1,
         data},
        {"ids are case-sensitive: DATA and FMT are other chunks",
         RiffBuilder()
             .Chunk("FMT ", Fmt(1, 2, 1, 8))
             .Chunk("fmt ", Fmt(1, 1, 16000, 16))
             .Chunk("DATA", Samples(2, 0))
             .Chunk("data", data)
             .Build(),
         1, 1, 16000, 16, 0, data},
        {"odd data at the end without its pad byte",
         RiffBuilder().Chunk("fmt ", Fmt(1, 1, 8000, 8)).Chunk("data", oddData, false).Build(), 1, 1, 8000, 8, 0,
         oddData},
        // An extra-byte count beyond the chunk is cut to what the chunk held, so that a copy of
        // 18 + count bytes never reads past the format block.
        {"extra count beyond the chunk",
         RiffBuilder().Chunk("fmt ", FmtEx(2, 2, 22050, 4, 500, {1, 2})).Chunk("data", data).Build(), 2, 2, 22050, 4, 2,
         data},
    };
    int index = 0;
    for (const Case& c : cases) {
        EWaveFileStream stream;
        const std::string path = Write("ok" + std::to_string(index++) + ".wav", c.file);
        ASSERT_EQ(stream.Open(path.c_str()), 0) << c.name;
        const WAVEFORMATEX* format = stream.GetFormat();
        ASSERT_NE(format, nullptr) << c.name;
        EXPECT_EQ(format->wFormatTag, c.tag) << c.name;
        EXPECT_EQ(format->nChannels, c.channels) << c.name;
        EXPECT_EQ(format->nSamplesPerSec, c.rate) << c.name;
        EXPECT_EQ(format->wBitsPerSample, c.bits) << c.name;
        EXPECT_EQ(format->cbSize, c.extraCount) << c.name;
        EXPECT_EQ(stream.GetLength(), c.data.size()) << c.name;
        Bytes read(c.data.size() + 4);
        EXPECT_EQ(stream.Read(read.data(), c.data.size()), c.data.size()) << c.name;
        read.resize(c.data.size());
        EXPECT_EQ(read, c.data) << c.name;
    }
}

TEST_F(WaveFileTest, ExtraBytesOfTheFormatAreKept) {
    EWaveFileStream stream;
    const std::string path =
        Write("adpcm.wav", RiffBuilder().Chunk("fmt ", FmtEx(2, 1, 22050, 4, 3, {7, 8, 9})).Chunk("data", {1}).Build());
    ASSERT_EQ(stream.Open(path.c_str()), 0);
    // The extras lie right behind the fixed part of the format, so the step is counted in bytes,
    // not in whole structures. Reading three of them relies on the count of 3 in the chunk.
    const uint8_t* extras = reinterpret_cast<const uint8_t*>(stream.GetFormat()) + WAVE_FORMAT_SIZE;
    EXPECT_EQ(Bytes(extras, extras + 3), Bytes({7, 8, 9}));
}

// Opens that fail: malformed, truncated and forged files give 1, without a huge allocation or
// a read past the end.
TEST_F(WaveFileTest, RefusesMalformedFiles) {
    const Bytes fmt = Fmt(1, 2, 44100, 16), data = Samples(8, 3);
    // The cuts below count on this layout of 52 bytes: RIFF header 0 to 11, fmt header 12 to 19,
    // fmt contents 20 to 35, data header 36 to 43, samples 44 to 51. Cutting at 11 loses one byte
    // of the RIFF header, at 30 leaves 10 of the 16 format bytes, and at 41 leaves 5 of the 8
    // bytes of the data header.
    const Bytes good = RiffBuilder().Chunk("fmt ", fmt).Chunk("data", data).Build();
    struct Case {
        const char* name;
        Bytes file;
    };
    // The LIST chunk that runs past the end has 6 + 8 + 8 = 22 bytes after its header and claims
    // 23, the smallest excess. In the last case a reader stepping over the pad byte of the 5-byte
    // LIST lands one byte inside the data header. It then sees the id "ata" plus 0x08 and a size
    // of 0x03000000, so no data chunk is found.
    const Case cases[] = {
        {"empty file", {}},
        {"shorter than the RIFF header", Bytes(good.begin(), good.begin() + 11)},
        {"not RIFF",
         [&] {
             Bytes b = good;
             b[0] = 'r';
             return b;
         }()},
        {"RIFF of another form", RiffBuilder("AVI ").Chunk("fmt ", fmt).Chunk("data", data).Build()},
        {"ends after fmt", RiffBuilder().Chunk("fmt ", fmt).Build()},
        {"no fmt at all", RiffBuilder().Chunk("data", data).Build()},
        {"fmt shorter than the basic format",
         RiffBuilder().Chunk("fmt ", Bytes(fmt.begin(), fmt.begin() + 14)).Chunk("data", data).Build()},
        {"fmt contents cut off", Bytes(good.begin(), good.begin() + 12 + 8 + 10)},
        {"chunk header cut off", Bytes(good.begin(), good.begin() + 12 + 8 + 16 + 5)},
        {"forged fmt size", RiffBuilder().ChunkWithSize("fmt ", 0xFFFFFFF0, fmt).Chunk("data", data).Build()},
        {"fmt larger than any format",
         [&] {
             Bytes big = fmt;
             // The extra count has 16 bits, so the largest format is 18 + 65535 bytes. This one is
             // a single byte longer and truly present, so its size alone is the reason to refuse
             // it.
             big.resize(18 + 65536, 0);
             return RiffBuilder().Chunk("fmt ", big).Chunk("data", data).Build();
         }()},
        {"forged size of a skipped chunk",
         RiffBuilder().Chunk("fmt ", fmt).ChunkWithSize("LIST", 0x7FFFFFFF, Samples(6, 1)).Chunk("data", data).Build()},
        {"skipped chunk runs past the end", RiffBuilder()
                                                .Chunk("fmt ", fmt)
                                                .ChunkWithSize("LIST", 6 + 8 + 8 + 1, Samples(6, 1))
                                                .Chunk("data", data)
                                                .Build()},
        {"odd skipped chunk without its pad byte before data",
         RiffBuilder().Chunk("fmt ", fmt).Chunk("LIST", Samples(5, 1), false).Chunk("data", data).Build()},
    };
    int index = 0;
    for (const Case& c : cases) {
        EWaveFileStream stream;
        const std::string path = Write("bad" + std::to_string(index++) + ".wav", c.file);
        EXPECT_EQ(stream.Open(path.c_str()), 1) << c.name;
    }
    EWaveFileStream stream;
    EXPECT_EQ(stream.Open((dir_ + "/missing.wav").c_str()), 1);
    EXPECT_EQ(stream.GetFormat(), nullptr);
    // On Linux a folder can be opened for reading and fails only once it is read, so it is a
    // different case from a missing file.
    EXPECT_EQ(stream.Open(dir_.c_str()), 1) << "a folder";
}

// A "data" chunk that claims more than the file holds (a recording never finished, a size
// left at its placeholder) is read as far as the file goes.
TEST_F(WaveFileTest, ReadsTheBytesPresentOfADataChunkCutShort) {
    const Bytes fmt = Fmt(1, 2, 44100, 16), data = Samples(10, 3);
    // `claimed` goes into the chunk header and `present` is the number of sample bytes that
    // follow. With nothing present the open still succeeds, with a length of 0.
    const struct {
        const char* name;
        uint32_t claimed;
        size_t present;
    } cases[] = {
        {"size left at its placeholder", 0xFFFFFFFF, 10},
        {"one byte more than present", 11, 10},
        {"an odd size whose pad byte is missing", 9, 9},
        {"nothing present after the header", 4096, 0},
    };
    int index = 0;
    for (const auto& c : cases) {
        const Bytes present(data.begin(), data.begin() + static_cast<long>(c.present));
        // Padding is off because a pad byte would lengthen the file: the 9-byte case is about its
        // absence.
        const Bytes file = RiffBuilder().Chunk("fmt ", fmt).ChunkWithSize("data", c.claimed, present, false).Build();
        EWaveFileStream stream;
        const std::string path = Write("cut" + std::to_string(index++) + ".wav", file);
        ASSERT_EQ(stream.Open(path.c_str()), 0) << c.name;
        EXPECT_EQ(stream.GetLength(), c.present) << c.name;
        // Asks for 4 bytes more than there are, so the count returned has to stop at the end of
        // the data.
        Bytes read(c.present + 4);
        EXPECT_EQ(stream.Read(read.data(), read.size()), c.present) << c.name;
        read.resize(c.present);
        EXPECT_EQ(read, present) << c.name;
    }
}

TEST_F(WaveFileTest, CloseAndReopen) {
    const Bytes first = Samples(6, 1), second = Samples(4, 50);
    const std::string a = Write("a.wav", RiffBuilder().Chunk("fmt ", Fmt(1, 1, 8000, 8)).Chunk("data", first).Build());
    const std::string b =
        Write("b.wav", RiffBuilder().Chunk("fmt ", Fmt(1, 2, 8000, 16)).Chunk("data", second).Build());
    EWaveFileStream stream;
    uint8_t byte = 0;
    EXPECT_EQ(stream.Read(&byte, 1), 0u) << "before Open";
    EXPECT_EQ(stream.GetFormat(), nullptr);
    ASSERT_EQ(stream.Open(a.c_str()), 0);
    EXPECT_EQ(stream.Read(&byte, 1), 1u);
    // Opened again without Close, after one byte of the first file was read. The files differ in
    // channels, length and samples, so anything left of the first, its read position included,
    // would show below: the next byte must be 50, the first of the second file.
    ASSERT_EQ(stream.Open(b.c_str()), 0);
    EXPECT_EQ(stream.GetFormat()->nChannels, 2);
    EXPECT_EQ(stream.GetLength(), 4u);
    EXPECT_EQ(stream.Read(&byte, 1), 1u);
    EXPECT_EQ(byte, second[0]);
    stream.Close();
    EXPECT_EQ(stream.GetFormat(), nullptr);
    EXPECT_EQ(stream.GetLength(), 0u);
    EXPECT_EQ(stream.Read(&byte, 1), 0u) << "after Close";
    EXPECT_STREQ(stream.GetClassName(), "EWaveFileStream");
}

// PCM and compressed files under names the system code page cannot hold open through the UTF-8
// form; a name it can hold opens through the CP932 form as well.
TEST_F(WaveFileTest, OpensUtf8NamesAndCp932NamesAlike) {
    const Bytes data = Samples(12, 3);
    const Bytes pcm = RiffBuilder().Chunk("fmt ", Fmt(1, 2, 44100, 16)).Chunk("data", data).Build();
    const Bytes adpcm = RiffBuilder().Chunk("fmt ", FmtEx(2, 1, 22050, 4, 2, {0xF4, 0x01})).Chunk("data", data).Build();
    // `cp932` says whether code page 932 can hold the stem. The rest of each path is ASCII, so the
    // stem alone decides.
    struct Name {
        const char* stem;
        bool cp932;
    };
    for (const Name& name : {Name{"café", false}, Name{"音🎵", false}, Name{"한글", false}, Name{"画像", true}}) {
        for (const Bytes* file : {&pcm, &adpcm}) {
            const std::string path = Write(std::string(name.stem) + (file == &pcm ? "-pcm.wav" : "-adpcm.wav"), *file);
            SCOPED_TRACE(path);
            EWaveFileStream stream;
            ASSERT_EQ(stream.OpenUtf8(path), 0);
            // Comparing the pointer tells which of the two files this pass wrote: tag 1 for PCM, 2
            // for the compressed one.
            EXPECT_EQ(stream.GetFormat()->wFormatTag, file == &pcm ? 1 : 2);
            EXPECT_EQ(stream.GetLength(), data.size());
            Bytes read(data.size());
            EXPECT_EQ(stream.Read(read.data(), read.size()), data.size());
            EXPECT_EQ(read, data);

            std::string cp932;
            // The conversion has to fail for the first three names as well as succeed for the
            // last. Otherwise they would not prove that OpenUtf8 does without the code page.
            ASSERT_EQ(platform::Utf8ToCp932(path, cp932), name.cp932);
            if (name.cp932) {
                EXPECT_EQ(stream.Open(cp932.c_str()), 0);
                EXPECT_EQ(stream.GetLength(), data.size());
            }
        }
    }
    // A NUL inside the name never opens the file named by the part before it.
    EWaveFileStream stream;
    // cut.wav exists, so a name handed on as a C string would end at the NUL and open it. The NUL
    // is added as a one-character string because a literal would end there too.
    EXPECT_EQ(stream.OpenUtf8(Write("cut.wav", pcm) + std::string(1, '\0') + ".wav"), 1);
    EXPECT_EQ(stream.OpenUtf8(""), 1);
    EXPECT_EQ(stream.GetFormat(), nullptr);
}

// The system's own sample sounds (scripts/install-deps installs them): the same format and
// samples as an independent reader finds.
TEST_F(WaveFileTest, ReadsSystemSounds) {
    const std::vector<std::filesystem::path> files = WavFilesIn(kSystemSoundFolder);
    ASSERT_FALSE(files.empty()) << "no WAVE files in " << kSystemSoundFolder << " (alsa-utils, scripts/install-deps)";
    int opened = 0;
    for (const auto& path : files) {
        WavSound expected;
        // Files the reference reader cannot take are passed over. The count of the others is
        // checked at the end, so the test cannot pass without having compared a file.
        if (!ReadWav(path, &expected)) continue;
        EWaveFileStream stream;
        ASSERT_EQ(stream.Open(path.c_str()), 0) << path;
        const WAVEFORMATEX* format = stream.GetFormat();
        EXPECT_EQ(format->nChannels, expected.channels) << path;
        EXPECT_EQ(format->nSamplesPerSec, expected.rate) << path;
        EXPECT_EQ(format->wBitsPerSample, expected.bits) << path;
        ASSERT_EQ(stream.GetLength(), expected.data.size()) << path;
        Bytes data(stream.GetLength());
        EXPECT_EQ(stream.Read(data.data(), data.size()), data.size());
        EXPECT_EQ(data, expected.data) << path;
        ++opened;
    }
    EXPECT_GT(opened, 0) << "no readable WAVE files in " << kSystemSoundFolder;
}

// Two tones of different layouts converted to 44.1 kHz 16-bit stereo, mixed, re-weighted and
// written as a WAVE file that is kept for listening (three seconds: a low 8-bit mono tone
// alone, then a 16-bit stereo tone joins, then the first one fades to a quarter), and read
// back through the reader.
TEST_F(WaveFileTest, WritesMixedSignalForListening) {
    const WAVEFORMATEX output = MakePcmFormat(44100, 2, 16);
    const WAVEFORMATEX low = MakePcmFormat(22050, 1, 8), high = MakePcmFormat(32000, 2, 16);
    // `second` is the number of frames in one second. Below, it is multiplied by 4, the bytes of a
    // 16-bit stereo frame, to give byte offsets.
    const uint32_t frames = 44100 * 3, second = 44100;
    const double pi = std::acos(-1.0);

    // Asks how many source frames the wanted output needs: 132300 frames at 44100 Hz take about
    // 66150 at 22050 Hz.
    const uint32_t lowSource = ConvertSampleCount(&output, &low, frames, PCM_COUNT_TO_SOURCE);
    Bytes lowData(lowSource);
    for (uint32_t i = 0; i < lowSource; ++i)
        lowData[i] = uint8_t(128 + std::lround(100 * std::sin(2 * pi * 220 * i / 22050.0)));
    const uint32_t highSource = ConvertSampleCount(&output, &high, frames - second, PCM_COUNT_TO_SOURCE);
    Bytes highData;
    for (uint32_t i = 0; i < highSource; ++i) {
        // Going through int16_t keeps the two's complement bits of negative values: -9000 is
        // stored as 0xDCD8. Sine on the left and cosine on the right make the two channels differ.
        Put16(highData, uint16_t(int16_t(std::lround(9000 * std::sin(2 * pi * 660 * i / 32000.0)))));
        Put16(highData, uint16_t(int16_t(std::lround(9000 * std::cos(2 * pi * 660 * i / 32000.0)))));
    }

    Bytes lowConverted(size_t(frames) * 4), highConverted(size_t(frames - second) * 4), mix(size_t(frames) * 4);
    ASSERT_EQ(ConvertPcm(&output, lowConverted.data(), &low, lowData.data(), frames), 0);
    ASSERT_EQ(ConvertPcm(&output, highConverted.data(), &high, highData.data(), frames - second), 0);
    // MixPcm adds to what the buffer already holds, so the mix has to start from silence.
    ASSERT_EQ(FillSilence(&output, mix.data(), frames), 0);
    const float full[2] = {1.0f, 1.0f}, half[2] = {0.5f, 0.5f}, quarter[2] = {0.25f, 0.25f};
    ASSERT_EQ(MixPcm(&output, mix.data(), lowConverted.data(), full, frames), 0);
    // Joins one second in, at half volume. The peaks add up to about 25600 + 4500 = 30100, which
    // stays below 32767, so nothing saturates.
    ASSERT_EQ(MixPcm(&output, mix.data() + second * 4, highConverted.data(), half, frames - second), 0);
    // The mix holds only the sum, so the low tone's own samples are passed again, from the same
    // offset and with the weight they were mixed at. From two seconds on its peak falls from about
    // 25600 to 6400.
    ASSERT_EQ(ChangeMixVolume(&output, mix.data() + 2 * second * 4, lowConverted.data() + 2 * second * 4, quarter, full,
                              second),
              0);

    // Not in dir_, which TearDown deletes. The name is fixed, so each run replaces the file of the
    // one before.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "kot_sound_listen";
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "mixed_tones.wav").string();
    const Bytes file = RiffBuilder().Chunk("fmt ", Fmt(1, 2, 44100, 16)).Chunk("data", mix).Build();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(file.data(), 1, file.size(), f), file.size());
    // Closing writes out what stdio still buffers; the stream opened below would otherwise find
    // the file short.
    std::fclose(f);
    std::printf("listen: %s\n", path.c_str());

    EWaveFileStream stream;
    ASSERT_EQ(stream.Open(path.c_str()), 0);
    EXPECT_EQ(stream.GetFormat()->nSamplesPerSec, 44100u);
    ASSERT_EQ(stream.GetLength(), mix.size());
    Bytes back(mix.size());
    ASSERT_EQ(stream.Read(back.data(), back.size()), back.size());
    EXPECT_EQ(back, mix);
    // The first second holds only the low tone, at full level: about 100 * 256 at its peak.
    int32_t peak = 0;
    // One second of stereo is 2 * 44100 values of two bytes each, low byte first. The cast to
    // int16_t brings back the sign.
    for (uint32_t i = 0; i < second * 2; ++i)
        peak = std::max<int32_t>(peak, std::abs(int16_t(back[2 * i] | back[2 * i + 1] << 8)));
    EXPECT_NEAR(peak, 25600, 300);
}

}  // namespace
