/*
 * Checks that sounds played through a wave output device reach a capture file sample for sample,
 * and that looping, stopping, pausing, volume and closing behave as callers rely on. Most tests
 * build one sound, start it, move a manual clock forward and then compare the captured bytes with
 * an expected sequence cut from the same test data. End events and window messages are checked
 * along the way, since the device thread delivers some of them after the call that caused them.
 * The last tests cover a lock order, run-time casts and the conversion of sample counts to byte
 * offsets.
 */
#include "sound/wave_sound.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/audio_converter.h"
#include "platform/thread_queue.h"
#include "sound/tests/support/wave_test_support.h"

namespace {

constexpr uint32_t kEndMessage = 957;

// Opens a capturing device before each test, with the capture started first so that it covers
// everything the device plays. The member data holds the samples of the latest MakeSound call
// only, so a test that compares against it must not build another sound in between.
class WaveSoundTest : public CaptureDeviceTest {
  protected:
    void SetUp() override {
        NullDeviceTest::SetUp();
        // At 1000 frames per second, clock milliseconds and frame counts are the same number,
        // which is why the tests pass frame counts straight to Advance. Changing the rate or the
        // channels breaks that, and also the factor 4 in Bytes.
        format = MakePcmFormat(1000, 2, 16);  // one frame (4 bytes) per millisecond
        StartCapture("wave_sound_capture_");
        ASSERT_EQ(device.Open(&format), RESULT_SUCCESS);
    }
    // A sound of `frames` frames of test data, notifying the test thread's window.
    std::unique_ptr<TestSound> MakeSound(size_t frames, uint32_t seed = 1) {
        auto sound = std::make_unique<TestSound>(&device);
        // TestSamples counts 16-bit values, not frames, so stereo needs two per frame: 250 frames
        // take 500 values, or 1000 bytes.
        data = TestSamples(frames * 2, seed);
        sound->SetData(data, format);
        sound->NotifyWindow = &window;
        sound->NotifyMessage = kEndMessage;
        sound->NotifyParam = 0x1234;
        return sound;
    }
    // Closes the device (which completes the capture) and gives the captured bytes.
    std::vector<uint8_t> Captured() {
        // The device is closed from here on, so a test calls this last, after every check that
        // needs playback.
        device.Close();
        return ReadCapturedSamples(capturePath, nullptr);
    }
    // Cuts whole frames out of a byte vector at 4 bytes each: first frame 60 and 40 frames give
    // bytes 240 to 399. There is no range check, so the caller must keep the region inside the
    // vector.
    static std::vector<uint8_t> Bytes(const std::vector<uint8_t>& from, size_t firstFrame, size_t frames) {
        return std::vector<uint8_t>(from.begin() + firstFrame * 4, from.begin() + (firstFrame + frames) * 4);
    }
    // Counting also consumes the messages: a second call reports only those that arrived since the
    // first, so the order of these calls matters within a test.
    size_t EndMessages(EWaveSound* sound) { return CountEndMessages(sound, kEndMessage, 0x1234); }

    WAVEFORMATEX format;
    EWaveOutDevice device;
    std::vector<uint8_t> data;
};

}  // namespace

TEST_F(WaveSoundTest, PlayedSoundIsCapturedSampleForSampleAndEndsWithEventAndMessage) {
    auto sound = MakeSound(250);
    platform::Event ended(true, false);
    ASSERT_EQ(sound->Play(0, &ended), RESULT_SUCCESS);
    EXPECT_TRUE(sound->IsPlaying());
    // Stops one frame short of the 250, so an end reported even a millisecond early is caught; the
    // next single step must then bring the event and the message together.
    Advance(device, 249);
    EXPECT_FALSE(ended.IsSignalled());
    EXPECT_EQ(EndMessages(sound.get()), 0u);
    Advance(device, 1);
    EXPECT_TRUE(ended.IsSignalled());
    EXPECT_FALSE(sound->IsPlaying());
    EXPECT_EQ(EndMessages(sound.get()), 1u);
    // Runs on well past the end to show that the message is not sent a second time.
    Advance(device, 100);
    EXPECT_EQ(EndMessages(sound.get()), 0u);
    EXPECT_EQ(Captured(), data);
}

