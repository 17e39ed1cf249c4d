#include "sound/wave_mixing_server.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "codec/tests/support/allocation_sweep.h"
#include "platform/debug_output.h"
#include "platform/system_text.h"
#include "platform/thread_queue.h"
#include "sound/pcm_kernels.h"
#include "sound/tests/support/wave_test_support.h"
#include "stdlib/tests/support/heap_refusal.h"

namespace {

constexpr uint32_t kEndMessage = 957;
// The output: 8 samples per millisecond, so that every estimate falls on whole milliseconds and
// each buffer (8192 samples) lasts exactly 1024 ms.
constexpr uint32_t kRate = 8000;
constexpr uint32_t kPerMs = kRate / 1000;
constexpr uint32_t kBuffer = 8192;
// The clock moves in steps that end exactly on each buffer's end.
constexpr uint32_t kStep = 8;

// Sample values that are multiples of 16 and small enough that three sounds never saturate:
// every mixing form then gives the same result at volumes 1, 1/2 and 1/4.
std::vector<uint8_t> QuietSamples(size_t values, uint32_t seed, uint16_t bits) {
    std::vector<uint8_t> bytes;
    uint32_t state = seed * 2654435761u + 7;
    for (size_t i = 0; i < values; ++i) {
        state = state * 1664525u + 1013904223u;
        if (bits == 8) {
            bytes.push_back(static_cast<uint8_t>(128 + static_cast<int>((state >> 24) % 33) - 16));
        } else {
            const auto value = static_cast<int16_t>((static_cast<int>((state >> 16) % 513) - 256) * 16);
            bytes.push_back(static_cast<uint8_t>(value & 0xFF));
            bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8));
        }
    }
    return bytes;
}

class WaveMixingServerTest : public CaptureDeviceTest {
  protected:
    void SetUp() override {
        NullDeviceTest::SetUp();
        output = MakePcmFormat(kRate, 2, 16);
        StartCapture("wave_mixing_server_");
    }
    void TearDown() override {
        mixer.reset();
        CaptureDeviceTest::TearDown();
    }
    void OpenMixer() {
        mixer = std::make_unique<EWaveMixingServer>();
        ASSERT_EQ(mixer->Open(1000, 33, kRate, 2, 16), RESULT_SUCCESS);
        ASSERT_EQ(mixer->GetSamplesPerBuffer(), kBuffer);
    }
    std::unique_ptr<TestSound> MakeSound(const std::vector<uint8_t>& bytes, const WAVEFORMATEX& format) {
        auto sound = std::make_unique<TestSound>(mixer.get());
        sound->SetData(bytes, format);
        sound->NotifyWindow = &window;
        sound->NotifyMessage = kEndMessage;
        return sound;
    }
    // Moves the clock to ms since Open, in steps that hit every timer tick and buffer end.
    void RunTo(uint32_t ms) {
        ASSERT_GE(ms, now);
        AdvanceInSteps(*mixer, ms - now, kStep);
        now = ms;
    }
    // Closes the mixer (which completes the capture) and gives the captured 16-bit stereo frames.
    std::vector<uint8_t> Captured() {
        mixer->Close();
        WAVEFORMATEX format{};
        auto bytes = ReadCapturedSamples(capturePath, &format);
        EXPECT_EQ(format.nSamplesPerSec, output.nSamplesPerSec);
        EXPECT_EQ(format.nChannels, output.nChannels);
        EXPECT_EQ(format.wBitsPerSample, output.wBitsPerSample);
        return bytes;
    }
    size_t EndMessages(EWaveSound* sound) { return CountEndMessages(sound, kEndMessage); }

    // The offline mix: a source converted whole to the output format and mixed at an absolute
    // output frame with the kernels. dropLast leaves out the final converted frame, as the mixer
    // does at the end of a buffer whose rate differs from the output's.
    void MixOffline(std::vector<uint8_t>& mix, const std::vector<uint8_t>& bytes, const WAVEFORMATEX& format, size_t at,
                    float volume, size_t firstFrame = 0, size_t frames = SIZE_MAX, bool dropLast = false) {
        const uint32_t sourceFrames = static_cast<uint32_t>(bytes.size() / format.nBlockAlign);
        uint32_t made = ConvertSampleCount(&output, &format, sourceFrames, PCM_COUNT_TO_OUTPUT);
        const size_t align = output.nBlockAlign;
        std::vector<uint8_t> converted(size_t{made} * align);
        ASSERT_EQ(ConvertPcm(&output, converted.data(), &format, bytes.data(), made), RESULT_SUCCESS);
        if (dropLast) --made;
        if (firstFrame >= made || at * align >= mix.size()) return;
        frames = std::min({frames, size_t{made} - firstFrame, mix.size() / align - at});
        const float pair[2] = {volume, volume};
        ASSERT_EQ(MixPcm(&output, mix.data() + at * align, converted.data() + firstFrame * align, pair,
                         static_cast<uint32_t>(frames)),
                  RESULT_SUCCESS);
    }
    // The first output frame at which two captures differ, or -1.
    long FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) const {
        const size_t align = output.nBlockAlign;
        for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
            if (a[i] != b[i]) return static_cast<long>(i / align);
        }
        return a.size() == b.size() ? -1 : static_cast<long>(std::min(a.size(), b.size()) / align);
    }

    WAVEFORMATEX output;
    std::unique_ptr<EWaveMixingServer> mixer;
    uint32_t now = 0;
};

}  // namespace

