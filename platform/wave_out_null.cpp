/*
 * Turns the passing of clock time into consumed buffers and can record the result as a WAV file.
 * Each tick reaches OnClockTick, where Advance converts the elapsed milliseconds to frames, pulls
 * them from the inherited queue and hands a volume-scaled copy to WavCapture. The driver must
 * outlive its devices, because it holds what they share: volume, failure mask, capture path and
 * log. Locks nest in one order, the device's m_mutex first and then the driver's own m_mutex.
 */
#include "platform/wave_out_null.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "platform/wave_out_clock.h"
#include "platform/wave_out_queue.h"

namespace platform {
namespace {

// Lowest byte first, whatever the host's byte order: 44100 (0xAC44) in 4 bytes becomes 44 AC 00
// 00.
void PutLittleEndian(uint8_t* at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// A PCM WAV file written as the device plays; the chunk sizes are filled in when it closes.
class WavCapture {
  public:
    WavCapture(const std::string& path, const WaveFormat& format) : m_file(std::fopen(path.c_str(), "wb")) {
        // A file that cannot be opened leaves m_ok false, so Append and the destructor do nothing
        // and the device plays on uncaptured.
        if (m_file == nullptr) return;
        uint8_t header[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
        PutLittleEndian(header + 16, 16, 4);
        PutLittleEndian(header + 20, format.formatTag, 2);
        PutLittleEndian(header + 22, format.channels, 2);
        PutLittleEndian(header + 24, format.samplesPerSecond, 4);
        PutLittleEndian(header + 28, format.averageBytesPerSecond, 4);
        PutLittleEndian(header + 32, format.blockAlign, 2);
        PutLittleEndian(header + 34, format.bitsPerSample, 2);
        std::memcpy(header + 36, "data", 4);
        m_ok = std::fwrite(header, 1, sizeof header, m_file) == sizeof header;
    }
    ~WavCapture() {
        if (m_file == nullptr) return;
        // Sizes of a file that grew past 4 GiB are capped; the samples stay.
        const uint32_t data = m_dataBytes > 0xFFFFFFDBull ? 0xFFFFFFDBu : static_cast<uint32_t>(m_dataBytes);
        uint8_t size[4];
        if (m_ok && std::fseek(m_file, 4, SEEK_SET) == 0) {
            // This size counts everything after its own field: the 36 remaining header bytes plus
            // the samples, so 1000 data bytes give 1036. The cap above makes the largest sum
            // exactly 0xFFFFFFFF, so it cannot wrap.
            PutLittleEndian(size, data + 36, 4);
            std::fwrite(size, 1, 4, m_file);
        }
        if (m_ok && std::fseek(m_file, 40, SEEK_SET) == 0) {
            PutLittleEndian(size, data, 4);
            std::fwrite(size, 1, 4, m_file);
        }
        std::fclose(m_file);
    }
    void Append(const uint8_t* bytes, size_t count) {
        if (m_file == nullptr || !m_ok) return;
        // One short write clears m_ok for good, which ends the capture while playing goes on.
        m_ok = std::fwrite(bytes, 1, count, m_file) == count;
        m_dataBytes += count;
    }

  private:
    std::FILE* m_file;
    bool m_ok = false;
    uint64_t m_dataBytes = 0;
};

class NullWaveOut : public QueuedWaveOut, public ClockListener {
  public:
    NullWaveOut(NullWaveOutDriver* driver, const WaveFormat& format, WaveOutCallback callback, uintptr_t instance)
        : QueuedWaveOut(format, callback, instance), m_driver(driver) {
        const bool pcm = format.formatTag == kWaveFormatPcm;
        // Other formats are counted in blocks: 11025 bytes per second with 256-byte blocks gives
        // 43 a second. A rate that rounds down to 0 is raised to 1 below, or the queue would never
        // drain.
        m_framesPerSecond = pcm ? format.samplesPerSecond : format.averageBytesPerSecond / m_frameBytes;
        if (m_framesPerSecond == 0) m_framesPerSecond = 1;
        const std::string path = driver->GetCapturePath();
        if (pcm && !path.empty()) m_capture = std::make_unique<WavCapture>(path, format);
        // Registration comes last because the ticker thread may call OnClockTick as soon as the
        // listener is added.
        m_last = GetTickCount();
        AddClockListener(this, true);
    }

    ~NullWaveOut() override {
        // No tick runs once the listener is gone, so the queue and the capture are ours alone.
        RemoveClockListener(this);
        // Taken only after the removal: a tick holds the clock's dispatch lock while it waits for
        // m_mutex, so the opposite order could deadlock.
        std::lock_guard<std::mutex> guard(m_mutex);
        m_capture.reset();
    }

    WaveOutResult GetVolume(uint32_t* volume) override {
        if (volume == nullptr) return WAVE_OUT_INVALID_PARAM;
        if (m_driver->Fails(NullWaveOutDriver::FAIL_GET_VOLUME)) return WAVE_OUT_ERROR;
        *volume = m_driver->GetDeviceVolume();
        return WAVE_OUT_OK;
    }
    WaveOutResult SetVolume(uint32_t volume) override {
        // A refused volume change leaves no log entry, unlike the operations below, which log
        // before they test for failure.
        if (m_driver->Fails(NullWaveOutDriver::FAIL_SET_VOLUME)) return WAVE_OUT_ERROR;
        m_driver->SetDeviceVolume(volume);
        m_driver->Log("volume", nullptr, volume);
        return WAVE_OUT_OK;
    }
    WaveOutResult PrepareHeader(WAVEHDR* header) override {
        m_driver->Log("prepare", header, header != nullptr ? header->dwBufferLength : 0);
        if (m_driver->Fails(NullWaveOutDriver::FAIL_PREPARE)) return WAVE_OUT_ERROR;
        return QueuedWaveOut::PrepareHeader(header);
    }
    WaveOutResult UnprepareHeader(WAVEHDR* header) override {
        m_driver->Log("unprepare", header, 0);
        if (m_driver->Fails(NullWaveOutDriver::FAIL_UNPREPARE)) return WAVE_OUT_ERROR;
        return QueuedWaveOut::UnprepareHeader(header);
    }
    WaveOutResult Write(WAVEHDR* header) override {
        m_driver->Log("write", header, header != nullptr ? header->dwBufferLength : 0);
        return QueuedWaveOut::Write(header);
    }
    WaveOutResult Reset() override {
        m_driver->Log("reset", nullptr, 0);
        return QueuedWaveOut::Reset();
    }
    WaveOutResult Pause() override {
        m_driver->Log("pause", nullptr, 0);
        if (m_driver->Fails(NullWaveOutDriver::FAIL_PAUSE)) return WAVE_OUT_ERROR;
        std::lock_guard<std::mutex> guard(m_mutex);
        // Must come before m_paused is set, since Advance discards the elapsed time of a paused
        // device. Buffers that end here are reported before Pause returns.
        Advance(GetTickCount());  // what played up to now stays played
        m_paused = true;
        return WAVE_OUT_OK;
    }
    WaveOutResult Restart() override {
        m_driver->Log("restart", nullptr, 0);
        if (m_driver->Fails(NullWaveOutDriver::FAIL_RESTART)) return WAVE_OUT_ERROR;
        return QueuedWaveOut::Restart();
    }
    WaveOutResult GetPosition(uint32_t* samples) override {
        if (m_driver->Fails(NullWaveOutDriver::FAIL_POSITION)) return WAVE_OUT_ERROR;
        return QueuedWaveOut::GetPosition(samples);
    }
    WaveOutResult Close() override {
        m_driver->Log("close", nullptr, 0);
        if (m_driver->Fails(NullWaveOutDriver::FAIL_CLOSE)) return WAVE_OUT_ERROR;
        return QueuedWaveOut::Close();
    }

    void OnClockTick(uint32_t now) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        Advance(now);
    }

  protected:
    // Runs with the device's m_mutex held, so the driver must never call into a device while
    // holding its own lock.
    void ReportLocked(WAVEHDR* header) override {
        m_driver->Log("done", header, 0);
        QueuedWaveOut::ReportLocked(header);
    }
    // Starts timing afresh; otherwise the time between the last tick and this write or restart
    // would count as played.
    void OnPlayStartsLocked() override {
        m_last = GetTickCount();
        m_remainder = 0;
    }

  private:
    // With m_mutex held: plays what the time since the last advance allows.
    void Advance(uint32_t now) {
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFFB to 5 is 10
        // ms.
        const uint32_t elapsed = now - m_last;
        m_last = now;
        // m_last has already moved on, so paused or idle time is dropped, not caught up later.
        if (m_paused || m_queue.empty()) {
            m_remainder = 0;
            return;
        }
        // The carry keeps the rate exact. At 22050 Hz, 5 ms ticks give 110250 each: three play 110
        // frames and carry 250, 500, then 750, and the fourth reaches 111000 and plays 111, making
        // 441 in 20 ms. In 32 bits the product would overflow after about 194 seconds.
        m_remainder += static_cast<uint64_t>(elapsed) * m_framesPerSecond;
        size_t frames = static_cast<size_t>(m_remainder / 1000);
        m_remainder %= 1000;
        // Played in slices so that a long stall needs no huge buffer.
        constexpr size_t kSlice = 4096;
        // 10000 frames go as 4096, 4096 and 1808. Without a capture, out stays null and the pull
        // still consumes and reports buffers.
        while (frames > 0 && !m_queue.empty()) {
            const size_t want = std::min(frames, kSlice);
            uint8_t* out = nullptr;
            if (m_capture) {
                m_slice.resize(want * m_frameBytes);
                out = m_slice.data();
            }
            const size_t got = PullLocked(out, want);
            if (m_capture && got > 0) {
                // Scales the copy in m_slice, not the queued buffer. The volume is read anew for
                // each slice.
                ApplyWaveOutVolume(m_format, out, got * m_frameBytes, m_driver->GetDeviceVolume());
                m_capture->Append(out, got * m_frameBytes);
            }
            // The queue ran dry, so the frames left over are dropped and not owed to the next
            // buffer.
            if (got < want) break;
            frames -= got;
        }
    }

    NullWaveOutDriver* const m_driver;
    uint32_t m_framesPerSecond = 1;
    uint32_t m_last = 0;
    uint64_t m_remainder = 0;  // frames × 1000 not yet played
    std::unique_ptr<WavCapture> m_capture;
    std::vector<uint8_t> m_slice;
};

}  // namespace

WaveOutResult NullWaveOutDriver::Open(std::unique_ptr<WaveOutBackend>* device, const WaveFormat* format,
                                      WaveOutCallback callback, uintptr_t instance) {
    Log("open", nullptr, format != nullptr ? format->formatTag : 0);
    if (device == nullptr || format == nullptr) return WAVE_OUT_INVALID_PARAM;
    if (Fails(FAIL_OPEN)) return WAVE_OUT_ERROR;
    // A zero block align, channel count or sample rate is refused even for formats that are not
    // PCM; *device is left untouched on every error return.
    if (format->blockAlign == 0 || format->channels == 0 || format->samplesPerSecond == 0) return WAVE_OUT_BAD_FORMAT;
    *device = std::make_unique<NullWaveOut>(this, *format, callback, instance);
    return WAVE_OUT_OK;
}

// Read only when a device is constructed, so a change affects the next opening, not one already
// playing.
void NullWaveOutDriver::SetCapturePath(const std::string& path) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_capturePath = path;
}

std::string NullWaveOutDriver::GetCapturePath() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_capturePath;
}

uint32_t NullWaveOutDriver::GetDeviceVolume() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_volume;
}

void NullWaveOutDriver::SetDeviceVolume(uint32_t volume) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_volume = volume;
}

// Replaces the whole mask. The chosen operations keep failing until the next call, and 0 clears
// them all.
void NullWaveOutDriver::SetFailures(uint32_t operations) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_failures = operations;
}

bool NullWaveOutDriver::Fails(Operation operation) {
    std::lock_guard<std::mutex> guard(m_mutex);
    return (m_failures & operation) != 0;
}

std::vector<NullWaveOutDriver::LogEntry> NullWaveOutDriver::TakeLog() {
    std::lock_guard<std::mutex> guard(m_mutex);
    std::vector<LogEntry> log;
    log.swap(m_log);
    return log;
}

// m_keepLog is const and so can be read before locking. The entry keeps only the header's address,
// which may outlast the header itself.
void NullWaveOutDriver::Log(const char* operation, const WAVEHDR* header, uint32_t value) {
    if (!m_keepLog) return;
    std::lock_guard<std::mutex> guard(m_mutex);
    try {
        m_log.push_back({operation, header, value});
    } catch (const std::bad_alloc&) {
        // Called from the device's thread too, which must go on.
    }
}

}  // namespace platform
