/*
 * Exercises the wave output device against a null driver that logs its operations, from opening
 * and volume through buffer playback to teardown. A test opens the device, registers buffers for
 * an owner, queues them with Write, and moves simulated time with Advance; the reports that follow
 * reach the owner on the device's own thread. Logs are drained with Operations() or TakeCalls()
 * before a step whose exact sequence is compared, so earlier entries do not mix in. Later tests
 * check that teardown ends the device thread even when memory requests fail or the thread is slow
 * to respond.
 */
#include "sound/wave_out_device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "codec/tests/support/allocation_sweep.h"
#include "platform/debug_output.h"
#include "platform/system_text.h"
#include "sound/tests/support/wave_test_support.h"
#include "sound/wave_mixing_server.h"
#include "stdlib/heap.h"

namespace {

using Ops = std::vector<std::string>;

// Global because the trace sink is a plain function pointer and can carry no state. A test clears
// it before installing the sink.
std::vector<std::string> g_trace;
void CaptureTrace(const char* text) { g_trace.emplace_back(text); }

class WaveOutDeviceTest : public NullDeviceTest {
  protected:
    void SetUp() override {
        NullDeviceTest::SetUp();
        // Two 16-bit channels make 4 bytes a frame, so a 40-byte buffer plays for 10 ms.
        format = MakePcmFormat(1000, 2, 16);  // one frame per millisecond
    }
    WAVEFORMATEX format;
};

}  // namespace

TEST_F(WaveOutDeviceTest, OpenCopiesEighteenBytesOfPcmAndTheExtraBytesOfOtherFormats) {
    struct {
        WAVEFORMATEX head;
        // Bytes need no alignment, so these follow the 18-byte head directly, which is where a
        // format's extra data is looked for.
        uint8_t extra[22];
    } withExtra{};
    withExtra.head = format;
    // Set for PCM too, to show that the count is ignored there: had the extra bytes been copied,
    // the block would measure 18 + 22 = 40 and not 24.
    withExtra.head.cbSize = 22;
    EWaveOutDevice device;
    ASSERT_EQ(device.Open(&withExtra.head), RESULT_SUCCESS);
    ASSERT_NE(device.GetFormat(), nullptr);
    EXPECT_EQ(vraHeapGetLength(nullptr, device.GetFormat()), 24);  // 18 bytes, rounded to the heap's 8

    // With a tag other than PCM the count is honoured: 18 + 22 = 40, already a multiple of 8. The
    // device is still open here, so this also covers opening again without a Close.
    withExtra.head.wFormatTag = 0x11;
    // Marks the last extra byte, so that a copy one byte short would show.
    withExtra.extra[21] = 0x5A;
    ASSERT_EQ(device.Open(&withExtra.head), RESULT_SUCCESS);
    EXPECT_EQ(vraHeapGetLength(nullptr, device.GetFormat()), 40);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(device.GetFormat())[18 + 21], 0x5A);
}

TEST_F(WaveOutDeviceTest, RequestedVolumeIsAppliedAtOpenOrReadFromTheDevice) {
    // The low word is the first channel and the high word the second, so levels[0] must read
    // 0x2222 and levels[1] 0x1111.
    driver.SetDeviceVolume(0x11112222);
    {
        EWaveOutDevice device;
        uint32_t levels[2];
        ASSERT_EQ(device.Open(&format), RESULT_SUCCESS);
        device.GetVolume(levels);
        EXPECT_EQ(levels[0], 0x2222u);
        EXPECT_EQ(levels[1], 0x1111u);
    }
    EWaveOutDevice device;
    const uint32_t requested[2] = {0x0100, 0x0200};
    // Requested while closed, so the driver must keep its old value until Open, which then packs
    // the pair as 0x0200 << 16 | 0x0100 = 0x02000100.
    device.SetVolume(requested);
    EXPECT_EQ(driver.GetDeviceVolume(), 0x11112222u);  // closed: only remembered
    ASSERT_EQ(device.Open(&format), RESULT_SUCCESS);
    EXPECT_EQ(driver.GetDeviceVolume(), 0x02000100u);
    device.Close();
    EXPECT_EQ(driver.GetDeviceVolume(), 0x11112222u);  // the restore volume goes back
}