TEST_F(WaveMixingServerTest, OpenMakesTwoRoundedBuffersAndRefusesBadFormats) {
    mixer = std::make_unique<EWaveMixingServer>();
    EXPECT_STREQ(mixer->GetClassName(), "EWaveMixingServer");
    EXPECT_TRUE(mixer->IsKindOf("EWaveOutDevice"));
    EXPECT_EQ(mixer->Open(1000, 33, 44100, 3, 16), ResultText("無効なチャネル数を指定しています。"));
    EXPECT_EQ(mixer->Open(1000, 33, 44100, 2, 24), ResultText("無効なビット分解能を指定しています。"));
    driver.SetFailures(platform::NullWaveOutDriver::FAIL_OPEN);
    EXPECT_EQ(mixer->Open(1000, 33, 44100, 2, 16), ResultText("音声出力デバイスを開けませんでした。"));
    driver.SetFailures(0);
    EXPECT_FALSE(mixer->IsOpen());
    ASSERT_EQ(mixer->Open(1000, 33, 44100, 2, 16), RESULT_SUCCESS);
    EXPECT_EQ(mixer->GetSamplesPerBuffer(), 45056u);
    EXPECT_EQ(mixer->GetFormat()->nBlockAlign, 4);
    EXPECT_EQ(mixer->GetFormat()->nAvgBytesPerSec, 44100u * 4);
    // Both buffers are queued on the device, silent and counted as mixed.
    std::vector<std::string> operations = Operations();
    EXPECT_EQ(std::count(operations.begin(), operations.end(), "write"), 2);
    EXPECT_EQ(mixer->GetMixed(0), 45056u);
    EXPECT_EQ(mixer->GetMixed(1), 45056u);
    mixer->Close();
    EXPECT_FALSE(mixer->IsOpen());
    EXPECT_EQ(mixer->Write(nullptr, nullptr), ResultText("音声出力デバイスが開かれていません。"));
    EXPECT_EQ(mixer->PrepareBuffer(nullptr, nullptr, 0), nullptr);
}

TEST_F(WaveMixingServerTest, EstimateRoundsUpToEightSamples) {
    mixer = std::make_unique<EWaveMixingServer>();
    ASSERT_EQ(mixer->Open(1000, 33, 1000, 1, 8), RESULT_SUCCESS);  // one sample per millisecond
    EXPECT_EQ(mixer->GetSamplesPerBuffer(), 4096u);
    EXPECT_EQ(mixer->EstimatePosition(0), 0u);
    EXPECT_EQ(mixer->EstimatePosition(1), 8u);
    EXPECT_EQ(mixer->EstimatePosition(8), 8u);
    EXPECT_EQ(mixer->EstimatePosition(9), 16u);
    Advance(*mixer, 100);
    EXPECT_EQ(mixer->EstimatePosition(33), 136u);
}

TEST_F(WaveMixingServerTest, RefusesBadHandlesAndOwnersWithoutFormat) {
    OpenMixer();
    RecordingOwner owner;
    EXPECT_EQ(mixer->WriteWithLead(&owner, nullptr, 33), ResultText("無効な音声バッファハンドルが指定されています。"));
    uint8_t data[64] = {};
    WAVEHDR* handle = mixer->PrepareBuffer(&owner, data, sizeof data);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(mixer->WriteWithLead(&owner, handle, 33), ResultText("無効な音声ストリームバッファを指定します。"));
    EXPECT_EQ(mixer->GetChannelCount(), 0u);
    WAVEFORMATEX compressed = MakePcmFormat(kRate, 2, 4);
    compressed.wFormatTag = 0x0011;
    owner.SetFormat(&compressed);
    EXPECT_EQ(mixer->WriteWithLead(&owner, handle, 33), ResultText("ACM ストリームを開けませんでした。"));
    EXPECT_EQ(mixer->GetChannelCount(), 0u);
    EXPECT_EQ(mixer->UnprepareBuffer(handle), RESULT_SUCCESS);
    EXPECT_EQ(mixer->UnprepareBuffer(handle), ResultText("不正な音声バッファハンドルです。"));
    EXPECT_EQ(mixer->UnprepareBuffer(nullptr), ResultText("不正な音声バッファハンドルです。"));
    const float half[2] = {0.5f, 0.5f};
    mixer->Close();
    EXPECT_EQ(mixer->SetSoundVolume(&owner, half), ResultText("音声出力デバイスが開かれていません。"));
    EXPECT_EQ(owner.GetVolumeLeft(), 1.0f);
}

TEST_F(WaveMixingServerTest, SeveralSoundsMixSampleExactlyAgainstAnOfflineMix) {
    OpenMixer();
    keepCapture = true;  // the short mix stays in the test's temporary folder
    const WAVEFORMATEX stereo = MakePcmFormat(kRate, 2, 16);
    const WAVEFORMATEX mono8 = MakePcmFormat(kRate, 1, 8);
    const WAVEFORMATEX fast = MakePcmFormat(2 * kRate, 1, 16);
    const auto a = QuietSamples(2 * 1500 * kPerMs, 1, 16);  // 1.5 s stereo
    const auto b = QuietSamples(900 * kPerMs, 2, 8);        // 0.9 s mono 8-bit
    const auto c = QuietSamples(2 * 700 * kPerMs, 3, 16);   // 0.7 s mono at twice the rate
    auto soundA = MakeSound(a, stereo);
    auto soundB = MakeSound(b, mono8);
    auto soundC = MakeSound(c, fast);
    platform::Event endA(true, false), endB(true, false), endC(true, false);

    ASSERT_EQ(soundA->Play(0, &endA), RESULT_SUCCESS);  // starts 33 ms ahead: frame 264
    RunTo(400);
    ASSERT_EQ(soundB->SetVolume(0.5f, 0.5f), RESULT_SUCCESS);
    ASSERT_EQ(soundB->Play(0, &endB), RESULT_SUCCESS);  // frame 3464
    RunTo(1000);
    ASSERT_EQ(soundC->Play(0, &endC), RESULT_SUCCESS);  // 72 frames into the second buffer
    EXPECT_EQ(mixer->GetChannelCount(), 3u);
    RunTo(2600);
    EXPECT_TRUE(endA.IsSignalled());
    EXPECT_TRUE(endB.IsSignalled());
    EXPECT_TRUE(endC.IsSignalled());
    std::vector<uintptr_t> ended;
    for (const auto& message : TakeWindowMessages()) ended.push_back(message.wParam);
    EXPECT_EQ(ended, (std::vector<uintptr_t>{reinterpret_cast<uintptr_t>(soundB.get()),
                                             reinterpret_cast<uintptr_t>(soundA.get()),
                                             reinterpret_cast<uintptr_t>(soundC.get())}));
    EXPECT_EQ(mixer->GetChannelCount(), 0u);

    const auto captured = Captured();
    ASSERT_EQ(captured.size(), size_t{2600} * kPerMs * 4);
    std::vector<uint8_t> expected(captured.size(), 0);
    MixOffline(expected, a, stereo, 33 * kPerMs, 1.0f);
    MixOffline(expected, b, mono8, (400 + 33) * kPerMs, 0.5f);
    MixOffline(expected, c, fast, (1000 + 33) * kPerMs, 1.0f, 0, SIZE_MAX, true);
    EXPECT_EQ(FirstDifference(captured, expected), -1);
}

