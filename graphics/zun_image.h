#pragma once
// ZUNImage: the holder of one image buffer, which knows whether it owns the buffer. It is the
// image side of every image sprite and the base of the animations, which show one of their
// frames through it.
#include <cstdint>

#include "codec/image_info_header.h"
#include "graphics/image_buffer.h"
#include "stdlib/file_object.h"
#include "stdlib/vra_object.h"

// How the holder came by its image.
enum ImageOwnership : int32_t {
    IMAGE_OWNERSHIP_ATTACHED = 0,   // someone else's buffer, never released by the holder
    IMAGE_OWNERSHIP_SUB_IMAGE = 1,  // a view of another image's pixels, made by CreateSubImage
    IMAGE_OWNERSHIP_CREATED = 2,    // made by Create, CreateCopy or LoadFile
};

class ZUNImage : public VRAObject {
    VRA_DECLARE_CLASS(ZUNImage, VRAObject)

  public:
    ZUNImage() = default;
    ~ZUNImage() override;
    ZUNImage(const ZUNImage&) = delete;
    ZUNImage& operator=(const ZUNImage&) = delete;

    // Releases the current image and holds buffer without owning it. Attaching the image
    // already held changes nothing.
    virtual void Attach(ImageBuffer* buffer);
    // Holds a buffer that shares the pixels of the inclusive rectangle of source (null: all of
    // it); the source must outlive it. Null when the rectangle is empty, and also (the holder
    // unchanged) when source is the created image this holder would have to release first.
    virtual ImageBuffer* CreateSubImage(const ImageInfo* source, const ImageRect* rect);
    virtual ImageBuffer* Create(ImageFormat format, int32_t width, int32_t height, uint32_t bitsPerPixel,
                                uint32_t flags);
    virtual ImageBuffer* CreateCopy(const ImageInfo* source, uint32_t flags);
    // Decodes the first frame of a VEQ image file, rows bottom-up; 0 or a message, the holder
    // empty after a failure. Memory that runs out (the frame's buffer, the decoder's) throws
    // std::bad_alloc, the holder empty.
    virtual ResultCode LoadFile(VRAFileObject* file);
    // Releases an owned image; afterwards the holder is empty and owns nothing.
    virtual void Release();
    // Releases what is held and holds the other holder's image as the other held it, the other
    // left empty: an image made aside replaces the one shown without a request of its own.
    void TakeFrom(ZUNImage& other) noexcept;

    ImageBuffer* GetImage() const { return image; }
    ImageOwnership GetOwnership() const { return ownership; }

  protected:
    // Releases what is held and holds buffer with the kind.
    void Hold(ImageBuffer* buffer, ImageOwnership kind);

    // 0 when frames of the header's geometry can be made: otherwise the message that refuses
    // the file, before anything is allocated for it.
    static ResultCode CheckFrameGeometry(const ImageInfoHeader& header);
    // A buffer for the frames of a file with this image info header: its format word, width,
    // |height| and depth, 24 bits held as 32; null beyond the limits of image buffers or when
    // the thread's image allowance refuses it, std::bad_alloc when the heap cannot give it.
    static ImageBuffer* CreateFrameBuffer(const ImageInfoHeader& header);
    // Copies the file's palette (256 entries of 4 bytes) into a palette buffer's palette.
    static void CopyFilePalette(ImageBuffer* buffer, const uint8_t* entries);

    ImageBuffer* image = nullptr;
    ImageOwnership ownership = IMAGE_OWNERSHIP_ATTACHED;
};

// Messages of the loaders.
ResultCode ImageOpenFailedMessage();
ResultCode ImageFormatUnsupportedMessage();
ResultCode ImageDecodeFailedMessage();
