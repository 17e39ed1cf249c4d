// Compressed WAVE sounds on the software mixer: fixtures made by sox (ffmpeg for MPEG audio) from
// one PCM signal, read with the WAVE reader, played, looped, paused and stopped on the null device,
// and the capture compared with the converter's offline decode mixed by the kernels; starts and
// resumptions that run out of memory, beside a PCM sound's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "codec/tests/support/allocation_sweep.h"
#include "platform/audio_converter.h"
#include "sound/pcm_kernels.h"
#include "sound/tests/support/wave_test_support.h"
#include "sound/wave_file.h"
#include "sound/wave_mixing_server.h"

namespace {

namespace fs = std::filesystem;

// The output: 8 samples per millisecond and 8192-sample buffers, so that every estimate falls on
// whole milliseconds (as in the mixer's own tests).
constexpr uint32_t kRate = 8000;
constexpr uint32_t kPerMs = kRate / 1000;
constexpr uint32_t kStep = 8;
constexpr size_t kStart = 33 * kPerMs;  // a sound played at 0 ms starts 33 ms ahead

bool RunQuietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

struct Fixture {
    const char* name;
    const char* make;  // writes {out} from {in}
};

const Fixture kFixtures[] = {
    {"ima_adpcm", "sox -R {in} -e ima-adpcm {out}"},
    {"ms_adpcm", "sox -R {in} -e ms-adpcm {out}"},
    {"mulaw", "sox -R {in} -e u-law {out}"},
    {"alaw", "sox -R {in} -e a-law {out}"},
    {"gsm", "sox -R {in} -c 1 -e gsm-full-rate {out}"},
    {"float32", "sox -R {in} -e floating-point -b 32 {out}"},
    {"pcm24_extensible", "sox -R {in} -t wav -b 24 {out}"},
    {"pcm8", "sox -R {in} -b 8 {out}"},
    {"mp3", "ffmpeg -nostdin -y -i {in} -c:a libmp3lame -b:a 32k -f wav {out}"},
};

std::string Expand(std::string text, const std::string& in, const std::string& out) {
    text.replace(text.find("{in}"), 4, in);
    text.replace(text.find("{out}"), 5, out);
    return text;
}

// A WAVE file as the reader gives it: the format record with its extra bytes, and the data.
struct WaveData {
    std::vector<uint8_t> format;
    std::vector<uint8_t> data;
    const WAVEFORMATEX& Format() const { return *reinterpret_cast<const WAVEFORMATEX*>(format.data()); }
};

class MixerConversionTest : public NullDeviceTest {
  protected:
    static void SetUpTestSuite() {
        folder = fs::path(::testing::TempDir()) / "mixer_conversion_test";
        fs::create_directories(folder);
        toolsPresent = RunQuietly("command -v sox") && RunQuietly("command -v ffmpeg");
        if (toolsPresent) {
            // 0.9 s: shorter than one output buffer.
            RunQuietly("sox -R -n -r 8000 -c 2 -b 16 " + (folder / "signal.wav").string() +
                       " synth 0.9 sine 100-3000 sine 300 synth pinknoise mix gain -9");
        }
    }
    void SetUp() override {
        NullDeviceTest::SetUp();
        if (!platform::AudioConverterAvailable()) GTEST_SKIP() << "built without the audio decoders";
        ASSERT_TRUE(toolsPresent) << "sox and ffmpeg are needed to make the fixtures: run scripts/install-deps";
        output = MakePcmFormat(kRate, 2, 16);
    }
    void TearDown() override {
        mixer.reset();
        NullDeviceTest::TearDown();
    }

