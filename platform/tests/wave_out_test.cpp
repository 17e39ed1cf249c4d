/*
 * Plays buffers through the wave output devices and checks which buffers are reported done, what
 * position is given and which samples come out. A test prepares a WAVEHDR, writes it and, in most
 * cases, moves a manual clock; as the device plays, it calls Reports::Callback with the address
 * handed over at opening. Tests that look at samples read a file the device writes, which is
 * complete only once the device is destroyed, so the reset comes before the reading. The last
 * tests cover SDL's disk driver, playing in real time, and adding listeners while the clock ticks.
 */
#include "platform/wave_out.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/event.h"
#include "platform/wave_out_clock.h"
#include "platform/wave_out_null.h"
#include "platform/wave_out_sdl.h"

using namespace platform;

namespace {

// The alignment is the size of one frame: 2 channels of 16 bits make 4 bytes, and at 1000 frames a
// second 4000 bytes a second. At that rate a clock step of 1 ms plays exactly one frame, which the
// tests below count on.
WaveFormat Pcm(uint16_t channels, uint16_t bits, uint32_t rate) {
    const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
    return WaveFormat{kWaveFormatPcm, channels, rate, rate * align, align, bits};
}

// Records the callbacks in the order they came.
struct Reports {
    // Guards done, as a report can arrive on a thread other than the test's.
    std::mutex mutex;
    std::vector<WAVEHDR*> done;
    Event reported{true, false};
    static void Callback(WaveOutBackend*, uint32_t message, uintptr_t instance, uintptr_t header, uintptr_t) {
        // The instance is the plain address of a Reports, so that object has to outlive the device
        // opened with it.
        auto* self = reinterpret_cast<Reports*>(instance);
        // Anything but a finished buffer is ignored, so the counts are of buffers alone.
        if (message != WOM_DONE) return;
        std::lock_guard<std::mutex> guard(self->mutex);
        self->done.push_back(reinterpret_cast<WAVEHDR*>(header));
        self->reported.Set();
    }
    size_t Count() {
        std::lock_guard<std::mutex> guard(mutex);
        return done.size();
    }
};

// Gives each test a clock that starts at 0 and makes the null driver the one WaveOutOpen uses.
// Devices are locals of the tests, so they are gone before the driver and the reports they point
// to.
class NullWaveOutTest : public ::testing::Test {
  protected:
    void SetUp() override {
        UseManualClock(true, 0);
        SetWaveOutDriver(&driver);
    }
    void TearDown() override {
        // Unset before the driver member is destroyed, so that no later opening reaches it.
        SetWaveOutDriver(nullptr);
        UseManualClock(false);
    }
    std::unique_ptr<WaveOutBackend> Open(const WaveFormat& format) {
        std::unique_ptr<WaveOutBackend> device;
        EXPECT_EQ(WaveOutOpen(&device, &format, &Reports::Callback, reinterpret_cast<uintptr_t>(&reports)),
                  WAVE_OUT_OK);
        return device;
    }
    // The header only borrows the vector's storage: resizing the vector while the header is in use
    // would leave it pointing at freed memory. The flags start at zero, so the header is not yet
    // prepared.
    static WAVEHDR Header(std::vector<uint8_t>& bytes) {
        return WAVEHDR{bytes.data(),
                       static_cast<uint32_t>(bytes.size()),
                       static_cast<uint32_t>(bytes.size()),
                       0,
                       0,
                       0,
                       nullptr,
                       0};
    }

    NullWaveOutDriver driver;
    Reports reports;
};

}  // namespace

