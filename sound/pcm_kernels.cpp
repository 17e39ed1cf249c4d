// PCM conversion and mixing for the software mixer. Conversion goes through 16-bit stereo
// working data; mixing has a plain form and an MMX form (written with SSE2 intrinsics that
// reproduce the MMX arithmetic: a signed high multiply by a quarter gain, two saturating
// doublings and a saturating add).
#include "sound/pcm_kernels.h"

#include <emmintrin.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "stdlib/heap.h"
#include "stdlib/processor.h"

namespace {

// Gains at or above this on both channels mix 16-bit stereo by a plain saturating add.
constexpr int32_t kUnityGain = 0xFFF0;

// Sample data may sit at any byte offset, so 16-bit samples are loaded and stored bytewise.
inline int32_t Load16(const uint8_t* p) {
    // Widened with its sign to 32 bits, so that the sums and products built on it have headroom.
    int16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
// Keeps just the low 16 bits, so a caller must bring the value into range first: 32768 would be
// stored as -32768.
inline void Store16(uint8_t* p, int32_t v) {
    const int16_t s = int16_t(v);
    std::memcpy(p, &s, 2);
}
inline int32_t Saturate16(int32_t v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; }
inline int32_t Saturate8(int32_t v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Checks the channel count and depth alone, not the format tag or the derived fields. A null
// format is refused here too, so callers may read the format once this holds.
bool TakesPcm(const WAVEFORMATEX* format) {
    return format && (format->nChannels == 1 || format->nChannels == 2) &&
           (format->wBitsPerSample == 8 || format->wBitsPerSample == 16);
}

// Computed from channels and depth, the two fields TakesPcm has checked, rather than read from
// nBlockAlign. 16-bit stereo gives 4.
uint32_t FrameBytes(const WAVEFORMATEX* format) { return uint32_t(format->nChannels) * format->wBitsPerSample / 8; }

// k >= 1 when high == low * 2^k, else 0.
int PowerOfTwoRatio(uint64_t high, uint64_t low) {
    // Starts at 1 because equal rates take another path. For 44100 over 11025, v goes 22050, 44100
    // and the result is 2.
    int k = 1;
    // The 64-bit v cannot wrap while doubling past a 32-bit rate. low must not be 0, or v would
    // stay 0 and the loop would not end; ConvertPcm refuses zero rates beforehand.
    for (uint64_t v = low << 1; v <= high; v <<= 1, ++k)
        if (v == high) return k;
    return 0;
}

// Working data: 16-bit stereo frames, 4 bytes each.
void ExpandToStereo16(uint8_t* out, const WAVEFORMATEX* format, const uint8_t* in, uint64_t frames) {
    const uint32_t channels = format->nChannels;
    for (uint64_t i = 0; i < frames; ++i, out += 4) {
        int32_t left, right;
        if (format->wBitsPerSample == 8) {
            // Moves the midpoint 128 to 0 and scales to 16 bits: 0 becomes -32768, 128 becomes 0
            // and 255 becomes 32512.
            left = (int32_t(in[0]) - 128) * 256;
            // Mono is copied to both sides, so averaging them again for a mono output gives back
            // the same value.
            right = channels == 2 ? (int32_t(in[1]) - 128) * 256 : left;
            in += channels;
        } else {
            left = Load16(in);
            right = channels == 2 ? Load16(in + 2) : left;
            in += channels * 2;
        }
        Store16(out, left);
        Store16(out + 2, right);
    }
}

// Output rate = source rate * 2^k: each source frame opens a group of 2^k frames stepping
// linearly toward the next one.
void UpsampleByPowerOfTwo(uint8_t* out, const uint8_t* in, uint32_t n, int k) {
    const uint32_t per = 1u << k;
    // n need not be a multiple of the group size. With n = 10 and k = 2 there are 2 whole groups,
    // and the caller supplies 3 source frames: the third serves the 2 frames left over.
    const uint32_t groups = n >> k;
    int32_t step[2] = {0, 0};
    for (uint32_t g = 0; g < groups; ++g, in += 4) {
        int32_t value[2] = {Load16(in), Load16(in + 2)};
        // The last whole group keeps the previous step and does not read a next frame.
        if (g + 1 < groups) {
            for (int c = 0; c < 2; ++c) {
                const int32_t diff = Load16(in + 4 + 2 * c) - value[c];
                int32_t d = diff >> k;
                // The shift rounds down, so for a falling step the highest bit shifted out is
                // added back, which rounds to nearest. With k = 2, a difference of -5 shifts to -2
                // and becomes -1, while -7 stays -2.
                if (diff < 0) d += (diff >> (k - 1)) & 1;
                step[c] = d;
            }
        }
        for (uint32_t j = 0; j < per; ++j, out += 4) {
            Store16(out, value[0]);
            Store16(out + 2, value[1]);
            // The last group runs on with a step that was not measured for it, so the value can
            // leave the 16-bit range; without the clamp Store16 would wrap it to the opposite
            // sign.
            value[0] = Saturate16(value[0] + step[0]);
            value[1] = Saturate16(value[1] + step[1]);
        }
    }
    // The loop has left in at the frame after the last whole group. It is held without stepping,
    // and is not read when no frames are left over.
    for (uint32_t j = groups << k; j < n; ++j, out += 4) std::memcpy(out, in, 4);
}

// Source rate = output rate * 2^k: each output frame is the mean of 2^k source frames.
void DownsampleByPowerOfTwo(uint8_t* out, const uint8_t* in, uint32_t n, int k) {
    const uint64_t per = uint64_t(1) << k;
    for (uint32_t j = 0; j < n; ++j, out += 4) {
        // 64-bit sums, since a group may be as long as the rates' ratio allows: 2^17 full-scale
        // samples already exceed 32 bits. The shift below rounds the mean down, so a sum of -3
        // over 2 frames gives -2.
        int64_t sum[2] = {0, 0};
        for (uint64_t i = 0; i < per; ++i, in += 4) {
            sum[0] += Load16(in);
            sum[1] += Load16(in + 2);
        }
        Store16(out, int32_t(sum[0] >> k));
        Store16(out + 2, int32_t(sum[1] >> k));
    }
}

// Any other ratio: linear interpolation at a 16.16 position with a 12-bit weight.
void Interpolate(uint8_t* out, const uint8_t* in, uint64_t s, uint32_t n) {
    // Derived from the frame counts and rounded down, so that the last position stays below s
    // whatever the rates. For 44100 to 48000 with n = 480, s is 441 and step is 60211; frame 479
    // falls at index 440, the last one there is.
    const uint64_t step = (s << 16) / n;
    uint64_t position = 0;
    for (uint32_t j = 0; j < n; ++j, out += 4, position += step) {
        const uint64_t index = position >> 16;
        const uint32_t fraction = uint32_t(position & 0xFFFF);
        const uint8_t* a = in + index * 4;
        if (fraction == 0) {
            std::memcpy(out, a, 4);
            continue;
        }
        // The last source frame has no successor, so it is interpolated with itself and simply
        // held.
        const uint8_t* b = index + 1 < s ? a + 4 : a;
        // Twelve bits keep the product within 32 bits: the widest difference, 65535, times 4095 is
        // about 2^28. The result lies between the two samples, so it needs no clamp.
        const int32_t f = int32_t(fraction >> 4);
        for (int c = 0; c < 2; ++c) {
            const int32_t va = Load16(a + 2 * c);
            Store16(out + 2 * c, va + (((Load16(b + 2 * c) - va) * f) >> 12));
        }
    }
}

void OutputFromStereo16(uint8_t* out, const WAVEFORMATEX* format, const uint8_t* in, uint32_t n) {
    const bool stereo = format->nChannels == 2;
    if (format->wBitsPerSample == 16 && stereo) {
        MemoryMove(out, in, size_t(n) * 4);
        return;
    }
    for (uint32_t j = 0; j < n; ++j, in += 4) {
        // No branch below needs a clamp. For 8-bit mono, two samples of 32767 sum to 65534, which
        // shifts to 127 and is stored as 255; two of -32768 give -128, stored as 0.
        const int32_t left = Load16(in), right = Load16(in + 2);
        if (format->wBitsPerSample == 16) {
            Store16(out, (left + right) >> 1);
            out += 2;
        } else if (!stereo) {
            *out++ = uint8_t(((left + right) >> 9) + 128);
        } else {
            *out++ = uint8_t((left >> 8) + 128);
            *out++ = uint8_t((right >> 8) + 128);
        }
    }
}

// Global-heap working buffer, freed with its scope.
class WorkBuffer {
  public:
    // To be called once per object: a second block would replace the first without freeing it.
    bool Allocate(uint64_t bytes) {
        // Where size_t has 32 bits, a larger request would be cut to a small block and then
        // overrun.
        if (bytes > SIZE_MAX) return false;
        data_ = static_cast<uint8_t*>(vraHeapAllocate(nullptr, size_t(bytes), 0));
        return data_ != nullptr;
    }
    // Covers the early returns of ConvertPcm as well: when the second allocation fails, the first
    // block is still freed.
    ~WorkBuffer() {
        if (data_) vraHeapFree(nullptr, data_, 0);
    }
    uint8_t* Data() const { return data_; }

  private:
    uint8_t* data_ = nullptr;
};

// The mixing step of the MMX form on 8 samples: (source * quarter gain) >> 16, doubled twice
// with saturation, added with saturation.
inline void MixGroupMmx(uint8_t* destination, const uint8_t* source, __m128i quarterGain) {
    // At full gain the quarter gain is 16384, so a sample of 1000 gives 250 and the two doublings
    // bring back 1000. The two lowest bits are lost on the way: 1001 also ends as 1000.
    __m128i p = _mm_mulhi_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source)), quarterGain);
    p = _mm_adds_epi16(p, p);
    // Saturation matters at one extreme: -32768 at gain -65536 gives 8192, then 16384, and the
    // second doubling would wrap to -32768 instead of stopping at 32767.
    p = _mm_adds_epi16(p, p);
    __m128i* d = reinterpret_cast<__m128i*>(destination);
    _mm_storeu_si128(d, _mm_adds_epi16(_mm_loadu_si128(d), p));
}

