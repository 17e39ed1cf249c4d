// The media loader's dispatch by extension: the input loaded as an AVI file (the AVI services,
// then the VEQ reader and the picture decoder for what they refuse) and as a BMP file (the BMP
// reader, then the same fall-backs), as the editor imports a picture or movie, with the frames
// converted to a form chosen by the input's length.
#include <unistd.h>

#include "fuzz/fuzz_qt.h"
#include "fuzz/fuzz_support.h"
#include "graphics/zun_media_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzStartLibraries();
    FuzzStartQt();
    const struct {
        ImageFormat format;
        uint32_t bits;
    } requests[] = {{0, 0}, {IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, 32}, {IMAGE_FLAG_ALPHA, 0}, {IMAGE_FORMAT_GRAY, 8}};
    const auto& request = requests[size % (sizeof requests / sizeof requests[0])];
    const std::string avi = FuzzWriteFile("in.avi", data, size);
    if (avi.empty()) return 0;
    const std::string bmp = avi.substr(0, avi.size() - 3) + "bmp";
    unlink(bmp.c_str());
    if (link(avi.c_str(), bmp.c_str()) != 0) return 0;
    for (const std::string* path : {&avi, &bmp}) {
        ZUNMediaLoader loader;
        if (loader.LoadMediaFileUtf8(*path, request.format, request.bits, 0, 0) != 0) continue;
        for (uint32_t i = 0; i < loader.GetSequenceLength() && i < 64; ++i) loader.SelectFrame(i);
    }
    return 0;
}