TEST_F(WaveSoundTest, LoopingReplaysTheLoopRegionAsFreshBuffers) {
    auto sound = MakeSound(100);
    platform::Event ended(true, false);
    ASSERT_EQ(sound->Play(60, 1, &ended), RESULT_SUCCESS);
    AdvanceInSteps(device, 100 + 40 + 40 + 10);  // the whole sound, two passes from frame 60, and a bit
    EXPECT_TRUE(sound->IsPlaying());
    EXPECT_EQ(sound->Stop(), RESULT_SUCCESS);
    // Advancing by 0 moves no playback time but lets the device thread hand out the reports that
    // the stop caused. Without it, the checks below could pass merely because nothing had been
    // delivered yet.
    Advance(device, 0);
    EXPECT_FALSE(ended.IsSignalled());  // a looping sound never reports an end
    EXPECT_EQ(EndMessages(sound.get()), 0u);
    // The expected capture is 190 frames: all 100, then frames 60 to 99 twice, then frames 60 to
    // 69 of the pass that was cut off.
    std::vector<uint8_t> expected = data;
    for (int pass = 0; pass < 2; ++pass) {
        const auto loop = Bytes(data, 60, 40);
        expected.insert(expected.end(), loop.begin(), loop.end());
    }
    const auto part = Bytes(data, 60, 10);
    expected.insert(expected.end(), part.begin(), part.end());
    EXPECT_EQ(Captured(), expected);
}

// With 50 frames the valid positions are 0 to 49, so 50 is the first value past the end. Both
// arguments then fall back to frame 0, and 105 ms give two full passes and 5 frames.
TEST_F(WaveSoundTest, LoopPointAndStartPastTheEndMeanTheWholeSound) {
    auto sound = MakeSound(50);
    ASSERT_EQ(sound->Play(50, 1, nullptr, 33, 50), RESULT_SUCCESS);  // both at the end
    AdvanceInSteps(device, 50 + 50 + 5);
    sound->Stop();
    std::vector<uint8_t> expected = data;
    expected.insert(expected.end(), data.begin(), data.end());
    const auto part = Bytes(data, 0, 5);
    expected.insert(expected.end(), part.begin(), part.end());
    EXPECT_EQ(Captured(), expected);
}

TEST_F(WaveSoundTest, StartSampleSkipsTheFrontAndLoopPointMinusOneIsTheStart) {
    auto sound = MakeSound(50);
    ASSERT_EQ(sound->Play(-1, 1, nullptr, 33, 20), RESULT_SUCCESS);
    // The start position shortens only the first pass, to frames 20 to 49. The loop then goes back
    // to frame 0 rather than 20, so the second pass has the full 50 frames.
    AdvanceInSteps(device, 30 + 50);
    sound->Stop();
    std::vector<uint8_t> expected = Bytes(data, 20, 30);
    expected.insert(expected.end(), data.begin(), data.end());
    EXPECT_EQ(Captured(), expected);
}

TEST_F(WaveSoundTest, StopWhileTheBufferIsOutReportsTheEndOnceLoopingSoundsNever) {
    auto sound = MakeSound(200);
    platform::Event ended(true, false);
    ASSERT_EQ(sound->Play(0, &ended), RESULT_SUCCESS);
    Advance(device, 50);
    EXPECT_EQ(sound->Stop(), RESULT_SUCCESS);
    // The sound counts as idle as soon as Stop returns, while the end event and message are
    // checked only after the device thread has had its turn.
    EXPECT_FALSE(sound->IsPlaying());
    Advance(device, 0);
    EXPECT_TRUE(ended.IsSignalled());
    EXPECT_EQ(EndMessages(sound.get()), 1u);
    EXPECT_EQ(sound->Stop(), RESULT_SUCCESS);  // idle: nothing

    ASSERT_EQ(sound->Play(-1, 1, nullptr), RESULT_SUCCESS);
    // 250 ms take the 200-frame sound past its end and into a second pass, so Close meets a loop
    // that has already wrapped.
    AdvanceInSteps(device, 250, 20);
    sound->Close();
    Advance(device, 0);
    EXPECT_EQ(EndMessages(sound.get()), 0u);
}

