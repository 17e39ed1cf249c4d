// Conversions between float arrays and integer samples, and the float scaling steps, in their
// plain and SSE forms. Both forms round to nearest even (the rounding InitializeFPU sets),
// clamp while still in floating point and turn NaN into 0, so they agree to the bit.
#include <emmintrin.h>

#include <type_traits>

#include "codec/float_convert.h"
#include "codec/transform_forms.h"

// The stride counts elements of the destination, while the source is read without gaps. With a
// stride of 2, the values go to elements 0, 2, 4 and so on, and those between keep their contents.
// The index is made signed before the multiplication so that a negative stride walks backwards.
void ConvertFloatsToInt16Plain(int16_t* destination, ptrdiff_t stride, const float* source, size_t count) {
    for (size_t i = 0; i < count; ++i)
        destination[static_cast<ptrdiff_t>(i) * stride] = RoundSaturate<int16_t>(source[i]);
}

// Every value from 0 to 255 is exact in a float, so no rounding takes place here.
void ConvertUnsignedBytesToFloatsPlain(float* destination, const uint8_t* source, size_t count) {
    for (size_t i = 0; i < count; ++i) destination[i] = source[i];
}

void ConvertSignedBytesToFloatsPlain(float* destination, const int8_t* source, size_t count) {
    for (size_t i = 0; i < count; ++i) destination[i] = source[i];
}

void ConvertFloatsToUnsignedBytesPlain(uint8_t* destination, const float* source, size_t count) {
    for (size_t i = 0; i < count; ++i) destination[i] = RoundSaturate<uint8_t>(source[i]);
}

void ConvertFloatsToSignedBytesPlain(int8_t* destination, const float* source, size_t count) {
    for (size_t i = 0; i < count; ++i) destination[i] = RoundSaturate<int8_t>(source[i]);
}

void ScaleFloatsPlain(float* array, float factor, size_t count) {
    for (size_t i = 0; i < count; ++i) array[i] *= factor;
}

void MultiplyFloatsPlain(float* array, const float* second, size_t count) {
    for (size_t i = 0; i < count; ++i) array[i] *= second[i];
}

namespace {

// Eight floats rounded to 32-bit integers within [low, high]; NaN lanes become 0 before the
// clamp.
inline void RoundClamped8(const float* source, __m128 low, __m128 high, __m128i* first, __m128i* second) {
    // Unaligned loads, so callers may pass a pointer to any float.
    __m128 a = _mm_loadu_ps(source), b = _mm_loadu_ps(source + 4);
    // The ordered comparison of a with itself gives all ones for a number and all zeros for NaN,
    // so the mask keeps numbers and turns NaN into +0. It has to come before the clamp, because
    // _mm_max_ps returns its second operand for NaN and would turn it into the lower limit. The
    // clamp in turn has to precede the conversion, which yields the most negative integer for
    // values that do not fit: 1e10 must become the upper limit first.
    a = _mm_and_ps(a, _mm_cmpord_ps(a, a));
    b = _mm_and_ps(b, _mm_cmpord_ps(b, b));
    *first = _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(a, low), high));
    *second = _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(b, low), high));
}

}  // namespace

void ConvertFloatsToInt16Sse(int16_t* destination, ptrdiff_t stride, const float* source, size_t count) {
    const __m128 low = _mm_set1_ps(-32768.0f), high = _mm_set1_ps(32767.0f);
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        __m128i a, b;
        RoundClamped8(source + i, low, high, &a, &b);
        // The values are already within the 16-bit range, so the saturating pack only narrows
        // them, keeping a's four lanes before b's.
        const __m128i packed = _mm_packs_epi32(a, b);
        if (stride == 1) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), packed);
        } else {
            // SSE2 has no scattered store, so the eight words are taken out one at a time. For i =
            // 8 and a stride of 2, the group starts at element 16.
            int16_t* out = destination + static_cast<ptrdiff_t>(i) * stride;
            out[0] = static_cast<int16_t>(_mm_extract_epi16(packed, 0));
            out[stride] = static_cast<int16_t>(_mm_extract_epi16(packed, 1));
            out[2 * stride] = static_cast<int16_t>(_mm_extract_epi16(packed, 2));
            out[3 * stride] = static_cast<int16_t>(_mm_extract_epi16(packed, 3));
            out[4 * stride] = static_cast<int16_t>(_mm_extract_epi16(packed, 4));
            out[5 * stride] = static_cast<int16_t>(_mm_extract_epi16(packed, 5));
            out[6 * stride] = static_cast<int16_t>(_mm_extract_epi16(packed, 6));
            out[7 * stride] = static_cast<int16_t>(_mm_extract_epi16(packed, 7));
        }
    }
    // The plain form takes the remaining 0 to 7 values: for a count of 11, i is 8 and three are
    // left. The destination advances by i strides, the source by i elements.
    ConvertFloatsToInt16Plain(destination + static_cast<ptrdiff_t>(i) * stride, stride, source + i, count - i);
}

