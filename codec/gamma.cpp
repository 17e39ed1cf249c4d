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

}  // namespace

// ---------------------------------------------------------------------------------------
// Decoding

int32_t KIRVODecodeContext::ReadGammaCode() {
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

uint32_t KIRVODecodeContext::DecodeGammaRunsPlain(uint8_t* dst, uint32_t count) {
    if (count == 0) return 0;
    if (gammaFlagDue) {
        int flag = TakeBit();
        if (flag < 0) return 0;
        gammaRunKind = -flag;
        gammaRunCount = 0;
        gammaFlagDue = 0;
    }
    if (gammaRunCount == 0) {
        int32_t length = ReadGammaCode();
        if (length < 0) return 0;
        gammaRunCount = static_cast<uint32_t>(length);
    }
    uint32_t produced = 0;
    for (;;) {
        uint32_t take = gammaRunCount < count - produced ? gammaRunCount : count - produced;
        gammaRunCount -= take;
        if (gammaRunKind == 0) {
            std::memset(dst + produced, 0, take);
            produced += take;
        } else {
            for (uint32_t i = 0; i < take; ++i) {
                int sign = TakeBit();
                int32_t magnitude = sign < 0 ? -1 : ReadGammaCode();
                if (magnitude < 0) {
                    // The run is cut short by the end of the data.
                    gammaRunCount += take - i;
                    return produced;
                }
                dst[produced++] = static_cast<uint8_t>(sign ? -magnitude : magnitude);
            }
        }
        if (gammaRunCount) return produced;
        // The run is used up: the next one is of the other kind.
        gammaRunKind = ~gammaRunKind;
        if (produced == count) return produced;
        int32_t length = ReadGammaCode();
        if (length < 0) return produced;
        gammaRunCount = static_cast<uint32_t>(length);
    }
}

uint32_t KIRVODecodeContext::DecodeGammaRunBytes(void* data, uint32_t count) {
    uint8_t* dst = static_cast<uint8_t*>(data);
    if (!(EnabledProcessorType & PROCESSOR_TYPE_SSE) || (reinterpret_cast<uintptr_t>(dst) & 15) || (count & 31)) {
        return DecodeGammaRunsPlain(dst, count);
    }
    // SSE form: assemble 32 bytes at a time in an aligned block and store them past the
    // cache with non-temporal stores.
    alignas(16) uint8_t block[32];
    uint32_t produced = 0;
    while (produced < count) {
        uint32_t got = DecodeGammaRunsPlain(block, 32);
        if (got < 32) {
            std::memcpy(dst + produced, block, got);
            produced += got;
            break;
        }
        __m128i* out = reinterpret_cast<__m128i*>(dst + produced);
        _mm_stream_si128(out, _mm_load_si128(reinterpret_cast<const __m128i*>(block)));
        _mm_stream_si128(out + 1, _mm_load_si128(reinterpret_cast<const __m128i*>(block + 16)));
        produced += 32;
    }
    _mm_sfence();
    return produced;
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
