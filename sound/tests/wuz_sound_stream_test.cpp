// The sound stream in its three modes against a straight decode of the same VEQ sound files, on
// the null output device with the manual clock: what the device captured, looping from the
// rewind point, pause, resume and volume on the mixer, the end notification, damaged files,
// streams stopped and destroyed while their blocks are out, and plays while the heap refuses.
#include "sound/wuz_sound_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "codec/codec_library.h"
#include "codec/description_tags.h"
#include "codec/tests/support/allocation_sweep.h"
#include "codec/tests/support/wuz_streams.h"
#include "platform/system_text.h"
#include "platform/thread_queue.h"
#include "sound/tests/support/wave_test_support.h"
#include "sound/tests/support/wuz_sound_files.h"
#include "sound/wave_mixing_server.h"
#include "stdlib/memory_file.h"

namespace {

constexpr uint32_t kEndMessage = 958;
constexpr uint32_t kRate = 8000;  // 8 frames per millisecond
constexpr SoundStreamMode kModes[] = {SOUND_STREAM_DIRECT, SOUND_STREAM_DYNAMIC, SOUND_STREAM_STATIC};

enum class Kind { Stereo16, Mono8, Mono16, Lossy };

struct StreamFile {
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> pcm;  // the straight decode of every block in order
    uint32_t total = 0;
    uint32_t align = 0;
    uint32_t channels = 0;
    uint32_t bits = 0;
    // Copies of the sizes the writer put in the "SoundInf" record, for forging.
    size_t soundInfoAt = 0;
};

// Decodes the "SoundStm" records one by one with a decoder of its own.
void DecodeStraight(StreamFile& f) {
    SoundInfoHeader info{};
    DecodeWuzSoundRecords(f.bytes, &info, &f.align, [&](const SoundBlockHeader& header, std::vector<uint8_t> out) {
        f.pcm.insert(f.pcm.end(), out.begin(), out.end());
        f.total += header.sampleCount;
    });
}

// A sound file of blocks of the given sizes; rewind names the "rewind-point" tag of its
// description (none when null). The samples are never near zero, so that a capture's silence
// tells where the sound was not playing.
StreamFile MakeStreamFile(Kind kind, const std::vector<uint32_t>& sizes, const char16_t* rewind = nullptr,
                          uint32_t seed = 5) {
    StreamFile f;
    f.channels = kind == Kind::Mono8 || kind == Kind::Mono16 ? 1 : 2;
    f.bits = kind == Kind::Mono8 ? 8 : 16;
    SoundInfoHeader info = LosslessSoundHeader(f.channels, f.bits, kRate, 0);
    SoundEncoderParameters parameters;
    if (kind == Kind::Lossy) info = LossySoundHeader(3, -1, 2, kRate, 0, &parameters);
    std::vector<uint8_t> description;
    if (rewind != nullptr) {
        DescriptionTags tags;
        tags.AddTag(DESCRIPTION_TAG_TITLE, u"test");
        tags.AddTag(DESCRIPTION_TAG_REWIND_POINT, rewind);
        EWideString text;
        tags.FormatText(text);
        for (uint32_t i = 0; i < text.GetLength(); ++i) {
            description.push_back(static_cast<uint8_t>(text.GetText()[i] & 0xFF));
            description.push_back(static_cast<uint8_t>(text.GetText()[i] >> 8));
        }
    }
    uint32_t total = 0;
    for (uint32_t n : sizes) total += n;
    std::vector<int16_t> signal = MakeSignal(TestSignal::Mix, total, f.channels, kRate, seed);
    for (int16_t& v : signal) v = static_cast<int16_t>(v >= 0 ? std::max<int16_t>(v, 64) : std::min<int16_t>(v, -64));
    f.bytes = WriteWuzSoundFile(info, parameters, 3, signal, sizes, description);
    const uint8_t id[8] = {'S', 'o', 'u', 'n', 'd', 'I', 'n', 'f'};
    f.soundInfoAt = std::search(f.bytes.begin(), f.bytes.end(), id, id + 8) - f.bytes.begin() + 16;
    DecodeStraight(f);
    EXPECT_EQ(f.total, total);
    return f;
}

std::vector<uint8_t> Frames(const StreamFile& f, size_t first, size_t count) {
    first = std::min<size_t>(first, f.total);
    count = std::min<size_t>(count, f.total - first);
    return std::vector<uint8_t>(f.pcm.begin() + first * f.align, f.pcm.begin() + (first + count) * f.align);
}

// A stream over a view of the file's bytes, which live as long as the stream.
struct OpenStream {
    EMemoryFile view;
    WUZSoundStream stream;
    ResultCode result = RESULT_SUCCESS;
    // Without a mode, the stream is left for the caller to open from the view.
    OpenStream(const std::vector<uint8_t>& bytes, std::optional<SoundStreamMode> mode, EWaveOutDevice* device,
               void* window) {
        view.Open(bytes.data(), bytes.size());
        if (mode) result = stream.Open(&view, *mode);
        stream.SetDevice(device);
        stream.NotifyWindow = window;
        stream.NotifyMessage = kEndMessage;
    }
};

class WuzSoundStreamTest : public CaptureDeviceTest {
  protected:
    void SetUp() override {
        NullDeviceTest::SetUp();
        InitializeCodecLibrary();
        StartCapture("wuz_sound_stream_");
    }
    static WAVEFORMATEX FormatOf(const StreamFile& f) {
        return MakePcmFormat(kRate, static_cast<uint16_t>(f.channels), static_cast<uint16_t>(f.bits));
    }
    // Runs the clock until the event is set (at most limitMs), then a little longer.
    void RunUntil(EWaveOutDevice& device, platform::Event& event, uint32_t limitMs, uint32_t step = 4) {
        for (uint32_t ms = 0; ms < limitMs && !event.IsSignalled(); ms += step) Advance(device, step);
        EXPECT_TRUE(event.IsSignalled());
        AdvanceInSteps(device, 40, step);
    }
    std::vector<uint8_t> Captured(EWaveOutDevice& device) {
        device.Close();
        return ReadCapturedSamples(capturePath, nullptr);
    }
    size_t EndMessages(EWaveSound* sound) { return CountEndMessages(sound, kEndMessage); }
};

}  // namespace

