/*
 * Finds out which of MMX and SSE can really be used, and fills and moves memory in the form that
 * suits the answer. EnableProcessorType(0) runs Detect under a fault guard through the current
 * probe and stores the confirmed bits in EnabledProcessorType. MemoryFill, MemoryMove and
 * InitializeFPU read that word at every call, so until detection has run or bits were added they
 * take the plain path. The SSE routines handle the bulk of a large block and advance the caller's
 * pointer and count, and the plain routines then finish what is left.
 */
#include "stdlib/processor.h"

#include <cpuid.h>
#include <emmintrin.h>

#include <cstring>

#include "platform/fault_guard.h"

uint32_t EnabledProcessorType = 0;

namespace {

bool RealCpuid(uint32_t leaf, uint32_t regs[4]) {
    // __get_cpuid_max performs the alignment-check flag toggle where CPUID may be missing
    // (32-bit builds); on x86_64 the instruction always exists.
    if (__get_cpuid_max(0, nullptr) == 0) return false;
    __cpuid(leaf, regs[0], regs[1], regs[2], regs[3]);
    return true;
}

// The check sequences execute the real instructions, so a unit that the processor reports but
// the system does not enable raises an invalid-instruction fault here.
uint32_t RealMmxCheck() {
    uint32_t low;
    // A register compared with itself gives all ones whatever it held, so mm0 needs no loading
    // first. MMX shares its registers with the x87 unit, and without emms later x87 code could
    // find its register stack full.
    __asm__ volatile(
        "pcmpeqd %%mm0, %%mm0\n\t"
        "movd %%mm0, %0\n\t"
        "emms"
        : "=r"(low)
        :
        : "mm0");
    return low;
}

uint32_t RealSseCheck() {
    uint32_t low;
    uint32_t zero = 0;
    // The result comes from mm0 alone: all ones with the low word replaced by zero gives
    // 0xFFFF0000. The xmm instructions just have to execute without a fault.
    __asm__ volatile(
        "xorps %%xmm0, %%xmm0\n\t"
        "xorps %%xmm1, %%xmm1\n\t"
        "cmpeqps %%xmm0, %%xmm0\n\t"
        "movhlps %%xmm1, %%xmm0\n\t"
        "pcmpeqd %%mm0, %%mm0\n\t"
        "pinsrw $0, %1, %%mm0\n\t"
        "movd %%mm0, %0\n\t"
        "emms"
        : "=r"(low)
        : "r"(zero)
        : "xmm0", "xmm1", "mm0");
    return low;
}

constexpr ProcessorProbe kRealProbe = {RealCpuid, RealMmxCheck, RealSseCheck};
const ProcessorProbe* g_probe = &kRealProbe;

struct Detection {
    const ProcessorProbe* probe;
    uint32_t found;  // bits confirmed so far; kept when a later step faults
};

void Detect(void* context) {
    Detection& d = *static_cast<Detection*>(context);
    uint32_t regs[4];
    // Leaf 0 returns the highest basic leaf in eax; the feature bits are in leaf 1, so it must be
    // at least 1.
    if (!d.probe->cpuid(0, regs) || regs[0] < 1) return;
    d.probe->cpuid(1, regs);
    const uint32_t edx = regs[3];
    // Bit 23 of edx reports MMX and bit 25 SSE. The && keeps a check from running when its unit is
    // not reported, and since MMX comes first, a fault in the SSE check still leaves the MMX bit
    // in found.
    if ((edx & (1u << 23)) && d.probe->mmxCheck() == 0xFFFFFFFFu) d.found |= PROCESSOR_TYPE_MMX;
    if ((edx & (1u << 25)) && d.probe->sseCheck() == 0xFFFF0000u) d.found |= PROCESSOR_TYPE_SSE;
}

// These helpers go through memcpy, so the address may be unaligned and the bytes may belong to an
// object of another type.
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void Store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline uint64_t Load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline void Store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }
inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline uint16_t Load16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

constexpr size_t kSseThreshold = 128;
constexpr size_t kPrefetchDistance = 512;

// Small and plain fills: bytes to 4-byte alignment, 8 bytes per step, then the tail.
void FillPlain(uint8_t* d, uint32_t pattern, size_t n) {
    // For an address one past a multiple of 4 and n = 20, this writes 3 bytes, the loop below two
    // steps of 8, and the tail 1 byte.
    while (n && (reinterpret_cast<uintptr_t>(d) & 3)) {
        *d++ = uint8_t(pattern);
        --n;
    }
    while (n >= 8) {
        Store32(d, pattern);
        Store32(d + 4, pattern);
        d += 8;
        n -= 8;
    }
    while (n--) *d++ = uint8_t(pattern);
}