const PcmMixForms kPlainForms = {MixPcm16MonoPlain, MixPcm16StereoPlain};
const PcmMixForms kMmxForms = {MixPcm16MonoMmx, MixPcm16StereoMmx};

}  // namespace

ResultCode FillSilence(const WAVEFORMATEX* format, void* destination, uint32_t samples) {
    if (!format) return RESULT_INVALID_PARAMETER;
    // samples counts frames, so a stereo format fills twice as many values. A depth other than 8
    // or 16 fails with nothing written.
    const size_t values = size_t(samples) * format->nChannels;
    if (format->wBitsPerSample == 8)
        MemoryFill(destination, 0x80, values);
    else if (format->wBitsPerSample == 16)
        MemoryFill(destination, 0, values * 2);
    else
        return RESULT_INVALID_PARAMETER;
    return 0;
}

// Rounds up toward the source, so that enough input is asked for, and down toward the output. From
// 44100 to 48000, 100 output samples need 92 source samples (91.875 rounded up), and those 92 give
// 100 back (100.1 rounded down). Null formats, a zero count and a zero rate give 0.
uint32_t ConvertSampleCount(const WAVEFORMATEX* output, const WAVEFORMATEX* source, uint32_t count, int direction) {
    if (!output || !source || count == 0) return 0;
    const uint64_t outputRate = output->nSamplesPerSec, sourceRate = source->nSamplesPerSec;
    if (outputRate == 0 || sourceRate == 0) return 0;
    // Both products stay below 2^64 for 32-bit operands.
    const uint64_t result = direction == PCM_COUNT_TO_SOURCE ? (count * sourceRate + outputRate - 1) / outputRate
                                                             : count * outputRate / sourceRate;
    // Reached when rounding down, as with 1 source sample from 44100 to 11025. A nonzero count
    // thus never yields 0.
    if (result == 0) return 1;
    return result > UINT32_MAX ? UINT32_MAX : uint32_t(result);
}