TEST_F(WuzSoundStreamTest, EachModePlaysTheStraightDecodeFromAnyStartSampleAndEndsOnce) {
    const std::vector<uint32_t> sizes = {700, 1024, 3, 900, 1, 500};
    for (Kind kind : {Kind::Stereo16, Kind::Mono8, Kind::Lossy}) {
        const StreamFile f = MakeStreamFile(kind, sizes);
        for (SoundStreamMode mode : kModes) {
            for (uint32_t start : {0u, 1100u, 1724u, 3127u}) {
                SCOPED_TRACE(::testing::Message() << "kind " << int(kind) << " mode " << mode << " start " << start);
                EWaveOutDevice device;
                const WAVEFORMATEX format = FormatOf(f);
                ASSERT_EQ(device.Open(&format), RESULT_SUCCESS);
                OpenStream s(f.bytes, mode, &device, &window);
                ASSERT_EQ(s.result, RESULT_SUCCESS);
                EXPECT_EQ(s.stream.GetMode(), mode);
                EXPECT_EQ(s.stream.GetChannelCount(), f.channels);
                EXPECT_EQ(s.stream.GetBitsPerSample(), f.bits);
                EXPECT_EQ(s.stream.GetFrequency(), kRate);
                EXPECT_EQ(s.stream.GetTotalSampleCount(), f.total);
                ASSERT_NE(s.stream.GetFormat(), nullptr);
                EXPECT_EQ(s.stream.GetFormat()->nBlockAlign, f.align);
                EXPECT_EQ(s.stream.GetFormat()->nAvgBytesPerSec, f.align * kRate);

                platform::Event ended(true, false);
                ASSERT_EQ(s.stream.Play(-1, 0, &ended, 33, start), RESULT_SUCCESS);
                EXPECT_TRUE(s.stream.IsPlaying());
                RunUntil(device, ended, 1000);
                EXPECT_FALSE(s.stream.IsPlaying());
                EXPECT_EQ(EndMessages(&s.stream), 1u);
                AdvanceInSteps(device, 100);
                EXPECT_EQ(EndMessages(&s.stream), 0u);
                EXPECT_EQ(s.stream.GetPlayingBlockCount(), 0u);
                EXPECT_TRUE(s.stream.GetBlocksDoneEvent().IsSignalled());
                s.stream.Close();
                const std::vector<uint8_t> captured = Captured(device);
                EXPECT_TRUE(captured == Frames(f, start, f.total))
                    << captured.size() << " bytes captured, " << Frames(f, start, f.total).size() << " expected";
            }
        }
    }
}

TEST_F(WuzSoundStreamTest, ClassSchemeAndCloseOfADirectStream) {
    const StreamFile f = MakeStreamFile(Kind::Stereo16, {400, 400});
    EWaveOutDevice device;
    const WAVEFORMATEX format = FormatOf(f);
    ASSERT_EQ(device.Open(&format), RESULT_SUCCESS);
    OpenStream s(f.bytes, SOUND_STREAM_DIRECT, &device, &window);
    ASSERT_EQ(s.result, RESULT_SUCCESS);
    EXPECT_STREQ(s.stream.GetClassName(), "WUZSoundStream");
    EXPECT_TRUE(s.stream.IsKindOf("WUZSoundStream"));
    EXPECT_TRUE(s.stream.IsKindOf("EWaveSound"));
    EXPECT_TRUE(s.stream.IsKindOf("EWaveStreamBuffer"));
    EXPECT_EQ(SafeDynamicCast<EWaveSound>(&s.stream), &s.stream);
    EXPECT_EQ(SafeDynamicCast<WUZSoundStream>(&s.stream), &s.stream);
    EXPECT_EQ(s.stream.GetPlayer().GetChannelCount(), 2u);

    ASSERT_EQ(s.stream.Play(1, nullptr), RESULT_SUCCESS);
    AdvanceInSteps(device, 30);
    s.stream.Close();
    EXPECT_FALSE(s.stream.IsPlaying());
    EXPECT_EQ(s.stream.GetMode(), SOUND_STREAM_STATIC);
    EXPECT_EQ(s.stream.GetFormat(), nullptr);
    EXPECT_EQ(s.stream.Play(0, nullptr), RESULT_GENERAL_ERROR);  // a static stream without data
    EXPECT_EQ(EndMessages(&s.stream), 0u);                       // a looping stream stopped: no end

    // A stream that was never opened plays nothing either; without a device it refuses.
    WUZSoundStream empty;
    EXPECT_EQ(empty.GetMode(), SOUND_STREAM_STATIC);
    EXPECT_EQ(empty.Play(0, nullptr), RESULT_GENERAL_ERROR);
    OpenStream dynamic(f.bytes, SOUND_STREAM_DYNAMIC, nullptr, &window);
    ASSERT_EQ(dynamic.result, RESULT_SUCCESS);
    EXPECT_EQ(dynamic.stream.Play(0, nullptr), RESULT_INVALID_PARAMETER);
}

