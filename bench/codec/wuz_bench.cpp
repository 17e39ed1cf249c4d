// The WUZ audio codec on the WAVE files of the benchmark data: lossless beside FLAC (level 5),
// and every lossy preset beside Opus and Vorbis at the bitrate WUZ takes for each file. Speeds
// are multiples of real time (x_realtime: seconds of sound per second), sizes as ratio to PCM
// and kbps, quality as snr_db over the whole corpus.
//
// The lossless corpus is every 16-bit mono or stereo file (identical files counted once); the
// lossy one is its 48 kHz part, a rate every anchor takes as it is; "decode-48k-stereo" decodes
// only the 48 kHz stereo files, the mixer's case.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "codec/tests/support/wav_reader.h"
#include "codec/tests/support/wuz_streams.h"
#include "codec/transform.h"
#include "stdlib/processor.h"

#ifdef KOT_HAVE_FLAC
#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>
#endif
#ifdef KOT_HAVE_OPUS
#include <opus.h>
#endif
#if defined(KOT_HAVE_VORBISENC) && defined(KOT_HAVE_VORBIS)
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>
// Encoding comes from vorbisenc and decoding from the base library, so the Vorbis anchor is built
// when both are present.
#define KOT_BENCH_VORBIS 1
#endif

namespace {

// One decoded file. The samples are interleaved, frames * channels of them, so a stereo frame
// takes two entries.
struct Sound {
    std::string name;
    uint32_t channels = 0;
    uint32_t rate = 0;
    uint32_t frames = 0;
    std::vector<int16_t> samples;
    // Frames count per channel, so the channel number plays no part: 24000 frames at 48000 Hz last
    // 0.5 s, mono or stereo.
    double Seconds() const { return double(frames) / rate; }
};

using Corpus = std::vector<Sound>;

// Rate48k and Stereo48k are subsets of All, in that nesting order.
enum class CorpusKind { All, Rate48k, Stereo48k };

// Reads the files on the first call and keeps the three lists in statics, so later calls are cheap
// and the returned references stay valid until the program ends. Benchmarks call it before their
// timed loop, which keeps file reading out of the measurement.
const Corpus& LoadCorpus(CorpusKind kind) {
    static Corpus all, only48k, stereo48k;
    static bool loaded = false;
    if (!loaded) {
        // Set before the scan, so a folder without usable files is not scanned again by the next
        // benchmark.
        loaded = true;
        std::set<size_t> seen;
        for (const auto& path : BenchWavFiles()) {
            WavSound wav;
            if (!ReadWav(path, &wav) || wav.bits != 16 || wav.channels > 2 || wav.Frames() == 0) continue;
            // The key covers the sample data alone: a copy under another file name counts as the
            // same sound, and the first one found is kept.
            const size_t hash = std::hash<std::string>()(std::string(wav.data.begin(), wav.data.end()));
            if (!seen.insert(hash).second) continue;
            Sound s;
            s.name = path.filename().string();
            s.channels = wav.channels;
            s.rate = wav.rate;
            s.frames = wav.Frames();
            s.samples.assign(wav.Samples16(), wav.Samples16() + size_t{s.frames} * s.channels);
            // A 48 kHz stereo file lands in all three lists. The two subsets take copies first,
            // because the last push moves the samples out of s.
            if (s.rate == 48000) only48k.push_back(s);
            if (s.rate == 48000 && s.channels == 2) stereo48k.push_back(s);
            all.push_back(std::move(s));
        }
    }
    return kind == CorpusKind::All ? all : kind == CorpusKind::Rate48k ? only48k : stereo48k;
}

double Seconds(const Corpus& corpus) {
    double total = 0;
    for (const auto& s : corpus) total += s.Seconds();
    return total;
}

// Two bytes per 16-bit sample, all channels included; headers of the WAVE files are not counted.
size_t PcmBytes(const Corpus& corpus) {
    size_t total = 0;
    for (const auto& s : corpus) total += s.samples.size() * 2;
    return total;
}

// Quality over the whole corpus: total signal energy against total error energy.
struct NoiseMeter {
    // Sums of squares over every sample added, so loud and long sounds weigh more than quiet,
    // short ones. An original of 1000 decoded as 990 adds 1000000 to signal and 100 to noise,
    // which alone would give 40 dB.
    double signal = 0, noise = 0;
    void Add(const int16_t* original, const int16_t* decoded, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            signal += double(original[i]) * original[i];
            const double e = double(original[i]) - decoded[i];
            noise += e * e;
        }
    }
    // Without any error the quotient would divide by zero; 100 dB stands for an exact match.
    double Db() const { return noise > 0 ? 10 * std::log10(signal / noise) : 100.0; }
};