TEST_F(WaveSoundTest, PlayingAgainEndsTheEarlierPlayOnceAndTheNewOneRunsToItsEnd) {
    auto sound = MakeSound(100);
    platform::Event first(true, false), second(true, false);
    ASSERT_EQ(sound->Play(0, &first), RESULT_SUCCESS);
    Advance(device, 30);
    // The device returns the first buffer late, from its thread; that report must not end the
    // second play.
    ASSERT_EQ(sound->Play(0, &second), RESULT_SUCCESS);
    // The second Play itself ends the first one, so its event is set before the device thread is
    // given a turn.
    EXPECT_TRUE(first.IsSignalled());
    Advance(device, 0);
    EXPECT_TRUE(sound->IsPlaying());
    EXPECT_FALSE(second.IsSignalled());
    // This one message belongs to the first play. The late return of its buffer must not add
    // another, and the second play's message comes only after its own 100 frames.
    EXPECT_EQ(EndMessages(sound.get()), 1u);
    Advance(device, 100);
    EXPECT_TRUE(second.IsSignalled());
    EXPECT_EQ(EndMessages(sound.get()), 1u);
    std::vector<uint8_t> expected = Bytes(data, 0, 30);
    expected.insert(expected.end(), data.begin(), data.end());
    EXPECT_EQ(Captured(), expected);
}

TEST_F(WaveSoundTest, PauseAndRestartGoThroughTheDeviceOnlyWhilePlaying) {
    auto sound = MakeSound(100);
    // Drops the operations recorded during setup, so that the check below sees only what Pause and
    // Restart add on an idle sound.
    Operations();
    EXPECT_EQ(sound->Pause(), RESULT_SUCCESS);
    EXPECT_EQ(sound->Restart(), RESULT_SUCCESS);
    EXPECT_TRUE(Operations().empty());
    EXPECT_EQ(sound->GetPaused(), 0);

    ASSERT_EQ(sound->Play(0, nullptr), RESULT_SUCCESS);
    Advance(device, 40);
    EXPECT_EQ(sound->Pause(), RESULT_SUCCESS);
    EXPECT_EQ(sound->GetPaused(), 1);
    // Half a second passes while paused, far longer than the sound, yet the position must stay at
    // 40 and the sound must still count as playing.
    Advance(device, 500);
    EXPECT_TRUE(sound->IsPlaying());
    EXPECT_EQ(device.GetPosition(sound.get()), 40u);
    EXPECT_EQ(sound->Restart(), RESULT_SUCCESS);
    EXPECT_EQ(sound->GetPaused(), 0);
    Advance(device, 20);
    EXPECT_EQ(device.GetPosition(sound.get()), 60u);
    sound->Pause();
    sound->Stop();
    EXPECT_EQ(sound->GetPaused(), 0);  // a stop clears the flag
    device.Restart();
    // 40 frames before the pause and 20 after it: the paused time leaves no gap in the capture.
    EXPECT_EQ(Captured(), Bytes(data, 0, 60));
}