TEST_F(WuzSoundStreamTest, LoopingStartsAgainAtTheRewindPointPassAfterPass) {
    struct Case {
        const char16_t* tag;  // the file's rewind point, none when null
        uint32_t fromFile;    // as the stream reads it
        int32_t loopPoint;    // of the play call
        uint32_t expected;    // where each pass begins
    };
    const Case cases[] = {
        {u"650", 650, -1, 650},     // the file's point, inside a block
        {u"280H", 640, -1, 640},    // a radix letter
        {u"650", 650, 0, 0},        // the call's 0 loops from the start
        {u"650", 650, 1100, 1100},  // the call's own point, at a block's start
        {nullptr, 0, -1, 0},        // no tag: the start
        {u"9999", 9999, -1, 0},     // points past the end: the start
        {u"650", 650, 1600, 0},
    };
    const std::vector<uint32_t> sizes = {300, 500, 300, 400};
    for (const Case& c : cases) {
        const StreamFile f = MakeStreamFile(Kind::Stereo16, sizes, c.tag);
        for (SoundStreamMode mode : kModes) {
            SCOPED_TRACE(::testing::Message()
                         << "loop point " << c.loopPoint << " expected " << c.expected << " mode " << mode);
            EWaveOutDevice device;
            const WAVEFORMATEX format = FormatOf(f);
            ASSERT_EQ(device.Open(&format), RESULT_SUCCESS);
            OpenStream s(f.bytes, mode, &device, &window);
            ASSERT_EQ(s.result, RESULT_SUCCESS);
            EXPECT_EQ(s.stream.GetLoopPoint(), c.fromFile);
            platform::Event ended(true, false);
            ASSERT_EQ(s.stream.Play(c.loopPoint, 1, &ended), RESULT_SUCCESS);
            const uint32_t loopFrames = f.total - c.expected;
            const uint32_t frames = f.total + 3 * loopFrames + 100;
            AdvanceInSteps(device, frames / 8, 2);
            EXPECT_TRUE(s.stream.IsPlaying());
            EXPECT_EQ(s.stream.Stop(), RESULT_SUCCESS);
            EXPECT_FALSE(s.stream.IsPlaying());
            AdvanceInSteps(device, 20);
            EXPECT_FALSE(ended.IsSignalled());
            EXPECT_EQ(EndMessages(&s.stream), 0u);
            EXPECT_EQ(s.stream.GetPlayingBlockCount(), 0u);

            std::vector<uint8_t> expected = f.pcm;
            for (int pass = 0; pass < 5; ++pass) {
                const auto loop = Frames(f, c.expected, loopFrames);
                expected.insert(expected.end(), loop.begin(), loop.end());
            }
            s.stream.Close();
            const std::vector<uint8_t> captured = Captured(device);
            EXPECT_GE(captured.size(), size_t{frames - 16} * f.align);
            ASSERT_LE(captured.size(), expected.size());
            EXPECT_TRUE(std::equal(captured.begin(), captured.end(), expected.begin()));
        }
    }
}

namespace {

// The stream on a mixer of the stream's own format, so that a sound at full volume comes out
// unchanged.
class WuzSoundStreamMixerTest : public WuzSoundStreamTest {
  protected:
    void OpenMixer(const StreamFile& f) { OpenMixer(f.channels, f.bits, 1000); }
    void OpenMixer(uint32_t channels, uint32_t bits, uint32_t bufferMs) {
        DestroyMixer();
        // The library heap hands freed memory out again without the race detector hearing of
        // it, which would make a new mixer's lock look like an old block's. The mixer lives in
        // memory of the fixture instead.
        mixer = new (mixerStorage) EWaveMixingServer;
        ASSERT_EQ(mixer->Open(bufferMs, 33, kRate, channels, bits), RESULT_SUCCESS);
    }
    void DestroyMixer() {
        if (mixer != nullptr) mixer->~EWaveMixingServer();
        mixer = nullptr;
    }
    void TearDown() override {
        DestroyMixer();
        WuzSoundStreamTest::TearDown();
    }
    // The captured 16-bit frames that are not silent, and the longest run of silent ones between
    // them. Taking a paused sound back out of the mix leaves a residue of a few steps.
    std::vector<uint8_t> Sounding(const std::vector<uint8_t>& captured, uint32_t align, size_t* longestGap) {
        std::vector<uint8_t> out;
        size_t gap = 0;
        *longestGap = 0;
        for (size_t at = 0; at + align <= captured.size(); at += align) {
            bool silent = true;
            for (size_t i = at; i < at + align; i += 2) {
                silent = silent && std::abs(static_cast<int16_t>(captured[i] | captured[i + 1] << 8)) <= 4;
            }
            if (silent) {
                ++gap;
                continue;
            }
            if (!out.empty()) *longestGap = std::max(*longestGap, gap);
            gap = 0;
            out.insert(out.end(), captured.begin() + at, captured.begin() + at + align);
        }
        return out;
    }

