// WUZ sounds: a VEQ sound file opened as a stream decoded whole at open, and as one decoded
// block by block, which walks every sound block through the decoder.
#include "fuzz/fuzz_support.h"
#include "sound/wuz_sound_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzStartLibraries();
    for (SoundStreamMode mode : {SOUND_STREAM_STATIC, SOUND_STREAM_DYNAMIC}) {
        FuzzInput input(data, size);
        WUZSoundStream stream;
        if (stream.Open(&input.file, mode) == 0) stream.GetTotalSampleCount();
        stream.Close();
    }
    return 0;
}
