// The audio compression service on FFmpeg's decoders. A format record is first read into a
// plan (which decoder, the block the data comes in, the frames a block gives), which also
// answers the size queries; conversion feeds the decoder one block (or, for sample-per-frame
// formats, a run of frames; for MPEG audio, whatever the frame parser cuts out) at a time and
// turns every decoded frame into interleaved 16-bit PCM with libswresample.
#include "platform/audio_converter.h"

#include <algorithm>
#include <cstring>

#ifdef KOT_HAVE_AUDIO_CODECS
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}
#endif

namespace platform {
namespace {

// Format tags of the records the service takes.
constexpr uint16_t kTagPcm = 0x0001;
constexpr uint16_t kTagMsAdpcm = 0x0002;
constexpr uint16_t kTagFloat = 0x0003;
constexpr uint16_t kTagALaw = 0x0006;
constexpr uint16_t kTagMuLaw = 0x0007;
constexpr uint16_t kTagImaAdpcm = 0x0011;
constexpr uint16_t kTagGsm610 = 0x0031;
constexpr uint16_t kTagMpegLayer3 = 0x0055;
constexpr uint16_t kTagExtensible = 0xFFFE;

constexpr uint32_t kMaxChannels = 16;
constexpr uint32_t kMaxRate = 768000;
// Frames of a sample-per-frame format handed to the decoder at once.
constexpr uint32_t kFramesPerPacket = 4096;
// A GSM 6.10 block in a WAVE file: two frames, 320 samples in 65 bytes.
constexpr uint32_t kGsmBlockBytes = 65;
constexpr uint32_t kGsmBlockFrames = 320;
// The longest MPEG audio frame gives this many samples per channel.
constexpr uint32_t kMpegFrameSamples = 1152;
// The average byte rate assumed for an MPEG record that gives none (128 kbit/s).
constexpr uint32_t kMpegFallbackBytesPerSecond = 16000;

// The sub-format identifier of an extensible record after its 16-bit tag.
constexpr uint8_t kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

enum class Layout {
    Frames,  // one block is one sample frame (PCM, float, mu-law, A-law)
    Blocks,  // fixed blocks of several frames (ADPCM, GSM)
    Stream,  // frames of varying size found by a parser (MPEG audio)
};

enum class Codec { PcmU8, PcmS16, PcmS24, PcmS32, Float32, Float64, ALaw, MuLaw, MsAdpcm, ImaAdpcm, Gsm, Mpeg3 };

struct Plan {
    Codec codec = Codec::PcmS16;
    Layout layout = Layout::Frames;
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint32_t averageBytes = 0;
    uint32_t blockAlign = 1;
    uint32_t framesPerBlock = 1;  // 0 for a stream
    uint16_t bitsPerCodedSample = 0;
    uint64_t channelMask = 0;  // from an extensible record; 0 for the default order
    std::vector<uint8_t> extra;

