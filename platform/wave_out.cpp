/*
 * Queues the caller's sound buffers for playback and picks the device that plays them. A header
 * must be prepared before Write appends it to the queue; PullLocked consumes the queue from the
 * front, and ReportLocked hands each finished header back through its flags and the callback. The
 * queue, the offset into its front buffer, the position and the pause state are shared under
 * m_mutex, which the methods ending in Locked expect to be held already. WaveOutOpen tries an
 * installed driver, or else the sound card and then the null device.
 */
#include "platform/wave_out.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/wave_out_null.h"
#include "platform/wave_out_queue.h"
#include "platform/wave_out_sdl.h"

namespace platform {

// A block align of 0 becomes 1 because PullLocked divides by the frame size.
QueuedWaveOut::QueuedWaveOut(const WaveFormat& format, WaveOutCallback callback, uintptr_t instance)
    : m_format(format),
      m_frameBytes(format.blockAlign == 0 ? 1u : format.blockAlign),
      m_callback(callback),
      m_instance(instance) {}

WaveOutResult QueuedWaveOut::PrepareHeader(WAVEHDR* header) {
    if (header == nullptr) return WAVE_OUT_INVALID_PARAM;
    std::lock_guard<std::mutex> guard(m_mutex);
    header->dwFlags |= WHDR_PREPARED;
    return WAVE_OUT_OK;
}

// A header that is still queued is unprepared all the same: it leaves the queue without a
// WOM_DONE, and the result only tells that it was pending.
WaveOutResult QueuedWaveOut::UnprepareHeader(WAVEHDR* header) {
    if (header == nullptr) return WAVE_OUT_INVALID_PARAM;
    std::lock_guard<std::mutex> guard(m_mutex);
    WaveOutResult result = WAVE_OUT_OK;
    if (header->dwFlags & WHDR_INQUEUE) {
        auto it = std::find(m_queue.begin(), m_queue.end(), header);
        // The offset belongs to the front buffer; kept after its removal, it would make the next
        // buffer start partway in.
        if (it == m_queue.begin()) m_headOffset = 0;
        if (it != m_queue.end()) m_queue.erase(it);
        header->dwFlags &= ~WHDR_INQUEUE;
        result = WAVE_OUT_STILL_PLAYING;
    }
    header->dwFlags &= ~WHDR_PREPARED;
    return result;
}

WaveOutResult QueuedWaveOut::Write(WAVEHDR* header) {
    if (header == nullptr) return WAVE_OUT_INVALID_PARAM;
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!(header->dwFlags & WHDR_PREPARED)) return WAVE_OUT_UNPREPARED;
    if (header->dwFlags & WHDR_INQUEUE) return WAVE_OUT_STILL_PLAYING;
    const bool wasEmpty = m_queue.empty();
    // Queued first: a queue that cannot grow throws with the buffer as it was.
    m_queue.push_back(header);
    header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    // Runs on the step from empty to non-empty, even while paused, and with the lock held.
    if (wasEmpty) OnPlayStartsLocked();
    return WAVE_OUT_OK;
}

// Returns the buffers in queue order, each with its WOM_DONE, and leaves the pause state alone.
WaveOutResult QueuedWaveOut::Reset() {
    std::lock_guard<std::mutex> guard(m_mutex);
    while (!m_queue.empty()) {
        WAVEHDR* header = m_queue.front();
        m_queue.pop_front();
        ReportLocked(header);
    }
    m_headOffset = 0;
    m_position = 0;
    return WAVE_OUT_OK;
}

// The queue and the front offset stay as they are, so Restart goes on in mid-buffer.
WaveOutResult QueuedWaveOut::Pause() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_paused = true;
    return WAVE_OUT_OK;
}

WaveOutResult QueuedWaveOut::Restart() {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_paused) {
        m_paused = false;
        OnPlayStartsLocked();
    }
    return WAVE_OUT_OK;
}

WaveOutResult QueuedWaveOut::GetPosition(uint32_t* samples) {
    if (samples == nullptr) return WAVE_OUT_INVALID_PARAM;
    std::lock_guard<std::mutex> guard(m_mutex);
    *samples = m_position;
    return WAVE_OUT_OK;
}

// The edit runs once, before this returns, and must not call this device's methods, since they
// would lock m_mutex again.
WaveOutResult QueuedWaveOut::EditQueued(QueuedEdit edit, void* context) {
    if (edit == nullptr) return WAVE_OUT_INVALID_PARAM;
    // Every copy out of a queued buffer is made under this lock.
    std::lock_guard<std::mutex> guard(m_mutex);
    edit(context, m_position);
    return WAVE_OUT_OK;
}

// Releases nothing; a caller with buffers still queued has to Reset or unprepare them first.
WaveOutResult QueuedWaveOut::Close() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_queue.empty() ? WAVE_OUT_OK : WAVE_OUT_STILL_PLAYING;
}

void QueuedWaveOut::ReportLocked(WAVEHDR* header) {
    header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    // The callback runs with m_mutex held, so it must not call this device's methods itself.
    if (m_callback != nullptr) m_callback(this, WOM_DONE, m_instance, reinterpret_cast<uintptr_t>(header), 0);
}

