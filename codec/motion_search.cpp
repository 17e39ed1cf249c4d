// The motion search of lossy difference frames: per macroblock a vector into the previous (and
// optionally the next) reference, found by a full-pixel search over odd offsets up to 17 pixels,
// a look at the eight neighbours and a half-pixel step toward the best of them; a type that
// names the references used; and the half residual of the macroblock, which the lossy mode then
// codes. Integer arithmetic throughout, so the result is the same in every build.
#include <cmath>
#include <cstring>

#include "codec/frame_ops.h"
#include "codec/kirvo_encoder.h"
#include "codec/kirvo_lossy_encoder.h"
#include "codec/motion.h"
#include "stdlib/processor.h"

namespace {

int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

// A 16 x 16 block view into an image (or a buffer of its own).
ImageInfo BlockView(const ImageInfo& image, int32_t x, int32_t y) {
    ImageInfo v = image;
    v.pixels = ImageRow(image, y) + size_t(x) * (image.bitsPerPixel / 8);
    v.width = 16;
    v.height = 16;
    v.imageBytes = v.bytesPerLine * 16;
    return v;
}

struct Block {
    alignas(16) uint8_t pixels[16 * 16 * 4];
    ImageInfo view;
    explicit Block(const ImageInfo& like) {
        view = like;
        view.pixels = pixels;
        view.width = 16;
        view.height = 16;
        view.bytesPerLine = int32_t(16 * (like.bitsPerPixel / 8));
        view.imageBytes = view.bytesPerLine * 16;
    }
};

// Sum of squared deviations from the channel means of blue, green and red over the block, of a
// alone or of a - b. Exact in double: the sums are integers well below 2^53.
double Deviation(const ImageInfo& a, const ImageInfo* b) {
    const size_t pa = a.bitsPerPixel / 8, pb = b ? b->bitsPerPixel / 8 : 0;
    double total = 0;
    for (int c = 0; c < 3; ++c) {
        int64_t sum = 0, squares = 0;
        for (int32_t y = 0; y < 16; ++y) {
            const uint8_t* p = ImageRow(a, y) + c;
            const uint8_t* q = b ? ImageRow(*b, y) + c : nullptr;
            for (int32_t x = 0; x < 16; ++x) {
                const int64_t v = int64_t(p[x * pa]) - (q ? int64_t(q[x * pb]) : 0);
                sum += v;
                squares += v * v;
            }
        }
        total += double(squares) - double(sum) * double(sum) / 256.0;
    }
    return total;
}

bool Usable(double e, double v) { return !(e > 1572864.0 || (v <= e && e > 786432.0)); }

struct Searcher {
    const ImageInfo& source;  // the picture being predicted
    BlockSadFunction sad;
    bool withAlpha;

    uint32_t Sad(const ImageInfo& a, const ImageInfo& b) const {
        if (a.bitsPerPixel == 32 && b.bitsPerPixel == 32)
            return sad(a.pixels, a.bytesPerLine, b.pixels, b.bytesPerLine, withAlpha);
        return uint32_t(SumOfAbsoluteDifferences(&a, &b));
    }

