/*
 * Draws into 16-, 24- and 32-bit pixel memory, copies and scales between surfaces and saves the
 * result as a PNG. Pixel access goes through CurrentSurface, which gives a top-down view of the
 * context's own 32-bit pixels or of the selected bitmap; bottom-up memory becomes a negative
 * stride there, so later steps can count rows from the top. Colours pass between depths as one
 * 32-bit value with blue in the low byte, then green, then red. Surface's Read and Write check no
 * bounds, so callers must clip first.
 */
#include "platform/device_context.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform {

namespace {

// Same limits as the image code: a side of at most 32767 pixels, at most 1 GiB of pixels.
constexpr int64_t kMaxSide = 32767;
constexpr int64_t kMaxBytes = int64_t(1) << 30;

bool SupportedDepth(uint16_t bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Widens 5 bits to 8 by repeating the top bits below, so 0 stays 0, 16 gives 132 and 31 gives the
// full 255.
uint32_t Expand5(uint32_t c) { return (c << 3) | (c >> 2); }

}  // namespace

// Bytes in one row, padded to a multiple of four: 5 pixels of 24 bits are 120 bits, which gives 16
// bytes. An unsupported depth or a negative width gives 0.
int64_t BitmapStride(int32_t width, uint16_t bitCount) {
    if (!SupportedDepth(bitCount) || width < 0) return 0;
    return ((int64_t(width) * bitCount + 31) / 32) * 4;
}

// One drawable grid of pixels, addressed top-down.
struct MemoryDeviceContext::Surface {
    uint8_t* top = nullptr;  // surface row 0
    ptrdiff_t stride = 0;    // surface row y to y + 1 (negative for bottom-up memory)
    int32_t width = 0;
    int32_t height = 0;
    uint16_t bitCount = 32;
    const uint32_t* colors = nullptr;
    uint32_t colorCount = 0;

    uint32_t Read(int32_t x, int32_t y) const {
        const uint8_t* row = top + ptrdiff_t(y) * stride;
        uint32_t index;
        switch (bitCount) {
            case 32: {
                uint32_t v;
                std::memcpy(&v, row + size_t(x) * 4, 4);
                return v;
            }
            case 24: {
                const uint8_t* p = row + size_t(x) * 3;
                return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
            }
            case 16: {
                // Five bits per channel, blue lowest, with the top bit ignored: 0x7C00 reads as
                // 0x00FF0000.
                uint32_t v = row[size_t(x) * 2] | uint32_t(row[size_t(x) * 2 + 1]) << 8;
                return Expand5(v & 31) | Expand5((v >> 5) & 31) << 8 | Expand5((v >> 10) & 31) << 16;
            }
            case 8:
                index = row[x];
                break;
            case 4:
                index = (x & 1) ? row[x >> 1] & 15 : row[x >> 1] >> 4;
                break;
            case 1:
                index = (row[x >> 3] >> (7 - (x & 7))) & 1;
                break;
            default:
                return 0;
        }
        return index < colorCount ? colors[index] & 0x00FFFFFF : 0;
    }