// On false the caller must return without entering its timed loop. On true there is at least one
// sound, which SetCounters needs because it divides by the corpus's length and size.
bool CheckCorpus(benchmark::State& state, const Corpus& corpus) {
    if (corpus.empty()) {
        state.SkipWithError("no 16-bit WAVE files in $KOT_BENCH_DATA/wav (run scripts/bench-data)");
        return false;
    }
    return true;
}

// codedBytes is the size of one pass over the corpus, not the sum over all iterations. Ten seconds
// of 48 kHz stereo are 1920000 PCM bytes; coded in 240000 bytes they give a ratio of 0.125 and 192
// kbps.
void SetCounters(benchmark::State& state, const Corpus& corpus, size_t codedBytes) {
    // The library multiplies this value by the iteration count and divides by the measured time:
    // 10 s of sound coded 50 times in 2 s shows as 250.
    state.counters["x_realtime"] = benchmark::Counter(Seconds(corpus), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["ratio"] = double(codedBytes) / PcmBytes(corpus);
    state.counters["kbps"] = codedBytes * 8.0 / Seconds(corpus) / 1000.0;
}

// ---------------------------------------------------------------------------------------
// WUZ

// The editor's import: blocks of 32768 frames, a key block every 4.
constexpr uint32_t kBlockFrames = 32768;
// With 32768 frames per block, key blocks lie 131072 frames apart, about 2.7 s at 48 kHz.
constexpr uint32_t kKeyInterval = 4;
// Shares the preset parameter with the lossy presets, which count up from 0, so it can't collide
// with one of them.
constexpr int kLossless = -1;

CorpusKind DefaultCorpus(int preset) { return preset == kLossless ? CorpusKind::All : CorpusKind::Rate48k; }

// For kLossless the architecture is ignored and parameters stays as the caller constructed it;
// both matter to the lossy header alone.
SoundInfoHeader WuzHeader(const Sound& s, int preset, int32_t architecture, SoundEncoderParameters* parameters) {
    if (preset == kLossless) return LosslessSoundHeader(s.channels, 16, s.rate, s.frames);
    return LossySoundHeader(preset, architecture, s.channels, s.rate, s.frames, parameters);
}

// The result runs parallel to the corpus: streams[i] belongs to corpus[i], and the decoding and
// bitrate code relies on that index.
std::vector<WuzStream> EncodeCorpus(const Corpus& corpus, int preset, int32_t architecture) {
    std::vector<WuzStream> streams(corpus.size());
    for (size_t i = 0; i < corpus.size(); ++i) {
        // A fresh object per sound, handed to the header call first and then to the encoder, so no
        // settings carry over from the sound before.
        SoundEncoderParameters parameters;
        const SoundInfoHeader info = WuzHeader(corpus[i], preset, architecture, &parameters);
        EncodeWuzStream(info, &parameters, corpus[i].samples.data(), corpus[i].frames, kBlockFrames, kKeyInterval,
                        &streams[i]);
    }
    return streams;
}

size_t CodedBytes(const std::vector<WuzStream>& streams) {
    size_t total = 0;
    for (const auto& s : streams) total += s.CodedBytes();
    return total;
}

// Bits per second that WUZ takes for each file at a preset (the anchors' target rates).
const std::vector<double>& WuzBitrates(int preset) {
    // Several anchor benchmarks ask for the same preset, and the library may run a benchmark
    // function more than once to settle its iteration count; the cache spares them the repeated
    // encoding. Map entries don't move when others are added, so returned references stay valid.
    static std::map<int, std::vector<double>> cache;
    auto found = cache.find(preset);
    if (found != cache.end()) return found->second;
    const Corpus& corpus = LoadCorpus(CorpusKind::Rate48k);
    // Encodes with architecture -1, so the anchors are matched to the plain WUZ variant and not to
    // the \"-arith\" one.
    const auto streams = EncodeCorpus(corpus, preset, -1);
    std::vector<double> rates;
    // A 10 s file that codes to 120000 bytes gives 96000 bits per second. The order is that of the
    // 48 kHz corpus, so callers must index it with that same corpus.
    for (size_t i = 0; i < corpus.size(); ++i) rates.push_back(streams[i].CodedBytes() * 8.0 / corpus[i].Seconds());
    return cache[preset] = rates;
}

// Times the whole encoding of the corpus, including header building and the allocation of the
// streams. The tables are built and the files loaded before timing starts.
void WuzEncode(benchmark::State& state, int preset, int32_t architecture) {
    BuildCosineTables();
    const Corpus& corpus = LoadCorpus(DefaultCorpus(preset));
    if (!CheckCorpus(state, corpus)) return;
    size_t coded = 0;
    for (auto _ : state) {
        const auto streams = EncodeCorpus(corpus, preset, architecture);
        // Assigned, not added up, so SetCounters receives the size of a single pass.
        coded = CodedBytes(streams);
        benchmark::DoNotOptimize(coded);
    }
    SetCounters(state, corpus, coded);
}

// Decodes as the sound player does: one decoder and context per stream, blocks in order.
void WuzDecode(benchmark::State& state, int preset, int32_t architecture, CorpusKind kind) {
    BuildCosineTables();
    const Corpus& corpus = LoadCorpus(kind);
    if (!CheckCorpus(state, corpus)) return;
    const auto streams = EncodeCorpus(corpus, preset, architecture);
    std::vector<std::vector<int16_t>> outputs(corpus.size());
    // Sized up front, so the timed loop writes into ready memory and measures no allocation.
    for (size_t i = 0; i < corpus.size(); ++i) outputs[i].resize(corpus[i].samples.size());
    KIRVODecodeContext context(65536);
    WUZDecoder decoder;
    bool failed = false;
    for (auto _ : state) {
        for (size_t i = 0; i < streams.size(); ++i) {
            // The same decoder object serves the whole corpus and is set up anew from each
            // stream's header before its first block. OutputBytes and DecodeSound below then work
            // for that stream.
            decoder.Initialize(streams[i].info);
            int16_t* out = outputs[i].data();
            for (const auto& block : streams[i].blocks) {
                EMemoryFile file;
                file.Open(block.data.data(), block.data.size());
                // The context is given the address of a file local to this block's turn, so it
                // must be attached again before each DecodeSound.
                context.AttachInputFile(&file);
                const size_t bytes = static_cast<size_t>(decoder.OutputBytes(block.header.sampleCount));
                // Collected instead of tested at once: the loop runs to its end and the error is
                // reported after timing.
                failed |= decoder.DecodeSound(&context, block.header, out, bytes) != 0;
                // bytes is a byte count and out points to 16-bit samples, hence the half. The next
                // block continues right behind this one.
                out += bytes / 2;
            }
        }
        // Makes the compiler treat the outputs as used, so it can't drop the writes of a pass that
        // the next pass overwrites.
        benchmark::ClobberMemory();
    }
    if (failed) {
        state.SkipWithError("a block failed to decode");
        return;
    }
    NoiseMeter meter;
    for (size_t i = 0; i < corpus.size(); ++i)
        meter.Add(corpus[i].samples.data(), outputs[i].data(), outputs[i].size());
    SetCounters(state, corpus, CodedBytes(streams));
    // Lossy runs report their quality. A lossless run must reproduce each sample: the noise is a
    // sum of squares of whole numbers, so it is zero exactly when nothing differs.
    if (preset != kLossless) {
        state.counters["snr_db"] = meter.Db();
    } else if (meter.noise != 0) {
        state.SkipWithError("lossless round trip differs");
    }
}

// ---------------------------------------------------------------------------------------
// FLAC, level 5

#ifdef KOT_HAVE_FLAC
struct FlacStream {
    // Serves both directions: FlacWrite appends to bytes while encoding, FlacRead takes them from
    // readAt on while decoding, and FlacOutput fills the vector behind out, which the caller must
    // set first.
    std::vector<uint8_t> bytes;
    size_t readAt = 0;
    std::vector<int16_t>* out = nullptr;
};

FLAC__StreamEncoderWriteStatus FlacWrite(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes, uint32_t,
                                         uint32_t, void* client) {
    auto* s = static_cast<FlacStream*>(client);
    s->bytes.insert(s->bytes.end(), buffer, buffer + bytes);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamDecoderReadStatus FlacRead(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* client) {
    auto* s = static_cast<FlacStream*>(client);
    // The library passes its buffer's capacity in *bytes and expects the amount delivered back.
    // With 1000 bytes left and room for 8192, take is 1000; the call after that delivers 0 and
    // reports the end of the stream.
    const size_t take = std::min(*bytes, s->bytes.size() - s->readAt);
    std::memcpy(buffer, s->bytes.data() + s->readAt, take);
    s->readAt += take;
    *bytes = take;
    return take ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

FLAC__StreamDecoderWriteStatus FlacOutput(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                          const FLAC__int32* const buffer[], void* client) {
    auto* s = static_cast<FlacStream*>(client);
    const uint32_t channels = frame->header.channels;
    // The library delivers one array per channel; the samples are woven together frame by frame to
    // match the layout of Sound::samples.
    for (uint32_t t = 0; t < frame->header.blocksize; ++t) {
        for (uint32_t c = 0; c < channels; ++c) s->out->push_back(static_cast<int16_t>(buffer[c][t]));
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// The decoder requires an error callback. Damage needs no handling here, as FlacDecode compares
// the decoded samples with the originals.
void FlacError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

FlacStream FlacEncodeOne(const Sound& s, const std::vector<int32_t>& wide) {
    FlacStream stream;
    FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels(encoder, s.channels);
    FLAC__stream_encoder_set_bits_per_sample(encoder, 16);
    FLAC__stream_encoder_set_sample_rate(encoder, s.rate);
    FLAC__stream_encoder_set_compression_level(encoder, 5);
    // Without seek and tell callbacks the encoder can't go back to rewrite earlier output, so
    // appending in FlacWrite is enough.
    FLAC__stream_encoder_init_stream(encoder, FlacWrite, nullptr, nullptr, nullptr, &stream);
    // The length is counted in samples per channel, so it is frames and not wide.size().
    FLAC__stream_encoder_process_interleaved(encoder, wide.data(), s.frames);
    // Flushes the last, partly filled block through FlacWrite, so it must run before the bytes are
    // used.
    FLAC__stream_encoder_finish(encoder);
    FLAC__stream_encoder_delete(encoder);
    return stream;
}

// The FLAC encoder takes 32-bit samples. Converting ahead of the timed loop keeps that cost out of
// the FLAC figures.
std::vector<std::vector<int32_t>> Widen(const Corpus& corpus) {
    std::vector<std::vector<int32_t>> wide;
    for (const auto& s : corpus) wide.emplace_back(s.samples.begin(), s.samples.end());
    return wide;
}

void FlacEncode(benchmark::State& state) {
    const Corpus& corpus = LoadCorpus(CorpusKind::All);
    if (!CheckCorpus(state, corpus)) return;
    const auto wide = Widen(corpus);
    size_t coded = 0;
    for (auto _ : state) {
        // Reset in each iteration; otherwise the size would grow with the iteration count and
        // spoil ratio and kbps.
        coded = 0;
        for (size_t i = 0; i < corpus.size(); ++i) coded += FlacEncodeOne(corpus[i], wide[i]).bytes.size();
    }
    SetCounters(state, corpus, coded);
}

void FlacDecode(benchmark::State& state) {
    const Corpus& corpus = LoadCorpus(CorpusKind::All);
    if (!CheckCorpus(state, corpus)) return;
    const auto wide = Widen(corpus);
    std::vector<FlacStream> streams;
    size_t coded = 0;
    for (size_t i = 0; i < corpus.size(); ++i) {
        streams.push_back(FlacEncodeOne(corpus[i], wide[i]));
        coded += streams.back().bytes.size();
    }
    std::vector<std::vector<int16_t>> outputs(corpus.size());
    for (auto _ : state) {
        for (size_t i = 0; i < streams.size(); ++i) {
            // Clearing keeps the capacity, so the reserve below allocates in the first iteration
            // and has nothing to do in later ones.
            outputs[i].clear();
            outputs[i].reserve(corpus[i].samples.size());
            // The previous iteration left the position at the end; without the rewind FlacRead
            // would report the end of the stream at once. The list of streams no longer grows
            // here, so the address passed as client data stays valid.
            streams[i].readAt = 0;
            streams[i].out = &outputs[i];
            FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
            FLAC__stream_decoder_init_stream(decoder, FlacRead, nullptr, nullptr, nullptr, nullptr, FlacOutput, nullptr,
                                             FlacError, &streams[i]);
            FLAC__stream_decoder_process_until_end_of_stream(decoder);
            FLAC__stream_decoder_delete(decoder);
        }
    }
    // Checked after the loop, so the comparison isn't timed; it covers the output of the last
    // iteration.
    for (size_t i = 0; i < corpus.size(); ++i) {
        if (outputs[i] != corpus[i].samples) state.SkipWithError("FLAC round trip differs");
    }
    SetCounters(state, corpus, coded);
}
#endif

// ---------------------------------------------------------------------------------------
// Opus at WUZ's bitrate per file (20 ms frames, the encoder's look-ahead trimmed)

#ifdef KOT_HAVE_OPUS
struct OpusStream {
    std::vector<std::vector<uint8_t>> packets;
    // In frames per channel, at the sound's own rate: the delay by which the decoded sound lags
    // behind the original.
    int lookahead = 0;
    size_t Bytes() const {
        size_t total = 0;
        for (const auto& p : packets) total += p.size();
        return total;
    }
};

// Codes the sound plus the look-ahead, so that its last frames come out of the decoder despite the
// delay. A 2000-frame sound at 48 kHz with a look-ahead of 312 makes a total of 2312 and packets
// starting at 0, 960 and 1920.
OpusStream OpusEncodeOne(const Sound& s, double bitrate) {
    OpusStream stream;
    int error = 0;
    OpusEncoder* encoder =
        opus_encoder_create(static_cast<int32_t>(s.rate), static_cast<int>(s.channels), OPUS_APPLICATION_AUDIO, &error);
    if (!encoder) return stream;
    // Keeps the target within the range Opus accepts: 4800 bits per second becomes 6000. For such
    // files the kbps counter shows that the rates differ.
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(static_cast<int32_t>(std::clamp(bitrate, 6000.0, 510000.0))));
    opus_encoder_ctl(encoder, OPUS_GET_LOOKAHEAD(&stream.lookahead));
    const uint32_t frame = s.rate / 50;
    const uint32_t total = s.frames + static_cast<uint32_t>(stream.lookahead);
    std::vector<int16_t> pcm(size_t{frame} * s.channels);
    // Ample for 20 ms: at the ceiling of 510000 bits per second a packet comes to about 1275
    // bytes.
    uint8_t packet[4000];
    for (uint32_t start = 0; start < total; start += frame) {
        // The encoder wants full frames, so whatever the sound doesn't fill must be silence and
        // not samples left from the previous packet.
        std::fill(pcm.begin(), pcm.end(), 0);
        // In the 2000-frame example the third packet holds 80 real frames and 880 of silence.
        const uint32_t have = start < s.frames ? std::min(frame, s.frames - start) : 0;
        std::copy_n(s.samples.begin() + size_t{start} * s.channels, size_t{have} * s.channels, pcm.begin());
        const int bytes = opus_encode(encoder, pcm.data(), static_cast<int>(frame), packet, sizeof packet);
        if (bytes < 0) break;
        stream.packets.emplace_back(packet, packet + bytes);
    }
    opus_encoder_destroy(encoder);
    return stream;
}

void OpusDecodeOne(const Sound& s, const OpusStream& stream, std::vector<int16_t>* out) {
    int error = 0;
    OpusDecoder* decoder = opus_decoder_create(static_cast<int32_t>(s.rate), static_cast<int>(s.channels), &error);
    if (!decoder) return;
    const uint32_t frame = s.rate / 50;
    // One frame per packet and one to spare, interleaved. Three stereo packets at 48 kHz give (3 +
    // 1) * 960 * 2 = 7680 samples.
    std::vector<int16_t> all(size_t{frame} * s.channels * (stream.packets.size() + 1));
    size_t produced = 0;
    for (const auto& p : stream.packets) {
        // The decoder counts in samples per channel, both for the room it is given and for its
        // result, so the write position has to be multiplied by the channels.
        const int n = opus_decode(decoder, p.data(), static_cast<int32_t>(p.size()), all.data() + produced * s.channels,
                                  static_cast<int>(frame), 0);
        if (n < 0) break;
        produced += static_cast<size_t>(n);
    }
    opus_decoder_destroy(decoder);
    // Dropping the delay lines the output up with the original; a shift of even a few samples
    // would count as noise. With a look-ahead of 312 in stereo, 624 samples are skipped and a
    // 4000-sample sound is taken from 624 to 4624.
    const size_t skip = static_cast<size_t>(stream.lookahead) * s.channels;
    out->assign(all.begin() + static_cast<ptrdiff_t>(std::min(skip, all.size())),
                all.begin() + static_cast<ptrdiff_t>(std::min(skip + s.samples.size(), all.size())));
    // If decoding ended early the rest becomes silence, so the result has the original's length
    // and the missing part counts as error.
    out->resize(s.samples.size(), 0);
}

#endif

// ---------------------------------------------------------------------------------------
// Vorbis at WUZ's bitrate per file (average bitrate mode, or quality 0 where that bitrate is
// outside the encoder's range: kbps shows what it took; packet bytes without Ogg pages)

#ifdef KOT_BENCH_VORBIS
struct VorbisStream {
    // The three header packets are kept apart because decoding needs them first, yet they count in
    // the size. In short files they make up a noticeable share of the kbps.
    std::vector<std::vector<uint8_t>> headers, packets;
    size_t Bytes() const {
        size_t total = 0;
        for (const auto& p : headers) total += p.size();
        for (const auto& p : packets) total += p.size();
        return total;
    }
};

// Copies the data, since the packet points into memory that libvorbis owns and reuses.
std::vector<uint8_t> PacketBytes(const ogg_packet& p) { return std::vector<uint8_t>(p.packet, p.packet + p.bytes); }

VorbisStream VorbisEncodeOne(const Sound& s, double bitrate) {
    VorbisStream stream;
    vorbis_info info;
    vorbis_info_init(&info);
    // The -1 on either side of the bitrate leaves maximum and minimum open, so the encoder aims at
    // an average.
    if (vorbis_encode_init(&info, static_cast<long>(s.channels), static_cast<long>(s.rate), -1,
                           static_cast<long>(bitrate), -1) != 0) {
        // The failed setup is cleared and the structure initialized again before the second
        // attempt, so that attempt starts from a clean state.
        vorbis_info_clear(&info);
        vorbis_info_init(&info);
        if (vorbis_encode_init_vbr(&info, static_cast<long>(s.channels), static_cast<long>(s.rate), 0.0f) != 0) {
            vorbis_info_clear(&info);
            return stream;
        }
    }
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_packet h1, h2, h3, packet;
    vorbis_analysis_headerout(&dsp, &comment, &h1, &h2, &h3);
    stream.headers = {PacketBytes(h1), PacketBytes(h2), PacketBytes(h3)};
    // Moves all finished blocks through the encoder. The packet goes through the bitrate manager,
    // which may hold it back, so analysis gets no packet of its own and the inner loop fetches
    // what is ready.
    auto drain = [&] {
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            while (vorbis_bitrate_flushpacket(&dsp, &packet)) stream.packets.push_back(PacketBytes(packet));
        }
    };
    // Feeds the sound in pieces: 10000 frames go in as 4096, 4096 and 1808, and each piece is
    // drained before the next.
    for (uint32_t start = 0; start < s.frames; start += 4096) {
        const uint32_t n = std::min(4096u, s.frames - start);
        // The library lends one float array per channel, so the interleaved samples are split and
        // scaled to the range from -1 to just under 1.
        float** buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(n));
        for (uint32_t t = 0; t < n; ++t) {
            for (uint32_t c = 0; c < s.channels; ++c)
                buffer[c][t] = s.samples[size_t{start + t} * s.channels + c] / 32768.0f;
        }
        vorbis_analysis_wrote(&dsp, static_cast<int>(n));
        drain();
    }
    // A count of zero marks the end of the input. The drain after it collects the remaining
    // packets; without both, the end of the sound would be lost.
    vorbis_analysis_wrote(&dsp, 0);
    drain();
    // Released in the reverse order of setup; the info goes last because the encoder state refers
    // to it.
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return stream;
}

void VorbisDecodeOne(const Sound& s, const VorbisStream& stream, std::vector<int16_t>* out) {
    out->clear();
    vorbis_info info;
    vorbis_comment comment;
    vorbis_info_init(&info);
    vorbis_comment_init(&comment);
    ogg_packet p{};
    for (size_t i = 0; i < stream.headers.size(); ++i) {
        p.packet = const_cast<unsigned char*>(stream.headers[i].data());
        p.bytes = static_cast<long>(stream.headers[i].size());
        // The first header must be flagged as the start of the stream, and the headers must arrive
        // in the order in which they were made.
        p.b_o_s = i == 0;
        p.packetno = static_cast<ogg_int64_t>(i);
        vorbis_synthesis_headerin(&info, &comment, &p);
    }
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_synthesis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    p.b_o_s = 0;
    // Stops as soon as enough samples are there, since the last blocks can yield more than the
    // sound had.
    for (size_t i = 0; i < stream.packets.size() && out->size() < s.samples.size(); ++i) {
        p.packet = const_cast<unsigned char*>(stream.packets[i].data());
        p.bytes = static_cast<long>(stream.packets[i].size());
        // The headers took the numbers 0 to 2, so the first audio packet is number 3.
        p.packetno = static_cast<ogg_int64_t>(i + 3);
        if (vorbis_synthesis(&block, &p) == 0) vorbis_synthesis_blockin(&dsp, &block);
        float** pcm;
        int n;
        // One packet may yield no samples or several batches. vorbis_synthesis_read must report
        // each batch as consumed, or the same samples would be offered again and the loop would
        // not end.
        while ((n = vorbis_synthesis_pcmout(&dsp, &pcm)) > 0) {
            for (int t = 0; t < n; ++t) {
                for (uint32_t c = 0; c < s.channels; ++c) {
                    // Lossy coding can overshoot full scale, and a plain cast could then wrap
                    // around. A value of 0.5 becomes 16384, while 1.0 would be 32768 and is held
                    // at 32767.
                    out->push_back(
                        static_cast<int16_t>(std::lrint(std::clamp(pcm[c][t] * 32768.0f, -32768.0f, 32767.0f))));
                }
            }
            vorbis_synthesis_read(&dsp, n);
        }
    }
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    // Cuts the surplus of the last block or pads with silence, so the length matches the original
    // for NoiseMeter.
    out->resize(s.samples.size(), 0);
}

#endif

// An anchor coding each 48 kHz file at the bitrate WUZ takes for it at a preset.
template <typename Stream>
void AnchorBench(benchmark::State& state, int preset, bool decode, Stream (*encode)(const Sound&, double),
                 void (*decodeOne)(const Sound&, const Stream&, std::vector<int16_t>*)) {
    // The bitrates from WuzBitrates are indexed like this corpus, so both must use the 48 kHz
    // list.
    const Corpus& corpus = LoadCorpus(CorpusKind::Rate48k);
    if (!CheckCorpus(state, corpus)) return;
    // Has to precede WuzBitrates, which runs the WUZ encoder when the preset isn't cached yet.
    BuildCosineTables();
    const auto& rates = WuzBitrates(preset);
    std::vector<Stream> streams;
    size_t coded = 0;
    for (size_t i = 0; i < corpus.size(); ++i) {
        // Encoded once before timing in both modes: it supplies the size for the counters, and the
        // input when decoding is timed.
        streams.push_back(encode(corpus[i], rates[i]));
        coded += streams.back().Bytes();
    }
    std::vector<std::vector<int16_t>> outputs(corpus.size());
    for (auto _ : state) {
        for (size_t i = 0; i < corpus.size(); ++i) {
            if (decode) {
                decodeOne(corpus[i], streams[i], &outputs[i]);
            } else {
                // Encodes again for the clock alone and discards the stream; asking for its size
                // gives the compiler a result it must produce.
                benchmark::DoNotOptimize(encode(corpus[i], rates[i]).Bytes());
            }
        }
    }
    SetCounters(state, corpus, coded);
    if (decode) {
        NoiseMeter meter;
        for (size_t i = 0; i < corpus.size(); ++i) {
            meter.Add(corpus[i].samples.data(), outputs[i].data(), outputs[i].size());
        }
        state.counters["snr_db"] = meter.Db();
    }
}

// Its initializer registers the benchmarks before main runs. The lambdas are merely stored here,
// so no file is read and nothing is encoded until a benchmark is run.
const bool registered = [] {
    // Takes plain functions and lambdas alike and gives all of them the same unit and a minimum
    // measuring time of 0.3 s.
    auto add = [](const std::string& name, auto function) {
        benchmark::RegisterBenchmark(name.c_str(), function)->Unit(benchmark::kMillisecond)->MinTime(0.3);
    };
    add("SoundLossless/wuz/encode", [](benchmark::State& s) { WuzEncode(s, kLossless, -4); });
    add("SoundLossless/wuz/decode", [](benchmark::State& s) { WuzDecode(s, kLossless, -4, CorpusKind::All); });
    // The mixer's case: 48 kHz stereo sounds decoded ahead of playing.
    add("SoundLossless/wuz/decode-48k-stereo",
        [](benchmark::State& s) { WuzDecode(s, kLossless, -4, CorpusKind::Stereo48k); });
#ifdef KOT_HAVE_FLAC
    add("SoundLossless/flac-5/encode", FlacEncode);
    add("SoundLossless/flac-5/decode", FlacDecode);
#endif
    for (int preset = 0; preset < SOUND_QUALITY_PRESET_COUNT; ++preset) {
        const std::string p = std::to_string(preset);
        // Both variants of a preset get their own names: preset 2 yields SoundLossy/wuz-p2/encode
        // and SoundLossy/wuz-p2-arith/encode.
        for (int32_t architecture : {-1, -16}) {
            const std::string ours = "SoundLossy/wuz-p" + p + (architecture == -16 ? "-arith" : "");
            // Captures by value, because the lambda runs long after the loop variables are gone.
            add(ours + "/encode", [=](benchmark::State& s) { WuzEncode(s, preset, architecture); });
            add(ours + "/decode",
                [=](benchmark::State& s) { WuzDecode(s, preset, architecture, CorpusKind::Rate48k); });
            add(ours + "/decode-48k-stereo",
                [=](benchmark::State& s) { WuzDecode(s, preset, architecture, CorpusKind::Stereo48k); });
        }
#ifdef KOT_HAVE_OPUS
        add("SoundLossy/opus@wuz-p" + p + "/encode",
            [=](benchmark::State& s) { AnchorBench(s, preset, false, OpusEncodeOne, OpusDecodeOne); });
        add("SoundLossy/opus@wuz-p" + p + "/decode",
            [=](benchmark::State& s) { AnchorBench(s, preset, true, OpusEncodeOne, OpusDecodeOne); });
#endif
#ifdef KOT_BENCH_VORBIS
        add("SoundLossy/vorbis@wuz-p" + p + "/encode",
            [=](benchmark::State& s) { AnchorBench(s, preset, false, VorbisEncodeOne, VorbisDecodeOne); });
        add("SoundLossy/vorbis@wuz-p" + p + "/decode",
            [=](benchmark::State& s) { AnchorBench(s, preset, true, VorbisEncodeOne, VorbisDecodeOne); });
#endif
    }
    return true;
}();

}  // namespace
