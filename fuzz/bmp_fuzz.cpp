// BMP pictures through the media loader's reader, kept as they are and converted to the forms
// the loader is asked for.
#include "fuzz/fuzz_support.h"
#include "graphics/zun_media_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzStartLibraries();
    const struct {
        ImageFormat format;
        uint32_t bits;
    } requests[] = {{0, 0}, {IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, 32}, {IMAGE_FLAG_ALPHA, 0}};
    for (const auto& request : requests) {
        FuzzInput input(data, size);
        ZUNMediaLoader loader;
        loader.ReadBitmapFile(&input.file, request.format, request.bits);
    }
    return 0;
}