    // Frames a partial block of n bytes gives at the end of a stream.
    uint64_t PartialFrames(uint64_t n) const {
        const uint64_t ch = channels;
        switch (codec) {
            case Codec::ImaAdpcm:
                return n < 4 * ch ? 0 : 1 + (n - 4 * ch) / (uint64_t{bitsPerCodedSample} * ch) * 8;
            case Codec::MsAdpcm:
                return n < 7 * ch ? 0 : 2 + (n - 7 * ch) * 2 / ch;
            default:
                return 0;
        }
    }
};

// Reads the record into a plan; false for a format the service does not take.
[[maybe_unused]] bool MakePlan(const uint8_t* record, size_t size, Plan* plan) {
    if (record == nullptr || size < 16) return false;
    uint16_t tag = Le16(record);
    plan->channels = Le16(record + 2);
    plan->rate = Le32(record + 4);
    plan->averageBytes = Le32(record + 8);
    const uint16_t blockAlign = Le16(record + 12);
    uint16_t bits = Le16(record + 14);
    const uint16_t extraBytes = size >= 18 ? Le16(record + 16) : 0;
    const uint8_t* extra = record + 18;
    const size_t extraHeld = size >= 18 ? std::min<size_t>(extraBytes, size - 18) : 0;
    if (plan->channels == 0 || plan->channels > kMaxChannels || plan->rate == 0 || plan->rate > kMaxRate) return false;

    if (tag == kTagExtensible) {
        if (extraHeld < 22 || std::memcmp(extra + 8, kSubFormatTail, sizeof kSubFormatTail) != 0) return false;
        plan->channelMask = Le32(extra + 2);
        tag = Le16(extra + 6);
        if (tag == kTagExtensible) return false;
    } else {
        plan->extra.assign(extra, extra + extraHeld);
    }

    const uint32_t ch = plan->channels;
    plan->blockAlign = blockAlign;
    plan->bitsPerCodedSample = bits;
    // A sample-per-frame format: the frame is the block, and its width comes from the block.
    const auto frames = [&](Codec codec, uint32_t bytesPerSample) {
        if (blockAlign != ch * bytesPerSample) return false;
        plan->codec = codec;
        plan->layout = Layout::Frames;
        plan->framesPerBlock = 1;
        plan->bitsPerCodedSample = static_cast<uint16_t>(8 * bytesPerSample);
        return true;
    };
    switch (tag) {
        case kTagPcm: {
            if (ch == 0 || blockAlign % ch != 0) return false;
            static constexpr Codec byWidth[] = {Codec::PcmU8, Codec::PcmS16, Codec::PcmS24, Codec::PcmS32};
            const uint32_t width = blockAlign / ch;
            if (width < 1 || width > 4 || bits > 8 * width || bits == 0) return false;
            return frames(byWidth[width - 1], width);
        }
        case kTagFloat:
            if (bits == 32) return frames(Codec::Float32, 4);
            if (bits == 64) return frames(Codec::Float64, 8);
            return false;
        case kTagALaw:
            return frames(Codec::ALaw, 1);
        case kTagMuLaw:
            return frames(Codec::MuLaw, 1);
        case kTagImaAdpcm: {
            if (bits < 2 || bits > 5 || blockAlign <= 4 * ch) return false;
            plan->codec = Codec::ImaAdpcm;
            plan->layout = Layout::Blocks;
            plan->framesPerBlock = static_cast<uint32_t>(plan->PartialFrames(blockAlign));
            return plan->framesPerBlock > 1;
        }
        case kTagMsAdpcm:
            if (ch > 2 || blockAlign < 7 * ch) return false;
            plan->codec = Codec::MsAdpcm;
            plan->layout = Layout::Blocks;
            plan->bitsPerCodedSample = 4;
            plan->framesPerBlock = static_cast<uint32_t>(plan->PartialFrames(blockAlign));
            return true;
        case kTagGsm610:
            if (ch != 1 || blockAlign != kGsmBlockBytes) return false;
            plan->codec = Codec::Gsm;
            plan->layout = Layout::Blocks;
            plan->framesPerBlock = kGsmBlockFrames;
            return true;
        case kTagMpegLayer3:
            if (ch > 2) return false;
            plan->codec = Codec::Mpeg3;
            plan->layout = Layout::Stream;
            plan->blockAlign = 1;
            plan->framesPerBlock = 0;
            if (plan->averageBytes == 0) plan->averageBytes = kMpegFallbackBytesPerSecond;
            return true;
        default:
            return false;
    }
}

}  // namespace

#ifdef KOT_HAVE_AUDIO_CODECS

namespace {

AVCodecID CodecId(Codec codec) {
    switch (codec) {
        case Codec::PcmU8:
            return AV_CODEC_ID_PCM_U8;
        case Codec::PcmS16:
            return AV_CODEC_ID_PCM_S16LE;
        case Codec::PcmS24:
            return AV_CODEC_ID_PCM_S24LE;
        case Codec::PcmS32:
            return AV_CODEC_ID_PCM_S32LE;
        case Codec::Float32:
            return AV_CODEC_ID_PCM_F32LE;
        case Codec::Float64:
            return AV_CODEC_ID_PCM_F64LE;
        case Codec::ALaw:
            return AV_CODEC_ID_PCM_ALAW;
        case Codec::MuLaw:
            return AV_CODEC_ID_PCM_MULAW;
        case Codec::MsAdpcm:
            return AV_CODEC_ID_ADPCM_MS;
        case Codec::ImaAdpcm:
            return AV_CODEC_ID_ADPCM_IMA_WAV;
        case Codec::Gsm:
            return AV_CODEC_ID_GSM_MS;
        case Codec::Mpeg3:
            return AV_CODEC_ID_MP3;
    }
    return AV_CODEC_ID_NONE;
}

template <typename T>
void ClampToFullScale(T* samples, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const T v = samples[i];
        samples[i] = v != v ? T(0) : v > T(1) ? T(1) : v < T(-1) ? T(-1) : v;
    }
}

// Float samples beyond full scale become full scale and NaN silence, in the frame itself: the
// sample conversion saturates only what lies near full scale and turns larger values, infinities
// and NaN into arbitrary samples. False when the frame cannot be made writable.
bool ClampFloatSamples(AVFrame* frame) {
    const auto format = static_cast<AVSampleFormat>(frame->format);
    const bool isFloat = format == AV_SAMPLE_FMT_FLT || format == AV_SAMPLE_FMT_FLTP;
    if (!isFloat && format != AV_SAMPLE_FMT_DBL && format != AV_SAMPLE_FMT_DBLP) return true;
    if (av_frame_make_writable(frame) < 0) return false;
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    const int channels = frame->ch_layout.nb_channels;
    const size_t perPlane = size_t(frame->nb_samples) * size_t(planar ? 1 : channels);
    for (int plane = 0; plane < (planar ? channels : 1); ++plane) {
        if (isFloat) {
            ClampToFullScale(reinterpret_cast<float*>(frame->extended_data[plane]), perPlane);
        } else {
            ClampToFullScale(reinterpret_cast<double*>(frame->extended_data[plane]), perPlane);
        }
    }
    return true;
}

}  // namespace

