#include "graphics/zun_media_loader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/bmp_file.h"
#include "graphics/decode_limit.h"
#include "graphics/image_convert.h"
#include "platform/avi_reader.h"
#include "platform/picture_decoder.h"
#include "stdlib/byte_order.h"
#include "stdlib/raw_file.h"

namespace {

// The extension of the file-name part of a system path, without the dot; "" when there is none.
// In UTF-8 no byte of a longer character is a "/" or a ".", so the bytes are scanned as they are.
std::string ExtensionOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.rfind('.');
    return dot != std::string::npos && dot >= nameStart ? path.substr(dot + 1) : std::string();
}

bool EqualsAsciiNoCase(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != b[i]) return false;
    }
    return true;
}

// A system path the file layer, the AVI services and the picture decoder all name alike: a
// NUL inside would cut the name short for some of them and open another file.
bool UsablePath(const std::string& path) { return !path.empty() && path.find('\0') == std::string::npos; }

int64_t BufferBytes(const ImageBuffer& b) { return b.imageBytes < 0 ? -int64_t(b.imageBytes) : b.imageBytes; }

// A new 32-bit or 8-bit buffer holding rows given top row first, held bottom-up: the picture's
// bottom row at the lowest address, row 0 addressing the top row. Null beyond the limits of image
// buffers; std::bad_alloc when the heap cannot give it.
ImageBuffer* BottomUpCopy(ImageFormat format, uint32_t bits, int32_t width, int32_t height, const uint8_t* rows,
                          ptrdiff_t stride) {
    ImageBuffer* b = CreateImageBufferOrThrow(format, width, height, bits, 0);
    if (!b) return nullptr;
    const size_t rowBytes = size_t(width) * (bits / 8);
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(ImageRow(*b, height - 1 - y), rows + ptrdiff_t(y) * stride, rowBytes);
    ReverseImageLines(b);
    return b;
}

}  // namespace

void ZUNMediaLoader::InitializeGdiplus() { platform::StartPictureDecoder(); }

void ZUNMediaLoader::UninitializeGdiplus() { platform::StopPictureDecoder(); }

ResultCode ZUNMediaLoader::LoadMediaFile(const char* path, ImageFormat format, uint32_t bitsPerPixel,
                                         uint32_t maxFrames, uint64_t frameBudget) {
    return LoadMediaFileUtf8(SystemPathOf(path), format, bitsPerPixel, maxFrames, frameBudget);
}

ResultCode ZUNMediaLoader::LoadMediaFileUtf8(const std::string& path, ImageFormat format, uint32_t bitsPerPixel,
                                             uint32_t maxFrames, uint64_t frameBudget) {
    ZUNAnimation::Release();
    if (!UsablePath(path)) return 1;
    const std::string extension = ExtensionOf(path);
    if (EqualsAsciiNoCase(extension, "bmp")) {
        ERawFile file;
        if (const ResultCode r = file.OpenUtf8(path, FILE_OPEN_READ | FILE_OPEN_SHARE_READ)) return r;
        // A file its reader read is not handed to the others: frames that cannot be converted
        // fail the load here.
        if (ReadBitmapFrames(&file) == 0) return ConvertLoadedFrames(format, bitsPerPixel);
    } else if (EqualsAsciiNoCase(extension, "avi")) {
        if (ReadAviFramesUtf8(path, maxFrames, frameBudget) == 0) return ConvertLoadedFrames(format, bitsPerPixel);
    }
    ERawFile file;
    if (const ResultCode r = file.OpenUtf8(path, FILE_OPEN_READ | FILE_OPEN_SHARE_READ)) return r;
    const ResultCode veq = ZUNAnimation::LoadFile(&file);
    file.Close();
    // A picture too large for the limit is refused as such, not handed to another decoder.
    if (veq == ImageTooLargeMessage()) return veq;
    if (veq != 0) return LoadGdiplusImageUtf8(path, format, bitsPerPixel);
    // VEQ frames keep the form stored in the file when only alpha marking is asked for.
    if (format == IMAGE_FLAG_ALPHA) return ConvertLoadedFrames(0, 0);
    return ConvertLoadedFrames(format, bitsPerPixel);
}

