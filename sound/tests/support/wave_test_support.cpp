/*
 * Drives a wave output device by hand: the fixtures swap in a null driver and a manual clock, and
 * each Advance moves time on and then waits for the device thread to go idle. What happened in
 * between is collected on the side, as driver operations, owner calls or posted window messages,
 * and each collector empties its store when read, so a test sees only what is new since its last
 * read. A captured WAV file can also be read back and its frames checked.
 */
#include "sound/tests/support/wave_test_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "graphics/kot_library.h"
#include "platform/thread_queue.h"
#include "stdlib/heap.h"

// Steps a 32-bit linear congruential generator that wraps on overflow. The upper 16 bits are used
// because the low bits of such a generator repeat after short cycles. Seed 0 starts at state 1,
// steps to 1015568748, and so yields 15496, stored as bytes 0x88 0x3C.
std::vector<uint8_t> TestSamples(size_t sampleValues, uint32_t seed) {
    std::vector<uint8_t> bytes;
    bytes.reserve(sampleValues * 2);
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < sampleValues; ++i) {
        state = state * 1664525u + 1013904223u;
        const uint16_t value = static_cast<uint16_t>(state >> 16);
        bytes.push_back(static_cast<uint8_t>(value & 0xFF));
        bytes.push_back(static_cast<uint8_t>(value >> 8));
    }
    return bytes;
}

void NullDeviceTest::SetUp() {
    // The library runs for the whole test program, as it does in the editor.
    static const bool started = [] {
        kotInitializeLibrary();
        return true;
    }();
    (void)started;
    platform::UseManualClock(true, 0);
    platform::SetWaveOutDriver(&driver);
}

void NullDeviceTest::TearDown() {
    // The driver is a member of the fixture, so the platform must let go of its address before the
    // fixture is destroyed.
    platform::SetWaveOutDriver(nullptr);
    platform::UseManualClock(false);
}

void NullDeviceTest::Advance(EWaveOutDevice& device, uint32_t ms) {
    platform::AdvanceManualClock(ms);
    ASSERT_TRUE(platform::WaitForThreadIdle(device.GetThreadId(), 5000)) << "device thread did not settle";
}

void NullDeviceTest::AdvanceInSteps(EWaveOutDevice& device, uint32_t ms, uint32_t step) {
    while (ms > 0) {
        // The last step takes the remainder: 12 ms in steps of 5 runs as 5, 5 and 2. A step of 0
        // would never reduce ms, so it must be positive.
        const uint32_t now = ms < step ? ms : step;
        Advance(device, now);
        ms -= now;
    }
}

void CaptureDeviceTest::StartCapture(const char* prefix) {
    // One file for each process, so that builds whose tests run at once keep their captures apart.
    capturePath = ::testing::TempDir() + prefix + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                  "_" + std::to_string(getpid()) + ".wav";
    driver.SetCapturePath(capturePath);
    platform::BindWindowToThread(&window, platform::GetCurrentThreadId());
    TakeWindowMessages();
}

void CaptureDeviceTest::TearDown() {
    platform::UnbindWindow(&window);
    // The path stays empty when a test never called StartCapture.
    if (!keepCapture && !capturePath.empty()) std::filesystem::remove(capturePath);
    NullDeviceTest::TearDown();
}

size_t CaptureDeviceTest::CountEndMessages(EWaveSound* sound, uint32_t message, std::optional<intptr_t> lParam) {
    size_t count = 0;
    for (const auto& posted : TakeWindowMessages()) {
        EXPECT_EQ(posted.message, message);
        EXPECT_EQ(posted.wParam, reinterpret_cast<uintptr_t>(sound));
        if (lParam) {
            EXPECT_EQ(posted.lParam, *lParam);
        }
        ++count;
    }
    return count;
}

std::vector<std::string> NullDeviceTest::Operations() {
    std::vector<std::string> names;
    for (const auto& entry : driver.TakeLog()) names.push_back(entry.operation);
    return names;
}