void ConvertUnsignedBytesToFloatsSse(float* destination, const uint8_t* source, size_t count) {
    const __m128i zero = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        // Loads exactly 8 bytes, so the loop never reads beyond the source.
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source + i));
        // Interleaving with zero widens without a sign: 0xFF becomes the word 0x00FF and then the
        // doubleword 0x000000FF, which is 255.
        const __m128i words = _mm_unpacklo_epi8(bytes, zero);
        _mm_storeu_ps(destination + i, _mm_cvtepi32_ps(_mm_unpacklo_epi16(words, zero)));
        _mm_storeu_ps(destination + i + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(words, zero)));
    }
    ConvertUnsignedBytesToFloatsPlain(destination + i, source + i, count - i);
}

void ConvertSignedBytesToFloatsSse(float* destination, const int8_t* source, size_t count) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source + i));
        // Each byte into the top of a word, then of a doubleword; arithmetic shifts sign-extend.
        const __m128i words = _mm_unpacklo_epi8(bytes, bytes);
        // The byte 0xFE is repeated to 0xFEFEFEFE, and the shift by 24 leaves -2. The copies in
        // the lower bytes are shifted out, so only the top one matters.
        const __m128i low = _mm_srai_epi32(_mm_unpacklo_epi16(words, words), 24);
        const __m128i high = _mm_srai_epi32(_mm_unpackhi_epi16(words, words), 24);
        _mm_storeu_ps(destination + i, _mm_cvtepi32_ps(low));
        _mm_storeu_ps(destination + i + 4, _mm_cvtepi32_ps(high));
    }
    ConvertSignedBytesToFloatsPlain(destination + i, source + i, count - i);
}

namespace {

// Eight floats at a time rounded into the byte type's range and packed to bytes; the plain form
// converts the rest.
template <class Byte>
void ConvertFloatsToBytesSse(Byte* destination, const float* source, size_t count) {
    constexpr bool kSigned = std::is_signed_v<Byte>;
    // These limits are the whole range of the byte type and are exact as floats, so neither pack
    // below ever has to saturate.
    const __m128 low = _mm_set1_ps(kSigned ? -128.0f : 0.0f), high = _mm_set1_ps(kSigned ? 127.0f : 255.0f);
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        __m128i a, b;
        RoundClamped8(source + i, low, high, &a, &b);
        const __m128i words = _mm_packs_epi32(a, b);
        // The signed pack would cut 200 down to 127, hence the unsigned one for uint8_t. Both put
        // the same eight bytes into each half of the register, and only the lower half is stored.
        const __m128i bytes = kSigned ? _mm_packs_epi16(words, words) : _mm_packus_epi16(words, words);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(destination + i), bytes);
    }
    // The branch is chosen at compile time because the two plain forms take different pointer
    // types; the call that does not match Byte would not compile.
    if constexpr (kSigned)
        ConvertFloatsToSignedBytesPlain(destination + i, source + i, count - i);
    else
        ConvertFloatsToUnsignedBytesPlain(destination + i, source + i, count - i);
}

}  // namespace

void ConvertFloatsToUnsignedBytesSse(uint8_t* destination, const float* source, size_t count) {
    ConvertFloatsToBytesSse(destination, source, count);
}

void ConvertFloatsToSignedBytesSse(int8_t* destination, const float* source, size_t count) {
    ConvertFloatsToBytesSse(destination, source, count);
}

void ScaleFloatsSse(float* array, float factor, size_t count) {
    const __m128 f = _mm_set1_ps(factor);
    size_t i = 0;
    // Each pass handles two registers of four floats, and the plain form multiplies what is left.
    for (; i + 8 <= count; i += 8) {
        _mm_storeu_ps(array + i, _mm_mul_ps(_mm_loadu_ps(array + i), f));
        _mm_storeu_ps(array + i + 4, _mm_mul_ps(_mm_loadu_ps(array + i + 4), f));
    }
    ScaleFloatsPlain(array + i, factor, count - i);
}

void MultiplyFloatsSse(float* array, const float* second, size_t count) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        // Both operands are loaded before the product is stored, so passing the same array twice
        // squares it, as in the plain form.
        _mm_storeu_ps(array + i, _mm_mul_ps(_mm_loadu_ps(array + i), _mm_loadu_ps(second + i)));
        _mm_storeu_ps(array + i + 4, _mm_mul_ps(_mm_loadu_ps(array + i + 4), _mm_loadu_ps(second + i + 4)));
    }
    MultiplyFloatsPlain(array + i, second + i, count - i);
}