ResultCode ConvertPcm(const WAVEFORMATEX* output, void* destination, const WAVEFORMATEX* source, const void* sourceData,
                      uint32_t count) {
    if (!TakesPcm(output) || !TakesPcm(source) || output->nSamplesPerSec == 0 || source->nSamplesPerSec == 0)
        return RESULT_INVALID_PARAMETER;
    // Comes after the format check, so a bad format is reported even for no samples, and before
    // Interpolate, which divides by the count.
    if (count == 0) return 0;
    uint8_t* out = static_cast<uint8_t*>(destination);
    const uint8_t* in = static_cast<const uint8_t*>(sourceData);
    const uint32_t sourceRate = source->nSamplesPerSec, outputRate = output->nSamplesPerSec;
    const bool sameRate = sourceRate == outputRate;
    if (sameRate && source->nChannels == output->nChannels && source->wBitsPerSample == output->wBitsPerSample) {
        MemoryMove(out, in, size_t(count) * FrameBytes(output));
        return 0;
    }
    // The source frames read; a count the caller's buffer could not hold is refused.
    const uint64_t s = (uint64_t(count) * sourceRate + outputRate - 1) / outputRate;
    if (s > UINT32_MAX) return RESULT_GENERAL_ERROR;

    // 1. The s source frames as 16-bit stereo.
    WorkBuffer expanded;
    // work points at the input of the next stage. It stays on the caller's data until a stage has
    // to make its own copy, so 16-bit stereo input skips the first one.
    const uint8_t* work = in;
    if (source->wBitsPerSample != 16 || source->nChannels != 2) {
        if (!expanded.Allocate(s * 4)) return RESULT_GENERAL_ERROR;
        ExpandToStereo16(expanded.Data(), source, in, s);
        work = expanded.Data();
    }

    // 2. count frames at the output rate.
    WorkBuffer resampled;
    if (!sameRate) {
        // The destination is first written in step 3, so running out of memory in either stage
        // leaves it as it was.
        if (!resampled.Allocate(uint64_t(count) * 4)) return RESULT_GENERAL_ERROR;
        if (const int up = PowerOfTwoRatio(outputRate, sourceRate))
            UpsampleByPowerOfTwo(resampled.Data(), work, count, up);
        else if (const int down = PowerOfTwoRatio(sourceRate, outputRate))
            DownsampleByPowerOfTwo(resampled.Data(), work, count, down);
        else
            Interpolate(resampled.Data(), work, s, count);
        work = resampled.Data();
    }

    // 3. Into the output's channels and depth.
    OutputFromStereo16(out, output, work, count);
    return 0;
}