TEST_F(WaveOutDeviceTest, VolumeLevelsAreClampedAndScaledBySoundFactors) {
    // Declared before the device and so destroyed after it: registered buffers refer to their
    // owner, which has to outlive them.
    EWaveStreamBuffer owner;
    EWaveOutDevice device;
    ASSERT_EQ(device.Open(&format), RESULT_SUCCESS);
    // 0x12345 exceeds 16 bits and is clamped to 0xFFFF. Unclamped, its upper bits would spill into
    // the second channel's word. The clamped value is also what GetVolume returns.
    const uint32_t levels[2] = {0x12345, 0x0800};
    device.SetVolume(levels);
    EXPECT_EQ(driver.GetDeviceVolume(), 0x0800FFFFu);
    uint32_t stored[2];
    device.GetVolume(stored);
    EXPECT_EQ(stored[0], 0xFFFFu);

    const uint32_t full[2] = {0xFFFF, 0xFFFF};
    device.SetVolume(full);
    // 0xFFFF * 0.5 = 32767.5, cut to 0x7FFF. A negative factor gives the same level as its
    // positive counterpart, yet reads back with its sign.
    const float factors[2] = {0.5f, -0.5f};
    device.SetSoundVolume(&owner, factors);
    EXPECT_EQ(driver.GetDeviceVolume(), 0x7FFF7FFFu);
    float read[2];
    device.GetSoundVolume(&owner, read);
    EXPECT_EQ(read[0], 0.5f);
    EXPECT_EQ(read[1], -0.5f);

    // With a buffer registered, the device level follows its owner's factors.
    owner.SetVolumePair(0.25f, 1.0f);
    WAVEHDR* handle = device.PrepareBuffer(&owner, nullptr, 0);
    ASSERT_NE(handle, nullptr);
    // The owner's 0.25 and 1.0 now replace the factors set above: 0x8000 * 0.25 = 0x2000 in the
    // low word and 0x8000 * 1.0 = 0x8000 in the high word.
    const uint32_t half[2] = {0x8000, 0x8000};
    device.SetVolume(half);
    EXPECT_EQ(driver.GetDeviceVolume(), 0x80002000u);
    device.UnprepareBuffer(handle);
}

TEST_F(WaveOutDeviceTest, ClosedDeviceAndBadHandlesGiveTheirMessages) {
    EWaveStreamBuffer owner;
    EWaveOutDevice device;
    const ResultCode notOpen = ResultText("音声出力デバイスが開かれていません。");
    const ResultCode badHandle = ResultText("不正な音声バッファハンドルが指定されました。");
    EXPECT_EQ(device.PrepareBuffer(&owner, nullptr, 0), nullptr);
    // Never prepared, so it is a bad handle as well; the closed state is expected to be reported
    // first.
    WAVEHDR stray{};
    EXPECT_EQ(device.UnprepareBuffer(&stray), notOpen);
    EXPECT_EQ(device.Write(&owner, &stray), notOpen);
    EXPECT_EQ(device.StopSound(&owner), notOpen);
    EXPECT_EQ(device.Pause(), notOpen);
    EXPECT_EQ(device.Restart(), notOpen);
    EXPECT_EQ(device.GetPosition(&owner), 0u);

    ASSERT_EQ(device.Open(&format), RESULT_SUCCESS);
    EXPECT_EQ(device.Write(&owner, nullptr), badHandle);
    WAVEHDR* handle = device.PrepareBuffer(&owner, nullptr, 0);
    EXPECT_EQ(device.UnprepareBuffer(handle), RESULT_SUCCESS);
    // A second release passes a stale pointer, which must be refused as unregistered.
    EXPECT_EQ(device.UnprepareBuffer(handle), badHandle);
}

TEST_F(WaveOutDeviceTest, CloseReleasesBuffersLeftLastFirstWithAWarning) {
    EWaveStreamBuffer owner;
    EWaveOutDevice device;
    ASSERT_EQ(device.Open(&format), RESULT_SUCCESS);
    std::vector<uint8_t> data(40);
    WAVEHDR* first = device.PrepareBuffer(&owner, data.data(), 40);
    WAVEHDR* second = device.PrepareBuffer(&owner, data.data(), 40);
    // Just the first buffer is queued, so the reset in Close produces a single "done" although two
    // buffers are released.
    device.Write(&owner, first);
    // Drops the entries of opening, preparing and writing, leaving those of Close to compare.
    Operations();
    g_trace.clear();
    platform::SetTraceOutputSink(CaptureTrace);
    device.Close();
    platform::SetTraceOutputSink(nullptr);
    EXPECT_FALSE(device.IsOpen());
    // The reset has to precede the unprepares, because the system refuses to unprepare a buffer
    // that is still queued, and the device can be closed only once its buffers are back.
    EXPECT_EQ(Operations(), (Ops{"reset", "done", "volume", "unprepare", "unprepare", "close"}));

    char expected[2][160];
    // Release runs from the newest registration to the oldest.
    const WAVEHDR* order[2] = {second, first};
    for (int i = 0; i < 2; ++i) {
        // The format text goes through the same conversion as the traced one before the handle is
        // filled in, padded to at least eight hex digits: 0x1A2B3C prints as 001A2B3C.
        std::snprintf(expected[i], sizeof expected[i],
                      platform::SystemText("警告： 解放されていない音声出力バッファがあります。(%08" PRIXPTR "H)\n"),
                      reinterpret_cast<uintptr_t>(order[i]));
    }
    ASSERT_EQ(g_trace.size(), 2u);
    EXPECT_EQ(g_trace[0], expected[0]);
    EXPECT_EQ(g_trace[1], expected[1]);
}