// Leaves d and n at the unfilled tail of at most 15 bytes for FillPlain. With d 5 past a 16-byte
// boundary and n = 200, alignment takes 1 + 2 + 4 + 4 = 11 bytes, 11 blocks take 176, and 13
// remain.
void FillSse(uint8_t*& d, uint32_t pattern, size_t& n) {
    // n >= 128, so the alignment steps (at most 15 bytes) cannot run out.
    if (reinterpret_cast<uintptr_t>(d) & 1) {
        *d++ = uint8_t(pattern);
        --n;
    }
    if (reinterpret_cast<uintptr_t>(d) & 2) {
        Store16(d, uint16_t(pattern));
        d += 2;
        n -= 2;
    }
    while (reinterpret_cast<uintptr_t>(d) & 15) {
        Store32(d, pattern);
        d += 4;
        n -= 4;
    }
    const __m128i v = _mm_set1_epi32(int(pattern));
    while (n >= 16) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(d), v);
        d += 16;
        n -= 16;
    }
    // Streaming stores are weakly ordered; the fence puts them ahead of later stores, such as a
    // flag telling another thread that the block is ready.
    _mm_sfence();
}

// Copies upwards, which is correct for overlapping ranges when the source lies above the
// destination.
void MoveForwardPlain(uint8_t* d, const uint8_t* s, size_t n) {
    while (n && (reinterpret_cast<uintptr_t>(d) & 3)) {
        *d++ = *s++;
        --n;
    }
    if (n >= 8) {
        uint64_t current = Load64(s);
        // Needs 16 bytes so that the load at s + 8 stays inside the source. For n = 20 it runs
        // once, the store after it writes the 8 bytes still held in current, and 4 single bytes
        // remain.
        while (n >= 16) {
            const uint64_t next = Load64(s + 8);
            Store64(d, current);
            current = next;
            d += 8;
            s += 8;
            n -= 8;
        }
        Store64(d, current);
        d += 8;
        s += 8;
        n -= 8;
    }
    while (n--) *d++ = *s++;
}

// d and s point one past the ends of the ranges.
void MoveBackwardPlain(uint8_t* d, const uint8_t* s, size_t n) {
    while (n && (reinterpret_cast<uintptr_t>(d) & 3)) {
        *--d = *--s;
        --n;
    }
    if (n >= 8) {
        uint64_t current = Load64(s - 8);
        // Mirrors the forward loop: with 16 bytes left, the load at s - 16 does not reach below
        // the start of the source.
        while (n >= 16) {
            const uint64_t next = Load64(s - 16);
            Store64(d - 8, current);
            current = next;
            d -= 8;
            s -= 8;
            n -= 8;
        }
        Store64(d - 8, current);
        d -= 8;
        s -= 8;
        n -= 8;
    }
    while (n--) *--d = *--s;
}

// Copies 32 bytes between 16-byte aligned places past the caches; both halves are read before
// either is written, so the ranges may overlap.
inline void Stream32(uint8_t* d, const uint8_t* s) {
    const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(s + 16));
    _mm_stream_si128(reinterpret_cast<__m128i*>(d), a);
    _mm_stream_si128(reinterpret_cast<__m128i*>(d + 16), b);
}

void MoveForwardSse(uint8_t*& d, const uint8_t*& s, size_t& n) {
    if (reinterpret_cast<uintptr_t>(d) & 1) {
        *d++ = *s++;
        --n;
    }
    if (reinterpret_cast<uintptr_t>(d) & 2) {
        Store16(d, Load16(s));
        d += 2;
        s += 2;
        n -= 2;
    }
    while (reinterpret_cast<uintptr_t>(d) & 15) {
        Store32(d, Load32(s));
        d += 4;
        s += 4;
        n -= 4;
    }
    // With d now aligned, s is aligned too just when the two differ by a multiple of 16. This path
    // leaves up to 31 bytes for MoveForwardPlain, the unaligned one up to 15.
    if (!(reinterpret_cast<uintptr_t>(s) & 15)) {
        for (; n >= 32; d += 32, s += 32, n -= 32) {
            // With fewer than 512 bytes left the hint would point past the end of the source.
            if (n >= kPrefetchDistance)
                _mm_prefetch(reinterpret_cast<const char*>(s + kPrefetchDistance), _MM_HINT_NTA);
            Stream32(d, s);
        }
    } else {
        while (n >= 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
            _mm_stream_si128(reinterpret_cast<__m128i*>(d), a);
            d += 16;
            s += 16;
            n -= 16;
        }
    }
    _mm_sfence();
}