TEST_F(WaveMixingServerTest, EightBitMonoOutputMixesLikeTheKernels) {
    mixer = std::make_unique<EWaveMixingServer>();
    ASSERT_EQ(mixer->Open(1000, 33, kRate, 1, 8), RESULT_SUCCESS);
    output = MakePcmFormat(kRate, 1, 8);
    const WAVEFORMATEX stereo = MakePcmFormat(kRate, 2, 16);
    const WAVEFORMATEX mono8 = MakePcmFormat(kRate, 1, 8);
    const auto a = QuietSamples(2 * 9000, 13, 16);
    const auto b = QuietSamples(3000, 14, 8);
    auto soundA = MakeSound(a, stereo);
    auto soundB = MakeSound(b, mono8);
    ASSERT_EQ(soundA->Play(0, nullptr), RESULT_SUCCESS);
    RunTo(104);
    ASSERT_EQ(soundB->Play(0, nullptr), RESULT_SUCCESS);
    RunTo(1400);

    const auto captured = Captured();
    ASSERT_EQ(captured.size(), size_t{1400} * kPerMs);
    std::vector<uint8_t> expected(captured.size(), 0x80);  // 8-bit silence
    MixOffline(expected, a, stereo, 33 * kPerMs, 1.0f);
    MixOffline(expected, b, mono8, (104 + 33) * kPerMs, 1.0f);
    EXPECT_EQ(FirstDifference(captured, expected), -1);
}

TEST_F(WaveMixingServerTest, PauseResumeAndVolumeActOnTheMixedPartAtOnce) {
    OpenMixer();
    const WAVEFORMATEX stereo = MakePcmFormat(kRate, 2, 16);
    const auto data = QuietSamples(2 * 1500 * kPerMs, 4, 16);
    auto sound = MakeSound(data, stereo);
    ASSERT_EQ(sound->Play(0, nullptr), RESULT_SUCCESS);  // frame 264
    RunTo(200);
    // Both buffers already hold the sound; pausing takes it out from 33 ms ahead (frame 1864).
    ASSERT_EQ(sound->Pause(), RESULT_SUCCESS);
    EXPECT_EQ(mixer->GetPosition(sound.get()), 1600u);
    RunTo(504);
    EXPECT_EQ(mixer->GetPosition(sound.get()), 1600u);
    // Resuming replays the samples taken back first, from 33 ms ahead (frame 4296).
    ASSERT_EQ(sound->Restart(), RESULT_SUCCESS);
    RunTo(800);
    EXPECT_EQ(mixer->GetPosition(sound.get()), 800 * kPerMs - 4296 + 1600);
    // Half volume from frame 6664 on, in the rest of this buffer and in the next one.
    ASSERT_EQ(sound->SetVolume(0.5f, 0.5f), RESULT_SUCCESS);
    RunTo(1600);
    // Full volume again from frame 13064, across the mixed part of the second buffer.
    ASSERT_EQ(sound->SetVolume(1.0f, 1.0f), RESULT_SUCCESS);
    RunTo(2000);

    const auto captured = Captured();
    std::vector<uint8_t> expected(captured.size(), 0);
    const size_t resumed = 4296, halved = 6664, restored = 13064;
    MixOffline(expected, data, stereo, 264, 1.0f, 0, 1600);
    MixOffline(expected, data, stereo, resumed, 1.0f, 1600, halved - resumed);
    const size_t atHalf = 1600 + halved - resumed;
    MixOffline(expected, data, stereo, halved, 0.5f, atHalf, restored - halved);
    MixOffline(expected, data, stereo, restored, 1.0f, atHalf + restored - halved);
    EXPECT_EQ(FirstDifference(captured, expected), -1);
}

TEST_F(WaveMixingServerTest, PausedOutputKeepsEstimatesOnThePlayedSamples) {
    OpenMixer();
    const WAVEFORMATEX stereo = MakePcmFormat(kRate, 2, 16);
    const auto a = QuietSamples(2 * 12000, 11, 16);
    const auto b = QuietSamples(2 * 2000, 12, 16);
    auto soundA = MakeSound(a, stereo);
    auto soundB = MakeSound(b, stereo);
    ASSERT_EQ(soundA->Play(0, nullptr), RESULT_SUCCESS);
    RunTo(200);
    ASSERT_EQ(mixer->Pause(), RESULT_SUCCESS);
    RunTo(300);
    // Started while the output stands still: 33 ms after the samples played so far.
    ASSERT_EQ(soundB->Play(0, nullptr), RESULT_SUCCESS);
    EXPECT_EQ(mixer->GetPosition(soundA.get()), 200 * kPerMs - 264);
    RunTo(500);
    ASSERT_EQ(mixer->Restart(), RESULT_SUCCESS);
    ASSERT_EQ(mixer->Restart(), RESULT_SUCCESS);  // a second restart moves nothing
    RunTo(1600);
    EXPECT_EQ(mixer->GetPosition(soundA.get()), 1300 * kPerMs - 264);

    const auto captured = Captured();
    ASSERT_EQ(captured.size(), size_t{1300} * kPerMs * 4);  // nothing plays while paused
    std::vector<uint8_t> expected(captured.size(), 0);
    MixOffline(expected, a, stereo, 264, 1.0f);
    MixOffline(expected, b, stereo, (200 + 33) * kPerMs, 1.0f);
    EXPECT_EQ(FirstDifference(captured, expected), -1);
}