    fs::path Make(const Fixture& fixture) {
        const fs::path file = folder / (std::string(fixture.name) + ".wav");
        EXPECT_TRUE(RunQuietly(Expand(fixture.make, (folder / "signal.wav").string(), file.string()))) << fixture.make;
        return file;
    }
    static WaveData Read(const fs::path& file) {
        WaveData wave;
        EWaveFileStream stream;
        if (stream.Open(file.string().c_str()) != 0) {
            ADD_FAILURE() << "cannot open " << file;
            return wave;
        }
        const auto* record = reinterpret_cast<const uint8_t*>(stream.GetFormat());
        wave.format.assign(record, record + WAVE_FORMAT_SIZE + stream.GetFormat()->cbSize);
        wave.data.resize(stream.GetLength());
        EXPECT_EQ(stream.Read(wave.data.data(), wave.data.size()), wave.data.size());
        return wave;
    }
    // The converter's decode of the bytes from offset on, turned into the output format.
    std::vector<uint8_t> Decoded(const WaveData& wave, size_t offset = 0) {
        std::vector<uint8_t> pcm;
        EXPECT_TRUE(platform::DecodeWaveData(wave.format.data(), wave.format.size(), wave.data.data() + offset,
                                             wave.data.size() - offset, &pcm));
        const WAVEFORMATEX decoded = MakePcmFormat(wave.Format().nSamplesPerSec, wave.Format().nChannels, 16);
        const auto frames = static_cast<uint32_t>(pcm.size() / decoded.nBlockAlign);
        std::vector<uint8_t> converted(size_t{frames} * output.nBlockAlign);
        EXPECT_EQ(ConvertPcm(&output, converted.data(), &decoded, pcm.data(), frames), RESULT_SUCCESS);
        return converted;
    }
    // Adds frames [first, first + count) of the output-format samples at output frame `at`.
    void Place(std::vector<uint8_t>& mix, const std::vector<uint8_t>& samples, size_t at, size_t first = 0,
               size_t count = SIZE_MAX) {
        const size_t align = output.nBlockAlign;
        const size_t frames = samples.size() / align;
        if (first >= frames || at * align >= mix.size()) return;
        count = std::min({count, frames - first, mix.size() / align - at});
        const float full[2] = {1.0f, 1.0f};
        ASSERT_EQ(MixPcm(&output, mix.data() + at * align, samples.data() + first * align, full,
                         static_cast<uint32_t>(count)),
                  RESULT_SUCCESS);
    }
    void OpenMixer(const std::string& capture, uint32_t bufferMs = 1000) {
        capturePath = (folder / (capture + ".capture.wav")).string();
        driver.SetCapturePath(capturePath);
        now = 0;
        mixer = std::make_unique<EWaveMixingServer>();
        ASSERT_EQ(mixer->Open(bufferMs, 33, kRate, 2, 16), RESULT_SUCCESS);
    }
    void RunTo(uint32_t ms) {
        AdvanceInSteps(*mixer, ms - now, kStep);
        now = ms;
    }
    std::vector<uint8_t> Captured() {
        mixer->Close();
        return ReadCapturedSamples(capturePath, nullptr);
    }
    const Fixture& Named(const char* name) const {
        return *std::find_if(std::begin(kFixtures), std::end(kFixtures),
                             [name](const Fixture& f) { return std::string(f.name) == name; });
    }
    long FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) const {
        for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
            if (a[i] != b[i]) return static_cast<long>(i / output.nBlockAlign);
        }
        return a.size() == b.size() ? -1 : static_cast<long>(std::min(a.size(), b.size()) / output.nBlockAlign);
    }

    static fs::path folder;
    static bool toolsPresent;
    WAVEFORMATEX output{};
    std::string capturePath;
    std::unique_ptr<EWaveMixingServer> mixer;
    uint32_t now = 0;
};

fs::path MixerConversionTest::folder;
bool MixerConversionTest::toolsPresent = false;

}  // namespace

TEST_F(MixerConversionTest, EveryFormatPlaysAsItsDecode) {
    for (const Fixture& fixture : kFixtures) {
        SCOPED_TRACE(fixture.name);
        const WaveData wave = Read(Make(fixture));
        ASSERT_FALSE(wave.data.empty());
        ASSERT_NO_FATAL_FAILURE(OpenMixer(fixture.name));
        TestSound sound(mixer.get());
        sound.SetData(wave.data, wave.Format());
        platform::Event ended(true, false);
        ASSERT_EQ(sound.Play(0, &ended), RESULT_SUCCESS);
        RunTo(1400);
        EXPECT_TRUE(ended.IsSignalled());
        EXPECT_EQ(mixer->GetChannelCount(), 0u);

        const auto captured = Captured();
        ASSERT_EQ(captured.size(), size_t{1400} * kPerMs * 4);
        std::vector<uint8_t> expected(captured.size(), 0);
        const std::vector<uint8_t> decoded = Decoded(wave);
        ASSERT_GE(decoded.size() / 4, 7000u);
        Place(expected, decoded, kStart);
        EXPECT_EQ(FirstDifference(captured, expected), -1);
    }
}

