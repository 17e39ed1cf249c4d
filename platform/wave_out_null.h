#pragma once
// The null wave output device: it plays on the process clock (GetTickCount), taking samples
// from its queue at the format's rate as the clock moves, and reporting each buffer as it ends.
// On the manual clock nothing plays until a test advances the clock, which makes playing
// deterministic. It can capture what it plays (after the device volume) to a WAV file, and it
// keeps a log of the operations made on it and can be told to fail chosen operations.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/wave_out.h"

namespace platform {

class NullWaveOutDriver : public WaveOutDriver {
  public:
    // Operations that SetFailures can make fail.
    enum Operation : uint32_t {
        FAIL_OPEN = 0x001,
        FAIL_GET_VOLUME = 0x002,
        FAIL_SET_VOLUME = 0x004,
        FAIL_PREPARE = 0x008,
        FAIL_UNPREPARE = 0x010,
        FAIL_PAUSE = 0x020,
        FAIL_RESTART = 0x040,
        FAIL_CLOSE = 0x080,
        FAIL_POSITION = 0x100,
    };

    struct LogEntry {
        std::string operation;  // open, volume, prepare, unprepare, write, done, reset, pause, restart, close
        const WAVEHDR* header;  // for buffer operations
        uint32_t value;         // the volume word, or the buffer length
    };

    // Without keepLog the driver logs nothing (the stand-in for a missing sound card, which no
    // one reads and which would otherwise grow with every sound played).
    explicit NullWaveOutDriver(bool keepLog = true) : m_keepLog(keepLog) {}

    // PCM of any depth and channel count, and other formats with a block align (played by
    // their average byte rate, not captured).
    WaveOutResult Open(std::unique_ptr<WaveOutBackend>* device, const WaveFormat* format, WaveOutCallback callback,
                       uintptr_t instance) override;

    // Each opening writes the file afresh and completes it when the device closes; an empty
    // path captures nothing.
    void SetCapturePath(const std::string& path);
    std::string GetCapturePath();
    // The device's volume word, kept across openings (full volume at first).
    uint32_t GetDeviceVolume();
    void SetDeviceVolume(uint32_t volume);
    void SetFailures(uint32_t operations);
    bool Fails(Operation operation);

    // The log since the last call. An operation made while no memory could be had for its entry
    // is left out of it; the device goes on.
    std::vector<LogEntry> TakeLog();
    void Log(const char* operation, const WAVEHDR* header, uint32_t value);

  private:
    std::mutex m_mutex;
    std::string m_capturePath;
    uint32_t m_volume = 0xFFFFFFFF;
    uint32_t m_failures = 0;
    const bool m_keepLog;
    std::vector<LogEntry> m_log;
};

}  // namespace platform