TEST_F(WaveMixingServerTest, LoopsReplayTheLoopRegionUntilStopped) {
    OpenMixer();
    const WAVEFORMATEX stereo = MakePcmFormat(kRate, 2, 16);
    const auto data = QuietSamples(2 * 200, 5, 16);  // 200 frames, loop from frame 50
    auto sound = MakeSound(data, stereo);
    platform::Event ended(true, false);
    ASSERT_EQ(sound->Play(50, 1, &ended), RESULT_SUCCESS);
    RunTo(1400);  // many passes, across the first buffer's end
    EXPECT_TRUE(sound->IsPlaying());
    // Stopping takes the sound out of everything not heard yet: from frame (1400 + 33) * 8.
    ASSERT_EQ(sound->Stop(), RESULT_SUCCESS);
    EXPECT_EQ(mixer->GetChannelCount(), 0u);
    RunTo(1600);
    EXPECT_FALSE(ended.IsSignalled());
    EXPECT_EQ(EndMessages(sound.get()), 0u);

    const auto captured = Captured();
    std::vector<uint8_t> expected(captured.size(), 0);
    const size_t stop = (1400 + 33) * kPerMs;
    MixOffline(expected, data, stereo, 264, 1.0f, 0, stop - 264);
    for (size_t at = 264 + 200; at < stop; at += 150) MixOffline(expected, data, stereo, at, 1.0f, 50, stop - at);
    EXPECT_EQ(FirstDifference(captured, expected), -1);
}

TEST_F(WaveMixingServerTest, EndIsReportedOneMixPassAfterTheSoundHasPlayed) {
    OpenMixer();
    RunTo(1056);  // past the first buffer: the timer mixes ahead every 33 ms from here on
    const WAVEFORMATEX stereo = MakePcmFormat(kRate, 2, 16);
    auto sound = MakeSound(QuietSamples(2 * 300, 6, 16), stereo);  // offsets 520 to 820: until 1126.5 ms
    platform::Event ended(true, false);
    ASSERT_EQ(sound->Play(0, &ended), RESULT_SUCCESS);
    // The pass after the end marks the buffer heard, the pass after that reports it.
    while (!ended.IsSignalled() && now < 1400) {
        EXPECT_TRUE(sound->IsPlaying());
        EXPECT_EQ(mixer->GetChannelCount(), 1u);
        RunTo(now + kStep);
    }
    EXPECT_GT(now, 1127u + MIXER_MIX_AHEAD_MS);
    EXPECT_LE(now, 1127u + 2 * MIXER_MIX_AHEAD_MS + kStep);
    EXPECT_FALSE(sound->IsPlaying());
    EXPECT_EQ(EndMessages(sound.get()), 1u);
    EXPECT_EQ(mixer->GetChannelCount(), 0u);
}

TEST_F(WaveMixingServerTest, LateStartEntersThroughThePrefetchQueue) {
    OpenMixer();
    RunTo(1024);  // the first buffer came back: the second plays, the first is mixed 33 ms deep
    EXPECT_EQ(mixer->GetPlayingIndex(), 1);
    EXPECT_EQ(mixer->GetMixed(0), 33 * kPerMs);
    const WAVEFORMATEX stereo = MakePcmFormat(kRate, 2, 16);
    const auto data = QuietSamples(2 * 800, 7, 16);
    auto sound = MakeSound(data, stereo);
    // A lead past both mixed parts mixes nothing now; the sound follows the mixed part.
    ASSERT_EQ(sound->Play(-1, 0, nullptr, 1200, 0), RESULT_SUCCESS);
    EXPECT_EQ(mixer->GetChannelCount(), 1u);
    RunTo(2200);
    const auto captured = Captured();
    std::vector<uint8_t> expected(captured.size(), 0);
    MixOffline(expected, data, stereo, 2 * kBuffer + 33 * kPerMs, 1.0f);
    EXPECT_EQ(FirstDifference(captured, expected), -1);
}

// The clock steps over a buffer's end: the device has taken 48 samples of the next buffer by the
// time it reports the last one, while the estimate starts that buffer at the report's time. A
// sound started with no lead begins where the device reads, whole, rather than losing its head
// to samples the device has already taken.
TEST_F(WaveMixingServerTest, StartWithoutLeadBeginsWhereTheDeviceReads) {
    OpenMixer();
    RunTo(1016);
    Advance(*mixer, 14);  // one step: 64 samples of the first buffer, 48 of the second
    now = 1030;
    EXPECT_EQ(mixer->GetPlayingIndex(), 1);
    EXPECT_EQ(mixer->EstimatePosition(0), 0u);
    const WAVEFORMATEX stereo = MakePcmFormat(kRate, 2, 16);
    const auto data = QuietSamples(2 * 500 * kPerMs, 21, 16);
    auto sound = MakeSound(data, stereo);
    ASSERT_EQ(sound->Play(-1, 0, nullptr, 0, 0), RESULT_SUCCESS);
    RunTo(1800);
    const auto captured = Captured();
    std::vector<uint8_t> expected(captured.size(), 0);
    MixOffline(expected, data, stereo, kBuffer + 48, 1.0f);
    EXPECT_EQ(FirstDifference(captured, expected), -1);
}

