/*
 * Checks the sample kernels against values worked out by hand, against arithmetic restated here
 * lane by lane, and, for rate changes, against a tone computed in double precision. The
 * parameterised tests repeat for each processor-feature word, so the same expectations hold
 * whichever 16-bit mixing form the word selects. Samples are built as little-endian bytes and read
 * back from bytes, which lets buffers start at odd addresses and be compared whole. The
 * volume-change tests build their expected results from MixPcm, so they rest on the mixing tests.
 * Buffers often carry spare bytes around the data, whose fill value must survive.
 */
#include "sound/pcm_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "stdlib/processor.h"
#include "stdlib/tests/support/processor_forms.h"

namespace {

using Bytes = std::vector<uint8_t>;

WAVEFORMATEX Pcm(uint32_t rate, uint16_t channels, uint16_t bits) { return MakePcmFormat(rate, channels, bits); }

// Builds sample data byte by byte, low byte first, so the layout does not depend on the host's
// byte order or on alignment. Only the low 16 bits of a value count: -3 becomes FD FF.
Bytes Le16(std::initializer_list<int32_t> values) {
    Bytes out;
    for (int32_t v : values) {
        out.push_back(uint8_t(v & 0xFF));
        out.push_back(uint8_t((v >> 8) & 0xFF));
    }
    return out;
}

// Takes a sample index, not a byte offset. The cast through int16_t brings the sign back: bytes FF
// FF give -1, not 65535.
int32_t Get16(const Bytes& b, size_t i) { return int16_t(uint16_t(b[2 * i] | b[2 * i + 1] << 8)); }

// The argument is a 32-bit sum or product, so the clamp sees the true value before it is narrowed:
// 32767 + 200 comes in as 32967 and leaves as 32767.
int32_t Saturate16(int32_t v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; }

// Every test of this file runs under each processor-feature word.
class PcmTest : public ProcessorWordTest {
  protected:
    // Reads the word the test was instantiated with; the expected arithmetic is chosen from it,
    // not from the form the kernels picked.
    bool Mmx() const { return GetParam() & PROCESSOR_TYPE_MMX; }
};

// The count is in frames, not bytes: 10 frames of 8-bit stereo fill 20 bytes, 7 of 16-bit mono
// fill 14. The byte just past each run is checked to show where the fill stops.
TEST_P(PcmTest, FillSilenceByDepth) {
    const WAVEFORMATEX stereo8 = Pcm(22050, 2, 8), mono16 = Pcm(44100, 1, 16);
    WAVEFORMATEX depth24 = Pcm(44100, 2, 16);
    depth24.wBitsPerSample = 24;
    Bytes buffer(64, 0x55);
    ASSERT_EQ(FillSilence(&stereo8, buffer.data(), 10), 0);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 20), Bytes(20, 0x80));
    EXPECT_EQ(buffer[20], 0x55);
    ASSERT_EQ(FillSilence(&mono16, buffer.data(), 7), 0);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 14), Bytes(14, 0));
    // 0x80 and not 0x55, because the first fill had already covered bytes 0 to 19 and the second
    // must stop after byte 13.
    EXPECT_EQ(buffer[14], 0x80);
    Bytes untouched(64, 0x55);
    EXPECT_EQ(FillSilence(&depth24, untouched.data(), 10), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(untouched, Bytes(64, 0x55));
}

