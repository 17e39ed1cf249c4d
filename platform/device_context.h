#pragma once
// The drawing surfaces the graphics library paints into: a small device-context interface, a
// bitmap whose pixels the caller addresses directly (a DIB section), and a memory device context
// that holds 32-bit pixels of its own (for tests and PNG dumps) or draws into a selected bitmap.
// Coordinates of a device context run top-down; a bitmap with a positive height keeps its rows
// bottom-up in memory (memory row 0 is the lowest row on the surface).
#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

// The fields of a 40-byte bitmap information header that drawing reads. Only uncompressed
// pixels of 1, 4, 8, 16 (RGB555), 24 and 32 bits are drawn.
struct BitmapInfoHeader {
    uint32_t size = 40;
    int32_t width = 0;
    int32_t height = 0;  // positive: bottom-up rows; negative: top-down
    uint16_t planes = 1;
    uint16_t bitCount = 0;
    uint32_t compression = 0;
    uint32_t sizeImage = 0;
    int32_t xPelsPerMeter = 0;
    int32_t yPelsPerMeter = 0;
    uint32_t clrUsed = 0;
    uint32_t clrImportant = 0;
};

// Header plus colour table (entries blue, green, red, fourth byte) for 8 bits or fewer.
struct BitmapInfo {
    BitmapInfoHeader header;
    const uint32_t* colors = nullptr;
    uint32_t colorCount = 0;
};

// Bytes of one row of a bitmap: rows are padded to 4 bytes. 0 for an unsupported depth.
int64_t BitmapStride(int32_t width, uint16_t bitCount);

// A bitmap with caller-addressable pixels, zero-filled at creation.
class Bitmap {
  public:
    // Null for an unsupported depth, compression or a size beyond the limits of the image code.
    static std::unique_ptr<Bitmap> CreateDibSection(const BitmapInfo& info);
    ~Bitmap();
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;

    uint8_t* Bits() const { return bits_; }
    const BitmapInfoHeader& Header() const { return header_; }
    uint32_t* Colors() { return colors_; }
    uint32_t ColorCount() const { return colorCount_; }

  private:
    Bitmap() = default;
    BitmapInfoHeader header_;
    uint8_t* bits_ = nullptr;
    uint32_t colors_[256] = {};
    uint32_t colorCount_ = 0;
};

// What a painting routine may do with a device context. Pixels read from a surface are
// 0xXXRRGGBB words (blue in the low byte); the fourth byte is the surface's own for 32-bit
// surfaces and 0 otherwise.
class DeviceContext {
  public:
    virtual ~DeviceContext() = default;
    virtual int32_t Width() const = 0;
    virtual int32_t Height() const = 0;
    // Pixel at (x, y) of the surface, 0 outside it.
    virtual uint32_t GetPixel(int32_t x, int32_t y) const = 0;
    // Straight copy of a w x h block of src at (sx, sy) to (x, y); both sides are clipped to
    // their surfaces. False when nothing could be drawn.
    virtual bool BitBlt(int32_t x, int32_t y, int32_t w, int32_t h, const DeviceContext& src, int32_t sx,
                        int32_t sy) = 0;
    // Nearest-sample stretch of src's (sx, sy, sw, sh) to (x, y, w, h); sizes must be positive.
    virtual bool StretchBlt(int32_t x, int32_t y, int32_t w, int32_t h, const DeviceContext& src, int32_t sx,
                            int32_t sy, int32_t sw, int32_t sh) = 0;
    // Nearest-sample stretch of device-independent pixels (positive sizes). The source rectangle (sx, sy, sw, sh)
    // counts sy from the bottom row for bottom-up pixels, as the platform does; it is clipped to
    // the pixels described by info. Returns the number of source lines drawn, 0 when none.
    virtual int32_t StretchDIBits(int32_t x, int32_t y, int32_t w, int32_t h, int32_t sx, int32_t sy, int32_t sw,
                                  int32_t sh, const void* bits, const BitmapInfo& info) = 0;
};

// A device context over memory. It starts with a surface of its own (32-bit pixels, black) and
// draws into a bitmap instead once one is selected.
class MemoryDeviceContext : public DeviceContext {
  public:
    // A surface of width x height 32-bit pixels; sizes below 1 become 1.
    MemoryDeviceContext(int32_t width, int32_t height);
    // The context compatible with the screen that an image buffer's bitmap is selected into.
    static std::unique_ptr<MemoryDeviceContext> CreateCompatible();
    ~MemoryDeviceContext() override;

    // Draws into the bitmap from now on (null: the context's own surface). Returns the previous
    // selection. The bitmap must outlive its selection.
    Bitmap* SelectBitmap(Bitmap* bitmap);
    Bitmap* SelectedBitmap() const { return selected_; }

    int32_t Width() const override;
    int32_t Height() const override;
    uint32_t GetPixel(int32_t x, int32_t y) const override;
    // Writes a 0xXXRRGGBB pixel; refused outside the surface or on a surface of 8 bits or fewer.
    bool SetPixel(int32_t x, int32_t y, uint32_t value);
    bool BitBlt(int32_t x, int32_t y, int32_t w, int32_t h, const DeviceContext& src, int32_t sx, int32_t sy) override;
    bool StretchBlt(int32_t x, int32_t y, int32_t w, int32_t h, const DeviceContext& src, int32_t sx, int32_t sy,
                    int32_t sw, int32_t sh) override;
    int32_t StretchDIBits(int32_t x, int32_t y, int32_t w, int32_t h, int32_t sx, int32_t sy, int32_t sw, int32_t sh,
                          const void* bits, const BitmapInfo& info) override;

    // Writes the surface as it is seen (top row first) to an RGB PNG file; false on failure.
    bool WritePng(const char* path) const;

  private:
    struct Surface;
    Surface CurrentSurface() const;

    int32_t width_;
    int32_t height_;
    uint32_t* own_;
    Bitmap* selected_ = nullptr;
};

}  // namespace platform
