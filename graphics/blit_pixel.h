#pragma once
// Per-pixel arithmetic shared by the plain blit kernels, the SIMD forms' row tails and the tests.
// Pixels are 32-bit blue, green, red, alpha words with premultiplied colour.
#include <cstdint>
#include <cstring>

#include "graphics/blit_kernels.h"

namespace blit_pixel {

inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline uint32_t Load16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline uint32_t Load24(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16; }
inline void Store24(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
}

inline uint32_t Byte(uint32_t p, int i) { return (p >> (8 * i)) & 0xFF; }
inline uint32_t Pack(uint32_t b0, uint32_t b1, uint32_t b2, uint32_t b3) { return b0 | b1 << 8 | b2 << 16 | b3 << 24; }
inline uint32_t Sat(int32_t x) { return x < 0 ? 0 : x > 255 ? 255 : uint32_t(x); }
// x * opacity / 256 with opacity = 256 - T.
inline uint32_t Fade(uint32_t x, uint32_t opacity) { return (x * opacity) >> 8; }

inline uint32_t Expand555(uint32_t v) {
    return Pack(BlitExpand5[v & 31], BlitExpand5[(v >> 5) & 31], BlitExpand5[(v >> 10) & 31], 255);
}

// The premultiplied "over" of the alpha store: k = 256 - a; colour sat(d * k / 256 + s), alpha
// 255 - (255 - dA) * k / 256. Alpha 0 adds light, alpha 255 replaces the pixel.
inline uint32_t AlphaOver32(uint32_t d, uint32_t s) {
    const uint32_t k = 256 - (s >> 24);
    return Pack(Sat(int32_t(((Byte(d, 0) * k) >> 8) + Byte(s, 0))), Sat(int32_t(((Byte(d, 1) * k) >> 8) + Byte(s, 1))),
                Sat(int32_t(((Byte(d, 2) * k) >> 8) + Byte(s, 2))), 255 - (((255 - Byte(d, 3)) * k) >> 8));
}

inline uint32_t OpAddByte(uint32_t d, uint32_t s) { return d + s > 255 ? 255 : d + s; }
inline uint32_t OpSubtractByte(uint32_t d, uint32_t s) { return d > s ? d - s : 0; }
inline uint32_t OpMultiplyByte(uint32_t d, uint32_t s) { return ((s + 1) * d) >> 8; }
inline uint32_t OpDivideByte(uint32_t d, uint32_t s) {
    const uint32_t q = (d * BlitDivideReciprocal[s]) >> 6;
    return q > 255 ? 255 : q;
}
// All four bytes: sat(d * T / 256 + s).
inline uint32_t Crossfade(uint32_t d, uint32_t s, uint32_t t) {
    return Pack(Sat(int32_t(((Byte(d, 0) * t) >> 8) + Byte(s, 0))), Sat(int32_t(((Byte(d, 1) * t) >> 8) + Byte(s, 1))),
                Sat(int32_t(((Byte(d, 2) * t) >> 8) + Byte(s, 2))), Sat(int32_t(((Byte(d, 3) * t) >> 8) + Byte(s, 3))));
}

}  // namespace blit_pixel