// Rounding differs by direction. Needed source samples round up so that a conversion does not run
// short; samples made round down, but not below 1 for a nonzero count.
TEST(PcmSampleCount, Directions) {
    const WAVEFORMATEX out44 = Pcm(44100, 2, 16), in22 = Pcm(22050, 1, 8), in48 = Pcm(48000, 2, 16);
    const WAVEFORMATEX zero = Pcm(0, 2, 16);
    struct Case {
        const WAVEFORMATEX *output, *source;
        uint32_t count;
        int direction;
        uint32_t expected;
    };
    // 442 samples at 44100 need 442 * 48000 / 44100 = 481.1 source samples, hence 482, while 441
    // need exactly 480. The two rows with 0xFFFFFFFF have a true result above 32 bits and expect
    // the cap. A zero rate gives 0 on either side of the division.
    const Case cases[] = {
        {&out44, &in22, 1000, PCM_COUNT_TO_SOURCE, 500},
        {&out44, &in22, 1001, PCM_COUNT_TO_SOURCE, 501},
        {&out44, &in22, 0, PCM_COUNT_TO_SOURCE, 0},
        {&out44, &in22, 1001, PCM_COUNT_TO_OUTPUT, 2002},
        {&in22, &out44, 1, PCM_COUNT_TO_OUTPUT, 1},  // floor 0.5 is raised to 1
        {&out44, &in48, 441, PCM_COUNT_TO_SOURCE, 480},
        {&out44, &in48, 442, PCM_COUNT_TO_SOURCE, 482},
        {&out44, &in48, 480, PCM_COUNT_TO_OUTPUT, 441},
        {&in48, &out44, 0xFFFFFFFF, PCM_COUNT_TO_OUTPUT, 0xFFFFFFFF},  // capped, never wrapped
        {&in22, &in48, 0xFFFFFFFF, PCM_COUNT_TO_SOURCE, 0xFFFFFFFF},
        {&out44, &zero, 100, PCM_COUNT_TO_SOURCE, 0},
        {&zero, &out44, 100, PCM_COUNT_TO_OUTPUT, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConvertSampleCount(c.output, c.source, c.count, c.direction), c.expected)
            << c.source->nSamplesPerSec << " -> " << c.output->nSamplesPerSec << " count " << c.count;
}

TEST(PcmGain, QuantisedToFourSignificantBits) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        float volume;
        float quantised;
        int32_t gain;
    };
    // 0.3 lies in [0.25, 0.5), where 4 significant bits leave steps of 1/32: 9.6 steps round to
    // 10, giving 0.3125 and a gain of 20480. 0.99 is 15.84 steps of 1/16 and rounds up to 1. 200
    // is 12.5 steps of 16, and half rounds up to 13, so 208; -200 mirrors it because the magnitude
    // is rounded. The gain is then capped at 65536, and 1e-6 truncates to 0.
    const Case cases[] = {
        {1.0f, 1.0f, 65536},
        {0.5f, 0.5f, 32768},
        {0.3f, 0.3125f, 20480},
        {-0.3f, -0.3125f, -20480},
        {0.7f, 0.6875f, 45056},
        {0.1f, 0.1015625f, 6656},
        {0.9f, 0.875f, 57344},
        {0.99f, 1.0f, 65536},
        {0.9375f, 0.9375f, 61440},
        {2.0f, 2.0f, 65536},
        {200.0f, 208.0f, 65536},
        {-200.0f, -208.0f, -65536},
        {0.0f, 0.0f, 0},
        {-0.0f, -0.0f, 0},
        {1.0f / 65536, 1.0f / 65536, 1},
        {1e-6f, 0.00000095367431640625f, 0},
        {inf, inf, 65536},
        {-inf, -inf, -65536},
        {nan, 0.0f, 0},
    };
    for (const Case& c : cases) {
        // Exact float comparison is right here: a value of 4 significant bits has an exact float
        // form, so no tolerance is needed.
        EXPECT_EQ(QuantizeVolume(c.volume), c.quantised) << c.volume;
        EXPECT_EQ(VolumeToGain(c.volume), c.gain) << c.volume;
    }
}

// Single samples take the plain arithmetic in every form.
TEST_P(PcmTest, MixCases) {
    struct Case {
        const char* name;
        WAVEFORMATEX format;
        Bytes destination, source;
        float volume[2];
        Bytes expected;
    };
    // Products round down, not toward zero: -4001 at 0.25 is -1000.25 and gives -1001. In stereo
    // the source is halved before the multiplication, so at volume -1 the sample 1001 becomes 500
    // * -2 = -1000 and 1000 ends at 0, not -1. 8-bit samples are weighted around 128: 128 + (228 -
    // 128) * 0.5 = 178. The second volume of a mono row, such as 9.0, must have no effect.
    const Case cases[] = {
        {"16 stereo unity saturates up",
         Pcm(44100, 2, 16),
         Le16({32767, 100}),
         Le16({1, 200}),
         {1.0f, 1.0f},
         Le16({32767, 300})},
        {"16 stereo unity saturates down",
         Pcm(44100, 2, 16),
         Le16({-32768, -32000}),
         Le16({-1, -1000}),
         {1.0f, 1.0f},
         Le16({-32768, -32768})},
        {"16 stereo half", Pcm(44100, 2, 16), Le16({0, 0}), Le16({1000, -1001}), {0.5f, 0.5f}, Le16({500, -501})},
        {"16 stereo 0.3 is 0.3125",
         Pcm(44100, 2, 16),
         Le16({0, 0}),
         Le16({10000, -10000}),
         {0.3f, 0.3f},
         Le16({3125, -3125})},
        {"16 stereo per channel",
         Pcm(44100, 2, 16),
         Le16({10, 10}),
         Le16({1000, 1000}),
         {1.0f, 0.25f},
         Le16({1010, 260})},
        {"16 stereo negative removes",
         Pcm(44100, 2, 16),
         Le16({1000, -32768}),
         Le16({1001, 32767}),
         {-1.0f, -1.0f},
         Le16({0, -32768})},
        {"16 mono unity saturates",
         Pcm(44100, 1, 16),
         Le16({32000, -32000}),
         Le16({32000, -32000}),
         {1.0f, 0.0f},
         Le16({32767, -32768})},
        {"16 mono quarter", Pcm(44100, 1, 16), Le16({0, 0}), Le16({4001, -4001}), {0.25f, 9.0f}, Le16({1000, -1001})},
        {"8 mono saturates up", Pcm(22050, 1, 8), {200}, {255}, {1.0f, 0.0f}, {255}},
        {"8 mono saturates down", Pcm(22050, 1, 8), {50}, {0}, {1.0f, 0.0f}, {0}},
        {"8 stereo half and zero", Pcm(22050, 2, 8), {128, 128}, {228, 28}, {0.5f, 0.0f}, {178, 128}},
        {"8 stereo negative", Pcm(22050, 2, 8), {128, 128}, {28, 0}, {-0.5f, 1.0f}, {178, 0}},
        {"all gains zero leaves the destination",
         Pcm(44100, 2, 16),
         Le16({5, 6}),
         Le16({32767, 32767}),
         {0.0f, 1e-7f},
         Le16({5, 6})},
    };
    for (const Case& c : cases) {
        Bytes destination = c.destination;
        // MixPcm counts frames, so the byte size is divided by the block size; passing the number
        // of values would run past a stereo buffer.
        ASSERT_EQ(MixPcm(&c.format, destination.data(), c.source.data(), c.volume,
                         uint32_t(destination.size() / c.format.nBlockAlign)),
                  0)
            << c.name;
        EXPECT_EQ(destination, c.expected) << c.name;
    }
}