TEST_F(NullWaveOutTest, PlaysBuffersInWriteOrderAtTheFormatsRate) {
    auto device = Open(Pcm(1, 16, 1000));  // one sample per millisecond
    std::vector<uint8_t> a(20), b(10);     // 10 and 5 samples
    WAVEHDR ha = Header(a), hb = Header(b);
    // A header has to be prepared before it can be written, and one still queued cannot be written
    // a second time.
    EXPECT_EQ(device->Write(&ha), WAVE_OUT_UNPREPARED);
    ASSERT_EQ(device->PrepareHeader(&ha), WAVE_OUT_OK);
    ASSERT_EQ(device->PrepareHeader(&hb), WAVE_OUT_OK);
    ASSERT_EQ(device->Write(&ha), WAVE_OUT_OK);
    ASSERT_EQ(device->Write(&hb), WAVE_OUT_OK);
    EXPECT_EQ(device->Write(&ha), WAVE_OUT_STILL_PLAYING);

    // Starts at a value playback never gives here, so a call that stored nothing would be noticed.
    uint32_t position = 99;
    // One sample short of the end of the first buffer, so nothing is reported; the next
    // millisecond plays the tenth and last.
    AdvanceManualClock(9);
    EXPECT_EQ(reports.Count(), 0u);
    ASSERT_EQ(device->GetPosition(&position), WAVE_OUT_OK);
    EXPECT_EQ(position, 9u);
    AdvanceManualClock(1);
    ASSERT_EQ(reports.Count(), 1u);
    EXPECT_EQ(reports.done[0], &ha);
    EXPECT_TRUE(ha.dwFlags & WHDR_DONE);
    EXPECT_FALSE(ha.dwFlags & WHDR_INQUEUE);

    // Paused, time passes without playing.
    ASSERT_EQ(device->Pause(), WAVE_OUT_OK);
    // The second buffer is queued, yet these 100 ms play none of it: after the restart its 5
    // samples take the position from 10 to 15.
    AdvanceManualClock(100);
    device->GetPosition(&position);
    EXPECT_EQ(position, 10u);
    ASSERT_EQ(device->Restart(), WAVE_OUT_OK);
    AdvanceManualClock(5);
    ASSERT_EQ(reports.Count(), 2u);
    EXPECT_EQ(reports.done[1], &hb);
    device->GetPosition(&position);
    EXPECT_EQ(position, 15u);

    // Starved, the position stands.
    AdvanceManualClock(50);
    device->GetPosition(&position);
    EXPECT_EQ(position, 15u);
    EXPECT_EQ(device->Close(), WAVE_OUT_OK);
}

TEST_F(NullWaveOutTest, ResetReturnsEveryQueuedBufferAndUnprepareTakesAQueuedOneOff) {
    auto device = Open(Pcm(2, 16, 8000));
    // 400 bytes are 100 frames, or 12.5 ms at 8000 Hz, so the first buffer is still playing when
    // the clock has moved 3 ms.
    std::vector<uint8_t> a(400), b(400), c(400);
    WAVEHDR ha = Header(a), hb = Header(b), hc = Header(c);
    for (WAVEHDR* h : {&ha, &hb, &hc}) {
        device->PrepareHeader(h);
        device->Write(h);
    }
    // Closing is refused while buffers are queued; after the reset it succeeds.
    EXPECT_EQ(device->Close(), WAVE_OUT_STILL_PLAYING);
    // A queued buffer taken off unreported, so its header may be freed.
    EXPECT_EQ(device->UnprepareHeader(&hb), WAVE_OUT_STILL_PLAYING);
    EXPECT_FALSE(hb.dwFlags & (WHDR_INQUEUE | WHDR_PREPARED));
    AdvanceManualClock(3);
    // Hands back what is still queued in write order, the partly played buffer included, and sets
    // the position to 0. The buffer taken off earlier is not reported.
    ASSERT_EQ(device->Reset(), WAVE_OUT_OK);
    ASSERT_EQ(reports.Count(), 2u);
    EXPECT_EQ(reports.done[0], &ha);
    EXPECT_EQ(reports.done[1], &hc);
    uint32_t position = 1;
    device->GetPosition(&position);
    EXPECT_EQ(position, 0u);
    EXPECT_EQ(device->Close(), WAVE_OUT_OK);
}