struct AudioConverter::Impl {
    Plan plan;
    const AVCodec* decoder = nullptr;
    AVCodecContext* codec = nullptr;
    AVCodecParserContext* parser = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    AVChannelLayout outputLayout{};
    // The sample-format converter and the input it was made for.
    SwrContext* resampler = nullptr;
    int resamplerFormat = -1;
    int resamplerRate = 0;
    AVChannelLayout resamplerLayout{};
    bool ended = false;  // an END conversion emptied the decoder; the next piece starts afresh

    std::vector<uint8_t> pending;  // PCM made but not delivered, from pendingHead on
    size_t pendingHead = 0;
    std::vector<uint8_t> scratch;
    // A copy of the stream piece being parsed, followed by the zero bytes the parser may read
    // past its end.
    std::vector<uint8_t> parseInput;
    // The destination of the conversion under way.
    uint8_t* out = nullptr;
    size_t outLeft = 0;
    size_t outUsed = 0;
    bool failed = false;

    ~Impl() {
        swr_free(&resampler);
        av_channel_layout_uninit(&resamplerLayout);
        av_channel_layout_uninit(&outputLayout);
        if (parser != nullptr) av_parser_close(parser);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
    }

    uint32_t OutputAlign() const { return 2u * plan.channels; }

    bool Start() {
        codec = avcodec_alloc_context3(decoder);
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        if (codec == nullptr || packet == nullptr || frame == nullptr) return false;
        if (plan.channelMask != 0 && static_cast<uint32_t>(__builtin_popcountll(plan.channelMask)) == plan.channels) {
            av_channel_layout_from_mask(&outputLayout, plan.channelMask);
        } else {
            av_channel_layout_default(&outputLayout, plan.channels);
        }
        if (av_channel_layout_copy(&codec->ch_layout, &outputLayout) < 0) return false;
        codec->sample_rate = static_cast<int>(plan.rate);
        codec->block_align = static_cast<int>(plan.blockAlign);
        codec->bits_per_coded_sample = plan.bitsPerCodedSample;
        codec->bit_rate = int64_t{plan.averageBytes} * 8;
        codec->thread_count = 1;
        if (!plan.extra.empty()) {
            codec->extradata = static_cast<uint8_t*>(av_mallocz(plan.extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            if (codec->extradata == nullptr) return false;
            std::memcpy(codec->extradata, plan.extra.data(), plan.extra.size());
            codec->extradata_size = static_cast<int>(plan.extra.size());
        }
        if (avcodec_open2(codec, decoder, nullptr) < 0) return false;
        if (plan.layout == Layout::Stream) {
            parser = av_parser_init(decoder->id);
            if (parser == nullptr) return false;
        }
        return true;
    }

    // The decoder starts a new stream; PCM not delivered yet stays.
    void Restart() {
        avcodec_flush_buffers(codec);
        if (parser != nullptr) {
            av_parser_close(parser);
            parser = av_parser_init(decoder->id);
            if (parser == nullptr) failed = true;
        }
        swr_free(&resampler);
        resamplerFormat = -1;
        ended = false;
    }

    // Hands PCM to the destination, keeping what does not fit.
    void Put(const uint8_t* bytes, size_t n) {
        const size_t now = std::min(n, outLeft);
        if (now > 0) {
            std::memcpy(out + outUsed, bytes, now);
            outUsed += now;
            outLeft -= now;
        }
        if (now < n) pending.insert(pending.end(), bytes + now, bytes + n);
    }

    void PutSilence(uint64_t frames) {
        scratch.assign(static_cast<size_t>(frames) * OutputAlign(), 0);
        Put(scratch.data(), scratch.size());
    }

    void DeliverPending() {
        const size_t n = std::min(pending.size() - pendingHead, outLeft);
        if (n > 0) {
            std::memcpy(out + outUsed, pending.data() + pendingHead, n);
            outUsed += n;
            outLeft -= n;
            pendingHead += n;
        }
        if (pendingHead == pending.size()) {
            pending.clear();
            pendingHead = 0;
        }
    }

    bool HasPending() const { return pending.size() > pendingHead; }

    bool SameLayout(const AVChannelLayout& a, const AVChannelLayout& b) const {
        return av_channel_layout_compare(&a, &b) == 0;
    }

    // Makes (or keeps) the converter for frames like this one.
    bool ReadyResampler(const AVFrame* decoded) {
        if (resampler != nullptr && resamplerFormat == decoded->format && resamplerRate == decoded->sample_rate &&
            SameLayout(resamplerLayout, decoded->ch_layout)) {
            return true;
        }
        swr_free(&resampler);
        av_channel_layout_uninit(&resamplerLayout);
        if (av_channel_layout_copy(&resamplerLayout, &decoded->ch_layout) < 0) return false;
        if (swr_alloc_set_opts2(&resampler, &outputLayout, AV_SAMPLE_FMT_S16, static_cast<int>(plan.rate),
                                &resamplerLayout, static_cast<AVSampleFormat>(decoded->format), decoded->sample_rate, 0,
                                nullptr) < 0 ||
            swr_init(resampler) < 0) {
            swr_free(&resampler);
            return false;
        }
        resamplerFormat = decoded->format;
        resamplerRate = decoded->sample_rate;
        return true;
    }

    // Turns a decoded frame (or, with null, what the resampler still holds) into PCM.
    bool Emit(AVFrame* decoded) {
        if (decoded != nullptr && decoded->format == AV_SAMPLE_FMT_S16 && decoded->sample_rate == int(plan.rate) &&
            SameLayout(decoded->ch_layout, outputLayout)) {
            Put(decoded->data[0], size_t(decoded->nb_samples) * OutputAlign());
            return true;
        }
        if (decoded != nullptr && (!ReadyResampler(decoded) || !ClampFloatSamples(decoded))) return false;
        if (resampler == nullptr) return true;
        const int in = decoded != nullptr ? decoded->nb_samples : 0;
        const int room = swr_get_out_samples(resampler, in);
        if (room <= 0) return true;
        const size_t bytes = size_t(room) * OutputAlign();
        // Straight into the destination when it has room, else through the scratch block.
        uint8_t* target = outLeft >= bytes ? out + outUsed : nullptr;
        if (target == nullptr) {
            scratch.resize(bytes);
            target = scratch.data();
        }
        const int made =
            swr_convert(resampler, &target, room,
                        decoded != nullptr ? const_cast<const uint8_t**>(decoded->extended_data) : nullptr, in);
        if (made < 0) return false;
        const size_t madeBytes = size_t(made) * OutputAlign();
        if (target == out + outUsed) {
            outUsed += madeBytes;
            outLeft -= madeBytes;
        } else {
            Put(scratch.data(), madeBytes);
        }
        return true;
    }

    // Receives every frame the decoder has ready; the frames it gave, or -1 on a decode error.
    int64_t Receive() {
        int64_t frames = 0;
        for (;;) {
            const int received = avcodec_receive_frame(codec, frame);
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return frames;
            if (received < 0) return received == AVERROR(ENOMEM) ? (failed = true, -1) : -1;
            frames += frame->nb_samples;
            if (!Emit(frame)) failed = true;
            av_frame_unref(frame);
            if (failed) return -1;
        }
    }

    // Decodes one packet. Returns the frames it gave; a refused packet gives none.
    int64_t Decode(const uint8_t* data, size_t n) {
        if (av_new_packet(packet, static_cast<int>(n)) < 0) {
            failed = true;
            return 0;
        }
        std::memcpy(packet->data, data, n);
        const int sent = avcodec_send_packet(codec, packet);
        av_packet_unref(packet);
        if (sent == AVERROR(ENOMEM)) failed = true;
        const int64_t frames = Receive();
        return sent < 0 || frames < 0 ? 0 : frames;
    }

    size_t Produced() const { return outUsed + pending.size() - pendingHead; }

    // Takes back the last bytes made (from the pending PCM first).
    void TakeBack(size_t bytes) {
        const size_t fromPending = std::min(bytes, pending.size() - pendingHead);
        pending.resize(pending.size() - fromPending);
        const size_t fromOut = std::min(bytes - fromPending, outUsed);
        outUsed -= fromOut;
        outLeft += fromOut;
    }

    // Decodes one packet of a block format into exactly expectedFrames frames: what the decoder
    // refuses or leaves out plays as silence, so that the stream keeps its timing, and a partial
    // last block gives only the frames its bytes hold.
    void DecodeBlock(const uint8_t* data, size_t n, uint64_t expectedFrames, bool last = false) {
        const size_t before = Produced();
        Decode(data, n);
        // A decoder may take a short packet in several goes: at the end, all of it comes out now.
        if (last && !failed && avcodec_send_packet(codec, nullptr) >= 0) Receive();
        if (failed) return;
        const size_t made = Produced() - before;
        const size_t expected = static_cast<size_t>(expectedFrames) * OutputAlign();
        if (made > expected) TakeBack(made - expected);
        if (made < expected) PutSilence((expected - made) / OutputAlign());
    }

    // Empties the decoder (and the frame parser and resampler) at the end of a stream.
    void Drain() {
        if (parser != nullptr) {
            uint8_t* data = nullptr;
            int size = 0;
            av_parser_parse2(parser, codec, &data, &size, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            if (size > 0) Decode(data, size_t(size));
        }
        if (avcodec_send_packet(codec, nullptr) >= 0) Receive();
        if (!failed && resampler != nullptr && !Emit(nullptr)) failed = true;
        ended = true;
    }

    size_t ConvertBlocks(const uint8_t* source, size_t sourceBytes, uint32_t flags) {
        const size_t align = plan.blockAlign;
        const size_t whole = sourceBytes / align * align;
        const size_t run = plan.layout == Layout::Frames ? size_t{kFramesPerPacket} * align : align;
        size_t used = 0;
        while (used < whole && !HasPending() && !failed) {
            const size_t n = std::min(run, whole - used);
            DecodeBlock(source + used, n, n / align * plan.framesPerBlock);
            used += n;
        }
        if ((flags & AUDIO_CONVERT_END) && used == whole && whole < sourceBytes && !HasPending() && !failed) {
            // A partial last block: what the decoder makes of it, or nothing.
            const size_t n = sourceBytes - whole;
            if (const uint64_t frames = plan.PartialFrames(n)) DecodeBlock(source + used, n, frames, true);
            used = sourceBytes;
        }
        return used;
    }

    size_t ConvertStream(const uint8_t* source, size_t sourceBytes) {
        size_t used = 0;
        while (used < sourceBytes && !HasPending() && !failed) {
            uint8_t* data = nullptr;
            int size = 0;
            // The parser reads up to its padding past the bytes it is given: the caller's bytes
            // after the chunk serve as that room, and only the last few are parsed from a copy
            // followed by zeros.
            const size_t left = sourceBytes - used;
            const uint8_t* input = source + used;
            int chunk;
            if (left > AV_INPUT_BUFFER_PADDING_SIZE) {
                chunk = static_cast<int>(std::min<size_t>(left - AV_INPUT_BUFFER_PADDING_SIZE, 1 << 20));
            } else {
                parseInput.assign(input, input + left);
                parseInput.resize(left + AV_INPUT_BUFFER_PADDING_SIZE, 0);
                input = parseInput.data();
                chunk = static_cast<int>(left);
            }
            const int taken =
                av_parser_parse2(parser, codec, &data, &size, input, chunk, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            if (taken < 0) {
                failed = true;
                break;
            }
            used += size_t(taken);
            if (size > 0) Decode(data, size_t(size));
            if (taken == 0 && size == 0) break;
        }
        return used;
    }

    bool Convert(const uint8_t* source, size_t sourceBytes, size_t* sourceUsed, uint8_t* destination,
                 size_t destinationBytes, size_t* destinationUsed, uint32_t flags) {
        *sourceUsed = 0;
        *destinationUsed = 0;
        if (failed) return false;
        if (source == nullptr) sourceBytes = 0;
        if (destination == nullptr) destinationBytes = 0;
        if ((flags & AUDIO_CONVERT_START) || ended) Restart();
        out = destination;
        outLeft = destinationBytes;
        outUsed = 0;
        DeliverPending();
        size_t used = 0;
        if (!HasPending()) {
            used = plan.layout == Layout::Stream ? ConvertStream(source, sourceBytes)
                                                 : ConvertBlocks(source, sourceBytes, flags);
        }
        if ((flags & AUDIO_CONVERT_END) && used == sourceBytes && !HasPending() && !failed) Drain();
        *sourceUsed = used;
        *destinationUsed = outUsed;
        out = nullptr;
        return !failed;
    }
};

std::unique_ptr<AudioConverter> AudioConverter::Open(const void* format, size_t size) {
    // Complaints about damaged data go nowhere: a refused block plays as silence.
    av_log_set_level(AV_LOG_QUIET);
    auto impl = std::make_unique<Impl>();
    if (!MakePlan(static_cast<const uint8_t*>(format), size, &impl->plan)) return nullptr;
    impl->decoder = avcodec_find_decoder(CodecId(impl->plan.codec));
    if (impl->decoder == nullptr || !impl->Start()) return nullptr;
    return std::unique_ptr<AudioConverter>(new AudioConverter(std::move(impl)));
}

bool AudioConverter::Convert(const uint8_t* source, size_t sourceBytes, size_t* sourceUsed, uint8_t* destination,
                             size_t destinationBytes, size_t* destinationUsed, uint32_t flags) {
    size_t ignoredSource = 0, ignoredDestination = 0;
    return m_impl->Convert(source, sourceBytes, sourceUsed != nullptr ? sourceUsed : &ignoredSource, destination,
                           destinationBytes, destinationUsed != nullptr ? destinationUsed : &ignoredDestination, flags);
}

size_t AudioConverter::GetPendingBytes() const { return m_impl->pending.size() - m_impl->pendingHead; }

bool AudioConverterAvailable() { return true; }

#else  // no audio decoders in this build

struct AudioConverter::Impl {
    Plan plan;
};

std::unique_ptr<AudioConverter> AudioConverter::Open(const void*, size_t) { return nullptr; }

bool AudioConverter::Convert(const uint8_t*, size_t, size_t* sourceUsed, uint8_t*, size_t, size_t* destinationUsed,
                             uint32_t) {
    if (sourceUsed != nullptr) *sourceUsed = 0;
    if (destinationUsed != nullptr) *destinationUsed = 0;
    return false;
}

size_t AudioConverter::GetPendingBytes() const { return 0; }

bool AudioConverterAvailable() { return false; }

#endif

AudioConverter::AudioConverter(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
AudioConverter::~AudioConverter() = default;

uint16_t AudioConverter::GetChannels() const { return m_impl->plan.channels; }
uint32_t AudioConverter::GetSamplesPerSecond() const { return m_impl->plan.rate; }
uint32_t AudioConverter::GetSourceBlockAlign() const { return m_impl->plan.blockAlign; }
uint32_t AudioConverter::GetFramesPerBlock() const { return m_impl->plan.framesPerBlock; }

uint64_t AudioConverter::SourceBytesFor(uint64_t destinationBytes) const {
    const Plan& plan = m_impl->plan;
    const uint64_t frames = destinationBytes / GetOutputBlockAlign();
    if (plan.layout == Layout::Stream) {
        return static_cast<uint64_t>(static_cast<unsigned __int128>(frames) * plan.averageBytes / plan.rate);
    }
    return frames / plan.framesPerBlock * plan.blockAlign;
}

uint64_t AudioConverter::DestinationBytesFor(uint64_t sourceBytes) const {
    const Plan& plan = m_impl->plan;
    if (sourceBytes == 0) return 0;
    uint64_t frames;
    if (plan.layout == Layout::Stream) {
        frames = static_cast<uint64_t>(static_cast<unsigned __int128>(sourceBytes) * plan.rate / plan.averageBytes) +
                 kMpegFrameSamples;
    } else {
        frames =
            sourceBytes / plan.blockAlign * plan.framesPerBlock + plan.PartialFrames(sourceBytes % plan.blockAlign);
    }
    const unsigned __int128 bytes = static_cast<unsigned __int128>(frames) * GetOutputBlockAlign();
    return bytes > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(bytes);
}

bool DecodeWaveData(const void* format, size_t formatSize, const uint8_t* data, size_t dataBytes,
                    std::vector<uint8_t>* pcm, uint64_t maxBytes) {
    if (pcm == nullptr || (data == nullptr && dataBytes > 0)) return false;
    std::unique_ptr<AudioConverter> converter = AudioConverter::Open(format, formatSize);
    if (!converter) return false;
    const size_t start = pcm->size();
    const uint64_t frameRoom = uint64_t{converter->GetOutputBlockAlign()} * kMpegFrameSamples;
    // Pieces of whole blocks, about a second each, so that the PCM grows as it comes and the
    // bound is checked early.
    const uint64_t second = uint64_t{converter->GetSamplesPerSecond()} * converter->GetOutputBlockAlign();
    const size_t piece =
        static_cast<size_t>(std::max<uint64_t>(converter->GetSourceBlockAlign(), converter->SourceBytesFor(second)));
    size_t at = 0;
    bool first = true;
    for (;;) {
        const size_t n = std::min(piece, dataBytes - at);
        const bool last = at + n == dataBytes;
        const uint32_t flags =
            (first ? AUDIO_CONVERT_START : 0u) | (last ? AUDIO_CONVERT_END : AUDIO_CONVERT_BLOCK_ALIGN);
        const uint64_t room = converter->DestinationBytesFor(n) + converter->GetPendingBytes() + frameRoom;
        const size_t before = pcm->size();
        pcm->resize(before + static_cast<size_t>(room));
        size_t used = 0, written = 0;
        const bool ok =
            converter->Convert(data + at, n, &used, pcm->data() + before, static_cast<size_t>(room), &written, flags);
        pcm->resize(before + written);
        if (!ok || pcm->size() - start > maxBytes) {
            pcm->resize(start);
            return false;
        }
        at += used;
        first = false;
        if (last && at == dataBytes && converter->GetPendingBytes() == 0) break;
        if (used == 0 && written == 0) break;  // a decoder that takes nothing more
    }
    return true;
}

}  // namespace platform