// The format is checked before anything that could make the call a no-op: equal old and new
// volumes, or a count of 0, still give the error. The source bytes differ from the destination's,
// so a stray write would show.
TEST_P(PcmTest, MixRefusesFormatsItDoesNotTake) {
    WAVEFORMATEX depth24 = Pcm(44100, 2, 16), three = Pcm(44100, 3, 16);
    depth24.wBitsPerSample = 24;
    const float volume[2] = {1.0f, 1.0f};
    Bytes destination(48, 7), source(48, 9);
    EXPECT_EQ(MixPcm(&depth24, destination.data(), source.data(), volume, 4), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(MixPcm(&three, destination.data(), source.data(), volume, 4), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(MixPcm(nullptr, destination.data(), source.data(), volume, 4), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(ChangeMixVolume(&three, destination.data(), source.data(), volume, volume, 4), RESULT_INVALID_PARAMETER);
    const float half[2] = {0.5f, 0.5f};
    EXPECT_EQ(ChangeMixVolume(&depth24, destination.data(), source.data(), half, volume, 0), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(MixPcm(&depth24, destination.data(), source.data(), volume, 0), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(destination, Bytes(48, 7));
}

// mt19937 gives the same sequence for a seed on every platform, so a failure can be repeated.
// Callers use different seeds for source and destination to keep the two unrelated.
Bytes RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto& b : out) b = uint8_t(rng());
    return out;
}

// ChangeMixVolume takes one pass with the difference exactly when it is a 4-bit value.
TEST_P(PcmTest, ChangeVolumePasses) {
    const WAVEFORMATEX format = Pcm(44100, 2, 16);
    struct Case {
        float from, to;
        bool onePass;
    };
    // The quantised volumes decide. 0.3 to 0.7 is 0.6875 - 0.3125 = 0.375, which 4 bits hold
    // exactly, so one pass is enough. 0.1 to 0.9 is 0.875 - 0.1015625 = 0.7734375, or 99/128,
    // which needs 7 bits; quantising it would leave the wrong weight behind, so two passes are
    // expected.
    const Case cases[] = {{1.0f, 0.5f, true},  {0.3f, 0.7f, true}, {0.3f, 0.8f, true},
                          {0.1f, 0.9f, false}, {0.7f, 0.3f, true}, {0.9f, 0.1f, false}};
    // 1003 is no multiple of 4, so the last 3 frames go through the plain form even when the MMX
    // form is selected.
    const uint32_t frames = 1003;
    const Bytes source = RandomBytes(frames * 4, 11), start = RandomBytes(frames * 4, 12);
    for (const Case& c : cases) {
        const float from[2] = {c.from, c.from}, to[2] = {c.to, c.to};
        const float difference[2] = {QuantizeVolume(c.to) - QuantizeVolume(c.from),
                                     QuantizeVolume(c.to) - QuantizeVolume(c.from)};
        // Quantising keeps the sign, so the negated volume gives exactly the opposite gain. The
        // removal must come before the new volume is added: with random data the sums saturate,
        // and the other order would give other bytes.
        const float removal[2] = {-c.from, -c.from};
        Bytes one = start, two = start, changed = start;
        MixPcm(&format, one.data(), source.data(), difference, frames);
        MixPcm(&format, two.data(), source.data(), removal, frames);
        MixPcm(&format, two.data(), source.data(), to, frames);
        // If both ways gave the same bytes, the comparison below could not tell which one
        // ChangeMixVolume took.
        ASSERT_NE(one, two) << "the two ways must differ for this input";
        ASSERT_EQ(ChangeMixVolume(&format, changed.data(), source.data(), to, from, frames), 0);
        EXPECT_EQ(changed, c.onePass ? one : two) << c.from << " -> " << c.to;
    }
    // Only channels whose quantised volume changes are touched; a mono format looks at the left
    // volume only.
    const float a[2] = {0.3f, 0.2f}, b[2] = {0.31f, 0.9f};
    // 0.3 and 0.31 both quantise to 0.3125, so the left channel has nothing to change, while the
    // right goes from 0.203125 to 0.875. Stereo data must therefore change somewhere and mono data
    // must stay as it was.
    Bytes unchanged = start;
    EXPECT_EQ(ChangeMixVolume(&format, unchanged.data(), source.data(), b, a, frames), 0);
    EXPECT_NE(unchanged, start);
    unchanged = start;
    const WAVEFORMATEX mono = Pcm(44100, 1, 16);
    // A mono frame is 2 bytes instead of 4, so twice the count covers the same buffer.
    EXPECT_EQ(ChangeMixVolume(&mono, unchanged.data(), source.data(), b, a, frames * 2), 0);
    EXPECT_EQ(unchanged, start);
}

// What the mixer relies on: mixing at one volume then changing it ends near mixing at the
// new volume from the start.
TEST_P(PcmTest, ChangeVolumeReweightsMixedSource) {
    for (const WAVEFORMATEX& format : {Pcm(44100, 2, 16), Pcm(44100, 1, 16), Pcm(22050, 2, 8)}) {
        const uint32_t frames = 517;
        const size_t bytes = frames * format.nBlockAlign;
        // The loop below scales only the odd bytes, the high halves of the samples: -128 / 4 is
        // -32 and 127 / 4 is 31, which keeps samples within -8192..8191. 8-bit data needs no
        // scaling, since at volumes up to 1 a single source added to silence stays within 0..255.
        Bytes source = RandomBytes(bytes, 21);
        // Keep sums inside the range so that no saturation hides the weights.
        if (format.wBitsPerSample == 16)
            for (size_t i = 1; i < bytes; i += 2) source[i] = uint8_t(int8_t(source[i]) / 4);
        const float pairs[][2] = {{1.0f, 0.5f}, {0.1f, 0.9f}, {0.7f, 0.0f}, {0.0f, 1.0f}};
        // Each pair is tried against each, itself included, which covers fading in from 0, fading
        // out to 0 and a change that changes nothing.
        for (const auto& from : pairs)
            for (const auto& to : pairs) {
                Bytes silence(bytes), mixed(bytes), direct(bytes);
                FillSilence(&format, silence.data(), frames);
                mixed = direct = silence;
                MixPcm(&format, mixed.data(), source.data(), from, frames);
                ASSERT_EQ(ChangeMixVolume(&format, mixed.data(), source.data(), to, from, frames), 0);
                MixPcm(&format, direct.data(), source.data(), to, frames);
                const size_t values = bytes / (format.wBitsPerSample / 8);
                for (size_t i = 0; i < values; ++i) {
                    const int32_t got = format.wBitsPerSample == 16 ? Get16(mixed, i) : mixed[i];
                    const int32_t want = format.wBitsPerSample == 16 ? Get16(direct, i) : direct[i];
                    // Not an exact match: the reweighted data went through up to three passes and
                    // the direct data through one, and each pass drops low bits of its products.
                    // The bounds allow for that loss.
                    ASSERT_NEAR(got, want, format.wBitsPerSample == 16 ? 12 : 2)
                        << format.nChannels << "x" << format.wBitsPerSample << " " << from[0] << "," << from[1]
                        << " -> " << to[0] << "," << to[1] << " at " << i;
                }
            }
    }
}

// The MMX form's arithmetic on one 16-bit lane.
int32_t MmxLane(int32_t destination, int32_t source, int32_t gain, bool unity) {
    // At unity the sample is added without a multiplication, so no low bits are lost.
    if (unity) return Saturate16(destination + source);
    // A gain of 65536 does not fit a signed 16-bit lane, but a quarter of it, 16384, does. The
    // high half of the product is then a quarter of the result, and two doublings restore it.
    // Source 1003 at gain 32768: 1003 * 8192 >> 16 = 125, doubled twice gives 500, where the plain
    // mono form gives 501.
    int32_t p = (source * int32_t(int16_t(gain >> 2))) >> 16;
    p = Saturate16(p * 2);
    // The doublings must saturate: -32768 at gain -65536 gives 8192, then 16384, then 32768, which
    // has to become 32767 and not wrap to -32768.
    p = Saturate16(p * 2);
    return Saturate16(destination + p);
}

// One factor is halved first because -32768 * -65536 is 2^31, one more than int32_t holds. Mono
// halves the gain and stereo the source, so they differ in the lowest bit: source 1 at gain -65536
// gives -1 in mono and 0 in stereo.
int32_t PlainLane(int32_t destination, int32_t source, int32_t gain, bool mono, bool unity) {
    if (unity) return Saturate16(destination + source);
    if (mono) return Saturate16(destination + ((source * (gain >> 1)) >> 15));
    return Saturate16(destination + (((source >> 1) * gain) >> 15));
}

// Random and edge samples, every length around the group size, odd byte offsets and gains
// at the limits: every form against the plain reference (exact), and the MMX form against
// its own arithmetic (exact) with the plain form as a bound.
TEST_P(PcmTest, MixFormsAgainstReference) {
    // The seed depends on the feature word but is fixed for it, so each word gets its own
    // repeatable data.
    std::mt19937 rng(GetParam() + 5);
    const int32_t edges[] = {-32768, -32767, -1, 0, 1, 32766, 32767, -16385, 16384};
    // 65520 is 0xFFF0, the lowest gain treated as unity in stereo, and 65519 is just under it. 3
    // and 4 lie on either side of the point where a quarter of the gain turns from 0 to 1; -1
    // stays -1 when shifted.
    const int32_t gains[] = {65536, 65520, 65519, 32768, 20480, 1, 0, -1, -20480, -65536, 4, 3};
    // Lengths lie just below, at and just above whole groups, so that empty calls, calls with only
    // a remainder and calls with both parts occur.
    const size_t lengths[] = {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 1000};
    const PcmMixForms& selected = SelectPcmMixForms(EnabledProcessorType);
    // A word with no feature bits gives the plain forms, the reference for any other word.
    const PcmMixForms& plain = SelectPcmMixForms(0);
    int32_t largestGap = 0;
    for (bool mono : {true, false})
        for (size_t length : lengths)
            for (int32_t gainLeft : gains) {
                const int32_t gainRight = gains[rng() % std::size(gains)];
                // The data starts at byte 0 or 1 of the buffer; an offset of 1 leaves one byte
                // ahead of it that the kernels must not touch.
                const size_t values = mono ? length : length * 2, offset = rng() % 2;
                Bytes destination(values * 2 + offset), source(values * 2 + offset);
                for (size_t i = 0; i < values; ++i) {
                    // About one sample in four takes both its values from the edge list, so
                    // extreme sums and products meet often while the rest stay random.
                    const bool edge = rng() % 4 == 0;
                    const int32_t d = edge ? edges[rng() % std::size(edges)] : int16_t(rng());
                    const int32_t s = edge ? edges[rng() % std::size(edges)] : int16_t(rng());
                    std::memcpy(destination.data() + offset + 2 * i, Le16({d}).data(), 2);
                    std::memcpy(source.data() + offset + 2 * i, Le16({s}).data(), 2);
                }
                Bytes got = destination, reference = destination;
                uint8_t* g = got.data() + offset;
                const uint8_t* src = source.data() + offset;
                if (mono) {
                    selected.mono16(g, src, length, gainLeft);
                    plain.mono16(reference.data() + offset, src, length, gainLeft);
                } else {
                    selected.stereo16(g, src, length, gainLeft, gainRight);
                    plain.stereo16(reference.data() + offset, src, length, gainLeft, gainRight);
                }
                // Both stereo gains must reach the threshold. If only one does, both channels are
                // multiplied. Mono has no such shortcut, even at 65536.
                const bool unity = !mono && gainLeft >= 0xFFF0 && gainRight >= 0xFFF0;
                // The number of leading lanes that follow the MMX arithmetic. 5 stereo frames are
                // 10 values: the first 8 form one group and the last 2 follow the plain form.
                // Without the feature bit no lane does.
                const size_t grouped = Mmx() ? values / 8 * 8 : 0;
                Bytes dview(destination.begin() + offset, destination.end()),
                    sview(source.begin() + offset, source.end());
                Bytes gview(got.begin() + offset, got.end()), rview(reference.begin() + offset, reference.end());
                for (size_t i = 0; i < values; ++i) {
                    // Stereo lanes alternate left and right, so odd lanes take the right gain.
                    const int32_t gain = !mono && (i & 1) ? gainRight : gainLeft;
                    const int32_t plainValue = PlainLane(Get16(dview, i), Get16(sview, i), gain, mono, unity);
                    // The plain kernel is checked against the restated formula first, so that it
                    // can serve as the bound for the other form.
                    ASSERT_EQ(Get16(rview, i), plainValue) << "plain form, lane " << i;
                    const int32_t want =
                        i < grouped ? MmxLane(Get16(dview, i), Get16(sview, i), gain, unity) : plainValue;
                    ASSERT_EQ(Get16(gview, i), want)
                        << (mono ? "mono" : "stereo") << " length " << length << " lane " << i << " gain " << gain;
                    largestGap = std::max(largestGap, std::abs(want - plainValue));
                }
                if (offset) {
                    EXPECT_EQ(got[0], destination[0]) << "wrote before the data";
                }
            }
    // The quarter gain and the two doublings lose at most a few of the lowest steps.
    EXPECT_LE(largestGap, 6);
    // MixPcm itself takes the selected form.
    const WAVEFORMATEX format = Pcm(44100, 2, 16);
    const float volume[2] = {-0.3f, 0.7f};
    Bytes a = RandomBytes(4000, 3), b = a;
    const Bytes source = RandomBytes(4000, 4);
    ASSERT_EQ(MixPcm(&format, a.data(), source.data(), volume, 1000), 0);
    // Goes past MixPcm with the same gains, -20480 and 45056; equal bytes show that MixPcm both
    // quantises the volumes this way and uses the selected form.
    selected.stereo16(b.data(), source.data(), 1000, VolumeToGain(-0.3f), VolumeToGain(0.7f));
    EXPECT_EQ(a, b);
}

// 8-bit mixing has one form whatever the feature word.
TEST_P(PcmTest, Mix8BitSameInEveryForm) {
    const WAVEFORMATEX format = Pcm(22050, 2, 8);
    const float volume[2] = {0.7f, -1.0f};
    const Bytes source = RandomBytes(2002, 31), start = RandomBytes(2002, 32);
    Bytes got = start, want = start;
    ASSERT_EQ(MixPcm(&format, got.data(), source.data(), volume, 1001), 0);
    // 2002 bytes are 1001 stereo frames. The kernel is called directly and compared with MixPcm
    // under the current feature word.
    MixPcm8Plain(want.data(), source.data(), 1001, 2, VolumeToGain(0.7f), VolumeToGain(-1.0f));
    EXPECT_EQ(got, want);
}

// One conversion with its exact result. The count is in output frames, and the expected bytes also
// set the size of the destination, so the two must agree.
struct ConvertCase {
    const char* name;
    WAVEFORMATEX output, source;
    Bytes sourceData;
    uint32_t count;
    Bytes expected;
};

TEST_P(PcmTest, ConvertCases) {
    // Means round down: -5 and -6 give -6, and -3 and 0 give -2. In the remainder case 5 outputs
    // make two whole groups and one single frame: 138 heads the last whole group, so it reuses the
    // step 5 and gives 143 instead of heading for 200. At 3:2, position 4.5 lies halfway between
    // 1000 and -1001, and -0.5 rounds down to -1.
    const ConvertCase cases[] = {
        // Two frames per source sample, stepping linearly; the last group keeps the previous step
        // (and saturates), since it reads no next frame.
        {"8 mono x2 to 16 stereo",
         Pcm(44100, 2, 16),
         Pcm(22050, 1, 8),
         {128, 192, 64, 255},
         8,
         Le16({0, 0, 8192, 8192, 16384, 16384, 0, 0, -16384, -16384, 8064, 8064, 32512, 32512, 32767, 32767})},
        // Negative steps: -6 >> 2 gives -2, the last bit shifted out (1) brings it to -1; -7 >> 2
        // stays -2 (the last bit out is 0).
        {"16 mono x4 negative steps", Pcm(4000, 1, 16), Pcm(1000, 1, 16), Le16({0, -6, -13, -13}), 16,
         Le16({0, -1, -2, -3, -6, -8, -10, -12, -13, -13, -13, -13, -13, -13, -13, -13})},
        // Frames beyond the whole groups repeat the current source frame.
        {"8 mono x2 remainder", Pcm(44100, 1, 8), Pcm(22050, 1, 8), {128, 138, 200}, 5, {128, 133, 138, 143, 200}},
        {"16 stereo /2 means per channel", Pcm(44100, 2, 16), Pcm(88200, 2, 16),
         Le16({100, -3, 200, 0, -5, 32767, -6, 32767}), 2, Le16({150, -2, -6, 32767})},
        {"16 stereo /4 to mono", Pcm(11025, 1, 16), Pcm(44100, 2, 16), Le16({4, 0, 4, 0, 4, 0, 5, 1}), 1, Le16({2})},
        // 3:2: positions 0, 1.5, 3, 4.5 with a 12-bit weight.
        {"16 mono 3:2 interpolates", Pcm(32000, 1, 16), Pcm(48000, 1, 16), Le16({0, 100, 201, 300, 1000, -1001}), 4,
         Le16({0, 150, 300, -1})},
        // 3:4: positions 0, 0.75, 1.5, 2.25; at the last source frame it stands in for the next.
        {"16 mono 3:4 last frame", Pcm(4000, 1, 16), Pcm(3000, 1, 16), Le16({0, 4096, -4096}), 4,
         Le16({0, 3072, 0, -4096})},
        {"16 stereo to 8 stereo",
         Pcm(44100, 2, 8),
         Pcm(44100, 2, 16),
         Le16({-32768, 32767, -1, 256}),
         2,
         {0, 255, 127, 129}},
        {"16 stereo to 8 mono",
         Pcm(44100, 1, 8),
         Pcm(44100, 2, 16),
         Le16({32767, 32767, -32768, -32768, 511, 0}),
         3,
         {255, 0, 128}},
        {"16 stereo to 16 mono", Pcm(44100, 1, 16), Pcm(44100, 2, 16), Le16({-1, 0, 32767, 32767, 3, 4}), 3,
         Le16({-1, 32767, 3})},
        {"8 stereo to 16 stereo",
         Pcm(22050, 2, 16),
         Pcm(22050, 2, 8),
         {0, 255, 128, 129},
         2,
         Le16({-32768, 32512, 0, 256})},
        {"8 mono to 16 stereo", Pcm(22050, 2, 16), Pcm(22050, 1, 8), {0, 255}, 2, Le16({-32768, -32768, 32512, 32512})},
        {"16 mono to 16 stereo", Pcm(22050, 2, 16), Pcm(22050, 1, 16), Le16({-7, 9}), 2, Le16({-7, -7, 9, 9})},
        {"16 mono to 8 mono",
         Pcm(22050, 1, 8),
         Pcm(22050, 1, 16),
         Le16({-32768, 32767, -129, 255}),
         4,
         {0, 255, 127, 128}},
        {"8 mono to 8 stereo", Pcm(22050, 2, 8), Pcm(22050, 1, 8), {3, 250}, 2, {3, 3, 250, 250}},
        // The 16-bit working data of a rate change turns back into the output's own layout.
        {"8 mono x2 to 8 mono", Pcm(16000, 1, 8), Pcm(8000, 1, 8), {100, 110}, 4, {100, 105, 110, 115}},
    };
    for (const ConvertCase& c : cases) {
        // Three spare bytes follow the result; they must keep 0xEE, which catches a last group
        // written whole when the count ends inside it.
        Bytes destination(c.expected.size() + 3, 0xEE);
        ASSERT_EQ(ConvertPcm(&c.output, destination.data(), &c.source, c.sourceData.data(), c.count), 0) << c.name;
        EXPECT_EQ(Bytes(destination.begin(), destination.end() - 3), c.expected) << c.name;
        EXPECT_EQ(Bytes(destination.end() - 3, destination.end()), Bytes(3, 0xEE)) << c.name << ": wrote past the end";
    }
}

// The copy goes to an odd address, so it may not rely on 16-bit alignment, whatever the format.
TEST_P(PcmTest, ConvertSameFormatCopiesBytes) {
    for (const WAVEFORMATEX& format : {Pcm(11025, 1, 8), Pcm(44100, 2, 16), Pcm(48000, 1, 16), Pcm(8000, 2, 8)}) {
        const Bytes source = RandomBytes(999 * format.nBlockAlign, format.nSamplesPerSec);
        Bytes destination(source.size() + 1, 0xEE);
        ASSERT_EQ(ConvertPcm(&format, destination.data() + 1, &format, source.data(), 999), 0);
        EXPECT_EQ(Bytes(destination.begin() + 1, destination.end()), source);
    }
}

TEST_P(PcmTest, ConvertRefusesFormatsItDoesNotTake) {
    const WAVEFORMATEX good = Pcm(44100, 2, 16);
    WAVEFORMATEX depth24 = good, three = good, none = good, zeroRate = good;
    depth24.wBitsPerSample = 24;
    three.nChannels = 3;
    none.nChannels = 0;
    zeroRate.nSamplesPerSec = 0;
    const Bytes source(64, 1);
    // Each bad format is tried as output and as source, since either side alone must be enough for
    // a refusal that writes nothing.
    for (const WAVEFORMATEX* bad : {&depth24, &three, &none, &zeroRate}) {
        Bytes destination(64, 0xEE);
        EXPECT_EQ(ConvertPcm(bad, destination.data(), &good, source.data(), 4), RESULT_INVALID_PARAMETER);
        EXPECT_EQ(ConvertPcm(&good, destination.data(), bad, source.data(), 4), RESULT_INVALID_PARAMETER);
        EXPECT_EQ(destination, Bytes(64, 0xEE));
    }
    Bytes destination(64, 0xEE);
    // Differs from the output in rate, channels and depth, so a count of 0 is tested on a real
    // conversion and not on the plain copy. It succeeds and writes nothing.
    const WAVEFORMATEX half = Pcm(22050, 1, 8);
    EXPECT_EQ(ConvertPcm(&good, destination.data(), &half, source.data(), 0), 0);
    EXPECT_EQ(destination, Bytes(64, 0xEE));
}

// A tone through each kind of rate change against the same tone computed in double precision
// at the instants the kernel samples (a box mean over 2^k frames for the power-of-two
// reductions).
TEST_P(PcmTest, ConvertToneAgainstReference) {
    struct Case {
        uint32_t sourceRate, outputRate;
        double floorDb;
    };
    // Linear steps lose more the fewer source samples a period has; means of 2^k frames match
    // their reference but for the 16-bit rounding.
    const Case cases[] = {{22050, 44100, 40}, {11025, 44100, 28}, {88200, 44100, 85}, {176400, 44100, 85},
                          {32000, 44100, 46}, {48000, 44100, 53}, {44100, 48000, 51}, {8000, 44100, 22}};
    const double frequency = 1000.0, amplitude = 20000.0, pi = std::acos(-1.0);
    for (const Case& c : cases) {
        const WAVEFORMATEX source = Pcm(c.sourceRate, 2, 16), output = Pcm(c.outputRate, 2, 16);
        const uint32_t n = 4096;
        // Rounded up, so the source buffer holds exactly as many frames as ConvertPcm takes for n
        // outputs.
        const uint32_t s = ConvertSampleCount(&output, &source, n, PCM_COUNT_TO_SOURCE);
        // Right channel a quarter period behind the left.
        auto tone = [&](double t, int channel) {
            return amplitude * std::sin(2 * pi * frequency * t - channel * pi / 2);
        };
        Bytes sourceData(size_t(s) * 4);
        for (uint32_t i = 0; i < s; ++i)
            for (int ch = 0; ch < 2; ++ch) {
                const int32_t v = int32_t(std::lround(tone(double(i) / c.sourceRate, ch)));
                std::memcpy(sourceData.data() + 4 * i + 2 * ch, Le16({v}).data(), 2);
            }
        Bytes out(size_t(n) * 4);
        ASSERT_EQ(ConvertPcm(&output, out.data(), &source, sourceData.data(), n), 0);

        // Finds k where the source rate is the output rate times 2^k: 176400 to 44100 gives 2. The
        // loop alone finds only the largest power that fits, so the check after it puts k back to
        // 0 when the rates do not match exactly.
        int down = 0;
        while ((uint64_t(c.outputRate) << (down + 1)) <= c.sourceRate) ++down;
        if ((uint64_t(c.outputRate) << down) != c.sourceRate) down = 0;
        // The position step in 16.16 comes from the two counts, not from the rates. For 48000 to
        // 44100, 4096 outputs take 4459 source frames, a step of 71344 or 1.08862, while the rates
        // give 1.08844. Over the whole run this drifts by about three quarters of a frame, which
        // would count as noise if the reference used the rates.
        const uint64_t step = (uint64_t(s) << 16) / n;
        // False for whole multiples such as 22050 to 44100, where the position follows the rates
        // exactly.
        const bool interpolates = down == 0 && c.outputRate % c.sourceRate != 0;
        double signal = 0, noise = 0;
        // Leave out the ends, where the last group extrapolates.
        for (uint32_t j = 16; j < n - 16; ++j)
            for (int ch = 0; ch < 2; ++ch) {
                double want = 0;
                if (down) {
                    const uint32_t per = 1u << down;
                    // Averages the rounded tone values, the same ones stored in the source, so
                    // that only the rounding of the mean itself remains as noise.
                    for (uint32_t i = 0; i < per; ++i)
                        want += std::lround(tone(double(j * per + i) / c.sourceRate, ch));
                    want /= per;
                } else {
                    const double position =
                        interpolates ? double(j * step) / 65536.0 : double(j) * c.sourceRate / c.outputRate;
                    want = tone(position / c.sourceRate, ch);
                }
                const double got = Get16(out, 2 * j + ch);
                signal += want * want;
                noise += (got - want) * (got - want);
            }
        // The factor is 10 because both sums are powers, not amplitudes. The lower bound on the
        // noise keeps an exact match from dividing by zero.
        const double snr = 10 * std::log10(signal / std::max(noise, 1e-9));
        EXPECT_GE(snr, c.floorDb) << c.sourceRate << " -> " << c.outputRate;
    }
}

// Gives the parameterised tests their feature words; the sample-count and gain tests are plain
// ones and run once.
INSTANTIATE_TEST_SUITE_P(FeatureWords, PcmTest, ::testing::ValuesIn(kProcessorForms));

}  // namespace