TEST_F(NullWaveOutTest, CapturesWhatItPlaysAfterTheDeviceVolume) {
    const std::string path = ::testing::TempDir() + "null_wave_out_capture.wav";
    driver.SetCapturePath(path);
    // The low half of the value is the left level and the high half the right.
    driver.SetDeviceVolume(0x8000FFFF);  // left full, right about half
    const WaveFormat format = Pcm(2, 16, 1000);
    auto device = Open(format);
    std::vector<uint8_t> bytes;
    const int16_t samples[] = {1000, 1000, -2000, -2000, 32767, -32768};
    // Splits each sample into two bytes, low byte first, as 16-bit PCM stores it.
    for (int16_t s : samples) {
        bytes.push_back(static_cast<uint8_t>(s & 0xFF));
        bytes.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
    }
    WAVEHDR h = Header(bytes);
    device->PrepareHeader(&h);
    device->Write(&h);
    // Longer than the three frames need, so the buffer is sure to be finished.
    AdvanceManualClock(10);
    ASSERT_EQ(reports.Count(), 1u);
    device->Close();
    device.reset();  // completes the file

    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> wav((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_EQ(wav.size(), 44u + bytes.size());
    EXPECT_EQ(std::memcmp(wav.data(), "RIFF", 4), 0);
    EXPECT_EQ(std::memcmp(wav.data() + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(wav[22], 2);   // channels
    // The size fields are four bytes wide; these values fit in the lowest one, so comparing a
    // single byte is enough. The RIFF size counts everything after its own field, 36 header bytes
    // and 12 of data.
    EXPECT_EQ(wav[40], 12);  // data bytes
    EXPECT_EQ(wav[4], 36 + 12);
    auto sample = [&wav](int i) { return static_cast<int16_t>(wav[44 + 2 * i] | wav[45 + 2 * i] << 8); };
    // The right channel is scaled by 0x8000 / 0xFFFF with the fraction cut off: 1000 becomes 500,
    // -2000 becomes -1000 and -32768 becomes -16384. The multiplication comes first, since the
    // division alone would give 0.
    const int16_t expected[] = {1000,  1000 * 0x8000 / 0xFFFF,  -2000, -2000 * 0x8000 / 0xFFFF,
                                32767, -32768 * 0x8000 / 0xFFFF};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(sample(i), expected[i]) << i;
    std::filesystem::remove(path);
}

// What a capture holds after its 44-byte header, as 16-bit samples.
std::vector<int16_t> CapturedSamples(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> wav((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples;
    // A single byte left at the end is dropped, and a missing file gives no samples at all.
    for (size_t i = 44; i + 1 < wav.size(); i += 2) samples.push_back(static_cast<int16_t>(wav[i] | wav[i + 1] << 8));
    return samples;
}

// An edit of a queued buffer sees the samples taken so far; what it changes past them is what
// plays, what it changes before them is not.
TEST_F(NullWaveOutTest, EditOfAQueuedBufferSeesTheTakenSamplesAndChangesOnlyWhatPlaysLater) {
    const std::string path = ::testing::TempDir() + "null_wave_out_edit.wav";
    driver.SetCapturePath(path);
    auto device = Open(Pcm(1, 16, 1000));
    std::vector<uint8_t> bytes(2 * 20);  // 20 samples of silence
    WAVEHDR h = Header(bytes);
    device->PrepareHeader(&h);
    device->Write(&h);
    // At one sample per millisecond this takes 8 of the 20 samples, which is the number the edit
    // must be told.
    AdvanceManualClock(8);
    uint32_t taken = 0;
    // Captures nothing, so it can be passed as a plain function pointer; the buffer and the place
    // for the count travel together through the context.
    auto fill = [](void* context, uint32_t samples) {
        auto* edit = static_cast<std::pair<std::vector<uint8_t>*, uint32_t*>*>(context);
        *edit->second = samples;
        // Rewrites the whole buffer, the taken part included, to show that the first 8 samples
        // still come out as silence. Only the low byte is set, as the high one is already 0.
        for (size_t i = 0; i < edit->first->size(); i += 2) (*edit->first)[i] = 0x10;  // 16 in every sample
    };
    std::pair<std::vector<uint8_t>*, uint32_t*> edit{&bytes, &taken};
    ASSERT_EQ(device->EditQueued(fill, &edit), WAVE_OUT_OK);
    EXPECT_EQ(taken, 8u);
    EXPECT_EQ(device->EditQueued(nullptr, nullptr), WAVE_OUT_INVALID_PARAM);
    AdvanceManualClock(12);
    ASSERT_EQ(reports.Count(), 1u);
    device.reset();
    // The 8 samples taken before the edit stay 0 and the 12 after it are 16.
    std::vector<int16_t> expected(8, 0);
    expected.resize(20, 16);
    EXPECT_EQ(CapturedSamples(path), expected);
    std::filesystem::remove(path);
}

// One thread moves the clock while another keeps rewriting the queued buffer from the taken
// samples on, each time with a larger value: no edit overlaps a read, so what plays never goes
// back to an earlier value.
TEST_F(NullWaveOutTest, EditsRacingTheClockOnlyEverChangeWhatHasNotPlayed) {
    const std::string path = ::testing::TempDir() + "null_wave_out_edits.wav";
    driver.SetCapturePath(path);
    auto device = Open(Pcm(1, 16, 1000));
    std::vector<uint8_t> bytes(2 * 4000);
    WAVEHDR h = Header(bytes);
    device->PrepareHeader(&h);
    device->Write(&h);
    struct Editor {
        std::vector<uint8_t>* bytes;
        uint16_t value;
        static void Fill(void* context, uint32_t taken) {
            auto* self = static_cast<Editor*>(context);
            // Starts at the first sample not yet taken. With 100 taken, writing begins at byte 200
            // and the samples before it keep the value of an earlier edit.
            for (size_t i = size_t{taken} * 2; i + 1 < self->bytes->size(); i += 2) {
                (*self->bytes)[i] = static_cast<uint8_t>(self->value & 0xFF);
                (*self->bytes)[i + 1] = static_cast<uint8_t>(self->value >> 8);
            }
        }
    } editor{&bytes, 0};
    // Moves one sample at a time until the buffer is reported, so that edits can fall between any
    // two samples.
    std::thread clock([this] {
        while (reports.Count() == 0) AdvanceManualClock(1);
    });
    // Values up to 3000 stay positive as signed 16-bit samples, so a larger edit always reads back
    // as a larger sample. Edits go on being accepted even if the buffer has already finished.
    for (editor.value = 1; editor.value <= 3000; ++editor.value) {
        EXPECT_EQ(device->EditQueued(&Editor::Fill, &editor), WAVE_OUT_OK);
    }
    clock.join();
    device.reset();
    const std::vector<int16_t> played = CapturedSamples(path);
    ASSERT_EQ(played.size(), 4000u);
    // A sample smaller than the one before it would mean that an edit had reached into what was
    // being read.
    EXPECT_TRUE(std::is_sorted(played.begin(), played.end()));
    std::filesystem::remove(path);
}

TEST_F(NullWaveOutTest, DeviceVolumeOutlivesTheOpeningAndFailuresCanBeInjected) {
    auto device = Open(Pcm(1, 8, 11025));
    ASSERT_EQ(device->SetVolume(0x12345678), WAVE_OUT_OK);
    device.reset();
    // The second device reads back the volume set through the first, so the level is kept beyond a
    // single opening.
    device = Open(Pcm(1, 8, 11025));
    uint32_t volume = 0;
    ASSERT_EQ(device->GetVolume(&volume), WAVE_OUT_OK);
    EXPECT_EQ(volume, 0x12345678u);

    // The failures apply to a device that is already open, and several can be combined in one
    // value.
    driver.SetFailures(NullWaveOutDriver::FAIL_GET_VOLUME | NullWaveOutDriver::FAIL_PAUSE);
    EXPECT_EQ(device->GetVolume(&volume), WAVE_OUT_ERROR);
    EXPECT_EQ(device->Pause(), WAVE_OUT_ERROR);
    driver.SetFailures(NullWaveOutDriver::FAIL_OPEN);
    std::unique_ptr<WaveOutBackend> other;
    const WaveFormat format = Pcm(1, 8, 11025);
    EXPECT_NE(WaveOutOpen(&other, &format, nullptr, 0), WAVE_OUT_OK);
    // A failed opening must leave the caller without a device.
    EXPECT_EQ(other, nullptr);
}

TEST(WaveOutVolume, FullVolumeLeavesSamplesAloneAndLevelsScaleEachChannel) {
    const WaveFormat mono8 = Pcm(1, 8, 8000);
    // Unsigned 8-bit samples rest at 128, so volume 0 brings both extremes to 128 and not to 0.
    uint8_t bytes[] = {0, 128, 255};
    ApplyWaveOutVolume(mono8, bytes, 3, 0xFFFFFFFF);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[2], 255);
    ApplyWaveOutVolume(mono8, bytes, 3, 0x0000);  // mono follows the left level
    EXPECT_EQ(bytes[0], 128);
    EXPECT_EQ(bytes[1], 128);
    EXPECT_EQ(bytes[2], 128);
}

// The capture setting sends the default device's output to a WAV file instead of the card.
TEST(WaveOutCaptureSetting, DefaultDeviceWritesWhatItPlaysToTheNamedFile) {
    const std::string path = ::testing::TempDir() + "wave_out_capture_setting.wav";
    std::filesystem::remove(path);
    // Has to be set before the device is opened; this test sets no driver of its own.
    setenv(WAVE_CAPTURE_VARIABLE, path.c_str(), 1);
    UseManualClock(true, 0);
    Reports reports;
    std::unique_ptr<WaveOutBackend> device;
    const WaveFormat format = Pcm(1, 16, 1000);
    ASSERT_EQ(WaveOutOpen(&device, &format, &Reports::Callback, reinterpret_cast<uintptr_t>(&reports)), WAVE_OUT_OK);
    std::vector<uint8_t> bytes = {0x10, 0x00, 0xF0, 0xFF, 0x00, 0x40};
    WAVEHDR h{
        bytes.data(), static_cast<uint32_t>(bytes.size()), static_cast<uint32_t>(bytes.size()), 0, 0, 0, nullptr, 0};
    ASSERT_EQ(device->PrepareHeader(&h), WAVE_OUT_OK);
    ASSERT_EQ(device->Write(&h), WAVE_OUT_OK);
    // The six bytes are three samples, which take 3 ms at this rate.
    AdvanceManualClock(3);
    EXPECT_EQ(reports.Count(), 1u);
    device.reset();  // completes the file
    UseManualClock(false);
    unsetenv(WAVE_CAPTURE_VARIABLE);

    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> wav((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_EQ(wav.size(), 44u + bytes.size());
    EXPECT_EQ(std::memcmp(wav.data(), "RIFF", 4), 0);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), wav.begin() + 44));
    std::filesystem::remove(path);
}

#ifdef KOT_HAVE_SDL2
// The sound card driver over SDL's disk audio driver, which writes what it plays to a file and
// needs no sound card.
TEST(SdlWaveOut, PlaysABufferThroughTheDiskDriverAndReportsIt) {
    if (GetSoundCardDriver() == nullptr) GTEST_SKIP() << "built without SDL2";
    const std::string path = ::testing::TempDir() + "sdl_wave_out.raw";
    // SDL picks its driver and output file from the environment when audio starts, so these come
    // before the opening.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "1", 1);
    Reports reports;
    std::unique_ptr<WaveOutBackend> device;
    const WaveFormat format = Pcm(2, 16, 44100);
    // Opened on the driver itself, so neither a default driver nor the capture setting plays a
    // part.
    if (GetSoundCardDriver()->Open(&device, &format, &Reports::Callback, reinterpret_cast<uintptr_t>(&reports)) !=
        WAVE_OUT_OK) {
        GTEST_SKIP() << "SDL's disk audio driver is not available";
    }
    std::vector<uint8_t> bytes(4096 * 4);
    // The pattern begins with 1, so the first byte that is not zero in the output marks the start
    // of the buffer.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    WAVEHDR h{
        bytes.data(), static_cast<uint32_t>(bytes.size()), static_cast<uint32_t>(bytes.size()), 0, 0, 0, nullptr, 0};
    ASSERT_EQ(device->PrepareHeader(&h), WAVE_OUT_OK);
    ASSERT_EQ(device->Write(&h), WAVE_OUT_OK);
    // The disk driver plays as fast as it can; the guard only stops a lost report from hanging.
    ASSERT_TRUE(reports.reported.Wait(5000));
    ASSERT_EQ(reports.Count(), 1u);
    uint32_t position = 0;
    device->GetPosition(&position);
    EXPECT_EQ(position, 4096u);
    // An edit sees the whole buffer taken: the card's callback copies under the same hold.
    uint32_t taken = 0;
    auto seeTaken = [](void* context, uint32_t samples) { *static_cast<uint32_t*>(context) = samples; };
    ASSERT_EQ(device->EditQueued(seeTaken, &taken), WAVE_OUT_OK);
    EXPECT_EQ(taken, 4096u);
    device.reset();

    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Silence comes before the buffer when the card pulled before it was written.
    const auto start = std::find_if(raw.begin(), raw.end(), [](uint8_t b) { return b != 0; });
    // Checked before the comparison, which would otherwise run past the end of a short file. More
    // output after the buffer is accepted.
    ASSERT_GE(static_cast<size_t>(raw.end() - start), bytes.size());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), start));
    std::filesystem::remove(path);
}
#endif

