// The sound stream in its three modes against a straight decode of the same VEQ sound files, on
// the null output device with the manual clock: what the device captured, looping from the
// rewind point, pause, resume and volume on the mixer, the end notification, damaged files, and
// streams stopped and destroyed while their blocks are out.
#include "sound/wuz_sound_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "codec/codec_library.h"
#include "codec/description_tags.h"
#include "codec/tests/support/wuz_streams.h"
#include "platform/thread_queue.h"
#include "sound/tests/support/wave_test_support.h"
#include "sound/tests/support/wuz_sound_files.h"
#include "sound/wave_mixing_server.h"
#include "stdlib/memory_file.h"

namespace {

constexpr uint32_t kEndMessage = 958;
constexpr uint32_t kRate = 8000;  // 8 frames per millisecond
constexpr SoundStreamMode kModes[] = {SOUND_STREAM_DIRECT, SOUND_STREAM_DYNAMIC, SOUND_STREAM_STATIC};

enum class Kind { Stereo16, Mono8, Lossy };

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
    f.channels = kind == Kind::Mono8 ? 1 : 2;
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
    ResultCode result;
    OpenStream(const std::vector<uint8_t>& bytes, SoundStreamMode mode, EWaveOutDevice* device, void* window) {
        view.Open(bytes.data(), bytes.size());
        result = stream.Open(&view, mode);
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
    void OpenMixer(const StreamFile& f) {
        DestroyMixer();
        // The library heap hands freed memory out again without the race detector hearing of
        // it, which would make a new mixer's lock look like an old block's. The mixer lives in
        // memory of the fixture instead.
        mixer = new (mixerStorage) EWaveMixingServer;
        ASSERT_EQ(mixer->Open(1000, 33, kRate, f.channels, f.bits), RESULT_SUCCESS);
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