    alignas(EWaveMixingServer) unsigned char mixerStorage[sizeof(EWaveMixingServer)];
    EWaveMixingServer* mixer = nullptr;
};

}  // namespace

TEST_F(WuzSoundStreamMixerTest, PauseAndRestartLoseNothingAndVolumeScalesTheMix) {
    const StreamFile f = MakeStreamFile(Kind::Stereo16, {700, 1024, 3, 900, 1, 500});
    for (SoundStreamMode mode : kModes) {
        SCOPED_TRACE(::testing::Message() << "mode " << mode);
        OpenMixer(f);
        OpenStream s(f.bytes, mode, mixer, &window);
        ASSERT_EQ(s.result, RESULT_SUCCESS);
        platform::Event ended(true, false);
        ASSERT_EQ(s.stream.Play(0, &ended), RESULT_SUCCESS);
        AdvanceInSteps(*mixer, 150, 8);
        ASSERT_EQ(s.stream.Pause(), RESULT_SUCCESS);
        EXPECT_EQ(s.stream.GetPaused(), 1);
        AdvanceInSteps(*mixer, 400, 8);
        EXPECT_TRUE(s.stream.IsPlaying());
        EXPECT_FALSE(ended.IsSignalled());
        ASSERT_EQ(s.stream.Restart(), RESULT_SUCCESS);
        EXPECT_EQ(s.stream.GetPaused(), 0);
        RunUntil(*mixer, ended, 2000, 8);
        EXPECT_EQ(EndMessages(&s.stream), 1u);
        EXPECT_FALSE(s.stream.IsPlaying());
        s.stream.Close();
        mixer->Close();
        size_t gap = 0;
        const auto sounding = Sounding(ReadCapturedSamples(capturePath, nullptr), f.align, &gap);
        EXPECT_TRUE(sounding == f.pcm) << sounding.size() << " of " << f.pcm.size();
        EXPECT_GE(gap, size_t{350 * 8});  // the pause, less what was mixed ahead
    }

    // Half on the left, a quarter on the right, from the first sample.
    for (SoundStreamMode mode : kModes) {
        SCOPED_TRACE(::testing::Message() << "volume, mode " << mode);
        OpenMixer(f);
        OpenStream s(f.bytes, mode, mixer, &window);
        ASSERT_EQ(s.result, RESULT_SUCCESS);
        ASSERT_EQ(s.stream.SetVolume(0.5f, 0.25f), RESULT_SUCCESS);
        platform::Event ended(true, false);
        ASSERT_EQ(s.stream.Play(0, &ended), RESULT_SUCCESS);
        RunUntil(*mixer, ended, 2000, 8);
        float left = 0, right = 0;
        s.stream.GetVolume(&left, &right);
        EXPECT_EQ(left, 0.5f);
        EXPECT_EQ(right, 0.25f);
        s.stream.Close();
        mixer->Close();
        size_t gap = 0;
        const auto sounding = Sounding(ReadCapturedSamples(capturePath, nullptr), f.align, &gap);
        ASSERT_EQ(sounding.size(), f.pcm.size());
        auto sample = [](const std::vector<uint8_t>& bytes, size_t i) {
            return static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
        };
        int worst = 0;
        for (size_t i = 0; i < f.pcm.size() / 2; ++i) {
            const double factor = i % 2 == 0 ? 0.5 : 0.25;
            worst = std::max(worst, std::abs(sample(sounding, i) - static_cast<int>(sample(f.pcm, i) * factor)));
        }
        EXPECT_LE(worst, 4);
    }
}