// The device passes into the second buffer while the mixer thread has not taken in the report
// yet (the test holds the device lock): the mixer still counts the first buffer as playing, and
// its estimate already lies 392 samples into the second. A pause then takes back only what
// plays after the pause position, not the start of the second buffer the device has taken, and
// resuming continues the sound without playing any sample twice.
TEST_F(WaveMixingServerTest, PauseWithTheBufferReportStillQueuedTakesBackNothingHeard) {
    OpenMixer();
    const WAVEFORMATEX stereo = MakePcmFormat(kRate, 2, 16);
    const auto data = QuietSamples(2 * 3000 * kPerMs, 22, 16);
    auto sound = MakeSound(data, stereo);
    ASSERT_EQ(sound->Play(0, nullptr), RESULT_SUCCESS);  // frame 264
    RunTo(1000);
    EXPECT_EQ(mixer->GetMixed(1), kBuffer);  // both buffers hold the sound
    mixer->Lock();
    platform::AdvanceManualClock(40);  // to 1040 ms: the device has taken 128 samples of buffer 1
    EXPECT_EQ(mixer->GetPlayingIndex(), 0);
    EXPECT_EQ(sound->Pause(), RESULT_SUCCESS);  // at frame (1040 + 33) * 8 = 8584
    EXPECT_EQ(mixer->GetPosition(sound.get()), 8584u - 264);
    mixer->Unlock();
    ASSERT_TRUE(platform::WaitForThreadIdle(mixer->GetThreadId(), 5000));
    now = 1040;
    EXPECT_EQ(mixer->GetPlayingIndex(), 1);
    RunTo(1504);
    // The second buffer's estimate starts at the report's time, 1040 ms: (1504 + 33 - 1040) * 8.
    ASSERT_EQ(sound->Restart(), RESULT_SUCCESS);
    const size_t resumed = kBuffer + 3976;
    RunTo(3600);
    const auto captured = Captured();
    std::vector<uint8_t> expected(captured.size(), 0);
    MixOffline(expected, data, stereo, 264, 1.0f, 0, 8584 - 264);
    MixOffline(expected, data, stereo, resumed, 1.0f, 8584 - 264);
    EXPECT_EQ(FirstDifference(captured, expected), -1);
}

TEST_F(WaveMixingServerTest, CloseDropsChannelsWithoutCallingTheirOwners) {
    OpenMixer();
    RecordingOwner owner;
    const WAVEFORMATEX stereo = MakePcmFormat(kRate, 2, 16);
    owner.SetFormat(&stereo);
    std::vector<uint8_t> data = QuietSamples(2 * 4000, 8, 16);
    WAVEHDR* first = mixer->PrepareBuffer(&owner, data.data(), static_cast<uint32_t>(data.size()));
    WAVEHDR* second = mixer->PrepareBuffer(&owner, data.data(), static_cast<uint32_t>(data.size()));
    ASSERT_EQ(mixer->WriteWithLead(&owner, first, 33), RESULT_SUCCESS);
    ASSERT_EQ(mixer->WriteWithLead(&owner, second, 33), RESULT_SUCCESS);  // queued behind the first
    EXPECT_EQ(mixer->GetChannelCount(), 1u);
    owner.TakeCalls();  // the mix ahead asked for a next buffer
    RunTo(200);
    mixer->Close();
    EXPECT_EQ(mixer->GetChannelCount(), 0u);
    for (const auto& call : owner.TakeCalls()) EXPECT_NE(call.what, "done");
    // The mixer opens again afresh.
    ASSERT_EQ(mixer->Open(1000, 33, kRate, 2, 16), RESULT_SUCCESS);
    EXPECT_EQ(mixer->GetPlayedSamples(), 0u);
}

TEST_F(WaveMixingServerTest, StopReportsEveryBufferOfTheSound) {
    OpenMixer();
    RecordingOwner owner;
    const WAVEFORMATEX stereo = MakePcmFormat(kRate, 2, 16);
    owner.SetFormat(&stereo);
    std::vector<uint8_t> data = QuietSamples(2 * 12000, 9, 16);
    WAVEHDR* first = mixer->PrepareBuffer(&owner, data.data(), 4 * 1000);
    WAVEHDR* second = mixer->PrepareBuffer(&owner, data.data() + 4000, 4 * 11000);
    WAVEHDR* third = mixer->PrepareBuffer(&owner, data.data(), 4 * 100);
    ASSERT_EQ(mixer->WriteWithLead(&owner, first, 33), RESULT_SUCCESS);
    ASSERT_EQ(mixer->WriteWithLead(&owner, second, 33), RESULT_SUCCESS);
    ASSERT_EQ(mixer->WriteWithLead(&owner, third, 33), RESULT_SUCCESS);
    owner.TakeCalls();
    RunTo(100);
    ASSERT_EQ(mixer->StopSound(&owner), RESULT_SUCCESS);
    std::vector<WAVEHDR*> done;
    for (const auto& call : owner.TakeCalls()) {
        if (call.what == "done") done.push_back(call.handle);
    }
    // The used-up first buffer, the current one, then the one still pending.
    EXPECT_EQ(done, (std::vector<WAVEHDR*>{first, second, third}));
    EXPECT_EQ(mixer->GetChannelCount(), 0u);
    EXPECT_EQ(mixer->UnprepareBuffer(first), ResultText("不正な音声バッファハンドルです。"));
    RunTo(1400);
    const auto captured = Captured();
    // Everything after 33 ms past the stop is silent again.
    for (size_t i = (100 + 33) * kPerMs * 4; i < captured.size(); ++i) ASSERT_EQ(captured[i], 0) << i;
}