// Takes up to the given number of frames across buffer borders and returns how many it got, fewer
// when the queue runs dry and 0 while paused. A null out consumes the frames without copying them.
size_t QueuedWaveOut::PullLocked(uint8_t* out, size_t frames) {
    size_t taken = 0;
    // 8-bit PCM is unsigned, so its silence is the midpoint 0x80 and not 0.
    const uint8_t silence = (m_format.formatTag == kWaveFormatPcm && m_format.bitsPerSample == 8) ? 0x80 : 0;
    while (!m_paused && !m_queue.empty()) {
        WAVEHDR* header = m_queue.front();
        const size_t left = header->dwBufferLength > m_headOffset ? header->dwBufferLength - m_headOffset : 0;
        // Rounds up so that a cut-off last frame still plays: with 4-byte frames and 10 bytes
        // left, 3 frames are taken, 10 bytes copied and 2 filled with silence.
        const size_t leftFrames = (left + m_frameBytes - 1) / m_frameBytes;
        const size_t n = std::min(frames - taken, leftFrames);
        if (n > 0) {
            const size_t bytes = std::min(n * m_frameBytes, left);
            if (out != nullptr) {
                uint8_t* to = out + taken * m_frameBytes;
                std::memcpy(to, header->lpData + m_headOffset, bytes);
                std::memset(to + bytes, silence, n * m_frameBytes - bytes);
            }
            m_headOffset += bytes;
            taken += n;
            // Counts frames, not bytes, and wraps to 0 after 2^32 of them.
            m_position += static_cast<uint32_t>(n);
        }
        // A buffer that ends exactly with the request does not stop here, so it is reported in
        // this same pull; so is an empty buffer, which takes no frames.
        if (m_headOffset < header->dwBufferLength) break;  // the request is filled
        m_queue.pop_front();
        m_headOffset = 0;
        ReportLocked(header);
    }
    return taken;
}

// Scales PCM samples in place; other formats and depths stay unchanged. The data must begin at a
// frame border, as channels are counted from its first sample.
void ApplyWaveOutVolume(const WaveFormat& format, uint8_t* data, size_t bytes, uint32_t volume) {
    if (volume == 0xFFFFFFFF || format.formatTag != kWaveFormatPcm) return;
    const uint32_t channels = format.channels == 0 ? 1 : format.channels;
    // The low word is the left level and the high word the right: 0x8000FFFF plays left in full
    // and right at about half.
    const int32_t levels[2] = {static_cast<int32_t>(volume & 0xFFFF), static_cast<int32_t>(volume >> 16)};
    // Mono plays at the left level; more channels alternate left and right.
    auto level = [&](size_t sample) { return channels == 1 ? levels[0] : levels[(sample % channels) & 1]; };
    if (format.bitsPerSample == 16) {
        for (size_t i = 0; i + 1 < bytes; i += 2) {
            const int32_t s = static_cast<int16_t>(data[i] | data[i + 1] << 8);
            // The product fits in 32 bits even at the extreme, -32768 * 65535. At level 0x8000 a
            // sample of 10000 becomes 5000.
            const int32_t v = s * level(i / 2) / 0xFFFF;
            data[i] = static_cast<uint8_t>(v & 0xFF);
            data[i + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
        }
    } else if (format.bitsPerSample == 8) {
        for (size_t i = 0; i < bytes; ++i) {
            // Scaled around the midpoint 128: at level 0x8000, 228 is 100 above it and becomes
            // 178.
            data[i] = static_cast<uint8_t>((data[i] - 128) * level(i) / 0xFFFF + 128);
        }
    }
}

namespace {

std::atomic<WaveOutDriver*> g_installedDriver{nullptr};

// The null device that stands in when there is no sound card: it plays on the system clock.
NullWaveOutDriver& FallbackDriver() {
    static NullWaveOutDriver* driver = new NullWaveOutDriver(false);  // lives for the whole run
    return *driver;
}

}  // namespace

// Only the pointer is kept, so the driver must outlive its use here. Null brings back the usual
// choice, and devices already open are not affected.
void SetWaveOutDriver(WaveOutDriver* driver) { g_installedDriver.store(driver); }

WaveOutResult WaveOutOpen(std::unique_ptr<WaveOutBackend>* device, const WaveFormat* format, WaveOutCallback callback,
                          uintptr_t instance) {
    if (device == nullptr || format == nullptr) return WAVE_OUT_INVALID_PARAM;
    device->reset();
    // An installed driver has the final word: its failure is returned without trying another
    // device, and the capture variable is not read.
    if (WaveOutDriver* driver = g_installedDriver.load()) return driver->Open(device, format, callback, instance);
    // With KOT_WAVE_CAPTURE naming a WAV file, what the program plays goes to that file on
    // the null device instead of the sound card, so that it can be listened to or compared.
    const char* capture = getenv(WAVE_CAPTURE_VARIABLE);
    const bool capturing = capture != nullptr && *capture != '\0';
    if (!capturing) {
        if (WaveOutDriver* card = GetSoundCardDriver()) {
            // A card that fails to open is not an error for the caller; the null device takes
            // over.
            if (card->Open(device, format, callback, instance) == WAVE_OUT_OK) return WAVE_OUT_OK;
        }
    }
    NullWaveOutDriver& fallback = FallbackDriver();
    // One driver object serves all fallback opens, so the path is set anew before each.
    fallback.SetCapturePath(capturing ? capture : "");
    return fallback.Open(device, format, callback, instance);
}

}  // namespace platform