void TestSound::SetData(const std::vector<uint8_t>& bytes, const WAVEFORMATEX& format) {
    SetFormat(&format);
    // Only a block marked as owned is freed, and the copy below comes from the same heap, so the
    // two calls must stay paired.
    if (m_data != nullptr && m_ownsData) vraHeapFree(nullptr, m_data, 0);
    m_data = static_cast<uint8_t*>(vraHeapAllocate(nullptr, bytes.size(), 0));
    std::memcpy(m_data, bytes.data(), bytes.size());
    m_dataLength = static_cast<uint32_t>(bytes.size());
    m_ownsData = 1;
}

void RecordingOwner::OnBufferDone(WAVEHDR* handle, uint8_t*, uint32_t) {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_calls.push_back({"done", handle, platform::GetCurrentThreadId()});
    }
    // Set after the lock is released, so a woken test can call TakeCalls without waiting on this
    // thread.
    doneSeen.Set();
}

WAVEHDR* RecordingOwner::GetNextBuffer(EWaveOutDevice* device) {
    WAVEHDR* next = nullptr;
    if (nextBuffers > 0) {
        --nextBuffers;
        next = device->PrepareBuffer(this, nextData.data(), static_cast<uint32_t>(nextData.size()));
    }
    // Locked only after PrepareBuffer returns, so the mutex is not held while device code runs. A
    // null result is logged too.
    std::lock_guard<std::mutex> guard(m_mutex);
    m_calls.push_back({"next", next, platform::GetCurrentThreadId()});
    return next;
}

std::vector<RecordingOwner::Call> RecordingOwner::TakeCalls() {
    std::lock_guard<std::mutex> guard(m_mutex);
    std::vector<Call> calls;
    calls.swap(m_calls);
    return calls;
}

void RunWithDeadlockGuard(const char* what, uint32_t timeoutMs, const std::function<void()>& body) {
    platform::Event finished(true, false);
    std::thread runner([&body, &finished] {
        body();
        finished.Set();
    });
    if (!finished.Wait(timeoutMs)) {
        std::fprintf(stderr, "deadlock: %s did not finish within %u ms\n", what, timeoutMs);
        std::fflush(stderr);
        // Joining would hang, and destroying a joinable thread calls std::terminate, so the
        // process leaves without running destructors.
        std::_Exit(1);
    }
    runner.join();
}

bool SilentFrame(const std::vector<uint8_t>& bytes, size_t frame, uint32_t align) {
    // Frame 3 with align 4 covers bytes 12 to 15, two samples. The caller keeps the frame within
    // bytes.
    for (size_t i = frame * align; i < (frame + 1) * align; i += 2) {
        // The cast restores the sign: 0xFC 0xFF is -4 and passes, 0xFB 0xFF is -5 and does not.
        if (std::abs(static_cast<int16_t>(bytes[i] | bytes[i + 1] << 8)) > 4) return false;
    }
    return true;
}

std::vector<uint8_t> ReadCapturedSamples(const std::string& path, WAVEFORMATEX* format) {
    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> wav((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The size test comes first so that the comparisons stay inside the buffer.
    if (wav.size() < 44 || std::memcmp(wav.data(), "RIFF", 4) != 0 || std::memcmp(wav.data() + 8, "WAVEfmt ", 8) != 0 ||
        std::memcmp(wav.data() + 36, "data", 4) != 0) {
        ADD_FAILURE() << "not a captured WAV file: " << path;
        return {};
    }
    if (format != nullptr) std::memcpy(format, wav.data() + 20, 16), format->cbSize = 0;
    // The top byte is widened before its shift, since 128 or more would reach the sign bit of an
    // int.
    const uint32_t length = wav[40] | wav[41] << 8 | wav[42] << 16 | static_cast<uint32_t>(wav[43]) << 24;
    EXPECT_EQ(length, wav.size() - 44);
    return std::vector<uint8_t>(wav.begin() + 44, wav.end());
}

std::vector<platform::ThreadMessage> TakeWindowMessages() {
    std::vector<platform::ThreadMessage> messages;
    platform::ThreadMessage message;
    while (platform::PeekMessage(&message)) messages.push_back(message);
    return messages;
}