TEST(NullWaveOutSystemClock, PlaysOnItsOwnAsTimePasses) {
    // The stand-in for a machine without sound: no test drives the clock.
    NullWaveOutDriver driver;
    Reports reports;
    std::unique_ptr<WaveOutBackend> device;
    const WaveFormat format = Pcm(1, 16, 8000);
    ASSERT_EQ(driver.Open(&device, &format, &Reports::Callback, reinterpret_cast<uintptr_t>(&reports)), WAVE_OUT_OK);
    std::vector<uint8_t> bytes(2 * 80);  // 10 ms
    WAVEHDR h{
        bytes.data(), static_cast<uint32_t>(bytes.size()), static_cast<uint32_t>(bytes.size()), 0, 0, 0, nullptr, 0};
    device->PrepareHeader(&h);
    device->Write(&h);
    // Real time has to pass here: the 80 samples last 10 ms, and the limit only bounds a failing
    // run.
    ASSERT_TRUE(reports.reported.Wait(5000));
    uint32_t position = 0;
    device->GetPosition(&position);
    EXPECT_EQ(position, 80u);
}

namespace {

// Locks a mutex of the test in every tick, as a window backend's wakers do.
struct LockingListener : ClockListener {
    // Must point at the mutex before the listener is added, since a tick locks it without checking
    // for null.
    std::mutex* taken = nullptr;
    Event entered{true, false};
    void OnClockTick(uint32_t) override {
        // Signalled before the lock is tried, so the test knows the tick is under way while it
        // still holds the mutex.
        entered.Set();
        std::lock_guard<std::mutex> guard(*taken);
    }
};

struct CountingListener : ClockListener {
    // Atomic because the clock may be advanced on a thread other than the one reading the count.
    std::atomic<int> ticks{0};
    void OnClockTick(uint32_t) override { ++ticks; }
};

}  // namespace