// Rounds to the sign, the exponent and three mantissa bits, so each power of two is split into
// eight steps. 0.7 lies between 0.6875 and 0.75 and becomes 0.6875.
float QuantizeVolume(float volume) {
    const uint32_t bits = std::bit_cast<uint32_t>(volume);
    const uint32_t magnitude = bits & 0x7FFFFFFF;
    if (magnitude > 0x7F800000) return 0.0f;  // NaN
    // Cannot carry into the sign: the largest magnitude kept here is infinity, 0x7F800000.
    return std::bit_cast<float>((bits & 0x80000000) | ((magnitude + 0x80000) & 0xFFF00000));
}

// The gain is 16.16 fixed point between -65536 and 65536: 0.7 is quantised to 0.6875 and gives
// 45056. A negative gain subtracts a sound, which ChangeMixVolume relies on.
int32_t VolumeToGain(float volume) {
    const float quantised = QuantizeVolume(volume);
    const float magnitude = std::fabs(quantised);
    // Exact: the product only moves the exponent; the conversion truncates toward zero.
    const int32_t gain = magnitude >= 1.0f ? 65536 : int32_t(magnitude * 65536.0f);
    return std::signbit(quantised) ? -gain : gain;
}

void MixPcm8Plain(uint8_t* destination, const uint8_t* source, size_t frames, uint32_t channels, int32_t gainLeft,
                  int32_t gainRight) {
    // The source is centred on 0 before scaling, while the destination keeps its 128 offset.
    // Adding 228 at gain 32768 onto 200 adds 50 and gives 250; at full gain it adds 100 and is
    // clamped to 255.
    auto mix = [](uint8_t* d, uint8_t s, int32_t gain) {
        *d = uint8_t(Saturate8(*d + (((int32_t(s) - 128) * gain) >> 16)));
    };
    if (channels == 2) {
        for (size_t i = 0; i < frames; ++i, destination += 2, source += 2) {
            mix(destination, source[0], gainLeft);
            mix(destination + 1, source[1], gainRight);
        }
    } else {
        for (size_t i = 0; i < frames; ++i) mix(destination + i, source[i], gainLeft);
    }
}