    // Palette depths are refused, as no matching colour is searched for; the stretching methods
    // therefore test the destination depth up front.
    bool Write(int32_t x, int32_t y, uint32_t v) {
        uint8_t* row = top + ptrdiff_t(y) * stride;
        switch (bitCount) {
            case 32:
                std::memcpy(row + size_t(x) * 4, &v, 4);
                return true;
            case 24: {
                uint8_t* p = row + size_t(x) * 3;
                p[0] = uint8_t(v);
                p[1] = uint8_t(v >> 8);
                p[2] = uint8_t(v >> 16);
                return true;
            }
            case 16: {
                // Keeps the top five bits of each channel, so 0xFF becomes 31 and values below 8
                // become 0.
                uint32_t w = ((v >> 3) & 31) | ((v >> 11) & 31) << 5 | ((v >> 19) & 31) << 10;
                row[size_t(x) * 2] = uint8_t(w);
                row[size_t(x) * 2 + 1] = uint8_t(w >> 8);
                return true;
            }
            default:
                return false;
        }
    }
};

// Returns null for a header it cannot serve or when the pixels cannot be allocated. Height is
// negated in 64 bits, since the smallest int32_t has no positive counterpart, and sizeImage can
// only enlarge the buffer beyond what the rows need.
std::unique_ptr<Bitmap> Bitmap::CreateDibSection(const BitmapInfo& info) {
    const BitmapInfoHeader& h = info.header;
    if (h.compression != 0 || h.planes != 1 || !SupportedDepth(h.bitCount)) return nullptr;
    int64_t rows = h.height < 0 ? -int64_t(h.height) : h.height;
    if (h.width < 1 || h.width > kMaxSide || rows < 1 || rows > kMaxSide) return nullptr;
    int64_t bytes = BitmapStride(h.width, h.bitCount) * rows;
    if (int64_t(h.sizeImage) > bytes) bytes = h.sizeImage;
    if (bytes > kMaxBytes) return nullptr;
    std::unique_ptr<Bitmap> bitmap(new Bitmap);
    bitmap->bits_ = static_cast<uint8_t*>(std::calloc(size_t(bytes), 1));
    if (!bitmap->bits_) return nullptr;
    bitmap->header_ = h;
    if (h.bitCount <= 8) {
        uint32_t count = 1u << h.bitCount;
        // Zero in clrUsed means the full table. The copy below takes the smaller count, so 8 bits
        // with clrUsed 16 and 20 given colours copies 16.
        if (h.clrUsed && h.clrUsed < count) count = h.clrUsed;
        bitmap->colorCount_ = count;
        if (info.colors) {
            uint32_t given = info.colorCount < count ? info.colorCount : count;
            std::memcpy(bitmap->colors_, info.colors, given * 4);
        }
    }
    return bitmap;
}

Bitmap::~Bitmap() { std::free(bits_); }

MemoryDeviceContext::MemoryDeviceContext(int32_t width, int32_t height)
    : width_(width < 1 ? 1 : width), height_(height < 1 ? 1 : height) {
    own_ = static_cast<uint32_t*>(std::calloc(size_t(width_) * size_t(height_), 4));
    // Without pixels the size becomes 0 by 0, so the bounds checks reject every position and the
    // null pointer is not touched.
    if (!own_) width_ = height_ = 0;
}

std::unique_ptr<MemoryDeviceContext> MemoryDeviceContext::CreateCompatible() {
    return std::make_unique<MemoryDeviceContext>(1, 1);
}

MemoryDeviceContext::~MemoryDeviceContext() { std::free(own_); }

// The context does not own the bitmap, which must stay alive while selected; null switches back to
// the context's own pixels.
Bitmap* MemoryDeviceContext::SelectBitmap(Bitmap* bitmap) {
    Bitmap* old = selected_;
    selected_ = bitmap;
    return old;
}

MemoryDeviceContext::Surface MemoryDeviceContext::CurrentSurface() const {
    Surface s;
    if (!selected_) {
        s.top = reinterpret_cast<uint8_t*>(own_);
        s.stride = ptrdiff_t(width_) * 4;
        s.width = width_;
        s.height = height_;
        return s;
    }
    const BitmapInfoHeader& h = selected_->Header();
    ptrdiff_t stride = ptrdiff_t(BitmapStride(h.width, h.bitCount));
    s.width = h.width;
    s.height = h.height < 0 ? -h.height : h.height;
    s.bitCount = h.bitCount;
    s.colors = selected_->Colors();
    s.colorCount = selected_->ColorCount();
    // A positive height means the last row in memory is the top one: with 3 rows of 8 bytes, top
    // is Bits() + 16 and each step down goes back 8.
    if (h.height > 0) {
        s.top = selected_->Bits() + ptrdiff_t(s.height - 1) * stride;
        s.stride = -stride;
    } else {
        s.top = selected_->Bits();
        s.stride = stride;
    }
    return s;
}

int32_t MemoryDeviceContext::Width() const { return CurrentSurface().width; }
int32_t MemoryDeviceContext::Height() const { return CurrentSurface().height; }

uint32_t MemoryDeviceContext::GetPixel(int32_t x, int32_t y) const {
    Surface s = CurrentSurface();
    if (x < 0 || y < 0 || x >= s.width || y >= s.height) return 0;
    return s.Read(x, y);
}

bool MemoryDeviceContext::SetPixel(int32_t x, int32_t y, uint32_t value) {
    Surface s = CurrentSurface();
    if (x < 0 || y < 0 || x >= s.width || y >= s.height) return false;
    return s.Write(x, y, value);
}

namespace {

// Nearest-sample mapping of destination offset d (0..dn-1) into a source extent of sn: the
// source pixel under the destination pixel's centre (the identity when dn equals sn).
inline int64_t MapNearest(int64_t d, int64_t dn, int64_t sn) { return (2 * d + 1) * sn / (2 * dn); }

}  // namespace

bool MemoryDeviceContext::BitBlt(int32_t x, int32_t y, int32_t w, int32_t h, const DeviceContext& src, int32_t sx,
                                 int32_t sy) {
    return StretchBlt(x, y, w, h, src, sx, sy, w, h);
}

// Returns false when a size is not positive, the destination has a palette depth or the rectangle
// misses it. Destination pixels whose source lies outside src keep their value.
bool MemoryDeviceContext::StretchBlt(int32_t x, int32_t y, int32_t w, int32_t h, const DeviceContext& src, int32_t sx,
                                     int32_t sy, int32_t sw, int32_t sh) {
    if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0) return false;
    Surface d = CurrentSurface();
    if (d.bitCount <= 8) return false;
    // Read everything first, so that a copy within one surface sees the old pixels.
    std::vector<uint32_t> block;
    // Needed beside block, because a 0 there could not be told from a black source pixel.
    std::vector<uint8_t> inside;
    // Clips as offsets within the rectangle: x = -3 and w = 10 on a width of 5 leave offsets 3 to
    // 7, which land on pixels 0 to 4.
    int64_t x0 = x < 0 ? -int64_t(x) : 0, y0 = y < 0 ? -int64_t(y) : 0;
    int64_t x1 = int64_t(w) < int64_t(d.width) - x ? w : int64_t(d.width) - x;
    int64_t y1 = int64_t(h) < int64_t(d.height) - y ? h : int64_t(d.height) - y;
    if (x0 >= x1 || y0 >= y1) return false;
    int64_t cols = x1 - x0, rows = y1 - y0;
    block.resize(size_t(cols * rows));
    inside.resize(size_t(cols * rows));
    int32_t srcW = src.Width(), srcH = src.Height();
    for (int64_t r = 0; r < rows; ++r) {
        // Maps from the unclipped offset and size, so clipping does not shift the picture.
        // Shrinking 4 source rows to 2 picks rows 1 and 3.
        int64_t syy = sy + MapNearest(y0 + r, h, sh);
        for (int64_t c = 0; c < cols; ++c) {
            int64_t sxx = sx + MapNearest(x0 + c, w, sw);
            bool in = sxx >= 0 && syy >= 0 && sxx < srcW && syy < srcH;
            inside[size_t(r * cols + c)] = in;
            if (in) block[size_t(r * cols + c)] = src.GetPixel(int32_t(sxx), int32_t(syy));
        }
    }
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t c = 0; c < cols; ++c)
            if (inside[size_t(r * cols + c)])
                d.Write(int32_t(x + x0 + c), int32_t(y + y0 + r), block[size_t(r * cols + c)]);
    return true;
}

