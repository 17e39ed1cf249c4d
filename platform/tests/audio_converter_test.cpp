#include "platform/audio_converter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using platform::AudioConverter;

std::vector<uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

uint32_t Le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The "fmt " and "data" chunks of a WAVE file.
struct WaveChunks {
    std::vector<uint8_t> format;
    std::vector<uint8_t> data;
};

WaveChunks ReadWave(const fs::path& path) {
    const std::vector<uint8_t> file = ReadAll(path);
    WaveChunks chunks;
    size_t at = 12;
    while (at + 8 <= file.size()) {
        const uint32_t size = Le32(&file[at + 4]);
        const size_t body = at + 8;
        const size_t end = std::min(file.size(), body + size);
        if (std::memcmp(&file[at], "fmt ", 4) == 0) chunks.format.assign(file.begin() + body, file.begin() + end);
        if (std::memcmp(&file[at], "data", 4) == 0) chunks.data.assign(file.begin() + body, file.begin() + end);
        at = body + size + (size & 1);
    }
    return chunks;
}

std::vector<int16_t> Samples(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return samples;
}

bool RunQuietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// One format made from the test signal, how sox's decode of it is made, and how far a decode of
// another decoder may be from it.
struct FormatCase {
    const char* name;
    const char* make;   // the command that writes it from signal.wav: {in} and {out}
    int maxDifference;  // largest sample difference from sox's decode
    double minSnrDb;    // the difference's level below the signal (0: none allowed)
    bool rawStream;     // sox decodes the data chunk on its own (MPEG audio in WAVE)
    // For a lossy coding of the signal as it is: how much further from the signal our decode may
    // be than sox's, in dB (negative: not compared).
    double signalSlackDb = -1;
};

const FormatCase kCases[] = {
    {"pcm8", "sox -R {in} -b 8 {out}", 0, 0, false},
    {"pcm24", "sox -R {in} -t wavpcm -b 24 {out}", 0, 0, false},
    {"pcm24_extensible", "sox -R {in} -t wav -b 24 {out}", 0, 0, false},
    {"pcm32_extensible", "sox -R {in} -t wav -b 32 {out}", 0, 0, false},
    {"float32", "sox -R {in} -e floating-point -b 32 {out}", 0, 0, false},
    {"float64", "sox -R {in} -e floating-point -b 64 {out}", 0, 0, false},
    {"mulaw", "sox -R {in} -e u-law {out}", 0, 0, false},
    {"alaw", "sox -R {in} -e a-law {out}", 0, 0, false},
    {"gsm", "sox -R {in} -r 8000 -c 1 -e gsm-full-rate {out}", 0, 0, false},
    // The two ADPCM decoders round the prediction differently; the difference feeds back within a
    // block, most of all on noise.
    {"ima_adpcm", "sox -R {in} -e ima-adpcm {out}", 64, 50, false, 0.5},
    {"ima_adpcm_mono", "sox -R {in} -r 22050 -c 1 -e ima-adpcm {out}", 64, 50, false},
    {"ms_adpcm", "sox -R {in} -e ms-adpcm {out}", 1024, 27, false, 4},
    {"mp3", "ffmpeg -nostdin -y -i {in} -c:a libmp3lame -b:a 128k -f wav {out}", 4, 85, true},
};

std::string Expand(std::string text, const std::string& in, const std::string& out) {
    text.replace(text.find("{in}"), 4, in);
    text.replace(text.find("{out}"), 5, out);
    return text;
}

class AudioConverterTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        folder = fs::path(::testing::TempDir()) / "audio_converter_test";
        fs::create_directories(folder);
        toolsPresent = RunQuietly("command -v sox") && RunQuietly("command -v ffmpeg");
        if (!toolsPresent) return;
        // The one signal every fixture is made from: a sweep on the left, a tone and noise on the right.
        RunQuietly("sox -R -n -r 44100 -c 2 -b 16 " + (folder / "signal.wav").string() +
                   " synth 1.5 sine 100-6000 sine 440 synth pinknoise mix gain -7");
    }
    void SetUp() override {
        if (!platform::AudioConverterAvailable()) GTEST_SKIP() << "built without the audio decoders";
        ASSERT_TRUE(toolsPresent) << "sox and ffmpeg are needed to make the fixtures: run scripts/install-deps";
    }

    // Makes the fixture and sox's decode of it (16-bit signed samples).
    void Make(const FormatCase& c, WaveChunks* chunks, std::vector<int16_t>* reference) {
        const fs::path file = folder / (std::string(c.name) + ".wav");
        ASSERT_TRUE(RunQuietly(Expand(c.make, (folder / "signal.wav").string(), file.string()))) << c.make;
        *chunks = ReadWave(file);
        ASSERT_GE(chunks->format.size(), 16u);
        ASSERT_FALSE(chunks->data.empty());
        fs::path decoded = file;
        if (c.rawStream) {
            decoded = folder / (std::string(c.name) + ".mp3");
            WriteAll(decoded, chunks->data);
        }
        const fs::path raw = folder / (std::string(c.name) + ".raw");
        ASSERT_TRUE(RunQuietly("sox -D " + decoded.string() + " -t raw -e signed-integer -b 16 " + raw.string()));
        *reference = Samples(ReadAll(raw));
    }

    static fs::path folder;
    static bool toolsPresent;
};

fs::path AudioConverterTest::folder;
bool AudioConverterTest::toolsPresent = false;

// Compares a decode with sox's: the same length (MPEG audio: within one frame) and every sample
// within the case's bound.
double SnrDb(const std::vector<int16_t>& signal, const std::vector<int16_t>& decoded) {
    double s = 0, e = 0;
    for (size_t i = 0; i < std::min(signal.size(), decoded.size()); ++i) {
        s += double(signal[i]) * signal[i];
        e += double(signal[i] - decoded[i]) * (signal[i] - decoded[i]);
    }
    return e == 0 ? 1000 : 10 * std::log10(s / e);
}

void ExpectCloseTo(const FormatCase& c, const std::vector<int16_t>& ours, const std::vector<int16_t>& reference,
                   uint16_t channels) {
    if (c.rawStream) {
        EXPECT_LE(std::abs(long(ours.size()) - long(reference.size())), 1152L * channels) << c.name;
    } else {
        EXPECT_EQ(ours.size(), reference.size()) << c.name;
    }
    const size_t n = std::min(ours.size(), reference.size());
    int worst = 0;
    double signal = 0, noise = 0;
    for (size_t i = 0; i < n; ++i) {
        const int d = ours[i] - reference[i];
        worst = std::max(worst, std::abs(d));
        signal += double(reference[i]) * reference[i];
        noise += double(d) * d;
    }
    EXPECT_LE(worst, c.maxDifference) << c.name;
    if (noise > 0) {
        EXPECT_GE(10 * std::log10(signal / noise), c.minSnrDb) << c.name;
    }
    std::printf(
        "%-18s %8zu samples, largest difference %3d, %s\n", c.name, n, worst,
        noise > 0 ? (std::to_string(10 * std::log10(signal / noise)) + " dB below the signal").c_str() : "equal");
}

TEST_F(AudioConverterTest, EveryFormatDecodesLikeSoxWholeAndInPieces) {
    for (const FormatCase& c : kCases) {
        SCOPED_TRACE(c.name);
        WaveChunks chunks;
        std::vector<int16_t> reference;
        ASSERT_NO_FATAL_FAILURE(Make(c, &chunks, &reference));
        std::vector<uint8_t> whole;
        ASSERT_TRUE(platform::DecodeWaveData(chunks.format.data(), chunks.format.size(), chunks.data.data(),
                                             chunks.data.size(), &whole));
        auto converter = AudioConverter::Open(chunks.format.data(), chunks.format.size());
        ASSERT_TRUE(converter);
        ExpectCloseTo(c, Samples(whole), reference, converter->GetChannels());
        if (c.signalSlackDb >= 0) {
            const std::vector<int16_t> signal = Samples(ReadWave(folder / "signal.wav").data);
            EXPECT_GE(SnrDb(signal, Samples(whole)), SnrDb(signal, reference) - c.signalSlackDb);
        }

        // The same data in odd pieces into small destinations, as a player that converts a little
        // ahead does: the PCM that does not fit waits in the converter, and the result is the same.
        std::vector<uint8_t> pieces;
        std::vector<uint8_t> input;
        size_t at = 0;
        uint32_t flags = platform::AUDIO_CONVERT_START;
        uint8_t room[1000];
        for (int guard = 0; guard < 1000000; ++guard) {
            const size_t take = std::min<size_t>(777, chunks.data.size() - at);
            input.insert(input.end(), chunks.data.begin() + at, chunks.data.begin() + at + take);
            at += take;
            const bool end = at == chunks.data.size();
            size_t used = 0, written = 0;
            ASSERT_TRUE(
                converter->Convert(input.data(), input.size(), &used, room, sizeof room, &written,
                                   flags | (end ? platform::AUDIO_CONVERT_END : platform::AUDIO_CONVERT_BLOCK_ALIGN)));
            flags = 0;
            input.erase(input.begin(), input.begin() + used);
            pieces.insert(pieces.end(), room, room + written);
            if (end && input.empty() && converter->GetPendingBytes() == 0 && written < sizeof room) break;
        }
        EXPECT_EQ(pieces, whole);
    }
}