ResultCode ZUNMediaLoader::ReadBitmapFile(VRAFileObject* file, ImageFormat format, uint32_t bitsPerPixel) {
    if (const ResultCode r = ReadBitmapFrames(file)) return r;
    return ConvertLoadedFrames(format, bitsPerPixel);
}

ResultCode ZUNMediaLoader::ReadBitmapFrames(VRAFileObject* file) {
    ZUNAnimation::Release();
    if (!file) return 1;
    VRAFileObjectLock lock(file);
    uint8_t bytes[BMP_INFO_HEADER_SIZE];
    BitmapFileHeader fh;
    if (file->Read(bytes, BMP_FILE_HEADER_SIZE) != BMP_FILE_HEADER_SIZE) return 1;
    ParseBitmapFileHeader(bytes, fh);
    if (fh.type != BMP_FILE_TYPE || fh.reserved1 != 0 || fh.reserved2 != 0 ||
        fh.bitOffset < BMP_FILE_HEADER_SIZE + BMP_INFO_HEADER_SIZE)
        return 1;
    BitmapInfoHeader ih;
    if (file->Read(bytes, BMP_INFO_HEADER_SIZE) != BMP_INFO_HEADER_SIZE) return 1;
    ParseBitmapInfoHeader(bytes, ih);
    if (ih.headerSize != BMP_INFO_HEADER_SIZE || ih.compression != BMP_COMPRESSION_NONE) return 1;

    // Rows stored top row first (a negative height) are read into their places from the bottom.
    const bool topDown = ih.height < 0;
    const int64_t height = topDown ? -int64_t(ih.height) : int64_t(ih.height);
    if (ih.width < 1 || ih.width > IMAGE_MAX_SIDE || height < 1 || height > IMAGE_MAX_SIDE) return 1;
    if (!WithinImageDecodeLimit(ih.width, height, ih.bitCount)) return ImageTooLargeMessage();

    const uint32_t bits = ih.bitCount;
    uint32_t paletteCount = 0;
    if (bits == 1 || bits == 4 || bits == 8) {
        paletteCount = 1u << bits;
        if (ih.colorsUsed != 0) {
            if (ih.colorsUsed > paletteCount) return 1;
            paletteCount = ih.colorsUsed;
        }
    } else if (bits != 16 && bits != 24 && bits != 32) {
        return 1;
    }
    uint8_t paletteBytes[256 * 4];
    if (paletteCount && file->Read(paletteBytes, size_t(paletteCount) * 4) != size_t(paletteCount) * 4) return 1;

    // The first row must lie inside the file; later rows may be cut short.
    const int64_t rowBytes = BitmapRowBytes(bits, ih.width);
    if (int64_t(fh.bitOffset) + rowBytes > int64_t(file->GetLength())) return 1;

    const ImageFormat bufferFormat = paletteCount ? IMAGE_FORMAT_RGB | IMAGE_FLAG_PALETTE : IMAGE_FORMAT_RGB;
    // A frame the heap cannot give is no file the reader fails to understand: it throws.
    ImageBuffer* buffer = CreateImageBufferOrThrow(bufferFormat, ih.width, int32_t(height), bits, 0);
    if (!buffer) return 1;
    if (buffer->palette) {
        const uint32_t n = paletteCount < buffer->paletteCount ? paletteCount : buffer->paletteCount;
        for (uint32_t i = 0; i < n; ++i) buffer->palette[i] = ReadLE32(paletteBytes + 4 * i);
        bool gray = paletteCount == 256;
        for (uint32_t i = 0; gray && i < 256; ++i) gray = (buffer->palette[i] & 0x00FFFFFF) == i * 0x010101u;
        if (gray) buffer->format = IMAGE_FORMAT_GRAY;
    }
    if (!MakeSingleFrame(buffer)) return 1;

    if (file->Seek(fh.bitOffset, SEEK_FROM_BEGIN) != int64_t(fh.bitOffset)) return 1;
    const int32_t rows = int32_t(height);
    for (int32_t k = 0; k < rows; ++k) {
        uint8_t* row = ImageRow(*buffer, topDown ? rows - 1 - k : k);
        if (file->Read(row, size_t(rowBytes)) != size_t(rowBytes)) break;
    }
    // The lowest-addressed row is the picture's bottom row.
    ReverseImageLines(buffer);
    return 0;
}