TEST_F(WaveOutDeviceTest, OwnersAreCalledOnTheDeviceThreadInPrepareWriteDoneOrder) {
    RecordingOwner owner;
    EWaveOutDevice device;
    ASSERT_EQ(device.Open(&format), RESULT_SUCCESS);
    Operations();
    // The owner supplies one follow-up buffer and then none, so the next request ends with a null
    // handle.
    owner.nextBuffers = 1;
    owner.nextData.assign(16 * 4, 0);   // 16 frames
    std::vector<uint8_t> data(10 * 4);  // 10 frames
    WAVEHDR* first = device.PrepareBuffer(&owner, data.data(), static_cast<uint32_t>(data.size()));
    ASSERT_EQ(device.Write(&owner, first), RESULT_SUCCESS);
    // The owner is asked for a second buffer at once, which is queued behind the first.
    EXPECT_EQ(Operations(), (Ops{"prepare", "write", "prepare", "write"}));
    auto calls = owner.TakeCalls();
    ASSERT_EQ(calls.size(), 1u);
    WAVEHDR* second = calls[0].handle;
    ASSERT_NE(second, nullptr);
    // The header's user field holds the owner, so the owner can be found from the handle alone.
    EXPECT_EQ(second->dwUser, reinterpret_cast<uintptr_t>(&owner));

    // Nine of ten frames played must report nothing; the tenth ends the buffer. Calls are read
    // straight after Advance, so the test relies on it letting the device thread work off its
    // reports.
    Advance(device, 9);
    EXPECT_TRUE(owner.TakeCalls().empty());
    Advance(device, 1);
    calls = owner.TakeCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].what, "next");  // asked for the buffer to follow before it hears of the end
    EXPECT_EQ(calls[0].handle, nullptr);
    EXPECT_EQ(calls[1].what, "done");
    EXPECT_EQ(calls[1].handle, first);
    EXPECT_EQ(calls[1].thread, device.GetThreadId());
    EXPECT_EQ(device.GetPosition(&owner), 10u);

    // The second buffer's 16 frames started right at frame 10, so exactly 16 ms more finish it.
    Advance(device, 16);
    calls = owner.TakeCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].handle, second);
    // Reported buffers stay registered with a plain device until their owner releases them.
    EXPECT_EQ(device.UnprepareBuffer(first), RESULT_SUCCESS);
    EXPECT_EQ(device.UnprepareBuffer(second), RESULT_SUCCESS);
}

TEST_F(WaveOutDeviceTest, ReportOfAReleasedHandleDoesNothing) {
    RecordingOwner owner;
    EWaveOutDevice device;
    ASSERT_EQ(device.Open(&format), RESULT_SUCCESS);
    std::vector<uint8_t> data(40);
    WAVEHDR* handle = device.PrepareBuffer(&owner, data.data(), 40);
    device.Write(&owner, handle);
    // Discards the request for a following buffer that Write caused, so the final check sees just
    // what comes after the release.
    owner.TakeCalls();
    // Released while the device still plays it; its report (from the reset) finds nothing.
    EXPECT_EQ(device.UnprepareBuffer(handle), RESULT_SUCCESS);
    // Posts a report for the released handle by hand, so the late arrival is certain and does not
    // depend on timing. The 100 ms that follow go well past the buffer's 10 ms.
    platform::PostThreadMessage(device.GetThreadId(), WM_WAVE_BUFFER_DONE, reinterpret_cast<uintptr_t>(handle), 0);
    Advance(device, 100);
    EXPECT_TRUE(owner.TakeCalls().empty());
}