TEST_F(AudioConverterTest, ExtensibleFloatAndStartingAfreshRepeatTheStream) {
    WaveChunks chunks;
    std::vector<int16_t> reference;
    const FormatCase floatCase{"float32_for_extensible", "sox -R {in} -e floating-point -b 32 {out}", 0, 0, false};
    ASSERT_NO_FATAL_FAILURE(Make(floatCase, &chunks, &reference));
    // The same samples under an extensible record: valid bits, front left and right, the float
    // sub-format.
    std::vector<uint8_t> extensible(chunks.format.begin(), chunks.format.begin() + 16);
    const uint8_t tail[] = {22,   0,    32,   0,    3,    0,    0,    0,    0x03, 0x00, 0x00, 0x00,
                            0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    extensible[0] = 0xFE;
    extensible[1] = 0xFF;
    extensible.insert(extensible.end(), std::begin(tail), std::end(tail));
    std::vector<uint8_t> pcm;
    ASSERT_TRUE(
        platform::DecodeWaveData(extensible.data(), extensible.size(), chunks.data.data(), chunks.data.size(), &pcm));
    EXPECT_EQ(Samples(pcm), reference);

    // A stateful codec restarted on the same bytes gives the same PCM again, as a loop does.
    const FormatCase gsm = kCases[8];
    ASSERT_NO_FATAL_FAILURE(Make(gsm, &chunks, &reference));
    auto converter = AudioConverter::Open(chunks.format.data(), chunks.format.size());
    ASSERT_TRUE(converter);
    const size_t bytes = chunks.data.size() / 65 * 65;
    std::vector<uint8_t> first(converter->DestinationBytesFor(bytes)), second(first.size());
    size_t used = 0, written = 0;
    for (std::vector<uint8_t>* out : {&first, &second}) {
        ASSERT_TRUE(converter->Convert(chunks.data.data(), bytes, &used, out->data(), out->size(), &written,
                                       platform::AUDIO_CONVERT_START | platform::AUDIO_CONVERT_END));
        EXPECT_EQ(used, bytes);
        EXPECT_EQ(written, out->size());
    }
    EXPECT_EQ(first, second);
}

// A format record: the 18 bytes, then the extra bytes.
std::vector<uint8_t> Record(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t blockAlign, uint16_t bits,
                            std::vector<uint8_t> extra = {}) {
    const uint32_t average = rate * blockAlign;
    std::vector<uint8_t> r = {
        uint8_t(tag),          uint8_t(tag >> 8),         uint8_t(channels),      uint8_t(channels >> 8),
        uint8_t(rate),         uint8_t(rate >> 8),        uint8_t(rate >> 16),    uint8_t(rate >> 24),
        uint8_t(average),      uint8_t(average >> 8),     uint8_t(average >> 16), uint8_t(average >> 24),
        uint8_t(blockAlign),   uint8_t(blockAlign >> 8),  uint8_t(bits),          uint8_t(bits >> 8),
        uint8_t(extra.size()), uint8_t(extra.size() >> 8)};
    r.insert(r.end(), extra.begin(), extra.end());
    return r;
}

TEST(AudioConverter, SizeQueriesCountWholeBlocks) {
    if (!platform::AudioConverterAvailable()) GTEST_SKIP() << "built without the audio decoders";
    struct Case {
        const char* name;
        std::vector<uint8_t> record;
        uint32_t blockAlign, framesPerBlock;
    } cases[] = {
        {"IMA ADPCM stereo", Record(0x11, 2, 44100, 512, 4, {0xF9, 0x01}), 512, 505},
        {"IMA ADPCM mono", Record(0x11, 1, 22050, 256, 4, {0xF9, 0x01}), 256, 505},
        {"MS ADPCM stereo", Record(0x02, 2, 44100, 2048, 4), 2048, 2036},
        {"GSM 6.10", Record(0x31, 1, 8000, 65, 0, {0x40, 0x01}), 65, 320},
        {"mu-law stereo", Record(0x07, 2, 8000, 2, 8), 2, 1},
        {"24-bit PCM", Record(0x01, 2, 48000, 6, 24), 6, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto converter = AudioConverter::Open(c.record.data(), c.record.size());
        ASSERT_TRUE(converter);
        const uint64_t blockPcm = uint64_t{c.framesPerBlock} * converter->GetOutputBlockAlign();
        EXPECT_EQ(converter->GetSourceBlockAlign(), c.blockAlign);
        EXPECT_EQ(converter->GetFramesPerBlock(), c.framesPerBlock);
        EXPECT_EQ(converter->SourceBytesFor(blockPcm), c.blockAlign);
        EXPECT_EQ(converter->SourceBytesFor(blockPcm * 3 - 1), 2u * c.blockAlign);
        EXPECT_EQ(converter->SourceBytesFor(blockPcm - 1), 0u);  // not one block's PCM fits
        EXPECT_EQ(converter->DestinationBytesFor(3u * c.blockAlign), 3 * blockPcm);
    }
    // A partial last ADPCM block gives what its nibbles hold.
    auto ima = AudioConverter::Open(cases[1].record.data(), cases[1].record.size());
    EXPECT_EQ(ima->DestinationBytesFor(256 + 4 + 10), (505u + 1 + 16) * 2);  // nibbles count in groups of four bytes
    // MPEG audio: estimates from the byte rate, with a frame to spare.
    auto mpeg = AudioConverter::Open(Record(0x55, 2, 44100, 1, 0).data(), 18);
    ASSERT_TRUE(mpeg);
    EXPECT_EQ(mpeg->GetFramesPerBlock(), 0u);
}

TEST(AudioConverter, RefusesFormatsNoDecoderTakes) {
    if (!platform::AudioConverterAvailable()) GTEST_SKIP() << "built without the audio decoders";
    const std::vector<uint8_t> base =
        Record(0xFFFE, 2, 44100, 4, 16, {16,   0,    3,    0,    0,    0,    0x01, 0x00, 0x00, 0x00, 0x00,
                                         0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
    EXPECT_TRUE(AudioConverter::Open(base.data(), base.size()));
    std::vector<uint8_t> badGuid = base;
    badGuid[18 + 21] ^= 1;  // the last byte of the sub-format
    std::vector<uint8_t> shortExtensible = base;
    shortExtensible.resize(18 + 10);
    const struct {
        const char* name;
        std::vector<uint8_t> record;
    } cases[] = {
        {"unknown tag", Record(0x7777, 2, 44100, 4, 16)},
        {"a compressed format without a decoder here", Record(0x0161, 2, 44100, 4, 16)},
        {"no channels", Record(0x07, 0, 8000, 1, 8)},
        {"no rate", Record(0x07, 1, 0, 1, 8)},
        {"mu-law with a block of two bytes in mono", Record(0x07, 1, 8000, 2, 8)},
        {"float of 16 bits", Record(0x03, 1, 8000, 2, 16)},
        {"GSM in stereo", Record(0x31, 2, 8000, 65, 0)},
        {"IMA ADPCM block shorter than its header", Record(0x11, 2, 8000, 8, 4)},
        {"PCM of five bytes a sample", Record(0x01, 1, 8000, 5, 40)},
        {"extensible with a foreign sub-format", badGuid},
        {"extensible record cut short", shortExtensible},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(AudioConverter::Open(c.record.data(), c.record.size())) << c.name;
        std::vector<uint8_t> pcm{1, 2};
        const uint8_t data[64] = {};
        EXPECT_FALSE(platform::DecodeWaveData(c.record.data(), c.record.size(), data, sizeof data, &pcm)) << c.name;
        EXPECT_EQ(pcm, (std::vector<uint8_t>{1, 2})) << c.name;
    }
    EXPECT_FALSE(AudioConverter::Open(nullptr, 18));
    EXPECT_FALSE(AudioConverter::Open(base.data(), 12));
}

// Float samples beyond full scale saturate, whatever their size, and NaN is silence, in one go
// as in pieces of a few frames.
TEST(AudioConverter, FloatSamplesSaturateAndNanIsSilence) {
    if (!platform::AudioConverterAvailable()) GTEST_SKIP() << "built without the audio decoders";
    const double inf = std::numeric_limits<double>::infinity();
    const double values[] = {0.5, -0.5, 1.5, -1.5, 1e6, -1e6, 3.6e16, -1e30, inf, -inf, std::nan("")};
    const int16_t expected[] = {16384, -16384, 32767, -32768, 32767, -32768, 32767, -32768, 32767, -32768, 0};
    for (const uint16_t bits : {32, 64}) {
        SCOPED_TRACE(bits);
        std::vector<uint8_t> data;
        for (int repeat = 0; repeat < 300; ++repeat) {
            for (const double v : values) {
                uint8_t bytes[8];
                if (bits == 32) {
                    const float f = float(v);
                    std::memcpy(bytes, &f, 4);
                } else {
                    std::memcpy(bytes, &v, 8);
                }
                data.insert(data.end(), bytes, bytes + bits / 8);
            }
        }
        const std::vector<uint8_t> record = Record(0x03, 1, 8000, uint16_t(bits / 8), bits);
        std::vector<uint8_t> whole;
        ASSERT_TRUE(platform::DecodeWaveData(record.data(), record.size(), data.data(), data.size(), &whole));
        const std::vector<int16_t> samples = Samples(whole);
        ASSERT_EQ(samples.size(), 300 * std::size(values));
        for (size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(samples[i], expected[i % std::size(values)]) << i;

        auto converter = AudioConverter::Open(record.data(), record.size());
        ASSERT_TRUE(converter);
        std::vector<uint8_t> pieces;
        uint8_t room[22];
        for (size_t at = 0; at < data.size();) {
            size_t used = 0, written = 0;
            const uint32_t flags = (at == 0 ? platform::AUDIO_CONVERT_START : 0u) | platform::AUDIO_CONVERT_END;
            ASSERT_TRUE(converter->Convert(&data[at], std::min<size_t>(bits / 8 * 5, data.size() - at), &used, room,
                                           sizeof room, &written, flags));
            ASSERT_GT(used, 0u);
            at += used;
            pieces.insert(pieces.end(), room, room + written);
        }
        EXPECT_EQ(pieces, whole);
    }
}

// MPEG audio is parsed from the caller's bytes: a piece that ends inside a frame, or holds no
// frame at all, is read no further than its end (each piece here is an allocation of its own
// size, so that a sanitizer build sees any byte read past it).
TEST(AudioConverter, MpegPiecesAreReadOnlyWithinTheirBytes) {
    if (!platform::AudioConverterAvailable()) GTEST_SKIP() << "built without the audio decoders";
    // Frame headers (layer 3, 128 kbit/s, 44.1 kHz: 417 bytes a frame) among noise.
    std::vector<uint8_t> stream(417 * 6 + 100);
    uint32_t state = 77;
    for (uint8_t& b : stream) b = uint8_t((state = state * 1664525u + 1013904223u) >> 24);
    for (size_t at = 300; at + 4 <= stream.size(); at += 417) {
        const uint8_t header[] = {0xFF, 0xFB, 0x90, 0x64};
        std::memcpy(&stream[at], header, sizeof header);
    }
    const std::vector<uint8_t> record = Record(0x55, 2, 44100, 1, 0);
    auto converter = AudioConverter::Open(record.data(), record.size());
    ASSERT_TRUE(converter);
    std::vector<uint8_t> room(1 << 16);
    uint32_t flags = platform::AUDIO_CONVERT_START;
    for (size_t at = 0; at < stream.size();) {
        const size_t n = std::min<size_t>(150, stream.size() - at);
        const std::unique_ptr<uint8_t[]> piece(new uint8_t[n]);
        std::memcpy(piece.get(), &stream[at], n);
        const bool end = at + n == stream.size();
        size_t used = 0, written = 0;
        ASSERT_TRUE(converter->Convert(piece.get(), n, &used, room.data(), room.size(), &written,
                                       flags | (end ? platform::AUDIO_CONVERT_END : 0u)));
        EXPECT_LE(used, n);
        at += used;
        flags = 0;
        if (used == 0) break;
    }
}

TEST(AudioConverter, GarbageKeepsTheTimingOfBlocksAndNeverOverruns) {
    if (!platform::AudioConverterAvailable()) GTEST_SKIP() << "built without the audio decoders";
    std::vector<uint8_t> garbage(65 * 40 + 17);
    uint32_t state = 12345;
    for (uint8_t& b : garbage) b = uint8_t((state = state * 1664525u + 1013904223u) >> 24);
    const struct {
        const char* name;
        std::vector<uint8_t> record;
        uint64_t frames;  // what the whole garbage gives: every whole block, and the partial one
    } cases[] = {
        {"IMA ADPCM", Record(0x11, 2, 44100, 512, 4, {0xF9, 0x01}), 5 * 505 + 1 + (57 - 8) / 8 * 8},
        {"MS ADPCM", Record(0x02, 1, 22050, 256, 4), 10 * 500 + 2 + (57 - 7) * 2},
        {"GSM 6.10", Record(0x31, 1, 8000, 65, 0, {0x40, 0x01}), 40 * 320},
        {"MPEG layer 3", Record(0x55, 2, 44100, 1, 0), UINT64_MAX},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> pcm;
        ASSERT_TRUE(platform::DecodeWaveData(c.record.data(), c.record.size(), garbage.data(), garbage.size(), &pcm))
            << c.name;
        if (c.frames != UINT64_MAX) {
            EXPECT_EQ(pcm.size(), c.frames * 2 * c.record[2]) << c.name;
        }
        // A bound below what the data gives is refused, the output left as it was.
        std::vector<uint8_t> capped{9};
        if (pcm.size() > 100) {
            EXPECT_FALSE(platform::DecodeWaveData(c.record.data(), c.record.size(), garbage.data(), garbage.size(),
                                                  &capped, 100))
                << c.name;
            EXPECT_EQ(capped, std::vector<uint8_t>{9});
        }
    }
}

}  // namespace

namespace {

// Records of every tag the service knows with fields drawn at random (most of them unusable),
// over random data: whatever opens converts without reading or writing out of bounds, and a
// block format gives exactly the PCM its size query promised.
TEST(AudioConverter, RandomRecordsAndDataStayInBounds) {
    if (!platform::AudioConverterAvailable()) GTEST_SKIP() << "built without the audio decoders";
    uint32_t state = 2024;
    const auto next = [&state](uint32_t bound) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % bound;
    };
    const uint16_t tags[] = {0x01, 0x02, 0x03, 0x06, 0x07, 0x11, 0x31, 0x55, 0xFFFE};
    int opened = 0;
    for (int round = 0; round < 400; ++round) {
        const uint16_t tag = tags[next(std::size(tags))];
        const uint16_t channels = uint16_t(next(4));
        const uint16_t blockAlign = uint16_t(next(3) == 0 ? next(70000) : next(9) * (channels ? channels : 1));
        const uint16_t bits = uint16_t(next(3) == 0 ? next(70) : 4 * next(9));
        std::vector<uint8_t> extra(next(30));
        for (uint8_t& b : extra) b = uint8_t(next(256));
        if (tag == 0xFFFE && extra.size() >= 22 && next(2)) {
            const uint8_t tail[] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
            extra[6] = tags[next(8)];
            extra[7] = 0;
            std::memcpy(extra.data() + 8, tail, sizeof tail);
        }
        std::vector<uint8_t> record =
            Record(tag, channels, next(2) ? 8000 * (1 + next(6)) : next(2000000), blockAlign, bits, extra);
        if (next(4) == 0) record.resize(next(uint32_t(record.size()) + 1));  // cut anywhere
        std::vector<uint8_t> data(next(5000));
        for (uint8_t& b : data) b = uint8_t(next(256));
        auto converter = AudioConverter::Open(record.data(), record.size());
        std::vector<uint8_t> pcm;
        const bool decoded = platform::DecodeWaveData(record.data(), record.size(), data.data(), data.size(), &pcm);
        EXPECT_EQ(decoded, bool(converter)) << round;
        if (!converter) continue;
        ++opened;
        if (converter->GetFramesPerBlock() != 0) {
            EXPECT_EQ(pcm.size(), converter->DestinationBytesFor(data.size())) << round << " tag " << tag;
        }
        EXPECT_EQ(pcm.size() % converter->GetOutputBlockAlign(), 0u);
    }
    EXPECT_GT(opened, 20);
}

}  // namespace
