/*
 * Makes, shares, copies, fills and draws images. A buffer is one zero-filled heap block with a
 * hidden reference count, the record, a table of row addresses, a palette at depths up to 8 bits
 * and, unless a DIB section supplies them, the pixels. Creation checks the geometry, charges the
 * thread's allowance and then allocates; the last release frees everything. Views are plain
 * records over another image's pixels and hold no reference to it. In both, pixels is the address
 * of row 0, and a negative bytesPerLine means that the following rows lie at lower addresses.
 */
#include "graphics/image_buffer.h"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "graphics/image_allowance.h"
#include "graphics/image_convert.h"
#include "platform/device_context.h"
#include "stdlib/processor.h"

namespace {

// Held only while the library heap is being made; once the handle is stored, callers read it
// without the lock.
std::mutex libraryHeapMutex;

// The hidden header in front of every buffer record: the raw heap block and the reference
// count (0 = one owner).
struct BufferHeader {
    // The address the heap returned. It must be kept because the record is moved up to a 16-byte
    // boundary, and freeing needs the original address.
    void* block;
    int32_t referenceCount;
    int32_t unused;
};
// AllocateRecord leaves 16 bytes for the header and HeaderOf steps back by its size, so a header
// of another size would break the match.
static_assert(sizeof(BufferHeader) == 16);

// Valid only for a record that came from AllocateRecord; a plain view has no header in front of
// it.
BufferHeader* HeaderOf(ImageInfo* record) {
    return reinterpret_cast<BufferHeader*>(reinterpret_cast<uint8_t*>(record) - sizeof(BufferHeader));
}

constexpr size_t Align16(size_t n) { return (n + 15) & ~size_t(15); }

// A row of a buffer: its pixels padded to 16 bytes.
int64_t BytesPerLine(int32_t width, uint32_t bitsPerPixel) {
    // Rounds the bits of a row up to a multiple of 128: 5 pixels of 24 bits are 120 bits and take
    // 16 bytes, 6 pixels are 144 bits and take 32.
    return ((int64_t(bitsPerPixel) * width + 127) & ~int64_t(127)) / 8;
}

// Tells a buffer from a plain view by its alignment and its size field. Null fails before anything
// is read, so callers can pass it on unchecked.
bool IsBuffer(const ImageInfo* info) {
    return info && (reinterpret_cast<uintptr_t>(info) & 15) == 0 && info->size >= IMAGE_BUFFER_SIZE;
}

bool SupportedDepth(uint32_t bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Gives the largest number of the form 2^k - 1 that does not exceed n: 100 gives 63, 127 gives
// 127, and zero or a negative number gives 0.
int32_t WrapMask(int32_t n) {
    if (n < 0) n = 0;
    return int32_t((uint32_t(1) << (std::bit_width(uint32_t(n) + 1) - 1)) - 1);
}

// Takes a zero-filled block of the library heap with room for the hidden header and a record
// of `length` bytes at a 16-byte boundary; null when the heap fails.
ImageBuffer* AllocateRecord(size_t length) {
    HeapHandle heap = MakeLibraryHeap();
    if (!heap) return nullptr;
    // The 32 extra bytes are 16 for the hidden header and up to 15 lost to the rounding below.
    uint8_t* block = static_cast<uint8_t*>(vraHeapAllocate(heap, length + 32, HEAP_FLAG_ZERO_FILL));
    if (!block) return nullptr;
    // A block at 0x1008 gives (0x1008 + 31) & ~15 = 0x1020, which puts the header at 0x1010, still
    // inside the block.
    uintptr_t at = (reinterpret_cast<uintptr_t>(block) + 16 + 15) & ~uintptr_t(15);
    ImageBuffer* record = reinterpret_cast<ImageBuffer*>(at);
    // The reference count stays at the zero of the fresh block, which already stands for one
    // owner.
    HeaderOf(record)->block = block;
    return record;
}

void FreeRecord(ImageBuffer* record) { vraHeapFree(LibraryHeap, HeaderOf(record)->block, 0); }

// The table holds absolute addresses, so it must be built again whenever pixels or bytesPerLine
// changes.
void BuildLineTable(ImageBuffer* b) {
    for (int32_t y = 0; y < b->height; ++y) b->lineTable[y] = ImageRow(*b, y);
}

// Bytes that hold the first `width` pixels of a row.
size_t RowBytes(const ImageInfo& info) {
    // Without this a negative width would turn into a huge size_t.
    if (info.width <= 0) return 0;
    return (size_t(info.width) * info.bitsPerPixel + 7) / 8;
}

// The place and size of an inclusive rectangle of an image (null: all of it), in 64 bits so that
// no rectangle from outside can wrap; not checked against the image.
struct RectArea {
    int64_t left, top, width, height;
};

RectArea AreaOf(const ImageInfo& info, const ImageRect* rect) {
    if (!rect) return {0, 0, info.width, info.height};
    // Both edges belong to the rectangle: left 2 and right 5 give a width of 4. Edges in the wrong
    // order give zero or less, which the callers have to test for.
    return {rect->left, rect->top, int64_t(rect->right) - rect->left + 1, int64_t(rect->bottom) - rect->top + 1};
}

}  // namespace

HeapHandle MakeLibraryHeap() {
    std::atomic_ref<HeapHandle> heap(LibraryHeap);
    HeapHandle h = heap.load(std::memory_order_acquire);
    if (h) return h;
    std::lock_guard<std::mutex> lock(libraryHeapMutex);
    // Another thread may have made the heap between the first load and the lock, so the handle is
    // read again; the mutex already gives the ordering here.
    h = heap.load(std::memory_order_relaxed);
    if (!h) {
        h = vraHeapCreate(0, 0, HEAP_FLAG_ZERO_FILL, nullptr);
        // The release store pairs with the acquire load above, so a thread that skips the lock
        // sees a finished heap. A failed creation stores null, and the next call tries again.
        heap.store(h, std::memory_order_release);
    }
    return h;
}

// Works out the bytes of a buffer without making it. For 100 by 50 pixels at 8 bits a row takes
// 112 bytes, and 51 rows take 5712; the palette adds 1024, and the record and row table come on
// top. The parts are not rounded to 16 bytes as in NewImageBuffer, so the sum can be slightly
// below what is charged there.
int64_t ImageBufferCost(int32_t width, int32_t height, uint32_t bitsPerPixel) {
    // Sides kept within what a buffer can have, so that no geometry overflows the sum.
    width = std::clamp(width, 1, IMAGE_MAX_SIDE);
    height = std::clamp(height, 1, IMAGE_MAX_SIDE);
    bitsPerPixel = std::min(bitsPerPixel, 32u);
    const int64_t paletteCount = bitsPerPixel <= 8 ? int64_t(1) << bitsPerPixel : 0;
    return BytesPerLine(width, bitsPerPixel) * (int64_t(height) + 1) + int64_t(sizeof(ImageBuffer)) +
           int64_t(height) * int64_t(sizeof(uint8_t*)) + paletteCount * 4;
}

namespace {

// CreateImageBuffer; a heap that cannot give the block throws std::bad_alloc when asked to.
ImageBuffer* NewImageBuffer(ImageFormat format, int32_t width, int32_t height, uint32_t bitsPerPixel, uint32_t flags,
                            bool throwWhenHeapFails) {
    // A zero or negative side becomes 1 instead of failing, so a new buffer has at least one
    // pixel.
    if (width <= 0) width = 1;
    if (height <= 0) height = 1;
    if (!SupportedDepth(bitsPerPixel) || width > IMAGE_MAX_SIDE || height > IMAGE_MAX_SIDE) return nullptr;
    int64_t bytesPerLine = BytesPerLine(width, bitsPerPixel);
    // One row more than the height is counted. The product is kept in 64 bits so that the limit is
    // tested before the value is narrowed for the record.
    int64_t imageBytes = bytesPerLine * (int64_t(height) + 1);
    if (imageBytes > IMAGE_MAX_BYTES) return nullptr;

    // The block holds the record, the row table, the palette and the pixels in this order, each at
    // a multiple of 16 from an aligned record. With 8-byte pointers, 3 rows need 24 bytes of table
    // and get 32.
    size_t lineTablePlace = Align16(sizeof(ImageBuffer));
    size_t palettePlace = lineTablePlace + Align16(size_t(height) * sizeof(uint8_t*));
    uint32_t paletteCount = bitsPerPixel <= 8 ? 1u << bitsPerPixel : 0;
    size_t headerLength = Align16(palettePlace + paletteCount * 4);
    // Weighed against the thread's allowance, if one is in force, before anything is made.
    if (!ImageBufferAllowance::Take(int64_t(headerLength) + imageBytes)) return nullptr;

    std::unique_ptr<platform::MemoryDeviceContext> dc;
    std::unique_ptr<platform::Bitmap> bitmap;
    if (flags & IMAGE_BUFFER_DIB_SECTION) {
        // The platform sees the section bottom-up (positive height) and padded to the row length.
        platform::BitmapInfo bi;
        // The section is made as wide as the padded row so that its stride equals bytesPerLine.
        // For 6 pixels of 24 bits the row has 32 bytes, giving 32 * 8 / 24 = 10 pixels or 30
        // bytes, which the DIB rule of 4-byte rows brings back to 32.
        bi.header.width = int32_t(bytesPerLine * 8 / bitsPerPixel);
        bi.header.height = height;
        bi.header.bitCount = uint16_t(bitsPerPixel);
        bi.header.sizeImage = uint32_t(imageBytes);
        uint32_t colors[256];
        // A grey ramp: entry 0x80 becomes 0x808080. The record's own palette gets the same values
        // below, so the two agree at the start.
        for (uint32_t i = 0; i < paletteCount; ++i) colors[i] = i * 0x010101u;
        bi.colors = colors;
        bi.colorCount = paletteCount;
        dc = platform::MemoryDeviceContext::CreateCompatible();
        bitmap = platform::Bitmap::CreateDibSection(bi);
        if (!dc || !bitmap) return nullptr;
        dc->SelectBitmap(bitmap.get());
    }
    // A DIB section brings its own pixels, so the block then ends after the palette.
    size_t length = headerLength + (bitmap ? 0 : size_t(imageBytes));
    ImageBuffer* b = AllocateRecord(length);
    if (!b) {
        if (throwWhenHeapFails) throw std::bad_alloc();
        return nullptr;
    }
    uint8_t* base = reinterpret_cast<uint8_t*>(b);
    b->size = IMAGE_BUFFER_SIZE;
    b->format = format;
    b->width = width;
    b->height = height;
    b->bitsPerPixel = bitsPerPixel;
    b->bytesPerLine = int32_t(bytesPerLine);
    b->imageBytes = int32_t(imageBytes);
    if (paletteCount) {
        b->palette = reinterpret_cast<uint32_t*>(base + palettePlace);
        b->paletteCount = paletteCount;
        for (uint32_t i = 0; i < paletteCount; ++i) b->palette[i] = i * 0x010101u;
    }
    b->bufferFlags = flags;
    b->pixels = bitmap ? bitmap->Bits() : base + headerLength;
    // Ownership passes to the record only here, after the last step that can fail;
    // ReleaseImageBuffer deletes both objects.
    b->deviceContext = dc.release();
    b->bitmap = bitmap.release();
    b->lineTable = reinterpret_cast<uint8_t**>(base + lineTablePlace);
    // Reads pixels, bytesPerLine and height and writes through lineTable, so all four must be set
    // before it.
    BuildLineTable(b);
    b->widthMask = WrapMask(width);
    b->heightMask = WrapMask(height);
    return b;
}

}  // namespace

ImageBuffer* CreateImageBuffer(ImageFormat format, int32_t width, int32_t height, uint32_t bitsPerPixel,
                               uint32_t flags) {
    return NewImageBuffer(format, width, height, bitsPerPixel, flags, false);
}

ImageBuffer* CreateImageBufferOrThrow(ImageFormat format, int32_t width, int32_t height, uint32_t bitsPerPixel,
                                      uint32_t flags) {
    return NewImageBuffer(format, width, height, bitsPerPixel, flags, true);
}

// A 32-bit source, or the share flag, gives a record that points into the source's pixels; other
// sources are converted into a new 32-bit buffer. The shared record takes no reference, so the
// source must outlive it, and it is not charged to the allowance.
ImageBuffer* CreateSubImageBuffer(const ImageInfo* source, const ImageRect* rect, uint32_t flags) {
    if (!source) return nullptr;
    const auto [left, top, w, h] = AreaOf(*source, rect);
    // A width of zero passes while a height of zero does not, the same rule as in MakeImageView.
    // The upper limits make the later narrowing to 32 bits lossless.
    if (w < 0 || h <= 0 || w > IMAGE_MAX_SIDE || h > IMAGE_MAX_SIDE) return nullptr;

    ImageInfo view;
    if (source->bitsPerPixel == 32 || (flags & IMAGE_BUFFER_SHARE_PIXELS)) {
        if (MakeImageView(&view, source, int32_t(left), int32_t(top), int32_t(w), int32_t(h))) return nullptr;
        size_t lineTablePlace = Align16(sizeof(ImageBuffer));
        // Sized by the view's height, which clipping can make smaller than h: top -2 with 5 rows
        // leaves 3.
        ImageBuffer* b = AllocateRecord(lineTablePlace + size_t(view.height) * sizeof(uint8_t*));
        if (!b) return nullptr;
        // This copies the size of a plain record too, so the next line has to set it again before
        // IsBuffer accepts the result.
        static_cast<ImageInfo&>(*b) = view;
        b->size = IMAGE_BUFFER_SIZE;
        // Marks rows that are not the buffer's own, so that fills stay inside its pixels.
        b->bufferFlags = IMAGE_BUFFER_SHARE_PIXELS;
        b->lineTable = reinterpret_cast<uint8_t**>(reinterpret_cast<uint8_t*>(b) + lineTablePlace);
        BuildLineTable(b);
        b->widthMask = WrapMask(b->width);
        b->heightMask = WrapMask(b->height);
        return b;
    }
    if (MakeImageView(&view, source, int32_t(left), int32_t(top), int32_t(w), int32_t(h))) return nullptr;
    ImageFormat format =
        (source->format & (IMAGE_FLAG_KEY | IMAGE_FLAG_ALPHA)) ? IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA : IMAGE_FORMAT_RGB;
    // The share flag is removed because the new buffer owns its rows; FillImage chooses its way of
    // writing by that flag.
    ImageBuffer* b = CreateImageBuffer(format, int32_t(w), int32_t(h), 32, flags & ~IMAGE_BUFFER_SHARE_PIXELS);
    if (!b) return nullptr;
    // A rectangle reaching outside the source gives a view of another size: the pixels stay zero.
    ConvertImageFormat(b, &view);
    return b;
}

ImageBuffer* DuplicateImageBuffer(const ImageInfo* source, uint32_t flags) {
    if (!source) return nullptr;
    ImageBuffer* b = CreateImageBuffer(source->format, source->width, source->height, source->bitsPerPixel, flags);
    if (!b) return nullptr;
    // A new buffer starts with a positive row length, so it is reversed here to match the source
    // before any row is copied.
    if (source->bytesPerLine < 0) ReverseImageLines(b);
    if ((source->format & IMAGE_FLAG_PALETTE) && source->palette && b->palette) {
        // The smaller count bounds the copy on both sides: 16 source entries in an 8-bit image
        // replace the first 16, and the other 240 keep the grey ramp.
        uint32_t n = source->paletteCount < b->paletteCount ? source->paletteCount : b->paletteCount;
        std::memcpy(b->palette, source->palette, size_t(n) * 4);
    }
    b->key = source->key;
    if (source->pixels) {
        // Rows are copied one by one and without padding, because the two row lengths can differ
        // and the bytes behind a view's row may be its neighbours' pixels.
        size_t rowBytes = RowBytes(*source);
        for (int32_t y = 0; y < source->height; ++y) std::memcpy(ImageRow(*b, y), ImageRow(*source, y), rowBytes);
    }
    return b;
}

ResultCode AddRefImageBuffer(ImageInfo* buffer) {
    if (!IsBuffer(buffer)) return 1;
    // Relaxed order is enough, since the caller must already hold a reference that keeps the
    // buffer alive.
    std::atomic_ref<int32_t>(HeaderOf(buffer)->referenceCount).fetch_add(1, std::memory_order_relaxed);
    return 0;
}

ResultCode ReleaseImageBuffer(ImageInfo* buffer) {
    if (!IsBuffer(buffer)) return 1;
    // fetch_sub answers the count before the change: with two owners the first release sees 1 and
    // returns, the second sees 0 and goes on to free. The acquire and release order makes the
    // other owners' writes complete before that.
    int32_t before = std::atomic_ref<int32_t>(HeaderOf(buffer)->referenceCount).fetch_sub(1, std::memory_order_acq_rel);
    if (before > 0) return 0;
    ImageBuffer* b = static_cast<ImageBuffer*>(buffer);
    if (b->bufferFlags & IMAGE_BUFFER_DIB_SECTION) {
        // GDI does not allow a bitmap to be deleted while it is selected into a device context, so
        // it is taken out first.
        if (b->deviceContext) b->deviceContext->SelectBitmap(nullptr);
        delete b->deviceContext;
        delete b->bitmap;
    }
    FreeRecord(b);
    return 0;
}

// Clips the rectangle to the source and describes what is left as a plain record over the same
// pixels and palette. On failure the view is left untouched.
ResultCode MakeImageView(ImageInfo* view, const ImageInfo* source, int32_t x, int32_t y, int32_t width,
                         int32_t height) {
    int64_t x0 = x, y0 = y, w = width, h = height;
    // A start outside the image moves to 0 and takes the lost part off the side: x -3 with width
    // 10 becomes x 0 with width 7.
    if (x0 < 0) {
        w += x0;
        x0 = 0;
    }
    if (y0 < 0) {
        h += y0;
        y0 = 0;
    }
    if (x0 + w > source->width) w = int64_t(source->width) - x0;
    if (y0 + h > source->height) h = int64_t(source->height) - y0;
    if (w < 0 || h <= 0) return 1;
    view->size = IMAGE_INFO_SIZE;
    view->format = source->format;
    view->reserved = source->reserved;
    view->palette = source->palette;
    view->paletteCount = source->paletteCount;
    view->bitsPerPixel = source->bitsPerPixel;
    view->bytesPerLine = source->bytesPerLine;
    view->key = source->key;
    // With a negative bytesPerLine the step for y0 goes down in memory. The step for x0 is in
    // whole bytes: at 4 bits, x 4 is 16 / 8 = byte 2.
    view->pixels = source->pixels + ptrdiff_t(y0) * source->bytesPerLine + ptrdiff_t(x0 * source->bitsPerPixel / 8);
    view->width = int32_t(w);
    view->height = int32_t(h);
    // Takes its sign from bytesPerLine, as ReverseImageLines also leaves it.
    view->imageBytes = int32_t(h * source->bytesPerLine);
    return 0;
}

// Reverses the order of the rows without moving a pixel. For 3 rows of 16 bytes at p, pixels
// becomes p + 32 and bytesPerLine -16; a second call restores both.
void ReverseImageLines(ImageInfo* info) {
    if (info->height > 0) info->pixels += ptrdiff_t(info->bytesPerLine) * (info->height - 1);
    info->bytesPerLine = -info->bytesPerLine;
    info->imageBytes = -info->imageBytes;
    // A buffer's row table still holds the old addresses at this point; a plain view has no table.
    if (info->size == IMAGE_BUFFER_SIZE) BuildLineTable(static_cast<ImageBuffer*>(info));
}

// The device context stays the buffer's property and ends with its last release. Buffers without a
// DIB section answer null.
platform::DeviceContext* GetImageDC(ImageInfo* buffer) {
    if (!IsBuffer(buffer)) return nullptr;
    ImageBuffer* b = static_cast<ImageBuffer*>(buffer);
    return (b->bufferFlags & IMAGE_BUFFER_DIB_SECTION) ? b->deviceContext : nullptr;
}

// Draws a rectangle of the image, scaled when size differs from it. A DIB section is copied from
// its own device context, other images go through StretchDIBits. The answer is 1 also when
// clipping leaves nothing to draw.
ResultCode DrawImageToDC(platform::DeviceContext* dc, const ImageInfo* info, int32_t x, int32_t y,
                         const ImageSize* size, const ImageRect* rect) {
    if (!dc || !info || !info->pixels || !SupportedDepth(info->bitsPerPixel)) return 1;
    const auto [left, top, rw, rh] = AreaOf(*info, rect);
    if (rw <= 0 || rh <= 0) return 1;
    bool stretched = size && (size->width != rw || size->height != rh);
    int64_t dw = size ? size->width : rw, dh = size ? size->height : rh;
    // Only pixels of the image are read: a rectangle reaching outside it is cut, and the
    // destination shrinks in proportion.
    int64_t cl = left < 0 ? 0 : left, ct = top < 0 ? 0 : top;
    int64_t cr = left + rw > info->width ? info->width : left + rw;
    int64_t cb = top + rh > info->height ? info->height : top + rh;
    if (cl >= cr || ct >= cb) return 1;
    // For left -10, width 40, dw 80 and x 100, the image starts 10 pixels into the rectangle, so
    // dx0 is 100 + 10 * 80 / 40 = 120. If the right edge is not cut, dx1 is 180, and 30 source
    // pixels fill 60.
    int64_t dx0 = x + (cl - left) * dw / rw, dx1 = x + (cr - left) * dw / rw;
    int64_t dy0 = y + (ct - top) * dh / rh, dy1 = y + (cb - top) * dh / rh;
    // Also turns away a zero or negative destination size, so nothing is drawn mirrored.
    if (dx1 <= dx0 || dy1 <= dy0) return 1;
    int32_t sx = int32_t(cl), sy = int32_t(ct), sw = int32_t(cr - cl), sh = int32_t(cb - ct);
    int32_t ox = int32_t(dx0), oy = int32_t(dy0), ow = int32_t(dx1 - dx0), oh = int32_t(dy1 - dy0);

    if (IsBuffer(info)) {
        const ImageBuffer* b = static_cast<const ImageBuffer*>(info);
        if ((b->bufferFlags & IMAGE_BUFFER_DIB_SECTION) && b->deviceContext) {
            // Without stretching dw equals rw and dh equals rh, so ow and oh equal sw and sh and a
            // plain copy fits.
            bool ok = stretched ? dc->StretchBlt(ox, oy, ow, oh, *b->deviceContext, sx, sy, sw, sh)
                                : dc->BitBlt(ox, oy, sw, sh, *b->deviceContext, sx, sy);
            return ok ? 0 : 1;
        }
    }
    int64_t stride = info->bytesPerLine < 0 ? -int64_t(info->bytesPerLine) : info->bytesPerLine;
    platform::BitmapInfo bi;
    // The width given is that of the whole padded row, so that the platform steps by the image's
    // own stride; sx and sw keep the padding out of the picture.
    bi.header.width = int32_t(stride * 8 / info->bitsPerPixel);
    bi.header.height = info->height;
    bi.header.bitCount = uint16_t(info->bitsPerPixel);
    bi.header.sizeImage = uint32_t(stride * info->height);
    bi.colors = info->palette;
    bi.colorCount = info->paletteCount < 256 ? info->paletteCount : 256;
    // A DIB is passed by its lowest address, which belongs to the last row when bytesPerLine is
    // negative.
    const uint8_t* lowest = info->bytesPerLine < 0 ? ImageRow(*info, info->height - 1) : info->pixels;
    // The platform counts the source row from the bottom.
    int32_t fromBottom = info->height - sy - sh;
    // With 100 rows, sy 10 and sh 20, fromBottom is 70. StretchDIBits answers the number of lines
    // copied, and zero means failure.
    int32_t lines = dc->StretchDIBits(ox, oy, ow, oh, sx, fromBottom, sw, sh, lowest, bi);
    return lines > 0 ? 0 : 1;
}

// Sets every pixel to value, cut to the depth. Depths of 1 and 4 bits are refused with 1 and
// nothing is written.
ResultCode FillImage(ImageInfo* buffer, uint32_t value) {
    if (!IsBuffer(buffer)) return 1;
    ImageBuffer* b = static_cast<ImageBuffer*>(buffer);
    uint32_t pattern;
    switch (b->bitsPerPixel) {
        case 8:
            // The value is repeated over 32 bits so that the loops below need not know the depth:
            // 0x12 becomes 0x12121212, and at 16 bits 0x1234 becomes 0x12341234.
            pattern = (value & 0xFF) * 0x01010101u;
            break;
        case 16:
            pattern = (value & 0xFFFF) * 0x00010001u;
            break;
        case 32:
            pattern = value;
            break;
        case 24:
            // Three-byte pixels do not repeat within a 32-bit word, so they are written one by
            // one, low byte first.
            for (int32_t y = 0; y < b->height; ++y) {
                uint8_t* p = ImageRow(*b, y);
                for (int32_t x = 0; x < b->width; ++x, p += 3) {
                    p[0] = uint8_t(value);
                    p[1] = uint8_t(value >> 8);
                    p[2] = uint8_t(value >> 16);
                }
            }
            return 0;
        default:
            return 1;
    }
    if (b->width <= 0) return 0;
    bool ownRows = !(b->bufferFlags & IMAGE_BUFFER_SHARE_PIXELS);
    size_t stride = size_t(b->bytesPerLine < 0 ? -int64_t(b->bytesPerLine) : b->bytesPerLine);
    // The streaming store needs a 16-byte aligned address, so both the first row and the step
    // between rows are tested. It also overwrites the padding, which only a buffer with its own
    // rows may do.
    if (ownRows && (EnabledProcessorType & PROCESSOR_TYPE_SSE) && (reinterpret_cast<uintptr_t>(b->pixels) & 15) == 0 &&
        stride % 16 == 0) {
        // Whole padded rows in 16-byte non-temporal stores.
        __m128i v = _mm_set1_epi32(int32_t(pattern));
        for (int32_t y = 0; y < b->height; ++y) {
            __m128i* p = reinterpret_cast<__m128i*>(ImageRow(*b, y));
            for (size_t i = 0; i < stride / 16; ++i) _mm_stream_si128(p + i, v);
        }
        // Streaming stores are weakly ordered; the fence puts them before any store that follows.
        _mm_sfence();
        return 0;
    }
    size_t rowBytes = RowBytes(*b);
    if (ownRows) {
        // Up to and including the 32-bit word that holds the last pixel.
        size_t words = (rowBytes + 3) / 4;
        // Rounding up stays inside the row because own rows are padded to 16 bytes: 5 pixels of 16
        // bits are 10 bytes, written as 3 words.
        for (int32_t y = 0; y < b->height; ++y) {
            uint8_t* p = ImageRow(*b, y);
            for (size_t i = 0; i < words; ++i) std::memcpy(p + i * 4, &pattern, 4);
        }
    } else {
        // Rows of a shared sub-image: its own pixels only, never the source's pixels beside them.
        for (int32_t y = 0; y < b->height; ++y) {
            uint8_t* p = ImageRow(*b, y);
            // Takes the pattern's bytes from the lowest up, the order a whole word has in memory:
            // 0x12341234 is written as 0x34, 0x12, 0x34, 0x12.
            for (size_t i = 0; i < rowBytes; ++i) p[i] = uint8_t(pattern >> (8 * (i & 3)));
        }
    }
    return 0;
}

uint32_t GetImagePixel(const ImageInfo* info, int32_t x, int32_t y) {
    // As unsigned numbers negative coordinates become huge, so one comparison covers both ends.
    // The 0 answered here looks the same as a pixel of value 0.
    if (uint32_t(x) >= uint32_t(info->width) || uint32_t(y) >= uint32_t(info->height)) return 0;
    const uint8_t* row = ImageRow(*info, y);
    switch (info->bitsPerPixel) {
        case 1:
            // The leftmost pixel is the highest bit: x 10 is in byte 1, shifted down by 7 - 2 = 5.
            return (row[x >> 3] >> (7 - (x & 7))) & 1;
        case 4:
            // Two pixels share a byte, the even x in the upper half.
            return (x & 1) ? row[x >> 1] & 15 : row[x >> 1] >> 4;
        case 8:
            return row[x];
        case 16:
            return row[size_t(x) * 2] | uint32_t(row[size_t(x) * 2 + 1]) << 8;
        case 24: {
            const uint8_t* p = row + size_t(x) * 3;
            return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
        }
        case 32: {
            uint32_t v;
            std::memcpy(&v, row + size_t(x) * 4, 4);
            return v;
        }
        default:
            return 0;
    }
}

// Uses the same layout as GetImagePixel, so reading back gives the value cut to the depth. Answers
// 1, with nothing written, outside the image or at another depth.
ResultCode SetImagePixel(ImageInfo* info, int32_t x, int32_t y, uint32_t value) {
    if (uint32_t(x) >= uint32_t(info->width) || uint32_t(y) >= uint32_t(info->height)) return 1;
    uint8_t* row = ImageRow(*info, y);
    switch (info->bitsPerPixel) {
        case 1: {
            uint8_t bit = uint8_t(0x80 >> (x & 7));
            // Only the one bit changes; the other seven pixels of the byte are kept.
            row[x >> 3] = (value & 1) ? row[x >> 3] | bit : row[x >> 3] & ~bit;
            return 0;
        }
        case 4:
            // The other pixel of the pair is kept: writing 5 into 0xAB gives 0xA5 at an odd x and
            // 0x5B at an even one.
            if (x & 1)
                row[x >> 1] = uint8_t((row[x >> 1] & 0xF0) | (value & 15));
            else
                row[x >> 1] = uint8_t((row[x >> 1] & 0x0F) | (value & 15) << 4);
            return 0;
        case 8:
            row[x] = uint8_t(value);
            return 0;
        case 16:
            row[size_t(x) * 2] = uint8_t(value);
            row[size_t(x) * 2 + 1] = uint8_t(value >> 8);
            return 0;
        case 24: {
            uint8_t* p = row + size_t(x) * 3;
            p[0] = uint8_t(value);
            p[1] = uint8_t(value >> 8);
            p[2] = uint8_t(value >> 16);
            return 0;
        }
        case 32:
            std::memcpy(row + size_t(x) * 4, &value, 4);
            return 0;
        default:
            return 1;
    }
}