// A looping sound with a pause in the middle: the loop starts at the whole block at or before the
// loop point, each pass starts the decoder afresh, and resuming replays what was taken back.
TEST_F(MixerConversionTest, LoopsAndPausesLikeAPcmSound) {
    for (const char* name : {"ima_adpcm", "gsm", "mp3"}) {
        SCOPED_TRACE(name);
        const WaveData wave = Read(Make(Named(name)));
        ASSERT_FALSE(wave.data.empty());
        ASSERT_NO_FATAL_FAILURE(OpenMixer(std::string(name) + "_loop"));
        TestSound sound(mixer.get());
        sound.SetData(wave.data, wave.Format());
        const uint32_t loopPoint = 3000;
        const uint32_t loopOffset = EWaveStreamBuffer::FormatSamplesToBytes(&wave.Format(), loopPoint);
        ASSERT_GT(loopOffset, 0u);
        ASSERT_LT(loopOffset, wave.data.size());
        ASSERT_EQ(sound.Play(loopPoint, 1, nullptr), RESULT_SUCCESS);
        RunTo(200);
        ASSERT_EQ(sound.Pause(), RESULT_SUCCESS);  // out from frame 1864: 1600 frames heard
        RunTo(504);
        ASSERT_EQ(sound.Restart(), RESULT_SUCCESS);  // back from frame 4296
        RunTo(2600);                                 // several passes, across buffer ends
        EXPECT_TRUE(sound.IsPlaying());
        // What the sound has in both buffers when it stops (the stop takes it out of them).
        const MixingChannel* channel = mixer->FindChannel(&sound);
        ASSERT_NE(channel, nullptr);
        const size_t played = mixer->GetPlayedSamples();
        const int playing = mixer->GetPlayingIndex();
        const size_t inPlaying = channel->channelMixed[playing], inOther = channel->channelMixed[1 - playing];
        ASSERT_EQ(sound.Stop(), RESULT_SUCCESS);  // out from frame (2600 + 33) * 8
        RunTo(2800);

        const auto captured = Captured();
        std::vector<uint8_t> expected(captured.size(), 0);
        // The sound as it plays without a pause: the whole decode, then the loop region's for ever.
        std::vector<uint8_t> stream = Decoded(wave);
        const std::vector<uint8_t> loop = Decoded(wave, loopOffset);
        ASSERT_FALSE(loop.empty());
        while (stream.size() < captured.size()) stream.insert(stream.end(), loop.begin(), loop.end());
        // Pausing and stopping take the sound out of what both buffers hold with the kernels
        // (which may leave the lowest bits of odd samples behind): here the same passes.
        const size_t paused = 1600, resumed = 4296, stop = (2600 + 33) * kPerMs, buffer = 8192;
        const float silent[2] = {0.0f, 0.0f}, full[2] = {1.0f, 1.0f};
        const auto takeOut = [&](size_t from, size_t to, size_t soundStart, size_t first) {
            to = std::min(to, expected.size() / 4);
            if (to <= from) return;
            ASSERT_EQ(
                ChangeMixVolume(&output, expected.data() + from * 4, stream.data() + (first + from - soundStart) * 4,
                                silent, full, static_cast<uint32_t>(to - from)),
                RESULT_SUCCESS);
        };
        // Before the pause the sound filled both buffers.
        Place(expected, stream, kStart, 0, 2 * buffer - kStart);
        takeOut(kStart + paused, buffer, kStart, 0);
        takeOut(buffer, 2 * buffer, kStart, 0);
        const size_t mixedEnd = inOther > 0 ? played + buffer + inOther : played + inPlaying;
        Place(expected, stream, resumed, paused, mixedEnd - resumed);
        takeOut(stop, played + inPlaying, resumed, paused);
        takeOut(played + buffer, played + buffer + inOther, resumed, paused);
        EXPECT_EQ(FirstDifference(captured, expected), -1);
    }
}

