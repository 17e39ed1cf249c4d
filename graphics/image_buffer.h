#pragma once
// Reference-counted image buffers: 16-byte-aligned blocks of the library heap that begin with an
// ImageInfo (record size 72) and usually hold the line table, the palette and the padded pixel
// rows in the same block; plus the free functions that view, copy, address, fill and draw images.
#include <cstdint>

#include "codec/image_info.h"
#include "stdlib/heap.h"
#include "stdlib/result_code.h"

namespace platform {
class DeviceContext;
class MemoryDeviceContext;
class Bitmap;
}  // namespace platform

// Creation flags.
constexpr uint32_t IMAGE_BUFFER_DIB_SECTION = 0x01;   // pixels belong to a bitmap with a device context
constexpr uint32_t IMAGE_BUFFER_SHARE_PIXELS = 0x10;  // sub-image that views the source's pixels

struct ImageBuffer : ImageInfo {
    uint32_t bufferFlags;                          // creation flags
    platform::MemoryDeviceContext* deviceContext;  // with IMAGE_BUFFER_DIB_SECTION, else null
    platform::Bitmap* bitmap;                      // with IMAGE_BUFFER_DIB_SECTION, else null
    uint8_t** lineTable;                           // height row addresses
    int32_t widthMask;                             // largest 2^k - 1 not above the width
    int32_t heightMask;                            // the same for the height
};

// Inclusive rectangle.
struct ImageRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

struct ImageSize {
    int32_t width;
    int32_t height;
};

// The library heap (LibraryHeap), made here by the first image creation that finds it missing
// when the library start-up has not made it yet.
HeapHandle MakeLibraryHeap();

// A new buffer with one owner (reference count 0), zero-filled, rows top-down and padded to
// 16 bytes, one spare row below the last. Sizes of 0 or less become 1. Null for a depth other
// than 1, 4, 8, 16, 24 or 32, a side above IMAGE_MAX_SIDE, a pixel area above IMAGE_MAX_BYTES,
// when the heap fails, or when it would pass the thread's ImageBufferAllowance.
ImageBuffer* CreateImageBuffer(ImageFormat format, int32_t width, int32_t height, uint32_t bitsPerPixel,
                               uint32_t flags);
// The same for a buffer that a decode or a load cannot go without: when the heap cannot give the
// block of a buffer that the limits and the allowance admitted, std::bad_alloc. Every other null
// (a depth, side or area beyond what an image may have, an allowance that refuses it, a bitmap
// the platform cannot make) is answered as CreateImageBuffer answers it.
ImageBuffer* CreateImageBufferOrThrow(ImageFormat format, int32_t width, int32_t height, uint32_t bitsPerPixel,
                                      uint32_t flags);
// The heap bytes a buffer that CreateImageBuffer makes of this geometry takes: its pixels with the
// spare row, its line table, its palette and its record (sizes of 0 or less count as 1, sides
// beyond IMAGE_MAX_SIDE as IMAGE_MAX_SIDE).
int64_t ImageBufferCost(int32_t width, int32_t height, uint32_t bitsPerPixel);
// A buffer of an inclusive rectangle of source (null: all of it). 32-bit sources and
// IMAGE_BUFFER_SHARE_PIXELS give a buffer that views the source's pixels (the source must
// outlive it); others give a 32-bit copy. Null for an empty rectangle.
ImageBuffer* CreateSubImageBuffer(const ImageInfo* source, const ImageRect* rect, uint32_t flags);
// A new buffer with the source's format, size, depth, row direction, palette, key and pixels.
ImageBuffer* DuplicateImageBuffer(const ImageInfo* source, uint32_t flags);

// 0, or 1 when the argument is not a buffer (null, unaligned or a plain descriptor).
ResultCode AddRefImageBuffer(ImageInfo* buffer);
// Drops one owner; the last release frees the block and the bitmap. 0, or 1 when not a buffer.
ResultCode ReleaseImageBuffer(ImageInfo* buffer);

// Fills view (a plain descriptor) with the part (x, y, width, height) of source, clipped to it.
// 0, or 1 when the clipped part has a negative width or no rows.
ResultCode MakeImageView(ImageInfo* view, const ImageInfo* source, int32_t x, int32_t y, int32_t width, int32_t height);
// Turns the row order around in addressing only; twice restores the first addressing.
void ReverseImageLines(ImageInfo* info);

// The device context of a buffer with a bitmap, else null.
platform::DeviceContext* GetImageDC(ImageInfo* buffer);
// Draws the inclusive source rectangle (null: the whole image), clipped to the image, at (x, y)
// of dc, stretched to size when one is given. Rows are shown bottom-up: the lowest-addressed row
// is the bottom row. 0 when drawn, 1 when nothing was drawn.
ResultCode DrawImageToDC(platform::DeviceContext* dc, const ImageInfo* info, int32_t x, int32_t y,
                         const ImageSize* size, const ImageRect* rect);

// Fills every pixel of a full buffer with value. 0, or 1 for a plain descriptor or a depth
// other than 8, 16, 24 and 32.
ResultCode FillImage(ImageInfo* buffer, uint32_t value);
// Raw pixel value (the index for 8 bits or fewer), 0 outside the image.
uint32_t GetImagePixel(const ImageInfo* info, int32_t x, int32_t y);
// 0, or 1 outside the image or for an unsupported depth.
ResultCode SetImagePixel(ImageInfo* info, int32_t x, int32_t y, uint32_t value);