    // The vector (half pixels) of the best block of ref for the macroblock at x, y, and its
    // prediction.
    void Search(const ImageInfo& ref, int32_t x, int32_t y, int8_t* vx, int8_t* vy, Block* prediction) const {
        const ImageInfo here = BlockView(source, x, y);
        auto inside = [&](int32_t px, int32_t py) {
            return px >= 0 && py >= 0 && px + 16 <= ref.width && py + 16 <= ref.height;
        };
        const uint32_t zero = Sad(here, BlockView(ref, x, y));
        int32_t bx = 0, by = 0;
        uint32_t best = zero;
        for (int32_t dy = -17; dy <= 17; dy += 2)
            for (int32_t dx = -17; dx <= 17; dx += 2) {
                if (!inside(x + dx, y + dy)) continue;
                const uint32_t s = Sad(here, BlockView(ref, x + dx, y + dy));
                if (s < best) {
                    best = s;
                    bx = dx;
                    by = dy;
                }
            }
        if ((bx || by)) {
            const ImageInfo moved = BlockView(ref, x + bx, y + by), still = BlockView(ref, x, y);
            if (Deviation(here, &moved) > Deviation(here, &still)) {
                bx = by = 0;
                best = zero;
            }
        }
        // The eight neighbours inside the reference; the best one draws the vector half a pixel
        // toward it unless it is much worse.
        int32_t nx = 0, ny = 0;
        uint32_t nearest = UINT32_MAX;
        for (int32_t dy = -1; dy <= 1; ++dy)
            for (int32_t dx = -1; dx <= 1; ++dx) {
                if ((!dx && !dy) || !inside(x + bx + dx, y + by + dy)) continue;
                const uint32_t s = Sad(here, BlockView(ref, x + bx + dx, y + by + dy));
                if (s < nearest) {
                    nearest = s;
                    nx = dx;
                    ny = dy;
                }
            }
        int32_t hx = bx * 2, hy = by * 2;
        if (nearest != UINT32_MAX && nearest < ((uint64_t(best) * 5) >> 2)) {
            hx += nx;
            hy += ny;
        }
        hx = hx < -127 ? -127 : hx > 127 ? 127 : hx;
        hy = hy < -127 ? -127 : hy > 127 ? 127 : hy;
        *vx = int8_t(hx);
        *vy = int8_t(hy);
        // The block at the integer part, averaged with its right and lower neighbours for odd
        // components.
        const int32_t ix = x + (hx >> 1), iy = y + (hy >> 1);
        const ImageInfo at = BlockView(ref, ix, iy);
        if (!(hx & 1) && !(hy & 1)) {
            CopyFrame(&prediction->view, &at);
        } else if (!(hy & 1)) {
            const ImageInfo right = BlockView(ref, ix + 1, iy);
            AverageFrames(&prediction->view, &at, &right);
        } else if (!(hx & 1)) {
            const ImageInfo below = BlockView(ref, ix, iy + 1);
            AverageFrames(&prediction->view, &at, &below);
        } else {
            Block lower(source);
            const ImageInfo right = BlockView(ref, ix + 1, iy), below = BlockView(ref, ix, iy + 1),
                            diagonal = BlockView(ref, ix + 1, iy + 1);
            AverageFrames(&prediction->view, &at, &right);
            AverageFrames(&lower.view, &below, &diagonal);
            AverageFrames(&prediction->view, &prediction->view, &lower.view);
        }
    }
};

bool Matches(const ImageInfo* image, int32_t width, int32_t height, uint32_t bits) {
    return image && image->pixels && image->width == width && image->height == height && image->bitsPerPixel == bits;
}

ImageInfo Oriented(const ImageInfo& image, bool upsideDown) {
    ImageInfo v = image;
    if (upsideDown) {
        v.pixels = ImageRow(image, image.height - 1);
        v.bytesPerLine = -v.bytesPerLine;
        v.imageBytes = -v.imageBytes;
    }
    return v;
}

}  // namespace

