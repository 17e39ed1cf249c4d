// Gamma codes and the gamma run-length coding of signed bytes.
//
// Gamma code of v >= 1: v = 1 is the bit 0; otherwise v = 2^n + r (n >= 1, r < 2^n)
// is n pairs "1, next bit of r from its top" and a final 0. Run-length coding of one
// encoder call: a flag bit (1 when the first byte is not zero), then alternating maximal
// runs starting with the kind the flag names; a zero run is the gamma code of its
// length, a non-zero run the gamma code of its length and, per byte, a sign bit and the
// gamma code of the magnitude.
#include <emmintrin.h>

#include <cstring>

#include "codec/kirvo_context.h"
#include "stdlib/processor.h"

namespace {

// Codes of 31 or more pairs would stand for 2^31 or more; no encoder writes them.
constexpr uint32_t GAMMA_MAX_PAIRS = 30;
constexpr uint32_t GAMMA_MAX_VALUE = 0x7FFFFFFF;

uint32_t HighestBit(uint32_t v) { return 31 - static_cast<uint32_t>(__builtin_clz(v)); }

// Magnitude of a signed byte: -128 has magnitude 128.
uint32_t Magnitude(int8_t b) { return b < 0 ? uint32_t(-int32_t(b)) : uint32_t(b); }

// A whole code of at most 15 pairs inside the register (bits from the top, `left` of them
// valid): the markers sit at the even positions, so the first 0 among them ends the code,
// and the value bits are the odd positions before it. Returns the code length, or 0 when
// the code does not lie whole in the register.
inline uint32_t PeekGamma(uint32_t reg, uint32_t left, uint32_t* value) {
    uint32_t stops = ~reg & 0xAAAAAAAAu;
    if (stops == 0) return 0;
    uint32_t end = static_cast<uint32_t>(__builtin_clz(stops));  // position of the final 0
    if (end >= left) return 0;
    uint32_t pairs = end / 2;
    uint32_t x = pairs ? (reg >> (32 - end)) & 0x55555555u : 0;
    x = (x | (x >> 1)) & 0x33333333u;
    x = (x | (x >> 2)) & 0x0F0F0F0Fu;
    x = (x | (x >> 4)) & 0x00FF00FFu;
    x = (x | (x >> 8)) & 0x0000FFFFu;
    *value = (1u << pairs) | x;
    return end + 1;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Decoding

int32_t KIRVODecodeContext::ReadGammaCode() {
    uint32_t fast;
    if (uint32_t length = PeekGamma(bitRegister, bitsLeft, &fast)) {
        bitRegister = static_cast<uint32_t>(uint64_t(bitRegister) << length);
        bitsLeft -= length;
        return static_cast<int32_t>(fast);
    }
    int bit = TakeBit();
    if (bit < 0) return -1;
    if (bit == 0) return 1;
    uint32_t value = 0;
    uint32_t pairs = 1;
    for (;;) {
        int valueBit = TakeBit();
        int more = valueBit < 0 ? -1 : TakeBit();
        if (more < 0) return -1;
        value = (value << 1) | static_cast<uint32_t>(valueBit);
        if (more == 0) return static_cast<int32_t>(value + (1u << pairs));
        if (++pairs > GAMMA_MAX_PAIRS) {
            streamError = 1;
            return -1;
        }
    }
}

void KIRVODecodeContext::UseGammaDecoder() { symbolDecoder = &KIRVODecodeContext::DecodeGammaRunBytes; }

void KIRVODecodeContext::StartGammaRuns() {
    // The flag bit is read by the first call that wants bytes: an encoder call of 0
    // bytes writes no flag.
    gammaFlagDue = 1;
    gammaRunCount = 0;
}

// The run decoder keeps the bit register in locals while it works. kStream assembles the
// output 32 bytes at a time in an aligned block and stores each block past the cache
// (count is then a multiple of 32 and dst 16-byte aligned); the result is the same.
template <bool kStream>
uint32_t KIRVODecodeContext::DecodeGammaRuns(uint8_t* dst, uint32_t count) {
    if (count == 0) return 0;
    uint32_t reg = bitRegister;
    uint32_t left = bitsLeft;
    auto refill = [&]() {
        bitsLeft = 0;
        if (!RefillRegister()) return false;
        reg = bitRegister;
        left = 32;
        return true;
    };
    auto takeBit = [&]() -> int {
        if (left == 0 && !refill()) return -1;
        int bit = static_cast<int>(reg >> 31);
        reg <<= 1;
        --left;
        return bit;
    };
    // v >= 1, or -1 (end of the data, or a code of too many pairs).
    auto readGamma = [&]() -> int32_t {
        uint32_t fast;
        if (uint32_t length = PeekGamma(reg, left, &fast)) {
            reg = static_cast<uint32_t>(uint64_t(reg) << length);
            left -= length;
            return static_cast<int32_t>(fast);
        }
        int bit = takeBit();
        if (bit <= 0) return bit < 0 ? -1 : 1;
        uint32_t value = 0;
        for (uint32_t pairs = 1;; ++pairs) {
            uint32_t pair;
            if (left >= 2) {
                pair = reg >> 30;
                reg <<= 2;
                left -= 2;
            } else {
                int valueBit = takeBit();
                int more = valueBit < 0 ? -1 : takeBit();
                if (more < 0) return -1;
                pair = static_cast<uint32_t>(valueBit << 1 | more);
            }
            value = (value << 1) | (pair >> 1);
            if (!(pair & 1)) return static_cast<int32_t>(value + (1u << pairs));
            if (pairs == GAMMA_MAX_PAIRS) {
                streamError = 1;
                return -1;
            }
        }
    };

    alignas(16) uint8_t block[kStream ? 32 : 1];
    uint32_t produced = 0;  // bytes produced, in dst or the block
    uint32_t stored = 0;    // bytes stored in dst (kStream)
    auto flushBlock = [&]() {
        __m128i* out = reinterpret_cast<__m128i*>(dst + stored);
        _mm_stream_si128(out, _mm_load_si128(reinterpret_cast<const __m128i*>(block)));
        _mm_stream_si128(out + 1, _mm_load_si128(reinterpret_cast<const __m128i*>(block + 16)));
        stored += 32;
    };
    auto putByte = [&](uint8_t b) {
        if constexpr (kStream) {
            block[produced & 31] = b;
            if ((++produced & 31) == 0) flushBlock();
        } else {
            dst[produced++] = b;
        }
    };
    auto putZeros = [&](uint32_t n) {
        if constexpr (kStream) {
            while (n) {
                if ((produced & 31) == 0 && n >= 32) {
                    const __m128i zero = _mm_setzero_si128();
                    __m128i* out = reinterpret_cast<__m128i*>(dst + stored);
                    _mm_stream_si128(out, zero);
                    _mm_stream_si128(out + 1, zero);
                    stored += 32;
                    produced += 32;
                    n -= 32;
                    continue;
                }
                putByte(0);
                --n;
            }
        } else {
            std::memset(dst + produced, 0, n);
            produced += n;
        }
    };
    auto finish = [&]() {
        bitRegister = reg;
        bitsLeft = left;
        if constexpr (kStream) {
            std::memcpy(dst + stored, block, produced - stored);
            _mm_sfence();
        }
        return produced;
    };

    if (gammaFlagDue) {
        int flag = takeBit();
        if (flag < 0) return finish();
        gammaRunKind = -flag;
        gammaRunCount = 0;
        gammaFlagDue = 0;
    }
    if (gammaRunCount == 0) {
        int32_t length = readGamma();
        if (length < 0) return finish();
        gammaRunCount = static_cast<uint32_t>(length);
    }
    for (;;) {
        uint32_t take = gammaRunCount < count - produced ? gammaRunCount : count - produced;
        gammaRunCount -= take;
        if (gammaRunKind == 0) {
            putZeros(take);
        } else {
            for (uint32_t i = 0; i < take; ++i) {
                int sign = takeBit();
                int32_t magnitude = sign < 0 ? -1 : readGamma();
                if (magnitude < 0) {
                    // The run is cut short by the end of the data.
                    gammaRunCount += take - i;
                    return finish();
                }
                putByte(static_cast<uint8_t>(sign ? -magnitude : magnitude));
            }
        }
        if (gammaRunCount) return finish();
        // The run is used up: the next one is of the other kind.
        gammaRunKind = ~gammaRunKind;
        if (produced == count) return finish();
        int32_t length = readGamma();
        if (length < 0) return finish();
        gammaRunCount = static_cast<uint32_t>(length);
    }
}

uint32_t KIRVODecodeContext::DecodeGammaRunBytes(void* data, uint32_t count) {
    uint8_t* dst = static_cast<uint8_t*>(data);
    if ((EnabledProcessorType & PROCESSOR_TYPE_SSE) && !(reinterpret_cast<uintptr_t>(dst) & 15) && !(count & 31)) {
        return DecodeGammaRuns<true>(dst, count);
    }
    return DecodeGammaRuns<false>(dst, count);
}

// ---------------------------------------------------------------------------------------
// Encoding

ResultCode KIRVOEncodeContext::WriteGammaCode(uint32_t v) {
    if (v == 0 || v > GAMMA_MAX_VALUE) return 1;
    if (v == 1) return WriteBits(0, 1);
    uint32_t n = HighestBit(v);
    uint32_t r = v - (1u << n);
    if (n <= 15) {
        // The pairs and the final 0 in one word of 2n + 1 bits.
        uint32_t code = 0;
        for (uint32_t i = n; i-- > 0;) code = (code << 2) | 2u | ((r >> i) & 1u);
        code <<= 1;
        return WriteBits(code << (31 - 2 * n), 2 * n + 1);
    }
    ResultCode failed = 0;
    for (uint32_t i = n; i-- > 0;) failed |= WriteBits((2u | ((r >> i) & 1u)) << 30, 2);
    failed |= WriteBits(0, 1);
    return failed ? 1 : 0;
}

uint32_t KIRVOEncodeContext::GammaCodeLength(uint32_t v) {
    if (v <= 1) return 1;
    return 2 * HighestBit(v) + 1;
}

void KIRVOEncodeContext::UseGammaEncoder() {
    symbolEncoder = &KIRVOEncodeContext::EncodeGammaRunBytes;
    symbolFinisher = &KIRVOEncodeContext::FlushBits;
}

uint32_t KIRVOEncodeContext::EncodeGammaRunBytes(const void* data, uint32_t count) {
    const int8_t* src = static_cast<const int8_t*>(data);
    if (count == 0) return 0;
    // Runs longer than the largest gamma value cannot be coded.
    if (count > GAMMA_MAX_VALUE) count = GAMMA_MAX_VALUE;
    if (WriteBits(src[0] ? 0x80000000u : 0, 1)) return 0;
    uint32_t i = 0;
    while (i < count) {
        uint32_t start = i;
        bool zero = src[i] == 0;
        while (i < count && (src[i] == 0) == zero) ++i;
        if (WriteGammaCode(i - start)) return start;
        if (zero) continue;
        for (uint32_t j = start; j < i; ++j) {
            if (WriteBits(src[j] < 0 ? 0x80000000u : 0, 1) || WriteGammaCode(Magnitude(src[j]))) return j;
        }
    }
    return count;
}

uint64_t KIRVOEncodeContext::EstimateGammaRunBits(const void* data, uint32_t count) {
    const int8_t* src = static_cast<const int8_t*>(data);
    if (count == 0) return 0;
    uint64_t bits = 1;
    uint32_t i = 0;
    while (i < count) {
        uint32_t start = i;
        bool zero = src[i] == 0;
        while (i < count && (src[i] == 0) == zero) ++i;
        bits += GammaCodeLength(i - start);
        if (zero) continue;
        for (uint32_t j = start; j < i; ++j) bits += 1 + GammaCodeLength(Magnitude(src[j]));
    }
    return bits;
}
