#pragma once
// The sample work of the software mixer: silence, sample-count conversion between rates,
// conversion of 8/16-bit mono/stereo PCM of any rate into the output format, mixing at a
// volume with saturation, and re-weighting a source that is already mixed.
//
// Samples are interleaved frames; 8-bit samples are unsigned (128 is silence), 16-bit ones
// signed little-endian, at any byte alignment. Volumes are (left, right) float pairs,
// 1.0 = as recorded; a mono format uses only the left one. Every function returns 0, or
// RESULT_INVALID_PARAMETER (3) for a format it does not take, writing nothing then.
#include <cstddef>
#include <cstdint>

#include "sound/pcm_format.h"
#include "stdlib/result_code.h"

// Directions of ConvertSampleCount.
constexpr int PCM_COUNT_TO_SOURCE = 0;  // source samples needed for count output samples
constexpr int PCM_COUNT_TO_OUTPUT = 1;  // output samples made from count source samples

// Silence of samples frames: 0x80 bytes for 8 bits, zero bytes for 16; other depths give 3.
ResultCode FillSilence(const WAVEFORMATEX* format, void* destination, uint32_t samples);

// PCM_COUNT_TO_SOURCE: ceil(count * source rate / output rate); PCM_COUNT_TO_OUTPUT:
// floor(count * output rate / source rate). At least 1 when count is not 0; formed in 64 bits
// and capped at the 32-bit range. A zero rate gives 0.
uint32_t ConvertSampleCount(const WAVEFORMATEX* output, const WAVEFORMATEX* source, uint32_t count, int direction);

// Makes count output samples from ceil(count * source rate / output rate) source samples.
// Both formats: 1 or 2 channels, 8 or 16 bits, a nonzero rate, else 3. A format equal to
// the output's is copied byte for byte. 1 when the working buffers cannot be allocated.
ResultCode ConvertPcm(const WAVEFORMATEX* output, void* destination, const WAVEFORMATEX* source, const void* sourceData,
                      uint32_t count);

// Adds samples frames of source, at the volume pair, into destination with saturation.
// 16-bit data takes the MMX form when PROCESSOR_TYPE_MMX is set in EnabledProcessorType
// (chosen at every call); its lowest bits may differ from the plain form.
ResultCode MixPcm(const WAVEFORMATEX* format, void* destination, const void* source, const float* volume,
                  uint32_t samples);

// The destination holds source mixed at oldVolume; afterwards it holds it at newVolume: one
// mixing pass with the difference when that is exact at 4 significant bits, else a pass that
// removes the old volume and one that adds the new.
ResultCode ChangeMixVolume(const WAVEFORMATEX* format, void* destination, const void* source, const float* newVolume,
                           const float* oldVolume, uint32_t samples);

// A volume rounded to 4 significant bits (magnitudes rounded half up, the sign kept); NaN
// gives 0.
float QuantizeVolume(float volume);
// The 16.16 fixed-point gain of a volume: the quantised volume times 65536, truncated toward
// zero, at most 65536 in magnitude, with the volume's sign.
int32_t VolumeToGain(float volume);

// The mixing row kernels in each form. Gains are 16.16 (see VolumeToGain). The MMX forms take
// whole groups of 8 samples (mono) or 4 frames (stereo) and leave the rest to the plain form.
void MixPcm8Plain(uint8_t* destination, const uint8_t* source, size_t frames, uint32_t channels, int32_t gainLeft,
                  int32_t gainRight);
void MixPcm16MonoPlain(uint8_t* destination, const uint8_t* source, size_t samples, int32_t gain);
void MixPcm16MonoMmx(uint8_t* destination, const uint8_t* source, size_t samples, int32_t gain);
void MixPcm16StereoPlain(uint8_t* destination, const uint8_t* source, size_t frames, int32_t gainLeft,
                         int32_t gainRight);
void MixPcm16StereoMmx(uint8_t* destination, const uint8_t* source, size_t frames, int32_t gainLeft, int32_t gainRight);

// The 16-bit mixing forms that a feature word selects.
struct PcmMixForms {
    void (*mono16)(uint8_t* destination, const uint8_t* source, size_t samples, int32_t gain);
    void (*stereo16)(uint8_t* destination, const uint8_t* source, size_t frames, int32_t gainLeft, int32_t gainRight);
};
const PcmMixForms& SelectPcmMixForms(uint32_t processorType);