ResultCode KIRVOEncoder::SearchMotion(ImageInfo* work, const ImageInfo* previous, int32_t* measure,
                                      const ImageInfo* next) {
    const int32_t width = header.width, height = Abs(header.height);
    const bool fits = lossy && work && (work->bitsPerPixel == 24 || work->bitsPerPixel == 32) &&
                      Matches(work, width, height, work->bitsPerPixel) &&
                      Matches(previous, width, height, work->bitsPerPixel) &&
                      (!next || Matches(next, width, height, work->bitsPerPixel));
    if (!fits) {
        // The caller compares the measure with its key-frame threshold: a search that cannot run
        // makes the frame a key frame.
        if (measure) *measure = 0x7FFFFFFF;
        ClearMotionData();
        return 1;
    }
    KirvoLossyEncoderState& s = *lossy;
    const bool upsideDown = header.height < 0;
    ImageInfo picture = Oriented(*work, upsideDown);
    const ImageInfo before = Oriented(*previous, upsideDown);
    const ImageInfo after = next ? Oriented(*next, upsideDown) : ImageInfo{};
    const Searcher searcher{picture, GetBlockSad16(EnabledProcessorType),
                            picture.bitsPerPixel == 32 && (picture.format & IMAGE_FLAG_ALPHA) != 0};
    int32_t largest = 0, intra = 0;
    s.errorSum = 0;
    s.errorMax = 0;
    s.motionMode = next ? 2 : 1;
    s.motionCount = s.imageColumns * s.imageRows;
    std::memset(s.vectors, 0, size_t(s.motionCount) * 4);
    Block first(picture), second(picture), both(picture);
    for (int32_t r = 0; r < s.imageRows; ++r)
        for (int32_t c = 0; c < s.imageColumns; ++c) {
            const int32_t m = r * s.imageColumns + c, x = c * 16, y = r * 16;
            int8_t* v = reinterpret_cast<int8_t*>(s.vectors + size_t(m) * 4);
            const bool whole = x + 16 <= width && y + 16 <= height;
            const ImageInfo* prediction = nullptr;
            int8_t type = 0;
            if (whole) {
                ImageInfo here = BlockView(picture, x, y);
                const double spread = Deviation(here, nullptr);
                searcher.Search(before, x, y, &v[0], &v[1], &first);
                const double ep = Deviation(here, &first.view);
                const bool usePrevious = Usable(ep, spread);
                double error = std::sqrt(ep / 256.0);
                bool useNext = false;
                double en = 0;
                if (next) {
                    searcher.Search(after, x, y, &v[2], &v[3], &second);
                    en = Deviation(here, &second.view);
                    useNext = Usable(en, spread);
                    error = (error + std::sqrt(en / 256.0)) / 2.0;
                }
                s.errorSum += error;
                if (error > s.errorMax) s.errorMax = error;
                if (usePrevious && useNext) {
                    const uint32_t sp = searcher.Sad(here, first.view), sn = searcher.Sad(here, second.view);
                    AverageFrames(&both.view, &first.view, &second.view);
                    const uint32_t sb = searcher.Sad(here, both.view);
                    if (Usable(Deviation(here, &both.view), spread) && sb <= sp && sb <= sn &&
                        uint64_t(sp) < 3ull * sn && uint64_t(sn) < 3ull * sp) {
                        type = 2;
                        prediction = &both.view;
                    } else if (sn < sp) {
                        type = -1;
                        prediction = &second.view;
                    } else {
                        type = 1;
                        prediction = &first.view;
                    }
                } else if (usePrevious) {
                    type = 1;
                    prediction = &first.view;
                } else if (useNext) {
                    type = -1;
                    prediction = &second.view;
                }
                if (type == 1) v[2] = v[3] = 0;
                if (type == -1) v[0] = v[1] = 0;
                if (prediction) {
                    const int32_t change = MakeHalfDifference(&here, prediction);
                    if (change > largest) largest = change;
                }
            }
            s.types[m] = type;
            if (!prediction) {
                // No prediction: the decoder doubles the residual, so the picture is halved.
                ++intra;
                const size_t pixel = picture.bitsPerPixel / 8;
                const int32_t w = width - x < 16 ? width - x : 16, h = height - y < 16 ? height - y : 16;
                for (int32_t yy = 0; yy < h; ++yy) {
                    uint8_t* p = ImageRow(picture, y + yy) + size_t(x) * pixel;
                    for (size_t i = 0; i < size_t(w) * pixel; ++i) p[i] = uint8_t(p[i] >> 1);
                }
            }
        }
    ApplyVectorDifferences(s.vectors, s.imageColumns, s.imageRows);
    if (measure) *measure = intra == s.motionCount ? 0x7FFFFFFF : largest;
    return 0;
}
