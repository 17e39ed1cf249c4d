// Image and movie decoding: a VEQ picture as its first frame and as an animation of every frame
// (lossless and lossy, key and difference frames).
#include "fuzz/fuzz_support.h"
#include "graphics/zun_animation.h"
#include "graphics/zun_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzStartLibraries();
    {
        FuzzInput input(data, size);
        ZUNImage image;
        image.LoadFile(&input.file);
    }
    {
        FuzzInput input(data, size);
        ZUNAnimation animation;
        if (animation.LoadFile(&input.file) == 0) {
            for (uint32_t i = 0; i < animation.GetSequenceLength() && i < 64; ++i) animation.SelectFrame(i);
        }
    }
    return 0;
}