TEST_F(WuzSoundStreamMixerTest, EndIsPostedOnceAlsoWhenStoppedAndNeverForALoopingStream) {
    const StreamFile f = MakeStreamFile(Kind::Stereo16, {800, 800, 800});
    OpenMixer(f);
    for (SoundStreamMode mode : kModes) {
        SCOPED_TRACE(::testing::Message() << "mode " << mode);
        OpenStream s(f.bytes, mode, mixer, &window);
        ASSERT_EQ(s.result, RESULT_SUCCESS);
        platform::Event first(true, false), second(true, false);
        ASSERT_EQ(s.stream.Play(0, &first), RESULT_SUCCESS);
        AdvanceInSteps(*mixer, 120, 8);
        // Playing again ends the earlier play once.
        ASSERT_EQ(s.stream.Play(0, &second), RESULT_SUCCESS);
        EXPECT_TRUE(first.IsSignalled());
        EXPECT_EQ(EndMessages(&s.stream), 1u);
        AdvanceInSteps(*mixer, 100, 8);
        EXPECT_TRUE(s.stream.IsPlaying());
        if (mode != SOUND_STREAM_STATIC) {
            EXPECT_NE(s.stream.GetPlayingBlockCount(), 0u);
            EXPECT_FALSE(s.stream.GetBlocksDoneEvent().IsSignalled());
        }
        EXPECT_EQ(s.stream.Stop(), RESULT_SUCCESS);
        EXPECT_TRUE(second.IsSignalled());
        EXPECT_EQ(s.stream.GetPlayingBlockCount(), 0u);
        AdvanceInSteps(*mixer, 100, 8);
        EXPECT_EQ(EndMessages(&s.stream), 1u);
        EXPECT_EQ(s.stream.Stop(), RESULT_SUCCESS);  // idle: nothing

        platform::Event looping(true, false);
        ASSERT_EQ(s.stream.Play(-1, 1, &looping), RESULT_SUCCESS);
        AdvanceInSteps(*mixer, 700, 8);  // two passes and more
        EXPECT_TRUE(s.stream.IsPlaying());
        EXPECT_EQ(s.stream.Stop(), RESULT_SUCCESS);
        AdvanceInSteps(*mixer, 50, 8);
        EXPECT_FALSE(looping.IsSignalled());
        EXPECT_EQ(EndMessages(&s.stream), 0u);
    }
}

TEST_F(WuzSoundStreamMixerTest, StreamsDestroyedWhilePlayingAreNeverCalledAgain) {
    const StreamFile f = MakeStreamFile(Kind::Stereo16, {300, 300, 300});
    OpenMixer(f);
    EWaveOutDevice device;
    const WAVEFORMATEX format = FormatOf(f);
    for (int round = 0; round < 12; ++round) {
        SoundStreamMode mode = kModes[round % 3];
        EWaveOutDevice* target = round < 6 ? static_cast<EWaveOutDevice*>(mixer) : &device;
        if (round == 6) {
            mixer->Close();
            ASSERT_EQ(device.Open(&format), RESULT_SUCCESS);
        }
        auto s = std::make_unique<OpenStream>(f.bytes, mode, target, &window);
        ASSERT_EQ(s->result, RESULT_SUCCESS);
        ASSERT_EQ(s->stream.Play(-1, round % 2, nullptr, 33, 70u * round), RESULT_SUCCESS);
        AdvanceInSteps(*target, 20 + 10 * round, 4);
        s.reset();  // the device still holds blocks of the stream
        AdvanceInSteps(*target, 200, 4);
    }
    TakeWindowMessages();
}

TEST_F(WuzSoundStreamTest, DamagedFilesFailCleanly) {
    const StreamFile f = MakeStreamFile(Kind::Stereo16, {600, 400, 700, 300});
    const ResultCode cannotOpen = ResultText("WUZ ファイルを開けませんでした。");
    EWaveOutDevice device;
    const WAVEFORMATEX format = FormatOf(f);
    ASSERT_EQ(device.Open(&format), RESULT_SUCCESS);

    // Not a sound file at all, or cut short inside its header.
    const std::vector<uint8_t> noise = TestSamples(300, 9);
    for (const std::vector<uint8_t>& bytes :
         {std::vector<uint8_t>(), noise, std::vector<uint8_t>(f.bytes.begin(), f.bytes.begin() + 40),
          std::vector<uint8_t>(f.bytes.begin(), f.bytes.begin() + f.soundInfoAt + 20)}) {
        for (SoundStreamMode mode : kModes) {
            OpenStream s(bytes, mode, &device, &window);
            EXPECT_EQ(s.result, cannotOpen) << bytes.size() << " bytes, mode " << mode;
            EXPECT_EQ(s.stream.Play(0, nullptr), RESULT_GENERAL_ERROR);
        }
    }
    OpenStream none(f.bytes, SOUND_STREAM_DIRECT, &device, &window);
    EXPECT_EQ(none.stream.Open(nullptr, SOUND_STREAM_STATIC), cannotOpen);

    // A forged huge length is refused by the whole decode before anything is allocated; the
    // streamed modes only ever hold a block.
    std::vector<uint8_t> forged = f.bytes;
    for (int i = 0; i < 4; ++i) forged[f.soundInfoAt + 28 + i] = 0xFF;
    {
        OpenStream s(forged, SOUND_STREAM_STATIC, &device, &window);
        EXPECT_EQ(s.result, cannotOpen);
        EXPECT_EQ(s.stream.GetFormat(), nullptr);
    }
    for (SoundStreamMode mode : {SOUND_STREAM_DIRECT, SOUND_STREAM_DYNAMIC}) {
        OpenStream s(forged, mode, &device, &window);
        if (s.result != RESULT_SUCCESS) continue;
        platform::Event ended(true, false);
        if (s.stream.Play(0, &ended) == RESULT_SUCCESS) AdvanceInSteps(device, 300, 10);
    }

    // Truncated streams and flipped bytes: whatever opens plays to an end or is stopped, and
    // no damage reads or writes outside what it owns.
    std::mt19937 random(11);
    std::vector<std::vector<uint8_t>> damaged;
    for (size_t cut : {f.bytes.size() - 1, f.bytes.size() - 700, f.bytes.size() / 2 + 13}) {
        damaged.emplace_back(f.bytes.begin(), f.bytes.begin() + cut);
    }
    for (int i = 0; i < 24; ++i) {
        std::vector<uint8_t> bytes = f.bytes;
        const size_t from = i < 4 ? 0 : f.soundInfoAt;
        for (int k = 0; k < 1 + i % 4; ++k) bytes[from + random() % (bytes.size() - from)] ^= 1u << (random() % 8);
        damaged.push_back(std::move(bytes));
    }
    for (size_t d = 0; d < damaged.size(); ++d) {
        for (SoundStreamMode mode : kModes) {
            OpenStream s(damaged[d], mode, &device, &window);
            if (s.result != RESULT_SUCCESS) {
                EXPECT_NE(s.result, RESULT_SUCCESS);
                continue;
            }
            platform::Event ended(true, false);
            const ResultCode played = s.stream.Play(d % 2 == 0 ? -1 : 500, static_cast<int32_t>(d % 2), &ended);
            if (played != RESULT_SUCCESS) {
                EXPECT_FALSE(s.stream.IsPlaying()) << d;
                continue;
            }
            for (int ms = 0; ms < 600 && !ended.IsSignalled(); ms += 10) Advance(device, 10);
            s.stream.Stop();
            EXPECT_EQ(s.stream.GetPlayingBlockCount(), 0u) << d;
        }
    }
    TakeWindowMessages();
}

