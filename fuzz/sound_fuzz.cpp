// WUZ sounds: a VEQ sound file opened as a stream decoded whole at open, which walks every sound
// block through the decoder, and as one decoded block by block, whose player then seeks into the
// middle of the stream, reads on from there and starts over at the beginning.
#include "fuzz/fuzz_support.h"
#include "sound/wuz_sound_stream.h"

namespace {

// The blocks from the one holding the sample on, a few at most.
void ReadFrom(WUZDynamicPlayer& player, uint32_t sample) {
    uint32_t length = 0, offset = 0;
    void* block = player.GetFirstSound(sample, &length, &offset);
    for (int i = 0; block && i < 8; ++i) {
        player.FreeBuffer(block);
        block = player.GetNextSound(&length);
    }
    if (block) player.FreeBuffer(block);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzStartLibraries();
    for (SoundStreamMode mode : {SOUND_STREAM_STATIC, SOUND_STREAM_DYNAMIC}) {
        FuzzInput input(data, size);
        WUZSoundStream stream;
        if (stream.Open(&input.file, mode) == 0 && mode == SOUND_STREAM_DYNAMIC) {
            WUZDynamicPlayer& player = stream.GetPlayer();
            const uint32_t total = player.GetTotalSampleCount();
            ReadFrom(player, total / 2);
            ReadFrom(player, total > 0 ? total - 1 : 0);
            ReadFrom(player, 0);
        }
        stream.Close();
    }
    return 0;
}