ResultCode ZUNMediaLoader::ReadAviFile(const char* path, ImageFormat format, uint32_t bitsPerPixel, uint32_t maxFrames,
                                       uint64_t frameBudget) {
    return ReadAviFileUtf8(SystemPathOf(path), format, bitsPerPixel, maxFrames, frameBudget);
}

ResultCode ZUNMediaLoader::ReadAviFileUtf8(const std::string& path, ImageFormat format, uint32_t bitsPerPixel,
                                           uint32_t maxFrames, uint64_t frameBudget) {
    if (const ResultCode r = ReadAviFramesUtf8(path, maxFrames, frameBudget)) return r;
    return ConvertLoadedFrames(format, bitsPerPixel);
}

ResultCode ZUNMediaLoader::ReadAviFramesUtf8(const std::string& path, uint32_t maxFrames, uint64_t frameBudget) try {
    ZUNAnimation::Release();
    if (!UsablePath(path)) return 1;
    platform::AviReader avi;
    if (!avi.Open(path, IMAGE_MAX_SIDE, std::min(IMAGE_MAX_BYTES, GetImageDecodeLimit()))) return 1;
    uint32_t count = avi.GetFrameCount();
    if (maxFrames != 0 && maxFrames < count) count = maxFrames;
    if (count > ANIMATION_MAX_SEQUENCE_LENGTH) count = ANIMATION_MAX_SEQUENCE_LENGTH;
    totalTime = avi.GetTotalTime();

    uint64_t remaining = frameBudget;
    int64_t total = 0;
    ResultCode result = 0;
    platform::AviFrame frame;
    for (uint32_t i = 0; i < count; ++i) {
        if (!avi.GetFrame(i, frame)) {
            result = 1;
            break;
        }
        // Beyond what one animation may hold, the frames read so far are what the file gives.
        const int64_t cost = int64_t(frame.stride) * frame.height;
        if (total + cost > frameByteLimit) break;
        ImageBuffer* buffer =
            BottomUpCopy(IMAGE_FORMAT_RGB, 32, frame.width, frame.height, frame.pixels.data(), frame.stride);
        if (!buffer) {
            result = 1;
            break;
        }
        if (!AddFrame(buffer)) {
            result = 1;
            break;
        }
        AddSequenceStep(i);
        total += cost;
        if (frameBudget != 0) {
            const uint64_t size = uint64_t(BufferBytes(*buffer));
            if (size >= remaining) break;
            remaining -= size;
        }
    }
    avi.Close();
    if (result != 0 || frames.GetLength() == 0) return 1;
    SelectFrame(0);
    return 0;
} catch (...) {
    // Memory that runs out keeps none of the frames read before it.
    ZUNAnimation::Release();
    throw;
}

ResultCode ZUNMediaLoader::LoadGdiplusImage(const char* path, ImageFormat format, uint32_t bitsPerPixel) {
    return LoadGdiplusImageUtf8(SystemPathOf(path), format, bitsPerPixel);
}

ResultCode ZUNMediaLoader::LoadGdiplusImageUtf8(const std::string& path, ImageFormat format, uint32_t bitsPerPixel) {
    InitializeGdiplus();
    ZUNAnimation::Release();
    ResultCode result = 1;
    try {
        if (platform::PictureDecoder* decoder = platform::GetPictureDecoder(); decoder && UsablePath(path)) {
            if (std::unique_ptr<platform::Picture> picture = decoder->OpenFile(path))
                result = ReadGdiplusFrames(*picture, format, bitsPerPixel);
        }
    } catch (...) {
        // Memory that runs out keeps none of the frames read before it.
        UninitializeGdiplus();
        ZUNAnimation::Release();
        throw;
    }
    UninitializeGdiplus();
    if (result != 0) {
        ZUNAnimation::Release();
        return result;
    }
    return ConvertLoadedFrames(format, bitsPerPixel);
}