TEST_F(WaveOutDeviceTest, PauseStopsThePositionAndRestartGoesOn) {
    EWaveStreamBuffer owner;
    EWaveOutDevice device;
    ASSERT_EQ(device.Open(&format), RESULT_SUCCESS);
    // 100 frames outlast the 20 + 30 ms of actual playing, so the buffer cannot end during the
    // test. The 50 ms spent paused must not count, which gives 20 + 30 = 50 after the restart.
    std::vector<uint8_t> data(100 * 4);
    device.Write(&owner, device.PrepareBuffer(&owner, data.data(), static_cast<uint32_t>(data.size())));
    Advance(device, 20);
    EXPECT_EQ(device.PauseSound(&owner), RESULT_SUCCESS);
    EXPECT_EQ(owner.GetPaused(), 1);
    Advance(device, 50);
    EXPECT_EQ(device.GetPosition(&owner), 20u);
    EXPECT_EQ(device.RestartSound(&owner), RESULT_SUCCESS);
    EXPECT_EQ(owner.GetPaused(), 0);
    Advance(device, 30);
    EXPECT_EQ(device.GetPosition(&owner), 50u);
    EXPECT_EQ(device.StopSound(&owner), RESULT_SUCCESS);
    EXPECT_EQ(device.GetPosition(&owner), 0u);
}

TEST_F(WaveOutDeviceTest, SystemDeviceFailures) {
    EWaveStreamBuffer owner;
    EWaveOutDevice device;
    // Each call replaces the whole set of failure flags, so earlier failures end when the next set
    // is given.
    driver.SetFailures(platform::NullWaveOutDriver::FAIL_OPEN);
    EXPECT_EQ(device.Open(&format), ResultText("音声出力デバイスを開けませんでした。"));
    EXPECT_EQ(device.GetFormat(), nullptr);

    // A device that cannot tell its volume opens; nothing is restored at its close.
    driver.SetFailures(platform::NullWaveOutDriver::FAIL_GET_VOLUME);
    driver.SetDeviceVolume(0x44443333);
    ASSERT_EQ(device.Open(&format), RESULT_SUCCESS);
    uint32_t levels[2];
    device.GetVolume(levels);
    // This value lies above the clamped maximum of 0xFFFF, so it cannot be mistaken for a real
    // level.
    EXPECT_EQ(levels[0], 0xFFFFFFFFu);  // nothing requested, nothing read
    device.Close();
    EXPECT_EQ(driver.GetDeviceVolume(), 0x44443333u);

    driver.SetFailures(platform::NullWaveOutDriver::FAIL_PREPARE | platform::NullWaveOutDriver::FAIL_PAUSE |
                       platform::NullWaveOutDriver::FAIL_RESTART | platform::NullWaveOutDriver::FAIL_CLOSE);
    ASSERT_EQ(device.Open(&format), RESULT_SUCCESS);
    WAVEHDR* handle = device.PrepareBuffer(&owner, nullptr, 0);
    EXPECT_NE(handle, nullptr);  // registered all the same
    EXPECT_EQ(device.Pause(), RESULT_GENERAL_ERROR);
    EXPECT_EQ(device.Restart(), RESULT_GENERAL_ERROR);
    // Also drops the buffer still registered above, which the test never releases itself.
    device.Close();  // the close fails, the device counts as closed
    EXPECT_FALSE(device.IsOpen());
    driver.SetFailures(0);
}

TEST_F(WaveOutDeviceTest, DestructionEndsTheDeviceThread) {
    // Kept outside the scope because the id is needed after the device is gone.
    uint32_t thread = 0;
    {
        EWaveOutDevice device;
        EXPECT_EQ(device.GetThreadId(), 0u);  // no thread before the first opening
        ASSERT_EQ(device.Open(&format), RESULT_SUCCESS);
        thread = device.GetThreadId();
        EXPECT_NE(thread, 0u);
        device.Close();
        ASSERT_EQ(device.Open(&format), RESULT_SUCCESS);
        EXPECT_EQ(device.GetThreadId(), thread);  // one thread for the object's life
    }
    // Posting to a thread that no longer exists fails, so a false result shows that the thread has
    // ended.
    EXPECT_FALSE(platform::PostThreadMessage(thread, platform::WM_USER, 0, 0));
}

