/*
 * Manages one image buffer pointer together with a record of how it was obtained, and fills it by
 * attaching, viewing, creating, copying or decoding a file. Setters pass through Hold, which calls
 * Release before storing the new pair, so the two fields change together and an owned buffer is
 * freed once. LoadFile runs in a fixed order: open, check the geometry, create and hold the
 * buffer, decode into it, then reverse its lines.
 */
#include "graphics/zun_image.h"

#include "codec/kirvo_context.h"
#include "codec/kirvo_decoder.h"
#include "codec/veq_file.h"
#include "graphics/decode_limit.h"
#include "stdlib/byte_order.h"

ResultCode ImageOpenFailedMessage() { return ResultText("画像ファイルを開けませんでした。"); }
ResultCode ImageFormatUnsupportedMessage() { return ResultText("未対応の画像フォーマットです。"); }
ResultCode ImageDecodeFailedMessage() { return ResultText("画像の展開に失敗しました。"); }

ZUNImage::~ZUNImage() { ZUNImage::Release(); }

// buffer must not be the owned image already held, because Release runs before the pointer is
// stored. A null buffer is recorded as attached, the same empty state Release leaves.
void ZUNImage::Hold(ImageBuffer* buffer, ImageOwnership kind) {
    ZUNImage::Release();
    image = buffer;
    ownership = buffer ? kind : IMAGE_OWNERSHIP_ATTACHED;
}

void ZUNImage::TakeFrom(ZUNImage& other) noexcept {
    ImageBuffer* taken = other.image;
    const ImageOwnership kind = other.ownership;
    // Emptied before Hold runs, so taking from itself finds nothing to release and puts the same
    // image back.
    other.image = nullptr;
    other.ownership = IMAGE_OWNERSHIP_ATTACHED;
    Hold(taken, kind);
}

void ZUNImage::Attach(ImageBuffer* buffer) {
    // Without this return, attaching an image the holder created would free it and then keep the
    // dangling pointer. Ownership stays as it was.
    if (buffer && buffer == image) return;
    Hold(buffer, IMAGE_OWNERSHIP_ATTACHED);
}

ImageBuffer* ZUNImage::CreateSubImage(const ImageInfo* source, const ImageRect* rect) {
    // Releasing a created image first would free the very pixels the view is to share.
    if (source && source == image && ownership == IMAGE_OWNERSHIP_CREATED) return nullptr;
    // Made before the old image goes, so that a view of the held view still finds its pixels.
    ImageBuffer* buffer = CreateSubImageBuffer(source, rect, IMAGE_BUFFER_SHARE_PIXELS);
    // A null view also lands here and empties the holder, unlike the early return above.
    Hold(buffer, IMAGE_OWNERSHIP_SUB_IMAGE);
    return buffer;
}

ImageBuffer* ZUNImage::Create(ImageFormat format, int32_t width, int32_t height, uint32_t bitsPerPixel,
                              uint32_t flags) {
    // Frees the old image before the new one is allocated, so both need not fit in memory at once;
    // a failed creation therefore leaves the holder empty.
    ZUNImage::Release();
    ImageBuffer* buffer = CreateImageBuffer(format, width, height, bitsPerPixel, flags);
    Hold(buffer, IMAGE_OWNERSHIP_CREATED);
    return buffer;
}

ImageBuffer* ZUNImage::CreateCopy(const ImageInfo* source, uint32_t flags) {
    // Copied before the old image goes: the source may be that image.
    ImageBuffer* buffer = DuplicateImageBuffer(source, flags);
    Hold(buffer, IMAGE_OWNERSHIP_CREATED);
    return buffer;
}

void ZUNImage::Release() {
    if (image && ownership != IMAGE_OWNERSHIP_ATTACHED) ReleaseImageBuffer(image);
    image = nullptr;
    ownership = IMAGE_OWNERSHIP_ATTACHED;
}

ResultCode ZUNImage::CheckFrameGeometry(const ImageInfoHeader& header) {
    // Widened before negating: -480 gives 480, and -2147483648 gives 2147483648, which a signed
    // 32-bit value cannot hold.
    const int64_t height = header.height < 0 ? -int64_t(header.height) : header.height;
    if (header.width < 1 || header.width > IMAGE_MAX_SIDE || height < 1 || height > IMAGE_MAX_SIDE)
        return ImageFormatUnsupportedMessage();
    if (!WithinImageDecodeLimit(header.width, height, header.bitsPerPixel)) return ImageTooLargeMessage();
    return 0;
}

ImageBuffer* ZUNImage::CreateFrameBuffer(const ImageInfoHeader& header) {
    const int64_t height = header.height < 0 ? -int64_t(header.height) : header.height;
    if (header.width < 1 || height < 1 || height > IMAGE_MAX_SIDE) return nullptr;
    const uint32_t bits = header.bitsPerPixel == 24 ? 32 : header.bitsPerPixel;
    ImageBuffer* buffer = CreateImageBufferOrThrow(header.format, header.width, int32_t(height), bits, 0);
    // The file's transparent value belongs to every frame made from its header.
    if (buffer) buffer->key = header.key;
    return buffer;
}

void ZUNImage::CopyFilePalette(ImageBuffer* buffer, const uint8_t* entries) {
    if (!(buffer->format & IMAGE_FLAG_PALETTE) || !buffer->palette) return;
    const uint32_t count = buffer->paletteCount < 256 ? buffer->paletteCount : 256;
    // Bytes 10 20 30 00 (hex) become 0x00302010. A count of 16 reads 64 bytes of entries, and the
    // cap of 256 reads at most 1024.
    for (uint32_t i = 0; i < count; ++i) buffer->palette[i] = ReadLE32(entries + 4 * i);
}

ResultCode ZUNImage::LoadFile(VRAFileObject* file) try {
    ZUNImage::Release();
    if (!file) return ImageOpenFailedMessage();
    VEQFile veq;
    if (veq.Open(file, VEQ_OPEN_IMAGE) != 0) return ImageOpenFailedMessage();

    const ImageInfoHeader& header = veq.imageInfo;
    if (const ResultCode refused = CheckFrameGeometry(header)) return refused;
    ImageBuffer* buffer = CreateFrameBuffer(header);
    if (!buffer) return ImageFormatUnsupportedMessage();
    // Held before decoding, so each later failure, thrown or returned, can drop the buffer through
    // Release.
    Hold(buffer, IMAGE_OWNERSHIP_CREATED);
    if (veq.readFlags & VEQ_READ_PALETTE) CopyFilePalette(buffer, veq.palette);

    KIRVODecoder decoder;
    // Takes the file's own header, which can still say 24 bits where the buffer has 32.
    if (decoder.Initialize(&veq.imageInfo) != 0) {
        ZUNImage::Release();
        return ImageFormatUnsupportedMessage();
    }
    KIRVODecodeContext context(65536);
    context.AttachInputFile(&veq);
    if (decoder.DecodeImage(buffer, &context, 0) != 0) {
        ZUNImage::Release();
        return ImageDecodeFailedMessage();
    }
    // Held bottom-up, like the platform's bitmaps.
    ReverseImageLines(buffer);
    return 0;
} catch (...) {
    // Memory that runs out in the decoder or its context leaves no blank buffer held.
    ZUNImage::Release();
    throw;
}
