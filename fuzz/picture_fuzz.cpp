// Pictures through the Qt picture decoder layer: the input, named without an extension so that
// its content decides the format, loaded by the media loader's picture decoder path into frames
// of the forms the loaders ask for (as stored, 32-bit with alpha, 8-bit gray), then walked
// through the decoder's own interface: the last frame, the first again (the file starts over),
// its palette and its rows in every form.
#include "fuzz/fuzz_qt.h"
#include "fuzz/fuzz_support.h"
#include "graphics/zun_media_loader.h"
#include "platform/picture_decoder.h"

namespace {

void WalkPicture(platform::Picture& picture) {
    const uint32_t count = picture.GetFrameCount();
    picture.SelectFrame(count > 0 ? (count - 1 < 63 ? count - 1 : 63) : 0);
    if (!picture.SelectFrame(0)) return;
    picture.GetPixelForm();
    std::vector<uint32_t> palette;
    picture.GetPalette(palette);
    for (auto form : {platform::PictureRowForm::PremultipliedArgb32, platform::PictureRowForm::Argb32,
                      platform::PictureRowForm::Rgb32, platform::PictureRowForm::Indexed8}) {
        platform::PictureRows rows;
        if (picture.LockRows(form, rows)) picture.UnlockRows();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzStartLibraries();
    FuzzStartQt();
    const std::string path = FuzzWriteFile("picture", data, size);
    if (path.empty()) return 0;
    const struct {
        ImageFormat format;
        uint32_t bits;
    } requests[] = {{0, 0}, {IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, 32}, {IMAGE_FORMAT_GRAY, 8}};
    for (const auto& request : requests) {
        ZUNMediaLoader loader;
        // What the first load refuses the others refuse too.
        if (loader.LoadGdiplusImageUtf8(path, request.format, request.bits) != 0) break;
    }
    ZUNMediaLoader::InitializeGdiplus();
    if (platform::PictureDecoder* decoder = platform::GetPictureDecoder())
        if (auto picture = decoder->OpenFile(path)) WalkPicture(*picture);
    ZUNMediaLoader::UninitializeGdiplus();
    return 0;
}
