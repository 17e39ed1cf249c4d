#pragma once
// The sound card behind the wave output service (SDL2 audio in callback mode), when the
// program was built with SDL2.
#include "platform/wave_out.h"

namespace platform {

// Null when the program was built without SDL2.
WaveOutDriver* GetSoundCardDriver();

}  // namespace platform