TEST_F(WaveMixingServerTest, AHandleWrittenWhileTheSoundHoldsItIsRefusedAndPlaysOnce) {
    OpenMixer();
    RecordingOwner owner;
    RecordingOwner other;
    const WAVEFORMATEX stereo = MakePcmFormat(kRate, 2, 16);
    owner.SetFormat(&stereo);
    other.SetFormat(&stereo);
    std::vector<uint8_t> data = QuietSamples(2 * 12000, 10, 16);
    WAVEHDR* first = mixer->PrepareBuffer(&owner, data.data(), 4 * 1000);
    WAVEHDR* second = mixer->PrepareBuffer(&owner, data.data() + 4000, 4 * 11000);
    WAVEHDR* third = mixer->PrepareBuffer(&owner, data.data(), 4 * 100);
    for (WAVEHDR* handle : {first, second, third}) {
        ASSERT_EQ(mixer->WriteWithLead(&owner, handle, 33), RESULT_SUCCESS);
    }
    const ResultCode refused = ResultText("無効な音声バッファハンドルが指定されています。");
    struct Case {
        const char* held;
        WAVEHDR* handle;
        RecordingOwner* writer;
    };
    const Case beforePlaying[] = {
        {"current", first, &owner},
        {"pending, not last", second, &owner},
        {"pending, last", third, &owner},
        {"held by another sound", second, &other},
    };
    for (const Case& c : beforePlaying) EXPECT_EQ(mixer->WriteWithLead(c.writer, c.handle, 33), refused) << c.held;
    EXPECT_EQ(mixer->GetChannelCount(), 1u);
    RunTo(100);
    // Used up by now and waiting to be reported.
    EXPECT_EQ(mixer->WriteWithLead(&owner, first, 33), refused) << "finished";
    owner.TakeCalls();
    ASSERT_EQ(mixer->StopSound(&owner), RESULT_SUCCESS);
    std::vector<WAVEHDR*> done;
    for (const auto& call : owner.TakeCalls()) {
        if (call.what == "done") done.push_back(call.handle);
    }
    EXPECT_EQ(done, (std::vector<WAVEHDR*>{first, second, third}));
    EXPECT_EQ(mixer->GetChannelCount(), 0u);
}

TEST_F(WaveMixingServerTest, BuffersUsedUpWhileTheHeapRefusesEveryRequestAreAllReported) {
    OpenMixer();
    RecordingOwner owner;
    owner.SetFormat(&output);
    std::vector<uint8_t> data = QuietSamples(2 * 22000, 11, 16);
    // The first buffer outlasts what the start mixes into both output buffers: the mixer thread
    // uses it up, then the second one.
    WAVEHDR* first = mixer->PrepareBuffer(&owner, data.data(), 4 * 20000);
    WAVEHDR* second = mixer->PrepareBuffer(&owner, data.data() + 4 * 20000, 4 * 2000);
    ASSERT_EQ(mixer->WriteWithLead(&owner, first, 33), RESULT_SUCCESS);
    ASSERT_EQ(mixer->WriteWithLead(&owner, second, 33), RESULT_SUCCESS);
    owner.TakeCalls();
    {
        HeapRefusal refusal(0, false);
        RunTo(3000);  // the sound plays until 33 + 2750 ms, and is reported two passes later
    }
    std::vector<WAVEHDR*> done;
    for (const auto& call : owner.TakeCalls()) {
        if (call.what == "done") done.push_back(call.handle);
    }
    EXPECT_EQ(done, (std::vector<WAVEHDR*>{first, second}));
    EXPECT_EQ(mixer->GetChannelCount(), 0u);
    // Every sample played as well.
    const auto captured = Captured();
    std::vector<uint8_t> expected(captured.size(), 0);
    MixOffline(expected, data, output, 33 * kPerMs, 1.0f);
    EXPECT_EQ(FirstDifference(captured, expected), -1);
}

TEST_F(WaveMixingServerTest, ALoopWhoseNextPassCannotBePreparedEndsAndSaysSo) {
    OpenMixer();
    auto sound = MakeSound(QuietSamples(2 * 2000, 12, 16), output);  // 250 ms a pass
    platform::Event ended(true, false);
    ASSERT_EQ(sound->Play(0, 1, &ended), RESULT_SUCCESS);
    RunTo(300);
    EXPECT_TRUE(sound->IsPlaying());
    // The heap refuses, and the mixer's list of handles is kept full: the next pass that the
    // mixer thread asks for cannot be prepared.
    RecordingOwner other;
    std::vector<WAVEHDR*> fillers;
    {
        HeapRefusal refusal(0, false);
        while (!ended.IsSignalled() && now < 4000) {
            while (WAVEHDR* filler = mixer->PrepareBuffer(&other, nullptr, 0)) fillers.push_back(filler);
            RunTo(now + kStep);
        }
    }
    EXPECT_TRUE(ended.IsSignalled());
    EXPECT_FALSE(sound->IsPlaying());
    EXPECT_EQ(EndMessages(sound.get()), 1u);
    EXPECT_EQ(mixer->GetChannelCount(), 0u);
    EXPECT_FALSE(fillers.empty());
    for (WAVEHDR* filler : fillers) EXPECT_EQ(mixer->UnprepareBuffer(filler), RESULT_SUCCESS);
}