// d and s point one past the ends of the ranges.
void MoveBackwardSse(uint8_t*& d, const uint8_t*& s, size_t& n) {
    if (reinterpret_cast<uintptr_t>(d) & 1) {
        *--d = *--s;
        --n;
    }
    if (reinterpret_cast<uintptr_t>(d) & 2) {
        d -= 2;
        s -= 2;
        Store16(d, Load16(s));
        n -= 2;
    }
    // Here d is the end of the range, so aligning it makes the blocks below it, at d - 16 and d -
    // 32, aligned for the streaming stores.
    while (reinterpret_cast<uintptr_t>(d) & 15) {
        d -= 4;
        s -= 4;
        Store32(d, Load32(s));
        n -= 4;
    }
    if (!(reinterpret_cast<uintptr_t>(s) & 15)) {
        for (; n >= 32; d -= 32, s -= 32, n -= 32) {
            if (n >= kPrefetchDistance)
                _mm_prefetch(reinterpret_cast<const char*>(s - kPrefetchDistance), _MM_HINT_NTA);
            Stream32(d - 32, s - 32);
        }
    } else {
        while (n >= 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s - 16));
            _mm_stream_si128(reinterpret_cast<__m128i*>(d - 16), a);
            d -= 16;
            s -= 16;
            n -= 16;
        }
    }
    _mm_sfence();
}

}  // namespace

// Keeps the pointer, not a copy, so the probe must stay alive while it is set. The feature word
// does not change until the next EnableProcessorType(0).
void SetProcessorProbe(const ProcessorProbe* probe) { g_probe = probe ? probe : &kRealProbe; }

void EnableProcessorType(uint32_t bits) {
    if (bits) {
        EnabledProcessorType |= bits;
        return;
    }
    EnabledProcessorType = 0;
    // Held outside Detect, so the bits found so far survive when a fault cuts it short.
    Detection d{g_probe, 0};
    // A fault in any step ends detection with the bits found before it.
    platform::RunFaultGuarded(Detect, &d);
    EnabledProcessorType = d.found;
}

void DisableProcessorType(uint32_t bits) { EnabledProcessorType &= ~bits; }

void InitializeFPU() {
    // fninit: control word 0x037F, every exception masked, round to nearest, 64-bit precision.
    __asm__ volatile("fninit");
    // Clears the two rounding-control bits of MXCSR, which selects round to nearest, and keeps its
    // other bits. The feature word must be set before this call, or MXCSR is left as it was.
    if (EnabledProcessorType & PROCESSOR_TYPE_SSE) _mm_setcsr(_mm_getcsr() & ~0x6000u);
}

void MemoryFill(void* destination, int value, size_t count) {
    uint8_t* d = static_cast<uint8_t*>(destination);
    // Repeats the low byte four times: 0x1AB becomes 0xAB and then 0xABABABAB.
    const uint32_t pattern = uint8_t(value) * 0x01010101u;
    if (count >= kSseThreshold && (EnabledProcessorType & PROCESSOR_TYPE_SSE)) FillSse(d, pattern, count);
    FillPlain(d, pattern, count);
}

void MemoryMove(void* destination, const void* source, size_t count) {
    uint8_t* d = static_cast<uint8_t*>(destination);
    const uint8_t* s = static_cast<const uint8_t*>(source);
    if (s == d || count == 0) return;
    const bool sse = count >= kSseThreshold && (EnabledProcessorType & PROCESSOR_TYPE_SSE);
    // The direction keeps overlapping source bytes from being overwritten before they are read.
    // Moving 10 bytes up by 4 in ascending order would spoil bytes 4 to 9 of the source, so that
    // case runs from the end.
    if (reinterpret_cast<uintptr_t>(s) > reinterpret_cast<uintptr_t>(d)) {
        if (sse) MoveForwardSse(d, s, count);
        MoveForwardPlain(d, s, count);
    } else {
        d += count;
        s += count;
        if (sse) MoveBackwardSse(d, s, count);
        MoveBackwardPlain(d, s, count);
    }
}