// A recording that was never finished (its data chunk claims more than the file holds, and the
// file ends inside a block) plays as far as it goes; a format nothing decodes is refused.
TEST_F(MixerConversionTest, TruncatedFileAndUndecodableFormat) {
    const fs::path whole = Make(kFixtures[0]);
    std::ifstream in(whole, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bytes.resize(bytes.size() * 2 / 3 + 101);  // inside a block
    const fs::path cut = folder / "ima_adpcm_cut.wav";
    std::ofstream(cut, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    const WaveData wave = Read(cut);
    ASSERT_FALSE(wave.data.empty());
    ASSERT_NE(wave.data.size() % wave.Format().nBlockAlign, 0u);

    ASSERT_NO_FATAL_FAILURE(OpenMixer("ima_adpcm_cut"));
    auto sound = std::make_unique<TestSound>(mixer.get());
    sound->SetData(wave.data, wave.Format());
    platform::Event ended(true, false);
    ASSERT_EQ(sound->Play(0, &ended), RESULT_SUCCESS);
    RunTo(1200);
    EXPECT_TRUE(ended.IsSignalled());
    const auto captured = Captured();
    sound.reset();  // before its mixer goes
    std::vector<uint8_t> expected(captured.size(), 0);
    const std::vector<uint8_t> decoded = Decoded(wave);
    // Whole blocks and what the partial last one holds.
    auto converter = platform::AudioConverter::Open(wave.format.data(), wave.format.size());
    ASSERT_TRUE(converter);
    EXPECT_EQ(decoded.size(),
              converter->DestinationBytesFor(wave.data.size()) / converter->GetOutputBlockAlign() * output.nBlockAlign);
    Place(expected, decoded, kStart);
    EXPECT_EQ(FirstDifference(captured, expected), -1);

    ASSERT_NO_FATAL_FAILURE(OpenMixer("undecodable"));
    WAVEFORMATEX unknown = MakePcmFormat(kRate, 2, 16);
    unknown.wFormatTag = 0x0161;  // a compressed format with no decoder here
    TestSound refused(mixer.get());
    refused.SetData(wave.data, unknown);
    EXPECT_EQ(refused.Play(0, nullptr), ResultText("ACM ストリームを開けませんでした。"));
    EXPECT_FALSE(refused.IsPlaying());
    EXPECT_EQ(mixer->GetChannelCount(), 0u);
    EXPECT_EQ(EWaveStreamBuffer::FormatSamplesToBytes(&unknown, 100), 0u);
}

// Damaged data of each compressed format plays (as whatever it decodes to, or silence) and ends;
// looping over MPEG data that holds no frame at all neither hangs the mixer nor plays anything.
TEST_F(MixerConversionTest, DamagedDataPlaysAndEnds) {
    std::vector<uint8_t> garbage(3001);
    uint32_t state = 99;
    for (uint8_t& b : garbage) b = uint8_t((state = state * 1664525u + 1013904223u) >> 24);
    struct Record {
        WAVEFORMATEX head;
        uint8_t extra[2];
    };
    const Record records[] = {
        {{0x11, 2, kRate, 4055, 256, 4, 2}, {0xF9, 0x01}},  // IMA ADPCM
        {{0x02, 1, kRate, 4096, 256, 4, 0}, {0, 0}},        // MS ADPCM
        {{0x31, 1, kRate, 1625, 65, 0, 2}, {0x40, 0x01}},   // GSM 6.10
        {{0x07, 2, kRate, 16000, 2, 8, 0}, {0, 0}},         // mu-law
        {{0x55, 2, kRate, 4000, 1, 0, 0}, {0, 0}},          // MPEG layer 3
    };
    for (const Record& record : records) {
        SCOPED_TRACE(record.head.wFormatTag);
        ASSERT_NO_FATAL_FAILURE(OpenMixer("damaged"));
        auto sound = std::make_unique<TestSound>(mixer.get());
        sound->SetData(garbage, record.head);
        platform::Event ended(true, false);
        ASSERT_EQ(sound->Play(0, &ended), RESULT_SUCCESS);
        RunTo(2500);  // the longest, GSM, lasts 1.84 s
        EXPECT_TRUE(ended.IsSignalled());
        EXPECT_EQ(mixer->GetChannelCount(), 0u);
        if (record.head.wFormatTag == 0x55) {
            ASSERT_EQ(sound->Play(0, 1, nullptr), RESULT_SUCCESS);
            RunTo(2900);
            EXPECT_EQ(sound->Stop(), RESULT_SUCCESS);
            const auto captured = Captured();
            EXPECT_EQ(captured, std::vector<uint8_t>(captured.size(), 0));
        }
        sound.reset();
        mixer.reset();
    }
}

namespace {

class MixerMemoryTest : public MixerConversionTest {
  protected:
    struct Run {
        ResultCode result = RESULT_SUCCESS;
        bool failed = false;  // a request was refused
        bool ended = false;
        bool playing = false;
        uint32_t channels = 0;
        int64_t blocksLeft = 0;  // blocks of the kind that live after the run and not before
        std::vector<uint8_t> captured;
    };

    // Plays the sound from its start at 300 ms (with resume, starts it paused and resumes it)
    // with the kind's n-th request failing while the start runs on this thread, then runs the
    // clock past its end and takes the mixer down. The buffers of 4096 frames are mixed ahead by
    // then: the start converts a buffer and a little more, the mixer thread the rest.
    Run Start(const WaveData& wave, bool resume, const MemoryKind& kind, int64_t n, bool first = false) {
        Run run;
        const size_t threads = RunningThreads();
        const int64_t before = kind.live();
        OpenMixer("short_of_memory", 500);
        RunTo(300);
        {
            TestSound sound(mixer.get());
            sound.SetData(wave.data, wave.Format());
            platform::Event ended(true, false);
            // A sound that starts paused converts nothing before it is resumed.
            sound.SetPaused(resume ? 1 : 0);
            if (resume) {
                EXPECT_EQ(sound.Play(0, &ended), RESULT_SUCCESS);
            }
            EXPECT_FALSE(ThrowsWithFailingRequests(
                kind, n, [&]() { run.result = resume ? sound.Restart() : sound.Play(0, &ended); }));
            run.failed = Failed(kind);
            RunTo(1500);  // the sound lasts 900 ms from 333 ms on
            run.ended = ended.IsSignalled();
            run.playing = sound.IsPlaying();
            run.channels = mixer->GetChannelCount();
        }
        mixer->Close();
        mixer.reset();
        Operations();  // the device's log is the test's
        if (!first) {
            EXPECT_TRUE(AwaitThreadsEnded(threads));
            run.blocksLeft = kind.live() - before;
        }
        run.captured = ReadCapturedSamples(capturePath, nullptr);
        return run;
    }
};

}  // namespace

// A start, or the resumption of a sound started paused, whose conversion runs out of memory on the
// caller's thread fails with nothing heard and the channel given back (a failed resumption stops
// the sound and tells its end); one that succeeds plays the whole sound. A compressed sound and a
// PCM sound that the kernels convert with working memory.
TEST_F(MixerMemoryTest, AStartShortOfMemoryFailsUnheardOrPlaysWhole) {
    for (const char* name : {"ima_adpcm", "pcm8"}) {
        const WaveData wave = Read(Make(Named(name)));
        ASSERT_FALSE(wave.data.empty());
        for (bool resume : {false, true}) {
            SCOPED_TRACE(::testing::Message() << name << (resume ? ", resumed" : ", started"));
            // The first run of the process makes what lives as long as it does.
            Start(wave, resume, kOperatorNew, INT64_MAX, true);
            const Run whole = Start(wave, resume, kOperatorNew, INT64_MAX);
            ASSERT_EQ(whole.result, RESULT_SUCCESS);
            ASSERT_TRUE(whole.ended);
            ASSERT_FALSE(SilentFrame(whole.captured, 333 * kPerMs, 4));
            ASSERT_FALSE(SilentFrame(whole.captured, 1200 * kPerMs, 4));
            // A PCM sound that resumes asks for nothing but the kernels' working memory.
            const bool pcm = wave.Format().wFormatTag == WAVE_FORMAT_PCM;
            const std::initializer_list<const MemoryKind*> heap{&kLibraryHeap}, both{&kOperatorNew, &kLibraryHeap};
            bool someFailed = false;
            SweepEveryKindAndMode(
                [&](const MemoryKind& kind, bool, int64_t n) {
                    const Run run = Start(wave, resume, kind, n);
                    EXPECT_EQ(run.blocksLeft, 0);
                    EXPECT_FALSE(run.playing);
                    EXPECT_EQ(run.channels, 0u);
                    if (run.result == RESULT_SUCCESS) {
                        EXPECT_TRUE(run.ended);
                        EXPECT_EQ(FirstDifference(run.captured, whole.captured), -1);
                        return run.failed;
                    }
                    someFailed = true;
                    EXPECT_EQ(run.ended, resume);
                    EXPECT_EQ(run.captured.size(), whole.captured.size());
                    for (size_t i = 0; i < run.captured.size() / 4; ++i) {
                        if (!SilentFrame(run.captured, i, 4)) {
                            ADD_FAILURE() << "frame " << i << " is heard";
                            break;
                        }
                    }
                    return run.failed;
                },
                30, pcm && resume ? heap : both);
            EXPECT_TRUE(someFailed);
        }
    }
}