TEST_F(WuzSoundStreamTest, PlayStopPauseAndVolumeFromAnotherThreadWhileTheDevicePlays) {
    const StreamFile f = MakeStreamFile(Kind::Stereo16, {250, 250, 250, 250}, u"300");
    EWaveOutDevice device;
    const WAVEFORMATEX format = FormatOf(f);
    ASSERT_EQ(device.Open(&format), RESULT_SUCCESS);
    std::atomic<bool> done{false};
    // The clock moves on its own thread, as the device's time would: the device thread asks for
    // blocks and reports them while the streams are played, paused and stopped.
    std::thread clock([&] {
        while (!done.load()) {
            platform::AdvanceManualClock(3);
            platform::WaitForThreadIdle(device.GetThreadId(), 5000);
        }
    });
    RunWithDeadlockGuard("streams played and stopped beside the device thread", 60000, [&] {
        for (int round = 0; round < 30; ++round) {
            auto s = std::make_unique<OpenStream>(f.bytes, kModes[round % 3], &device, nullptr);
            ASSERT_EQ(s->result, RESULT_SUCCESS);
            platform::Event ended(true, false);
            ASSERT_EQ(s->stream.Play(-1, round % 2, &ended, 33, 29u * round), RESULT_SUCCESS);
            std::this_thread::sleep_for(std::chrono::microseconds(300 * (round % 5)));
            s->stream.SetVolume(0.5f, 1.0f);
            s->stream.Pause();
            s->stream.Restart();
            if (round % 3 == 0) s->stream.Play(0, 0, &ended, 33, 0);
            // Every fourth stream goes while it plays.
            if (round % 4 != 1) s->stream.Stop();
        }
    });
    done = true;
    clock.join();
}

namespace {

class WuzSoundStreamMemoryTest : public WuzSoundStreamMixerTest {
  protected:
    struct Outcome {
        ResultCode open = RESULT_SUCCESS;
        ResultCode play = RESULT_SUCCESS;
        bool failed = false;           // a request was refused
        bool failedElsewhere = false;  // one came from the mixer's or the reader's thread
        std::vector<uint8_t> captured;  // 16-bit stereo frames
    };