ResultCode ZUNMediaLoader::ReadGdiplusFrames(platform::Picture& picture, ImageFormat format, uint32_t bitsPerPixel) {
    (void)bitsPerPixel;
    uint32_t count = picture.GetFrameCount();
    if (count < 1) count = 1;
    if (count > ANIMATION_MAX_SEQUENCE_LENGTH) return ResultText("アニメーションのフレームが多すぎます。");
    totalTime = count * PICTURE_FRAME_TIME;
    int64_t total = 0;
    uint32_t read = 0;
    for (uint32_t i = 0; i < count; ++i) {
        ImageBuffer* frame = picture.SelectFrame(i) ? ReadGdiplusFrame(picture, format) : nullptr;
        if (frame && (total += BufferBytes(*frame)) > frameByteLimit) {
            ReleaseImageBuffer(frame);
            return ResultText("アニメーションのフレームが大きすぎます。");
        }
        // A frame that cannot be read keeps its place, so that the later ones keep theirs.
        if (!AddFrame(frame)) return ResultText("アニメーションのフレームが多すぎます。");
        AddSequenceStep(i);
        if (frame) ++read;
    }
    if (read == 0) return 1;
    SelectFrame(0);
    return 0;
}

ImageBuffer* ZUNMediaLoader::ReadGdiplusFrame(platform::Picture& picture, ImageFormat format) {
    platform::PictureRowForm form;
    ImageFormat bufferFormat;
    uint32_t bits = 32;
    std::vector<uint32_t> palette;
    switch (picture.GetPixelForm()) {
        case platform::PicturePixelForm::Alpha:
            form = platform::PictureRowForm::PremultipliedArgb32;
            bufferFormat = IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA;
            break;
        case platform::PicturePixelForm::Indexed:
            form = platform::PictureRowForm::Indexed8;
            bufferFormat = IMAGE_FORMAT_RGB | IMAGE_FLAG_PALETTE;
            bits = 8;
            if (!picture.GetPalette(palette) || palette.empty() || palette.size() > 256) return nullptr;
            break;
        default:
            if (format & IMAGE_FLAG_ALPHA) {
                form = platform::PictureRowForm::Argb32;
                bufferFormat = IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA;
            } else {
                form = platform::PictureRowForm::Rgb32;
                bufferFormat = IMAGE_FORMAT_RGB;
            }
            break;
    }
    const int32_t width = picture.GetWidth(), height = picture.GetHeight();
    if (width < 1 || height < 1 || width > IMAGE_MAX_SIDE || height > IMAGE_MAX_SIDE ||
        int64_t(width) * height * (bits / 8) > IMAGE_MAX_BYTES || !WithinImageDecodeLimit(width, height, bits))
        return nullptr;
    platform::PictureRows rows;
    if (!picture.LockRows(form, rows)) return nullptr;
    ImageBuffer* buffer = nullptr;
    if (rows.width == width && rows.height == height && rows.pixels &&
        rows.stride >= ptrdiff_t(width) * ptrdiff_t(bits / 8)) {
        try {
            buffer = BottomUpCopy(bufferFormat, bits, width, height, rows.pixels, rows.stride);
        } catch (...) {
            picture.UnlockRows();
            throw;
        }
        if (buffer && buffer->palette)
            for (size_t i = 0; i < palette.size() && i < buffer->paletteCount; ++i) buffer->palette[i] = palette[i];
    }
    picture.UnlockRows();
    return buffer;
}

