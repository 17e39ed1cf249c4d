#pragma once
// Shared set-up of the sound tests: a null output device on the manual clock (nothing plays
// until a test advances the clock), sounds with test data, owners that record the device's
// calls, and a guard that turns a deadlock into a failure instead of a hung test.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/event.h"
#include "platform/wave_out_clock.h"
#include "platform/wave_out_null.h"
#include "sound/wave_out_device.h"
#include "sound/wave_sound.h"

// 16-bit samples from a fixed pseudo-random sequence, as little-endian bytes.
std::vector<uint8_t> TestSamples(size_t sampleValues, uint32_t seed);

class NullDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Advances the manual clock and waits until the device thread has handled what that
    // advance made the device report.
    void Advance(EWaveOutDevice& device, uint32_t ms);
    // The same in steps of a few milliseconds, as a running clock would: the device thread
    // queues each next buffer before the device runs dry, as it does on time.
    void AdvanceInSteps(EWaveOutDevice& device, uint32_t ms, uint32_t step = 5);
    // Every operation the null device saw since the last call, by name.
    std::vector<std::string> Operations();

    platform::NullWaveOutDriver driver;
};

// A null device test whose device captures into a WAV file of the test's own (removed at the
// end unless keepCapture is set), and whose sounds notify a window of the test thread.
class CaptureDeviceTest : public NullDeviceTest {
  protected:
    // Captures into prefix + the test's name + ".wav" in the temporary folder and binds the
    // window to this thread, with no message waiting.
    void StartCapture(const char* prefix);
    void TearDown() override;
    // Counts the messages posted to the window since the last call, checking that each is the
    // end notification of the sound: the message, the sound as wParam, and lParam when given.
    size_t CountEndMessages(EWaveSound* sound, uint32_t message, std::optional<intptr_t> lParam = std::nullopt);

    std::string capturePath;
    bool keepCapture = false;
    int window = 0;
};

// A sound over a copy of caller data.
class TestSound : public EWaveSound {
  public:
    using EWaveSound::EWaveSound;
    ~TestSound() override { Close(); }
    void SetData(const std::vector<uint8_t>& bytes, const WAVEFORMATEX& format);
};

// An owner that logs the device's calls, with the thread each came on.
class RecordingOwner : public EWaveStreamBuffer {
  public:
    struct Call {
        std::string what;  // "next" or "done"
        WAVEHDR* handle;
        uint32_t thread;
    };
    void OnBufferDone(WAVEHDR* handle, uint8_t* data, uint32_t length) override;
    WAVEHDR* GetNextBuffer(EWaveOutDevice* device) override;
    std::vector<Call> TakeCalls();

    // GetNextBuffer prepares a buffer over this data as many times as this says.
    int nextBuffers = 0;
    std::vector<uint8_t> nextData = std::vector<uint8_t>(64);
    platform::Event doneSeen{false, false};

  private:
    std::mutex m_mutex;
    std::vector<Call> m_calls;
};

// Runs body on a thread of its own; when it has not finished within the time, the test fails
// and the process ends at once, since the threads involved can never be released.
void RunWithDeadlockGuard(const char* what, uint32_t timeoutMs, const std::function<void()>& body);

// Whether a frame of 16-bit samples is at most a few steps from 0: what taking a sound back out
// of the mix leaves.
bool SilentFrame(const std::vector<uint8_t>& bytes, size_t frame, uint32_t align);

// Reads the data chunk of a WAV file the null device captured.
std::vector<uint8_t> ReadCapturedSamples(const std::string& path, WAVEFORMATEX* format);

// Messages posted to the test thread's window, drained.
std::vector<platform::ThreadMessage> TakeWindowMessages();