    // Opens a stereo mixer, opens and plays the stream with the kind's n-th request failing (with
    // failOn, every one from the n-th on), runs the clock until the end is told, and closes
    // everything. Whatever fails, nothing throws, the play either fails and starts nothing or
    // ends and says so, the stream holds nothing when it closes, and no block stays behind.
    Outcome PlayWithFailures(const StreamFile& f, SoundStreamMode mode, const MemoryKind& kind, int64_t n,
                             bool first = false) {
        Outcome out;
        const size_t threads = RunningThreads();
        const int64_t before = kind.live();
        OpenMixer(2, 16, 500);
        platform::Event ended(true, false);
        {
            OpenStream s(f.bytes, std::nullopt, mixer, &window);
            bool playing = false, emptied = false;
            EXPECT_FALSE(ThrowsWithFailingRequests(kind, n, [&]() {
                out.open = s.stream.Open(&s.view, mode);
                if (out.open == RESULT_SUCCESS) out.play = s.stream.Play(-1, 0, &ended, 33, 0);
                {
                    // The clock runs with memory: the device's thread meets the failures.
                    ExemptThisThread clock(kind);
                    if (out.open == RESULT_SUCCESS && out.play == RESULT_SUCCESS) {
                        // The sound and the passes that report it, with room to spare.
                        const uint32_t limitMs = f.total / 8 + 400;
                        for (uint32_t ms = 0; ms < limitMs && !ended.IsSignalled(); ms += 8) Advance(*mixer, 8);
                    } else {
                        AdvanceInSteps(*mixer, 100, 8);
                    }
                }
                playing = s.stream.IsPlaying();
                // Nothing is out on the device: Stop and Close have nothing to wait for.
                emptied = s.stream.GetPlayingBlockCount() == 0 && s.stream.GetBlocksDoneEvent().IsSignalled();
                out.failed = Failed(kind);
                out.failedElsewhere = FailedOnAnotherThread(kind);
            }));
            const bool played = out.open == RESULT_SUCCESS && out.play == RESULT_SUCCESS;
            EXPECT_EQ(ended.IsSignalled(), played);
            // The end's message is posted from the mixer's thread: one that found no memory
            // there is lost, the event is not.
            const size_t messages = EndMessages(&s.stream);
            if (played && !out.failedElsewhere) {
                EXPECT_EQ(messages, 1u);
            } else {
                EXPECT_LE(messages, played ? 1u : 0u);
            }
            EXPECT_FALSE(playing);
            EXPECT_TRUE(emptied);
            EXPECT_EQ(s.stream.Stop(), RESULT_SUCCESS);
            s.stream.Close();
        }
        EXPECT_EQ(mixer->GetChannelCount(), 0u);
        mixer->Close();
        DestroyMixer();
        out.captured = Ended(kind, first, threads, before);
        return out;
    }

    // Checks that a play left no thread and no block of the kind behind, and gives its capture.
    // What the device's log keeps is the test's. The first play of the process makes what lives as
    // long as it does (the platform's threads and lists among them).
    std::vector<uint8_t> Ended(const MemoryKind& kind, bool first, size_t threads, int64_t before) {
        Operations();
        if (!first) {
            EXPECT_TRUE(AwaitThreadsEnded(threads)) << RunningThreads() << " threads, " << threads << " before";
            EXPECT_EQ(kind.live(), before);
        }
        return ReadCapturedSamples(capturePath, nullptr);
    }

    struct Beside {
        bool threw = false;
        bool failed = false;
        bool longEnded = false, streamEnded = false;
        bool longPlaying = false, streamPlaying = false;
        std::vector<uint8_t> captured;
    };

    // Plays a long PCM sound of the mixer's own format and, when f is given, the stream in dynamic
    // mode beside it. From then on the kind's n-th request fails (with failOn, every one from the
    // n-th on): on the mixer's and the reader's threads while the clock runs 1.8 s, and on this one
    // too while both sounds close and the mixer is destroyed without Close.
    Beside PlayBeside(const std::vector<uint8_t>& pcm, const StreamFile* f, const MemoryKind& kind, int64_t n,
                      bool first = false) {
        Beside out;
        const size_t threads = RunningThreads();
        const int64_t before = kind.live();
        OpenMixer(2, 16, 500);
        platform::Event longEnded(true, false), streamEnded(true, false);
        auto sound = std::make_unique<TestSound>(mixer);
        sound->SetData(pcm, MakePcmFormat(kRate, 2, 16));
        EXPECT_EQ(sound->Play(0, &longEnded), RESULT_SUCCESS);
        std::unique_ptr<OpenStream> s;
        if (f != nullptr) {
            s = std::make_unique<OpenStream>(f->bytes, SOUND_STREAM_DYNAMIC, mixer, &window);
            EXPECT_EQ(s->result, RESULT_SUCCESS);
            EXPECT_EQ(s->stream.Play(-1, 0, &streamEnded, 33, 0), RESULT_SUCCESS);
        }
        out.threw = ThrowsWithFailingRequests(kind, n, [&]() {
            {
                ExemptThisThread clock(kind);
                AdvanceInSteps(*mixer, 1800, 8);
            }
            out.longPlaying = sound->IsPlaying();
            out.streamPlaying = s && s->stream.IsPlaying();
            s.reset();
            sound.reset();
            DestroyMixer();
        });
        out.failed = Failed(kind);
        out.longEnded = longEnded.IsSignalled();
        out.streamEnded = f == nullptr || streamEnded.IsSignalled();
        TakeWindowMessages();
        out.captured = Ended(kind, first, threads, before);
        return out;
    }
};

}  // namespace

