#include "platform/picture_decoder.h"

namespace platform {

namespace {

// Start-up and shutdown run on one thread, as the loaders' callers do them.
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

void StartPictureDecoder() {
    DecoderState& s = State();
    PictureDecoderFactory factory = s.factorySet ? s.factory : s.linked;
    if (++s.useCount == 1 && !s.decoder && s.enabled && factory) s.decoder = factory();
}

void StopPictureDecoder() {
    DecoderState& s = State();
    if (s.useCount <= 0) return;
    if (--s.useCount == 0) s.decoder.reset();
}

PictureDecoder* GetPictureDecoder() {
    const DecoderState& s = State();
    return s.enabled ? s.decoder.get() : nullptr;
}

}  // namespace platform