void MixPcm16MonoPlain(uint8_t* destination, const uint8_t* source, size_t samples, int32_t gain) {
    // Half the gain with a shift of 15 keeps the product within 2^30. With the whole gain, -32768
    // times -65536 would be 2^31 and overflow.
    const int32_t half = gain >> 1;
    for (size_t i = 0; i < samples; ++i, destination += 2, source += 2)
        Store16(destination, Saturate16(Load16(destination) + ((Load16(source) * half) >> 15)));
}

void MixPcm16StereoPlain(uint8_t* destination, const uint8_t* source, size_t frames, int32_t gainLeft,
                         int32_t gainRight) {
    // Gains from VolumeToGain get here only at 65536, as the next step down, 0.9375, gives 61440.
    // Both channels must qualify, otherwise both are scaled.
    if (gainLeft >= kUnityGain && gainRight >= kUnityGain) {
        for (size_t i = 0; i < frames * 2; ++i, destination += 2, source += 2)
            Store16(destination, Saturate16(Load16(destination) + Load16(source)));
        return;
    }
    for (size_t i = 0; i < frames; ++i, destination += 4, source += 4) {
        // Here the sample is halved instead of the gain, again to stay within 2^30. This drops its
        // lowest bit: 1001 at full gain adds 1000.
        Store16(destination, Saturate16(Load16(destination) + (((Load16(source) >> 1) * gainLeft) >> 15)));
        Store16(destination + 2, Saturate16(Load16(destination + 2) + (((Load16(source + 2) >> 1) * gainRight) >> 15)));
    }
}

void MixPcm16MonoMmx(uint8_t* destination, const uint8_t* source, size_t samples, int32_t gain) {
    const size_t groups = samples / 8;
    // A quarter is needed because full gain must fit a signed 16-bit lane: 16384 does, half the
    // gain, 32768, does not.
    const __m128i quarterGain = _mm_set1_epi16(int16_t(gain >> 2));
    for (size_t g = 0; g < groups; ++g, destination += 16, source += 16) MixGroupMmx(destination, source, quarterGain);
    // The loop has moved both pointers past the whole groups. Of 20 samples, 16 are mixed above
    // and the last 4 here.
    MixPcm16MonoPlain(destination, source, samples % 8, gain);
}

