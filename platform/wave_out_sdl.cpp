#include "platform/wave_out_sdl.h"

#ifdef KOT_HAVE_SDL2
#include <SDL.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "platform/wave_out_queue.h"

namespace platform {
namespace {

// The sound card as one device: its volume outlives each opening, as a mixer's level does.
class SdlWaveOutDriver : public WaveOutDriver {
  public:
    WaveOutResult Open(std::unique_ptr<WaveOutBackend>* device, const WaveFormat* format, WaveOutCallback callback,
                       uintptr_t instance) override;
    std::atomic<uint32_t> volume{0xFFFFFFFF};
};

// SDL pulls samples from the queue on its audio thread; what the queue cannot give is
// silence, and the position counts only samples taken from buffers.
class SdlWaveOut : public QueuedWaveOut {
  public:
    SdlWaveOut(SdlWaveOutDriver* driver, const WaveFormat& format, WaveOutCallback callback, uintptr_t instance)
        : QueuedWaveOut(format, callback, instance), m_driver(driver) {}

    ~SdlWaveOut() override {
        if (m_device != 0) SDL_CloseAudioDevice(m_device);  // waits for a running callback
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    bool Start() {
        SDL_AudioSpec want{};
        want.freq = static_cast<int>(m_format.samplesPerSecond);
        want.format = m_format.bitsPerSample == 8 ? AUDIO_U8 : AUDIO_S16LSB;
        want.channels = static_cast<Uint8>(m_format.channels);
        want.samples = 1024;
        want.callback = &SdlWaveOut::Pull;
        want.userdata = this;
        SDL_AudioSpec have{};
        m_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (m_device == 0) return false;
        SDL_PauseAudioDevice(m_device, 0);
        return true;
    }

    WaveOutResult GetVolume(uint32_t* volume) override {
        if (volume == nullptr) return WAVE_OUT_INVALID_PARAM;
        *volume = m_driver->volume.load();
        return WAVE_OUT_OK;
    }
    WaveOutResult SetVolume(uint32_t volume) override {
        m_driver->volume.store(volume);
        return WAVE_OUT_OK;
    }

  private:
    static void SDLCALL Pull(void* userdata, Uint8* stream, int length) {
        auto* self = static_cast<SdlWaveOut*>(userdata);
        const size_t bytes = static_cast<size_t>(length);
        const size_t frames = bytes / self->m_frameBytes;
        size_t got = 0;
        {
            std::lock_guard<std::mutex> guard(self->m_mutex);
            got = self->PullLocked(stream, frames);
        }
        const size_t played = got * self->m_frameBytes;
        ApplyWaveOutVolume(self->m_format, stream, played, self->m_driver->volume.load());
        std::memset(stream + played, self->m_format.bitsPerSample == 8 ? 0x80 : 0, bytes - played);
    }

    SdlWaveOutDriver* const m_driver;
    SDL_AudioDeviceID m_device = 0;
};

WaveOutResult SdlWaveOutDriver::Open(std::unique_ptr<WaveOutBackend>* device, const WaveFormat* format,
                                     WaveOutCallback callback, uintptr_t instance) {
    if (device == nullptr || format == nullptr) return WAVE_OUT_INVALID_PARAM;
    // The card plays PCM of 8 or 16 bits, mono or stereo; everything else is converted first.
    if (format->formatTag != kWaveFormatPcm || (format->bitsPerSample != 8 && format->bitsPerSample != 16) ||
        format->channels < 1 || format->channels > 2 || format->samplesPerSecond == 0 ||
        format->blockAlign != format->channels * format->bitsPerSample / 8) {
        return WAVE_OUT_BAD_FORMAT;
    }
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return WAVE_OUT_ERROR;
    auto opened = std::make_unique<SdlWaveOut>(this, *format, callback, instance);  // quits the subsystem when dropped
    if (!opened->Start()) return WAVE_OUT_ERROR;
    *device = std::move(opened);
    return WAVE_OUT_OK;
}

}  // namespace

WaveOutDriver* GetSoundCardDriver() {
    static SdlWaveOutDriver* driver = new SdlWaveOutDriver;  // lives for the whole run
    return driver;
}

}  // namespace platform

#else

namespace platform {

WaveOutDriver* GetSoundCardDriver() { return nullptr; }

}  // namespace platform

#endif