TEST_F(WaveSoundTest, SoundVolumeScalesTheDeviceLevelAndTheDeviceLevelKeepsTheSoundsFactor) {
    auto sound = MakeSound(100);
    const uint32_t full[2] = {0xFFFF, 0xFFFF};
    device.SetVolume(full);
    EXPECT_EQ(sound->SetVolume(0.5f, 0.25f), RESULT_SUCCESS);
    // The left level is in the low word and the right in the high word, with fractions cut off:
    // 65535 * 0.5 gives 0x7FFF and 65535 * 0.25 gives 0x3FFF.
    EXPECT_EQ(driver.GetDeviceVolume(), 0x3FFF7FFFu);
    float left = 0, right = 0;
    sound->GetVolume(&left, &right);
    EXPECT_EQ(left, 0.5f);
    EXPECT_EQ(right, 0.25f);

    // Play applies the sound's factors afresh; a device level set while it plays keeps them.
    driver.SetDeviceVolume(0xFFFFFFFF);
    ASSERT_EQ(sound->Play(0, nullptr), RESULT_SUCCESS);
    EXPECT_EQ(driver.GetDeviceVolume(), 0x3FFF7FFFu);
    const uint32_t half[2] = {0x8000, 0x8000};
    device.SetVolume(half);
    // The same factors apply to the new level: 0x8000 * 0.5 is 0x4000 on the left and 0x8000 *
    // 0.25 is 0x2000 on the right.
    EXPECT_EQ(driver.GetDeviceVolume(), 0x20004000u);
    // The capture carries the device level.
    Advance(device, 100);
    const auto captured = Captured();
    ASSERT_EQ(captured.size(), data.size());
    auto sample = [](const std::vector<uint8_t>& bytes, size_t i) {
        return static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    };
    for (size_t i = 0; i < 8; ++i) {
        // Samples alternate left and right, so even indexes use the left level. A left sample of
        // 1000 becomes 1000 * 16384 / 65535 = 250, and -1000 becomes -250, as integer division
        // cuts toward zero.
        const int32_t level = (i % 2 == 0) ? 0x4000 : 0x2000;
        EXPECT_EQ(sample(captured, i), sample(data, i) * level / 0xFFFF) << i;
    }
}

TEST_F(WaveSoundTest, PlayOnAClosedDeviceFailsAndLeavesTheSoundIdle) {
    auto sound = MakeSound(10);
    device.Close();
    EXPECT_EQ(sound->Play(0, nullptr), ResultText("音声出力デバイスが開かれていません。"));
    EXPECT_FALSE(sound->IsPlaying());
    // Never given data and bound to a closed device, this sound must still accept Pause, because
    // pausing an idle sound does nothing and succeeds.
    EWaveSound empty(&device);
    EXPECT_EQ(empty.Pause(), RESULT_SUCCESS);
}

TEST_F(WaveSoundTest, ClosingASoundFreesItsDataAndALaterPlayReadsNothing) {
    auto sound = MakeSound(100);
    ASSERT_EQ(sound->Play(0, nullptr), RESULT_SUCCESS);
    Advance(device, 10);
    sound->Close();
    EXPECT_EQ(sound->GetFormat(), nullptr);
    // Play succeeds without data or format. The empty buffer must still run to its end, or the
    // sound would stay marked as playing.
    ASSERT_EQ(sound->Play(0, nullptr), RESULT_SUCCESS);  // an empty buffer
    Advance(device, 100);
    EXPECT_FALSE(sound->IsPlaying());
    EXPECT_EQ(Captured(), Bytes(data, 0, 10));
}

TEST_F(WaveSoundTest, ASoundDestroyedRightAfterStopIsNeverCalledAgain) {
    for (int round = 0; round < 20; ++round) {
        // A new seed gives each round different samples, and the first argument of Play alternates
        // between 0 and 1, so both ways of playing meet the early destruction.
        auto sound = MakeSound(100, round);
        ASSERT_EQ(sound->Play(round % 2, nullptr), RESULT_SUCCESS);
        Advance(device, 5);
        sound->Stop();
        sound.reset();  // the device thread still has the reset's reports to hand out
    }
    Advance(device, 1000);
    // There is no value to compare: the test passes if no late report touches a destroyed sound
    // during the final second.
    SUCCEED();
}