TEST(ProcessClock, ListenersAreAddedUnderALockThatARunningTickWaitsFor) {
    // A window is made, with its thread's queue, under the window layer's lock, while another
    // thread's advance of the clock reaches that lock through the listeners.
    UseManualClock(true, 0);
    std::mutex windowLock;
    LockingListener locking;
    locking.taken = &windowLock;
    CountingListener added;
    AddClockListener(&locking, false);
    std::unique_lock<std::mutex> held(windowLock);
    std::thread advancing([] { AdvanceManualClock(10); });
    // From here the other thread is inside a tick that cannot finish until the mutex is released.
    ASSERT_TRUE(locking.entered.Wait());
    // Has to return while that tick is waiting. If adding a listener waited for the tick to end,
    // each thread would hold what the other needs and neither could go on.
    AddClockListener(&added, false);
    held.unlock();
    advancing.join();
    AdvanceManualClock(10);
    // The listener added during the first tick misses it and gets only the second, hence 1.
    EXPECT_EQ(added.ticks.load(), 1);
    // Both listeners are locals, so they are taken off before they go out of scope; the last
    // advance shows that a removed one is not called.
    RemoveClockListener(&added);
    RemoveClockListener(&locking);
    AdvanceManualClock(10);
    EXPECT_EQ(added.ticks.load(), 1);
    UseManualClock(false);
}