// Draws straight from the caller's memory. Returns sh when at least one row was in range on both
// sides, otherwise 0.
int32_t MemoryDeviceContext::StretchDIBits(int32_t x, int32_t y, int32_t w, int32_t h, int32_t sx, int32_t sy,
                                           int32_t sw, int32_t sh, const void* bits, const BitmapInfo& info) {
    const BitmapInfoHeader& hd = info.header;
    if (!bits || w <= 0 || h <= 0 || sw <= 0 || sh <= 0) return 0;
    if (hd.compression != 0 || !SupportedDepth(hd.bitCount) || hd.width < 1) return 0;
    int64_t stride = BitmapStride(hd.width, hd.bitCount);
    int64_t rows = hd.height < 0 ? -int64_t(hd.height) : hd.height;
    // A sizeImage too small for the height lowers the row count, so that rows past it are not
    // read: stride 40 and sizeImage 2000 allow 50 rows.
    if (hd.sizeImage && stride > 0 && int64_t(hd.sizeImage) / stride < rows) rows = int64_t(hd.sizeImage) / stride;
    if (rows < 1) return 0;
    Surface dib;
    dib.width = hd.width;
    dib.height = int32_t(rows);
    dib.bitCount = hd.bitCount;
    dib.colors = info.colors;
    dib.colorCount = info.colors ? (info.colorCount < 256 ? info.colorCount : 256) : 0;
    // The source's top row in top-down terms: sy counts from the bottom for bottom-up pixels.
    int64_t srcTop;
    uint8_t* base = static_cast<uint8_t*>(const_cast<void*>(bits));
    if (hd.height > 0) {
        dib.top = base + ptrdiff_t(rows - 1) * stride;
        dib.stride = -ptrdiff_t(stride);
        // With 100 rows, sy = 0 and sh = 30 this gives 70, the start of the lowest 30 rows.
        srcTop = rows - int64_t(sy) - sh;
    } else {
        dib.top = base;
        dib.stride = ptrdiff_t(stride);
        srcTop = sy;
    }
    Surface d = CurrentSurface();
    if (d.bitCount <= 8) return 0;
    int32_t drawnLines = 0;
    for (int64_t r = 0; r < h; ++r) {
        int64_t dy = int64_t(y) + r;
        if (dy < 0 || dy >= d.height) continue;
        int64_t syy = srcTop + MapNearest(r, h, sh);
        if (syy < 0 || syy >= rows) continue;
        if (w == sw && d.bitCount == 32 && dib.bitCount == 32) {
            // Unscaled 32-bit rows: one clipped copy.
            int64_t c0 = 0, c1 = w;
            // Each test only raises c0, so the larger need wins: x = -4 makes it 4, then sx = -6
            // makes it 6.
            if (x + c0 < 0) c0 = -int64_t(x);
            if (sx + c0 < 0) c0 = -int64_t(sx);
            if (x + c1 > d.width) c1 = int64_t(d.width) - x;
            if (sx + c1 > dib.width) c1 = int64_t(dib.width) - sx;
            // An empty range must be skipped, as a negative length would turn huge as size_t.
            // memmove allows bits to lie in the destination's own memory.
            if (c0 < c1)
                std::memmove(d.top + ptrdiff_t(dy) * d.stride + (x + c0) * 4,
                             dib.top + ptrdiff_t(syy) * dib.stride + (sx + c0) * 4, size_t(c1 - c0) * 4);
        } else {
            for (int64_t c = 0; c < w; ++c) {
                int64_t dx = int64_t(x) + c;
                if (dx < 0 || dx >= d.width) continue;
                int64_t sxx = sx + MapNearest(c, w, sw);
                if (sxx < 0 || sxx >= dib.width) continue;
                d.Write(int32_t(dx), int32_t(dy), dib.Read(int32_t(sxx), int32_t(syy)));
            }
        }
        ++drawnLines;
    }
    return drawnLines ? sh : 0;
}