// Forces the interleaving that would deadlock. The device thread sits in a report with the device
// lock held while Play heads for that lock; once signalled, the report asks for the sound's lock.
// If Play held that lock while waiting for the device, neither thread could go on.
TEST_F(WaveSoundTest, SoundPlayNeverWaitsForTheDeviceWhileHoldingItsOwnLock) {
    // A device that says when a caller is about to take its lock for a sound's volume.
    class SignallingDevice : public EWaveOutDevice {
      public:
        // The thread must end while this class's members and overrides still exist; left to the
        // base destructor, it could run against a partly destroyed object.
        ~SignallingDevice() override { StopThread(); }
        ResultCode SetSoundVolume(EWaveStreamBuffer* owner, const float* factors) override {
            // Signals before the base call takes the device lock, since the blocker holds that
            // lock until it sees this event. Signalling afterwards would make the blocker wait out
            // its full timeout.
            if (armed) entering.Set();
            return EWaveOutDevice::SetSoundVolume(owner, factors);
        }
        bool armed = false;
        platform::Event entering{true, false};
    };
    // An owner whose report holds the device lock (on the device thread) until the sound's
    // Play is on its way into the device, then takes the sound's lock: device lock, then
    // sound lock, as every callback does.
    class Blocker : public EWaveStreamBuffer {
      public:
        void OnBufferDone(WAVEHDR*, uint8_t*, uint32_t) override {
            inCallback.Set();
            // The timeout lets the report finish even if Play never reaches the device; the false
            // result then fails the test instead of hanging it.
            gotEntering = device->entering.Wait(5000);
            sound->Lock();
            sound->Unlock();
        }
        SignallingDevice* device = nullptr;
        EWaveSound* sound = nullptr;
        platform::Event inCallback{true, false};
        bool gotEntering = false;
    };

    device.Close();
    SignallingDevice signalling;
    ASSERT_EQ(signalling.Open(&format), RESULT_SUCCESS);
    TestSound sound(&signalling);
    sound.SetData(TestSamples(40, 3), format);
    Blocker blocker;
    blocker.device = &signalling;
    blocker.sound = &sound;
    std::vector<uint8_t> bytes(16);
    signalling.Write(&blocker, signalling.PrepareBuffer(&blocker, bytes.data(), 16));
    // The 16 bytes are 4 frames, so 10 ms are enough to complete the buffer. The device thread
    // cannot go idle here, as it stays in the report until Play signals, so the test waits for
    // inCallback instead.
    platform::AdvanceManualClock(10);  // the device thread enters the blocker's report
    ASSERT_TRUE(blocker.inCallback.Wait(5000));

    signalling.armed = true;
    RunWithDeadlockGuard("EWaveSound::Play against a device callback", 10000,
                         [&sound] { EXPECT_EQ(sound.Play(0, nullptr), RESULT_SUCCESS); });
    EXPECT_TRUE(blocker.gotEntering);
    // The report must be over before the cleanup, because blocker is a local that is destroyed
    // before the sound and the device.
    ASSERT_TRUE(platform::WaitForThreadIdle(signalling.GetThreadId(), 5000));
    sound.Stop();
    sound.Close();
}

// The cast goes by the object's real class: a plain stream buffer is not a sound although a sound
// is a stream buffer, and null gives null.
TEST(WaveSoundCast, SafeDynamicCastFindsSoundsOnly) {
    EWaveOutDevice device;
    EWaveSound sound(&device);
    EWaveStreamBuffer buffer;
    EXPECT_EQ(SafeDynamicCast<EWaveSound>(&sound), &sound);
    EXPECT_EQ(SafeDynamicCast<EWaveSound>(&buffer), nullptr);
    EXPECT_EQ(SafeDynamicCast<EWaveSound>(&device), nullptr);
    EXPECT_EQ(SafeDynamicCast<EWaveSound>(nullptr), nullptr);
    EXPECT_STREQ(sound.GetClassName(), "EWaveSound");
    EXPECT_TRUE(sound.IsKindOf("EWaveStreamBuffer"));
}