namespace {

// The format and depth a frame is converted to: those asked for, 0 keeping the frame's own.
// Pixels above 8 bits are colours, never palette indices.
void TargetForm(const ImageBuffer* frame, ImageFormat format, uint32_t bitsPerPixel, ImageFormat* wanted,
                uint32_t* bits) {
    *wanted = format ? format : frame->format;
    *bits = bitsPerPixel ? bitsPerPixel : frame->bitsPerPixel;
    if (*bits > 8) *wanted &= ~IMAGE_FLAG_PALETTE;
}

bool HasForm(const ImageBuffer* frame, ImageFormat format, uint32_t bitsPerPixel) {
    ImageFormat wanted;
    uint32_t bits;
    TargetForm(frame, format, bitsPerPixel, &wanted, &bits);
    return wanted == frame->format && bits == frame->bitsPerPixel;
}

// A new buffer with the pixels of a frame that has another form, in the form asked for; null when
// no conversion leads there or the buffer cannot be made, but std::bad_alloc, when asked for,
// where the heap cannot give the buffer.
ImageBuffer* ConvertToForm(const ImageBuffer* frame, ImageFormat format, uint32_t bitsPerPixel,
                           bool throwWhenHeapFails) {
    ImageFormat wanted;
    uint32_t bits;
    TargetForm(frame, format, bitsPerPixel, &wanted, &bits);
    ImageBuffer* converted = throwWhenHeapFails ? CreateImageBufferOrThrow(wanted, frame->width, frame->height, bits, 0)
                                                : CreateImageBuffer(wanted, frame->width, frame->height, bits, 0);
    if (!converted) return nullptr;
    if (frame->bytesPerLine < 0) ReverseImageLines(converted);
    if (ConvertImageFormat(converted, frame) != 0) {
        ReleaseImageBuffer(converted);
        return nullptr;
    }
    return converted;
}

// Every frame of the animation in the form asked for, or none (ConvertEveryFrame without the
// bare alpha marking); a throw, from the heap when asked for, leaves every frame as it was too.
ResultCode ConvertAllFrames(ZUNAnimation& animation, ImageFormat format, uint32_t bitsPerPixel,
                            bool throwWhenHeapFails) {
    const uint32_t count = animation.GetFrameCount();
    std::vector<ImageBuffer*> converted(count, nullptr);
    auto releaseConverted = [&converted]() {
        for (ImageBuffer* done : converted)
            if (done) ReleaseImageBuffer(done);
    };
    try {
        for (uint32_t i = 0; i < count; ++i) {
            const ImageBuffer* frame = animation.GetFrame(i);
            if (!frame || HasForm(frame, format, bitsPerPixel)) continue;
            converted[i] = ConvertToForm(frame, format, bitsPerPixel, throwWhenHeapFails);
            if (!converted[i]) {
                releaseConverted();
                return 1;
            }
        }
    } catch (...) {
        releaseConverted();
        throw;
    }
    for (uint32_t i = 0; i < count; ++i)
        if (converted[i]) animation.ReplaceFrame(i, converted[i]);
    return 0;
}

}  // namespace

ImageBuffer* ZUNMediaLoader::ConvertedFrame(const ImageBuffer* frame, ImageFormat format, uint32_t bitsPerPixel) {
    if (!frame) return nullptr;
    if (HasForm(frame, format, bitsPerPixel)) return DuplicateImageBuffer(frame, 0);
    return ConvertToForm(frame, format, bitsPerPixel, false);
}

ResultCode ZUNMediaLoader::ConvertFrames(ImageFormat format, uint32_t bitsPerPixel) {
    for (uint32_t i = 0; i < frames.GetLength(); ++i) {
        ImageBuffer* frame = GetFrame(i);
        if (!frame) continue;
        if (format == IMAGE_FLAG_ALPHA) {
            if (frame->bitsPerPixel == 32 && frame->format == IMAGE_FORMAT_RGB) frame->format |= IMAGE_FLAG_ALPHA;
            continue;
        }
        if (HasForm(frame, format, bitsPerPixel)) continue;
        if (ImageBuffer* converted = ConvertedFrame(frame, format, bitsPerPixel)) ReplaceFrame(i, converted);
    }
    return 0;
}

ResultCode ZUNMediaLoader::ConvertLoadedFrames(ImageFormat format, uint32_t bitsPerPixel) try {
    // A converted frame the heap cannot give fails the load as memory, not as a form that
    // cannot be reached.
    const ResultCode converted = format == IMAGE_FLAG_ALPHA ? ConvertFrames(format, bitsPerPixel)
                                                            : ConvertAllFrames(*this, format, bitsPerPixel, true);
    if (converted == 0) return 0;
    ZUNAnimation::Release();
    return 1;
} catch (...) {
    ZUNAnimation::Release();
    throw;
}

ResultCode ZUNMediaLoader::ConvertEveryFrame(ImageFormat format, uint32_t bitsPerPixel) {
    if (format == IMAGE_FLAG_ALPHA) return ConvertFrames(format, bitsPerPixel);
    return ConvertAllFrames(*this, format, bitsPerPixel, false);
}