// Memory refused on the mixer's thread (and the stream's reader) ends at most the sound it
// concerns: the stream plays what it could have and ends, the long sound beside it plays whole,
// both ends are told, and the mixer that goes without Close while memory is still short lets
// nothing out.
TEST_F(WuzSoundStreamMemoryTest, MemoryRefusedOnTheMixerThreadEndsAtMostTheSoundItConcerns) {
    // Both outlast the two output buffers of 4096 frames that the plays mix on this thread.
    const StreamFile f = MakeStreamFile(Kind::Stereo16, std::vector<uint32_t>(12, 1000));
    const std::vector<uint8_t> pcm = TestSamples(2 * 12000, 3);  // 1.5 s
    const uint32_t align = 4;
    PlayBeside(pcm, &f, kOperatorNew, INT64_MAX, true);
    const Beside whole = PlayBeside(pcm, &f, kOperatorNew, INT64_MAX);
    const Beside alone = PlayBeside(pcm, nullptr, kOperatorNew, INT64_MAX);
    ASSERT_TRUE(whole.longEnded && whole.streamEnded);
    ASSERT_EQ(whole.captured.size(), alone.captured.size());
    ASSERT_NE(whole.captured, alone.captured);
    SweepEveryKindAndMode(
        [&](const MemoryKind& kind, bool, int64_t n) {
            const Beside o = PlayBeside(pcm, &f, kind, n);
            EXPECT_FALSE(o.threw);
            EXPECT_TRUE(o.longEnded);
            EXPECT_TRUE(o.streamEnded);
            EXPECT_FALSE(o.longPlaying);
            EXPECT_FALSE(o.streamPlaying);
            EXPECT_EQ(o.captured.size(), whole.captured.size());
            // Each frame holds the long sound, with the stream's or without it.
            for (size_t i = 0; i < std::min(o.captured.size(), whole.captured.size()) / align; ++i) {
                const auto same = [&](const std::vector<uint8_t>& other) {
                    return std::memcmp(o.captured.data() + i * align, other.data() + i * align, align) == 0;
                };
                if (!same(whole.captured) && !same(alone.captured)) {
                    ADD_FAILURE() << "frame " << i << " is neither the mix nor the long sound";
                    break;
                }
            }
            return o.failed;
        },
        20);
}

TEST_F(WuzSoundStreamMemoryTest, MemoryRefusedAnywhereFailsThePlayOrLetsItEndAndSaySo) {
    // A mono sound on a stereo mixer: every piece the mixer converts takes working memory. It is
    // longer than the two output buffers of 4096 frames that the play mixes on the caller's
    // thread, so that the mixer thread converts the rest and uses up and reports blocks of its own.
    const StreamFile f = MakeStreamFile(Kind::Mono16, std::vector<uint32_t>(16, 1500));
    const uint32_t align = 4;
    // The texts a failed open or play answers with live as long as the process: made first.
    for (const char* text : {"VEQ ファイルを開けませんでした。", "WUZ デコーダの初期化に失敗しました。",
                             "WUZ ファイルを開けませんでした。", "ファイルに音声情報が含まれていません。",
                             "音声データを取得できませんでした。", "無効な音声バッファハンドルが指定されています。"}) {
        platform::SystemText(text);
    }
    for (SoundStreamMode mode : kModes) {
        SCOPED_TRACE(::testing::Message() << "mode " << mode);
        PlayWithFailures(f, mode, kOperatorNew, INT64_MAX, true);
        const Outcome whole = PlayWithFailures(f, mode, kOperatorNew, INT64_MAX);
        ASSERT_EQ(whole.open, RESULT_SUCCESS);
        ASSERT_EQ(whole.play, RESULT_SUCCESS);
        // Every sample of the test signal is far from 0: the sound is where the frames are not silent.
        const size_t frames = whole.captured.size() / align;
        size_t start = 0;
        while (start < frames && SilentFrame(whole.captured, start, align)) ++start;
        ASSERT_LE(start + f.total, frames);
        for (size_t i = start; i < start + f.total; ++i) ASSERT_FALSE(SilentFrame(whole.captured, i, align)) << i;

        bool playFailed = false;
        SweepEveryKindAndMode(
            [&](const MemoryKind& kind, bool, int64_t n) {
                const Outcome o = PlayWithFailures(f, mode, kind, n);
                const std::vector<uint8_t>& c = o.captured;
                const size_t got = c.size() / align;
                if (o.open != RESULT_SUCCESS || o.play != RESULT_SUCCESS) {
                    playFailed = playFailed || o.open == RESULT_SUCCESS;
                    // A play that failed made no sound.
                    for (size_t i = 0; i < got; ++i) EXPECT_TRUE(SilentFrame(c, i, align)) << i;
                    return o.failed;
                }
                // What plays is the sound where it plays in the whole run, with silence where the
                // mixer or the reader thread had no memory. A play that succeeded converted its
                // start; a refusal on the caller's thread alone may cut the sound short, never
                // leave a gap in it.
                EXPECT_GT(got, start);
                if (got <= start) return o.failed;
                EXPECT_EQ(std::memcmp(c.data() + start * align, whole.captured.data() + start * align, align), 0);
                bool cut = false;
                for (size_t i = 0; i < got; ++i) {
                    const bool silent = SilentFrame(c, i, align);
                    const bool same = i < frames && std::memcmp(c.data() + i * align, whole.captured.data() + i * align,
                                                                align) == 0;
                    if (!(silent || same)) {
                        ADD_FAILURE() << "frame " << i << " is neither the sound nor silence";
                        break;
                    }
                    if (!o.failedElsewhere) {
                        if (silent && i >= start && i < start + f.total) cut = true;
                        if (cut && !silent) {
                            ADD_FAILURE() << "a gap before frame " << i;
                            break;
                        }
                    }
                }
                return o.failed;
            },
            60);
        // Some play failed for lack of memory on its own thread and said so.
        EXPECT_TRUE(playFailed);
    }
}