namespace {

struct CrcTable {
    uint32_t entry[256];
    CrcTable() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entry[i] = c;
        }
    }
};

uint32_t Crc32(const uint8_t* p, size_t n, uint32_t crc = 0) {
    static const CrcTable table;
    // The inversions here and at the end cancel out when an earlier result is passed back as crc,
    // so a checksum can be continued.
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) crc = table.entry[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void PutBE32(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

// The length counts the data alone, while the checksum covers the four type letters and the data.
void PutChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    PutBE32(out, uint32_t(data.size()));
    size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    PutBE32(out, Crc32(out.data() + start, out.size() - start));
}

}  // namespace

bool MemoryDeviceContext::WritePng(const char* path) const {
    Surface s = CurrentSurface();
    if (!path || s.width < 1 || s.height < 1) return false;
    // Filter byte 0 and three bytes per pixel, stored in uncompressed deflate blocks.
    std::vector<uint8_t> raw;
    raw.reserve(size_t(s.height) * (size_t(s.width) * 3 + 1));
    for (int32_t y = 0; y < s.height; ++y) {
        raw.push_back(0);
        for (int32_t x = 0; x < s.width; ++x) {
            uint32_t v = s.Read(x, y);
            raw.push_back(uint8_t(v >> 16));
            raw.push_back(uint8_t(v >> 8));
            raw.push_back(uint8_t(v));
        }
    }
    std::vector<uint8_t> z = {0x78, 0x01};
    size_t pos = 0;
    do {
        // A stored block has a 16-bit length field, so 100000 bytes become blocks of 65535 and
        // 34465. The leading byte is 1 for the last block alone, and the length is followed by its
        // complement, both low byte first.
        size_t n = raw.size() - pos < 65535 ? raw.size() - pos : 65535;
        z.push_back(pos + n == raw.size() ? 1 : 0);
        z.push_back(uint8_t(n));
        z.push_back(uint8_t(n >> 8));
        z.push_back(uint8_t(~n));
        z.push_back(uint8_t(~n >> 8));
        z.insert(z.end(), raw.begin() + ptrdiff_t(pos), raw.begin() + ptrdiff_t(pos + n));
        pos += n;
    } while (pos < raw.size());
    // Adler-32 over the bytes before packing, which closes the zlib stream.
    uint32_t a = 1, b = 0;
    for (uint8_t c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    PutBE32(z, b << 16 | a);

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<uint8_t> ihdr;
    PutBE32(ihdr, uint32_t(s.width));
    PutBE32(ihdr, uint32_t(s.height));
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, no interlace
    PutChunk(png, "IHDR", ihdr);
    PutChunk(png, "IDAT", z);
    PutChunk(png, "IEND", {});

    std::FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    // fclose stands first so that the file is closed even after a short write; its result also
    // reports data that could not be flushed.
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

}  // namespace platform