TEST_F(WaveMixingServerTest, ManyStartsAndStopsFromTwoThreadsNeverDeadlock) {
    OpenMixer();
    const WAVEFORMATEX stereo = MakePcmFormat(kRate, 2, 16);
    const WAVEFORMATEX mono8 = MakePcmFormat(kRate / 2, 1, 8);
    std::vector<std::unique_ptr<TestSound>> sounds;
    for (int s = 0; s < 4; ++s) {
        auto sound = std::make_unique<TestSound>(mixer.get());
        if (s % 2 == 0) {
            sound->SetData(QuietSamples(2 * (100 + 50 * s), 10 + s, 16), stereo);
        } else {
            sound->SetData(QuietSamples(80 + 40 * s, 10 + s, 8), mono8);
        }
        sounds.push_back(std::move(sound));
    }
    std::atomic<bool> clockRuns{true};
    std::atomic<uint32_t> ticks{0};
    std::atomic<int> played{0};
    RunWithDeadlockGuard("starts and stops from two threads", 30000, [&] {
        // The clock moves on its own thread, so the mixer thread mixes, reports and loops
        // while the two drivers start and stop their sounds.
        std::thread clock([&] {
            while (clockRuns) {
                platform::AdvanceManualClock(3);
                platform::WaitForThreadIdle(mixer->GetThreadId(), 5000);
                ++ticks;
            }
        });
        std::vector<std::thread> drivers;
        for (int t = 0; t < 2; ++t) {
            drivers.emplace_back([&, t] {
                TestSound& first = *sounds[2 * t];
                TestSound& second = *sounds[2 * t + 1];
                for (int k = 0; k < 1500; ++k) {
                    // Every few calls the mixer thread gets a clock tick to mix, loop and report.
                    if (k % 6 == 0) {
                        const uint32_t seen = ticks;
                        while (ticks == seen) std::this_thread::yield();
                    }
                    TestSound& sound = k % 2 ? second : first;
                    switch (k % 5) {
                        case 0:
                            if (sound.Play(k % 3 == 0 ? 20 : -1, k % 3 == 0, nullptr) == RESULT_SUCCESS) ++played;
                            break;
                        case 1:
                            sound.Pause();
                            break;
                        case 2:
                            sound.Restart();
                            break;
                        case 3:
                            sound.SetVolume(0.25f * (k % 4), 0.5f);
                            break;
                        default:
                            sound.Stop();
                            break;
                    }
                    std::this_thread::yield();
                }
                first.Stop();
                second.Stop();
            });
        }
        for (auto& driver : drivers) driver.join();
        clockRuns = false;
        clock.join();
    });
    EXPECT_EQ(played, 2 * 300);
    EXPECT_GT(ticks, 400u);
    EXPECT_EQ(mixer->GetChannelCount(), 0u);
    for (auto& sound : sounds) EXPECT_FALSE(sound->IsPlaying());
    sounds.clear();
    RunWithDeadlockGuard("closing the mixer", 10000, [&] { mixer->Close(); });
}

// The mixer thread held up (off the lock) while the mixer closes: Close gives up after its 3 s
// wait instead of hanging its caller, and an opening made before the thread gets on passes over
// the old buffers' reports when it does.
TEST_F(WaveMixingServerTest, CloseDoesNotHangOnAHeldUpThreadAndTheNextOpeningIgnoresOldReports) {
    class HeldUpMixer : public EWaveMixingServer {
      public:
        ~HeldUpMixer() override { StopThread(); }
        void OnTimer() override {
            if (holdNext.exchange(false)) {
                entered.Set();
                release.Wait(10000);
            }
            EWaveMixingServer::OnTimer();
        }
        std::atomic<bool> holdNext{false};
        platform::Event entered{true, false}, release{true, false};
    };
    HeldUpMixer held;
    ASSERT_EQ(held.Open(1000, 33, kRate, 2, 16), RESULT_SUCCESS);
    AdvanceInSteps(held, 104, kStep);
    held.holdNext = true;
    platform::AdvanceManualClock(40);  // the next timer tick holds the thread up
    ASSERT_TRUE(held.entered.Wait(5000));
    RunWithDeadlockGuard("closing past a held-up thread", 10000, [&] { held.Close(); });
    EXPECT_FALSE(held.IsOpen());

    ASSERT_EQ(held.Open(1000, 33, kRate, 2, 16), RESULT_SUCCESS);
    held.release.Set();
    ASSERT_TRUE(platform::WaitForThreadIdle(held.GetThreadId(), 5000));
    // Only this opening's buffers count: two have come back by 3000 ms, none before 1024 ms.
    EXPECT_EQ(held.GetPlayedSamples(), 0u);
    EXPECT_EQ(held.GetPlayingIndex(), 0);
    AdvanceInSteps(held, 1000, kStep);
    EXPECT_EQ(held.GetPlayedSamples(), 0u);
    AdvanceInSteps(held, 2000, kStep);
    EXPECT_EQ(held.GetPlayedSamples(), 2u * kBuffer);
    EXPECT_EQ(held.GetPlayingIndex(), 0);
    // A sound still plays on it.
    auto sound = std::make_unique<TestSound>(&held);
    sound->SetData(QuietSamples(2 * 100, 21, 16), MakePcmFormat(kRate, 2, 16));
    platform::Event ended(true, false);
    ASSERT_EQ(sound->Play(0, &ended), RESULT_SUCCESS);
    AdvanceInSteps(held, 200, kStep);
    EXPECT_TRUE(ended.IsSignalled());
    sound.reset();
    held.Close();
}

namespace {

std::vector<std::string> g_priorityTrace;
void CapturePriorityTrace(const char* text) {
    if (std::strstr(text, platform::SystemText("音声ミキサースレッドの優先度")) != nullptr) {
        g_priorityTrace.emplace_back(text);
    }
}

}  // namespace

// The mixer thread asks for a raised priority; without the privilege it takes what RLIMIT_NICE
// allows, and the trace says where it ended up.
TEST_F(WaveMixingServerTest, MixerThreadTakesTheHighestPriorityItMayAndSaysSo) {
    g_priorityTrace.clear();
    platform::SetTraceOutputSink(&CapturePriorityTrace);
    OpenMixer();
    ASSERT_TRUE(platform::WaitForThreadIdle(mixer->GetThreadId(), 5000));
    platform::SetTraceOutputSink(nullptr);
    ASSERT_EQ(g_priorityTrace.size(), 1u);
    errno = 0;
    const int processNice = getpriority(PRIO_PROCESS, 0);
    ASSERT_EQ(errno, 0);
    const int nice = mixer->GetThreadNice();
    EXPECT_NE(g_priorityTrace[0].find("nice " + std::to_string(nice)), std::string::npos) << g_priorityTrace[0];
    EXPECT_GE(nice, MIXER_THREAD_NICE);
    EXPECT_LE(nice, processNice);
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NICE, &limit), 0);
    if (geteuid() != 0 && limit.rlim_cur != RLIM_INFINITY) {
        // Unprivileged: the floor is 20 - RLIMIT_NICE, and never above where the thread began.
        const int floor = 20 - static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 40));
        EXPECT_EQ(nice, std::min(processNice, std::max(MIXER_THREAD_NICE, floor)));
    }
}