void MixPcm16StereoMmx(uint8_t* destination, const uint8_t* source, size_t frames, int32_t gainLeft,
                       int32_t gainRight) {
    const size_t groups = frames / 4;
    // The same test as in MixPcm16StereoPlain, so the frames left over at the end are also added
    // unscaled.
    if (gainLeft >= kUnityGain && gainRight >= kUnityGain) {
        for (size_t g = 0; g < groups; ++g, destination += 16, source += 16) {
            __m128i* d = reinterpret_cast<__m128i*>(destination);
            _mm_storeu_si128(
                d, _mm_adds_epi16(_mm_loadu_si128(d), _mm_loadu_si128(reinterpret_cast<const __m128i*>(source))));
        }
    } else {
        const int16_t left = int16_t(gainLeft >> 2), right = int16_t(gainRight >> 2);
        // The intrinsic takes the highest lane first, so this order puts left in lane 0, where the
        // interleaved data has its left sample.
        const __m128i quarterGain = _mm_set_epi16(right, left, right, left, right, left, right, left);
        for (size_t g = 0; g < groups; ++g, destination += 16, source += 16)
            MixGroupMmx(destination, source, quarterGain);
    }
    MixPcm16StereoPlain(destination, source, frames % 4, gainLeft, gainRight);
}

const PcmMixForms& SelectPcmMixForms(uint32_t processorType) {
    return processorType & PROCESSOR_TYPE_MMX ? kMmxForms : kPlainForms;
}

ResultCode MixPcm(const WAVEFORMATEX* format, void* destination, const void* source, const float* volume,
                  uint32_t samples) {
    if (!TakesPcm(format) || !volume) return RESULT_INVALID_PARAMETER;
    if (samples == 0) return 0;
    const bool stereo = format->nChannels == 2;
    const int32_t gainLeft = VolumeToGain(volume[0]);
    // Zero for mono, so the silence test below depends on the left gain alone. A mono caller need
    // not supply a second volume.
    const int32_t gainRight = stereo ? VolumeToGain(volume[1]) : 0;
    if (gainLeft == 0 && gainRight == 0) return 0;
    uint8_t* d = static_cast<uint8_t*>(destination);
    const uint8_t* s = static_cast<const uint8_t*>(source);
    if (format->wBitsPerSample == 8) {
        MixPcm8Plain(d, s, samples, format->nChannels, gainLeft, gainRight);
        return 0;
    }
    const PcmMixForms& forms = SelectPcmMixForms(EnabledProcessorType);
    if (stereo)
        forms.stereo16(d, s, samples, gainLeft, gainRight);
    else
        forms.mono16(d, s, samples, gainLeft);
    return 0;
}

ResultCode ChangeMixVolume(const WAVEFORMATEX* format, void* destination, const void* source, const float* newVolume,
                           const float* oldVolume, uint32_t samples) {
    // The sample depth is left to MixPcm, so equal volumes succeed without it being checked.
    if (!format || (format->nChannels != 1 && format->nChannels != 2) || !newVolume || !oldVolume)
        return RESULT_INVALID_PARAMETER;
    const int channels = format->nChannels;
    float newPair[2] = {0.0f, 0.0f}, oldPair[2] = {0.0f, 0.0f}, difference[2] = {0.0f, 0.0f};
    bool same = true, exact = true;
    for (int c = 0; c < channels; ++c) {
        newPair[c] = QuantizeVolume(newVolume[c]);
        oldPair[c] = QuantizeVolume(oldVolume[c]);
        // Compared after quantising, as that is what was mixed: 0.7 and 0.69 both become 0.6875,
        // and nothing needs changing.
        same = same && newPair[c] == oldPair[c];
        difference[c] = newPair[c] - oldPair[c];
        // Holds when the difference is itself a quantised volume, so MixPcm will not round it
        // again. From 1.0 to 0.5 it is -0.5, and one pass is enough.
        exact = exact && (std::bit_cast<uint32_t>(difference[c]) & 0xFFFFF) == 0;
    }
    if (same) return 0;
    if (exact) return MixPcm(format, destination, source, difference, samples);
    // Otherwise the sound is taken out at its old volume and added at the new one. From 1.0 to
    // 0.1, quantised to 0.1015625, the difference -0.8984375 needs more than three mantissa bits,
    // so -1.0 and then 0.1015625 are mixed. source must hold the same samples that were mixed
    // before.
    const float removal[2] = {-oldPair[0], -oldPair[1]};
    if (const ResultCode result = MixPcm(format, destination, source, removal, samples)) return result;
    return MixPcm(format, destination, source, newPair, samples);
}