// A sound's end, the device's stop and its end, on a thread that has never asked for its own
// thread id (and so has no message queue), need no memory: with every request failing they go
// through, and the device thread ends. For the plain device and for the mixer.
TEST_F(WaveOutDeviceTest, CloseAndStopOnAThreadWithoutAQueueNeedNoMemory) {
    for (bool mixing : {false, true}) {
        // Two devices times two kinds of memory give four runs, each with a fresh device and a
        // fresh calling thread.
        for (const MemoryKind* kind : {&kOperatorNew, &kLibraryHeap}) {
            SCOPED_TRACE(::testing::Message() << (mixing ? "mixer, " : "device, ") << kind->name);
            std::unique_ptr<EWaveOutDevice> device;
            if (mixing) {
                auto mixer = std::make_unique<EWaveMixingServer>();
                ASSERT_EQ(mixer->Open(1000, 33, 1000, 2, 16), RESULT_SUCCESS);
                device = std::move(mixer);
            } else {
                device = std::make_unique<EWaveOutDevice>();
                ASSERT_EQ(device->Open(&format), RESULT_SUCCESS);
            }
            auto sound = std::make_unique<TestSound>(device.get());
            // Two channels of 500 frames last half a second, so the sound is still playing when
            // teardown starts at 100 ms.
            sound->SetData(TestSamples(2 * 500, 1), format);
            ASSERT_EQ(sound->Play(0, nullptr), RESULT_SUCCESS);
            Advance(*device, 100);
            const uint32_t thread = device->GetThreadId();
            // Starts as true, so the test passes only if the call below really ran and reported no
            // exception.
            bool threw = true;
            // A new thread per run guarantees that it has no message queue yet. Starting it takes
            // memory itself, so failures are switched on inside it.
            std::thread([&] {
                kind->failures.failOn.store(true);
                threw = ThrowsWithFailingRequests(*kind, 1, [&] {
                    // The sound goes first, since it was given a plain pointer to the device and
                    // has to be gone before it.
                    sound.reset();
                    device.reset();
                });
                kind->failures.failOn.store(false);
            }).join();
            EXPECT_FALSE(threw);
            EXPECT_FALSE(platform::PostThreadMessage(thread, platform::WM_USER, 0, 0));
        }
    }
}

namespace {

// Reached by the plain-function sink, which uses it unchecked. It must be set before the sink is
// installed and cleared after the sink is removed.
platform::Event* g_heldUpWarning = nullptr;
void WatchForHeldUpWarning(const char* text) {
    // Matches part of the message, so unrelated traces do not release the thread early.
    if (std::strstr(text, platform::SystemText("音声出力スレッドが終了しません")) != nullptr) g_heldUpWarning->Set();
}

}  // namespace

// A device thread held up (off the device lock) past the destructor's 3 s wait: the destructor
// traces the delay and goes on waiting, so that the object outlives the thread that runs on it.
TEST_F(WaveOutDeviceTest, DestructionWaitsForAThreadHeldUpPastItsWait) {
    // Lives outside the device because the flags are read after its deletion. The events stay set
    // once signalled: warned is still checked after the releaser has waited on it.
    struct Signals {
        platform::Event started{true, false}, release{true, false}, warned{true, false};
        std::atomic<bool> threadEnded{false};
    } signals;
    class HeldUpDevice : public EWaveOutDevice {
      public:
        explicit HeldUpDevice(Signals* signals) : m_signals(signals) {}
        // The thread must end here and not in the base destructor: by then this class's part would
        // be gone, while its ThreadProc still uses m_signals.
        ~HeldUpDevice() override { StopThread(); }
        int32_t ThreadProc() override {
            m_signals->started.Set();
            // Held before the base loop runs, so the thread cannot answer a request to stop. The
            // 10 s limit exceeds the destructor's 3 s wait, yet ends the test if no warning comes.
            m_signals->release.Wait(10000);
            const int32_t result = EWaveOutDevice::ThreadProc();
            m_signals->threadEnded = true;
            return result;
        }

      private:
        Signals* m_signals;
    };
    g_heldUpWarning = &signals.warned;
    platform::SetTraceOutputSink(&WatchForHeldUpWarning);
    // Releases the thread once the destructor has said that it waits on.
    std::thread releaser([&] {
        signals.warned.Wait(10000);
        signals.release.Set();
    });
    auto* device = new HeldUpDevice(&signals);
    ASSERT_EQ(device->Open(&format), RESULT_SUCCESS);
    // Makes sure the thread is already inside the overridden ThreadProc, and so truly held up,
    // before destruction begins.
    ASSERT_TRUE(signals.started.Wait(5000));
    delete device;
    EXPECT_TRUE(signals.threadEnded) << "the destructor returned while its thread was still running";
    EXPECT_TRUE(signals.warned.IsSignalled());
    // Joined before signals goes out of scope, as the releaser refers to it.
    releaser.join();
    platform::SetTraceOutputSink(nullptr);
    g_heldUpWarning = nullptr;
}