// The last source frames of a buffer make only the output frames they hold: one frame at twice
// the output rate is half an output frame, and nothing past the buffer is read for the other half.
TEST_F(WaveMixingServerTest, BufferEndReadsNothingPastTheData) {
    class WindowSound : public EWaveSound {
      public:
        using EWaveSound::EWaveSound;
        ~WindowSound() override { Close(); }
        void Show(uint8_t* data, uint32_t length, const WAVEFORMATEX& format) {
            SetFormat(&format);
            m_data = data;
            m_dataLength = length;
            m_ownsData = 0;
        }
    };
    OpenMixer();
    // A silent frame, then loud bytes that are not the sound's.
    std::vector<uint8_t> bytes = {0, 0, 0, 0, 0x00, 0x40, 0x00, 0x40, 0x00, 0x40, 0x00, 0x40};
    WindowSound sound(mixer.get());
    sound.Show(bytes.data(), 4, MakePcmFormat(2 * kRate, 2, 16));
    platform::Event ended(true, false);
    ASSERT_EQ(sound.Play(0, &ended), RESULT_SUCCESS);
    RunTo(1300);  // reported by the first mix pass after the first buffer's end
    EXPECT_TRUE(ended.IsSignalled());
    const auto captured = Captured();
    EXPECT_EQ(captured, std::vector<uint8_t>(captured.size(), 0));
}

// Queueing an output buffer again takes memory of the device's queue now and then. When it has
// none, the mixer thread queues the buffer at its next timer, before the other buffer has played
// out: nothing of the sound is lost, and its end is told.
TEST_F(WaveMixingServerTest, AnOutputBufferTheDeviceCannotQueueIsQueuedAtTheNextTimer) {
    // 33 s on output buffers of 512 ms: some 66 writes, enough for the queue to need memory on the way.
    const std::vector<uint8_t> samples = QuietSamples(2 * 33 * kRate, 21, 16);
    const auto play = [&](bool* failed, int64_t n) {
        mixer = std::make_unique<EWaveMixingServer>();
        EXPECT_EQ(mixer->Open(500, 33, kRate, 2, 16), RESULT_SUCCESS);
        auto sound = MakeSound(samples, output);
        platform::Event ended(true, false);
        EXPECT_EQ(sound->Play(0, &ended), RESULT_SUCCESS);
        {
            FailingRequests failing(kOperatorNew, n);
            ExemptThisThread clock(kOperatorNew);
            AdvanceInSteps(*mixer, 34000, 64);
            *failed = Failed(kOperatorNew);
        }
        EXPECT_TRUE(ended.IsSignalled());
        sound.reset();
        TakeWindowMessages();
        return Captured();
    };
    bool failed = false;
    const std::vector<uint8_t> whole = play(&failed, INT64_MAX);
    SweepFailingRequests(kOperatorNew, false, [&](int64_t n) {
        const std::vector<uint8_t> captured = play(&failed, n);
        EXPECT_EQ(FirstDifference(captured, whole), -1);
        return failed;
    });
}

// A pause on the caller's thread that runs out of memory, at one request or from one on, fails
// with the sound playing on as it was; one that goes through takes back what was not heard and
// plays it on resuming, as a pause with every request does.
TEST_F(WaveMixingServerTest, APauseShortOfMemoryFailsWithTheSoundPlayingOnAsItWas) {
    const WAVEFORMATEX stereo = MakePcmFormat(kRate, 2, 16);
    const auto data = QuietSamples(2 * 1500 * kPerMs, 4, 16);
    // Plays the sound, pausing it at 200 ms with the kind's n-th request failing (no pause with
    // kind null) and resuming it at 504 ms when the pause went through.
    const auto play = [&](const MemoryKind* kind, int64_t n, ResultCode* paused, bool* failed) {
        OpenMixer();
        now = 0;
        auto sound = MakeSound(data, stereo);
        EXPECT_EQ(sound->Play(0, nullptr), RESULT_SUCCESS);
        RunTo(200);
        *paused = 1;
        *failed = false;
        if (kind) {
            FailingRequests failing(*kind, n);
            *paused = sound->Pause();
            *failed = Failed(*kind);
        }
        RunTo(504);
        if (*paused == RESULT_SUCCESS) EXPECT_EQ(sound->Restart(), RESULT_SUCCESS);
        RunTo(2000);
        EXPECT_EQ(EndMessages(sound.get()), 1u);
        sound.reset();
        TakeWindowMessages();
        return Captured();
    };
    ResultCode paused;
    bool failed;
    const std::vector<uint8_t> unpaused = play(nullptr, 0, &paused, &failed);
    const std::vector<uint8_t> pausedWhole = play(&kOperatorNew, INT64_MAX, &paused, &failed);
    ASSERT_EQ(paused, RESULT_SUCCESS);
    ASSERT_NE(FirstDifference(unpaused, pausedWhole), -1);
    SweepEveryKindAndMode([&](const MemoryKind& kind, bool, int64_t n) {
        const std::vector<uint8_t> captured = play(&kind, n, &paused, &failed);
        EXPECT_EQ(FirstDifference(captured, paused == RESULT_SUCCESS ? pausedWhole : unpaused), -1);
        return failed;
    });
}
