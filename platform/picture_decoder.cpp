#include "platform/picture_decoder.h"

#include <mutex>

namespace platform {

namespace {

// Start-up and shutdown come in pairs on each thread that loads pictures (the GUI thread and an
// import's worker); the lock below keeps the count.
struct DecoderState {
    PictureDecoderFactory factory = nullptr;
    bool factorySet = false;  // SetPictureDecoderFactory was called, even with null
    PictureDecoderFactory linked = nullptr;
    bool enabled = true;
    int useCount = 0;
    std::unique_ptr<PictureDecoder> decoder;
};

DecoderState& State() {
    static DecoderState state;
    return state;
}

}  // namespace

void SetPictureDecoderFactory(PictureDecoderFactory factory) {
    State().factory = factory;
    State().factorySet = true;
}

void SetLinkedPictureDecoderFactory(PictureDecoderFactory factory) { State().linked = factory; }

void SetPictureDecoderEnabled(bool enabled) { State().enabled = enabled; }

bool IsPictureDecoderEnabled() { return State().enabled; }

// The import's worker loads pictures while the GUI thread holds its own start-up.
std::mutex& StateLock() {
    static std::mutex lock;
    return lock;
}

void StartPictureDecoder() {
    std::lock_guard<std::mutex> guard(StateLock());
    DecoderState& s = State();
    PictureDecoderFactory factory = s.factorySet ? s.factory : s.linked;
    if (++s.useCount == 1 && !s.decoder && s.enabled && factory) s.decoder = factory();
}

void StopPictureDecoder() {
    std::lock_guard<std::mutex> guard(StateLock());
    DecoderState& s = State();
    if (s.useCount <= 0) return;
    if (--s.useCount == 0) s.decoder.reset();
}

PictureDecoder* GetPictureDecoder() {
    std::lock_guard<std::mutex> guard(StateLock());
    const DecoderState& s = State();
    return s.enabled ? s.decoder.get() : nullptr;
}

}  // namespace platform