TEST(WaveStreamBuffer, SampleSizesOfPcmAndBlockCodedFormats) {
    const WAVEFORMATEX stereo16 = MakePcmFormat(44100, 2, 16);
    EXPECT_EQ(EWaveStreamBuffer::FormatSamplesToBytes(&stereo16, 1000), 4000u);
    const WAVEFORMATEX mono8 = MakePcmFormat(8000, 1, 8);
    EXPECT_EQ(EWaveStreamBuffer::FormatSamplesToBytes(&mono8, 3), 3u);

    // IMA ADPCM, 505 samples in a 256-byte block of mono.
    struct {
        WAVEFORMATEX head;
        // These bytes directly follow the 18-byte header and hold the samples per block, low byte
        // first: 0x01F9 is 505.
        uint8_t extra[2];
    } ima{{0x11, 1, 22050, 11100, 256, 4, 2}, {0xF9, 0x01}};
    WAVEFORMATEX floats = MakePcmFormat(44100, 2, 32);
    floats.wFormatTag = 0x0003;
    if (platform::AudioConverterAvailable()) {
        // Whole blocks whose samples fit: an offset at or before the sample asked for.
        EXPECT_EQ(EWaveStreamBuffer::FormatSamplesToBytes(&ima.head, 504), 0u);
        EXPECT_EQ(EWaveStreamBuffer::FormatSamplesToBytes(&ima.head, 505), 256u);
        // 1009 samples hold only one whole block of 505, so the offset stays at 256; sample 1010
        // is the first to reach 512.
        EXPECT_EQ(EWaveStreamBuffer::FormatSamplesToBytes(&ima.head, 1009), 256u);
        EXPECT_EQ(EWaveStreamBuffer::FormatSamplesToBytes(&ima.head, 1010), 512u);
        EXPECT_EQ(EWaveStreamBuffer::FormatSamplesToBytes(&floats, 1000), 8000u);
    }
    // Formats no converter opens: an unknown tag, and known tags with unusable fields.
    WAVEFORMATEX unknown = stereo16;
    unknown.wFormatTag = 0x7777;
    EXPECT_EQ(EWaveStreamBuffer::FormatSamplesToBytes(&unknown, 10), 0u);
    WAVEFORMATEX brokenALaw = MakePcmFormat(8000, 1, 8);
    brokenALaw.wFormatTag = 0x0006;
    // One 8-bit channel needs a block of 1 byte, so 3 contradicts the other fields and the size
    // comes out as 0.
    brokenALaw.nBlockAlign = 3;
    EXPECT_EQ(EWaveStreamBuffer::FormatSamplesToBytes(&brokenALaw, 10), 0u);
    floats.wBitsPerSample = 16;
    EXPECT_EQ(EWaveStreamBuffer::FormatSamplesToBytes(&floats, 10), 0u);

    EWaveStreamBuffer buffer;
    EXPECT_EQ(buffer.SamplesToBytes(10), 0u);  // no format
    ASSERT_EQ(buffer.SetFormat(&ima.head), RESULT_SUCCESS);
    // The size covers the 18-byte header plus the 2 extra bytes. Setting the PCM format next must
    // shrink it to 18, with nothing left over from the longer format.
    EXPECT_EQ(buffer.GetFormatSize(), 20u);
    ASSERT_EQ(buffer.SetFormat(&stereo16), RESULT_SUCCESS);
    EXPECT_EQ(buffer.GetFormatSize(), 18u);
    EXPECT_EQ(buffer.SamplesToBytes(10), 40u);
    ASSERT_EQ(buffer.SetFormat(nullptr), RESULT_SUCCESS);
    EXPECT_EQ(buffer.GetFormat(), nullptr);
}
