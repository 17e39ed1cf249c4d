// The lossy image codec on real photographs beside libjpeg-turbo at equal file size: for every
// quality point the bits per pixel, PSNR and SSIM of both (a rate-distortion curve, one point per
// benchmark), and the encode and decode speed of both; difference frames of synthetic pans and of
// a stereo pair against key frames; and the kernel forms of the decoder and the motion search.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec/codec_library.h"
#include "codec/frame_ops.h"
#include "codec/idct.h"
#include "codec/kirvo_context.h"
#include "codec/kirvo_decoder.h"
#include "codec/kirvo_encoder.h"
#include "codec/kirvo_lossy_tables.h"
#include "codec/motion.h"
#include "stdlib/processor.h"

#ifdef KOT_HAVE_TURBOJPEG
#include <turbojpeg.h>
#endif

namespace {

// A 32-bit picture (blue, green, red, fourth byte) in memory of its own.
struct Picture {
    // A default picture is 0 x 0 with no pixels. JpegDecode relies on this: it compares these
    // sizes with the JPEG header and allocates on a mismatch.
    int32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
    // The descriptor only borrows the pixels: it holds a raw pointer into the vector, so it must
    // not outlive the picture or a reallocation of its pixels. The pointer is writable because the
    // same descriptor serves as the decoder's output, which is why the method is not const.
    ImageInfo Info() {
        ImageInfo info{};
        info.size = IMAGE_INFO_SIZE;
        info.format = IMAGE_FORMAT_RGB;
        info.pixels = pixels.data();
        info.width = width;
        info.height = height;
        info.bitsPerPixel = 32;
        // Rows are packed without padding, so 640 pixels give 2560 bytes; Psnr, HalfSize and Crop
        // index the pixels on that assumption.
        info.bytesPerLine = width * 4;
        info.imageBytes = info.bytesPerLine * height;
        return info;
    }
    Picture() = default;
    // Each factor is widened to size_t before multiplying, so large sizes do not overflow 32 bits.
    // The vector starts out zeroed.
    Picture(int32_t w, int32_t h) : width(w), height(h), pixels(size_t(w) * size_t(h) * 4) {}
};

// Encode and decode contexts over memory.
class MemorySink : public KIRVOEncodeContext {
  public:
    MemorySink() : KIRVOEncodeContext(65536) {}
    // Appends the block to the growing vector and reports all of it as taken, so a write is never
    // short.
    uint32_t WriteNextData(const void* data, uint32_t count) override {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + count);
        return count;
    }
    std::vector<uint8_t> bytes;
};

// Serves a stream to the decoder from a vector it does not own: data_ is a reference, so the
// vector must outlive the source and stay unchanged while it is read.
class MemorySource : public KIRVODecodeContext {
  public:
    explicit MemorySource(const std::vector<uint8_t>& data) : KIRVODecodeContext(65536), data_(data) {}
    uint32_t ReadNextData(void* buffer, uint32_t count) override {
        // The request is cut to what is left. Reads of 65536 from a stream of 100000 bytes return
        // 65536, then 34464, then 0, and position_ never passes the end.
        size_t take = std::min<size_t>(count, data_.size() - position_);
        std::memcpy(buffer, data_.data() + position_, take);
        position_ += take;
        return uint32_t(take);
    }

  private:
    const std::vector<uint8_t>& data_;
    size_t position_ = 0;
};

// The initialiser of a function-local static runs once, even with concurrent callers, so every
// entry point may call this without repeating the library setup.
void StartCodec() {
    static const bool started = [] {
        InitializeCodecLibrary();
        return true;
    }();
    (void)started;
}

// Encode and Decode must be given the same header values for one stream. The benchmarks therefore
// build the header here from just the transform and the picture size, and fix everything else.
ImageInfoHeader Header(uint32_t transform, int32_t width, int32_t height) {
    ImageInfoHeader h;
    h.version = 0x00020200;
    h.TransformationCode = transform;
    h.ArchitectureCode = KIRVO_ARCHITECTURE_GAMMA;
    h.format = IMAGE_FORMAT_RGB;
    h.width = width;
    h.height = height;
    h.bitsPerPixel = 32;
    h.sampling = KIRVO_SAMPLING_411;
    h.blockingDegree = 3;
    return h;
}

// Quality points: the quantisation values of the default parameters scaled by the factor.
ImageEncoderParameters Parameters(double quality) {
    // Starts from the default values and multiplies six of them, so a factor of 1.0 leaves the
    // defaults as they are.
    ImageEncoderParameters p;
    for (float* f :
         {&p.lumaLowest, &p.chromaLowest, &p.lumaDiagonal6, &p.chromaDiagonal6, &p.lumaSlope, &p.chromaSlope})
        *f = float(*f * quality);
    return p;
}

// Builds a new encoder for each call, so its setup is part of every timed encode. The picture is
// not const only because Info hands out a writable pointer. A failed encode returns an empty
// stream.
std::vector<uint8_t> Encode(const ImageInfoHeader& h, Picture& picture, double quality) {
    KIRVOEncoder encoder;
    encoder.Initialize(&h);
    ImageEncoderParameters p = Parameters(quality);
    encoder.SetParameters(&p);
    MemorySink sink;
    ImageInfo info = picture.Info();
    if (encoder.EncodeImage(&info, &sink, 0) != 0) return {};
    // The bytes are a member of a local object, which a plain return would copy; the explicit move
    // hands the buffer over instead.
    return std::move(sink.bytes);
}

// The output picture must already have the width and height given in the header, because the
// decoder writes through the descriptor and nothing here resizes it. Returns false if either the
// setup or the decoding reports a nonzero code.
bool Decode(const ImageInfoHeader& h, const std::vector<uint8_t>& stream, Picture* out) {
    KIRVODecoder decoder;
    if (decoder.Initialize(&h) != 0) return false;
    MemorySource source(stream);
    ImageInfo info = out->Info();
    return decoder.DecodeImage(&info, &source, 0) == 0;
}

// Peak signal-to-noise ratio in decibels over blue, green and red together. Both pictures must
// have the same size, since one index runs through both.
double Psnr(const Picture& a, const Picture& b) {
    double sum = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        // Indices 3, 7, 11 and so on are the unused fourth bytes; they would distort the error if
        // they were counted.
        if ((i & 3) == 3) continue;
        double d = double(a.pixels[i]) - double(b.pixels[i]);
        sum += d * d;
    }
    // Three of every four bytes were compared: a 1920 x 1080 picture has 8294400 bytes, of which
    // 6220800 count.
    const double count = double(a.pixels.size()) * 0.75;
    // Identical pictures would divide by zero and get 99 instead. An error of 5 in every sample
    // gives a mean square of 25, so 65025 / 25 = 2601 and about 34.2 dB.
    return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * count / sum);
}

// Mean SSIM of the luma over 8 x 8 windows at a step of 4.
double Ssim(const Picture& a, const Picture& b) {
    // The weights sum to 1, so luma keeps the 0 to 255 range. They are applied in memory order,
    // with blue first.
    auto luma = [](const Picture& p) {
        std::vector<float> y(size_t(p.width) * size_t(p.height));
        for (size_t i = 0; i < y.size(); ++i)
            y[i] = 0.114f * p.pixels[i * 4] + 0.587f * p.pixels[i * 4 + 1] + 0.299f * p.pixels[i * 4 + 2];
        return y;
    };
    const std::vector<float> ya = luma(a), yb = luma(b);
    // These are the usual SSIM constants for 8-bit samples, (0.01 * 255)^2 and (0.03 * 255)^2.
    // They keep the quotient defined for black or flat windows, where means or variances are zero.
    const double c1 = 6.5025, c2 = 58.5225;
    double total = 0;
    int windows = 0;
    for (int32_t y = 0; y + 8 <= a.height; y += 4)
        for (int32_t x = 0; x + 8 <= a.width; x += 4) {
            // Five running sums are enough to derive both means, both variances and the covariance
            // in a single pass over the window.
            double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
            for (int j = 0; j < 8; ++j)
                for (int i = 0; i < 8; ++i) {
                    // Widening the row index to size_t first carries the whole product in that
                    // type.
                    const double p = ya[size_t(y + j) * a.width + x + i], q = yb[size_t(y + j) * a.width + x + i];
                    sa += p;
                    sb += q;
                    saa += p * p;
                    sbb += q * q;
                    sab += p * q;
                }
            // Variance is the mean of the squares less the square of the mean, and the covariance
            // follows the same pattern; 64 is the number of pixels in a window.
            const double ma = sa / 64, mb = sb / 64, va = saa / 64 - ma * ma, vb = sbb / 64 - mb * mb,
                         cov = sab / 64 - ma * mb;
            // Equal windows make numerator and denominator the same and score exactly 1 up to
            // rounding.
            total += ((2 * ma * mb + c1) * (2 * cov + c2)) / ((ma * ma + mb * mb + c1) * (va + vb + c2));
            ++windows;
        }
    return total / windows;
}

// A variable that is set but empty counts as unset. Without HOME the folder is taken relative to
// the current directory.
std::string DataFolder() {
    const char* env = std::getenv("KOT_BENCH_DATA");
    if (env && *env) return env;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : ".") + "/.cache/zokskin-bench-data";
}

#ifdef KOT_HAVE_TURBOJPEG
// A file that cannot be opened yields an empty vector rather than an error; the header check in
// JpegDecode then rejects it.
std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool JpegDecode(tjhandle tj, const std::vector<uint8_t>& jpeg, Picture* out) {
    int w = 0, h = 0, sub = 0, space = 0;
    // The header is read first because the output must have its final size before any pixel is
    // written.
    if (tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &w, &h, &sub, &space) != 0) return false;
    // The picture is replaced only when the size changes, so decoding photographs of one size in a
    // loop reuses the same buffer.
    if (out->width != w || out->height != h) *out = Picture(w, h);
    return tjDecompress2(tj, jpeg.data(), jpeg.size(), out->pixels.data(), w, w * 4, h, TJPF_BGRX, 0) == 0;
}

// The handle must come from tjInitCompress. With a null output pointer and no flags, libjpeg-turbo
// allocates the buffer itself, and the caller has to release it.
std::vector<uint8_t> JpegEncode(tjhandle tj, Picture& picture, int quality) {
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (tjCompress2(tj, picture.pixels.data(), picture.width, picture.width * 4, picture.height, TJPF_BGRX, &out, &size,
                    TJSAMP_420, quality, 0) != 0)
        return {};
    // The stream is copied into a vector so that the library's buffer can go back through tjFree,
    // the release function that matches its allocator.
    std::vector<uint8_t> bytes(out, out + size);
    tjFree(out);
    return bytes;
}

// Half the size, each pixel the mean of a 2 x 2 group: the source's own JPEG blocks no longer
// line up with either codec's blocks, so the anchor gains nothing from re-coding its own grid.
Picture HalfSize(const Picture& p) {
    // Integer division drops an odd last row or column; 1920 x 1080 becomes 960 x 540.
    Picture h(p.width / 2, p.height / 2);
    for (int32_t y = 0; y < h.height; ++y)
        for (int32_t x = 0; x < h.width; ++x)
            for (int c = 0; c < 4; ++c) {
                // Here a is channel c of the upper left pixel and b the same channel one row down;
                // offset 4 reaches the right-hand neighbour.
                const uint8_t* a = p.pixels.data() + (size_t(2 * y) * p.width + 2 * x) * 4 + c;
                const uint8_t* b = a + size_t(p.width) * 4;
                // Adding 2 rounds to nearest: 10, 10, 11, 11 sum to 42, and 44 / 4 gives 11 where
                // plain division would give 10. Four times 255 still gives 255, so the cast loses
                // nothing.
                h.pixels[(size_t(y) * h.width + x) * 4 + c] = uint8_t((a[0] + a[4] + b[0] + b[4] + 2) / 4);
            }
    return h;
}

// The photographs, decoded once: 1920 x 1080 JPEG files of the bench data, and the same at half
// size.
const std::vector<Picture>& FullSizePhotos() {
    static const std::vector<Picture> photos = [] {
        std::vector<Picture> list;
        const std::filesystem::path folder = DataFolder() + "/photos";
        std::error_code ec;
        std::vector<std::filesystem::path> files;
        // With the error code overload, a missing folder gives an empty range instead of an
        // exception. The list then stays empty and the benchmarks skip with a message.
        for (const auto& e : std::filesystem::directory_iterator(folder, ec))
            if (e.path().extension() == ".jpg") files.push_back(e.path());
        // Directory order is unspecified; sorting makes every run pick the same photographs and
        // the same first one, which the movie benchmarks crop.
        std::sort(files.begin(), files.end());
        tjhandle tj = tjInitDecompress();
        for (const auto& f : files) {
            Picture p;
            // A file that fails to decode is passed over and does not count towards the four.
            if (JpegDecode(tj, ReadFile(f), &p)) list.push_back(std::move(p));
            if (list.size() == 4) break;  // four photographs keep a run short
        }
        tjDestroy(tj);
        return list;
    }();
    return photos;
}

const std::vector<Picture>& Photos(bool half = false) {
    // This static is filled on the first call whatever the argument, so even a request for the
    // full size builds the halves once.
    static const std::vector<Picture> halves = [] {
        std::vector<Picture> list;
        for (const Picture& p : FullSizePhotos()) list.push_back(HalfSize(p));
        return list;
    }();
    return half ? halves : FullSizePhotos();
}

// One quality point over every photograph: both codecs' streams at equal size and their measures.
struct Point {
    // These two lists and jpegQuality run parallel to Photos(half): entry i of each belongs to
    // photograph i.
    std::vector<std::vector<uint8_t>> ours, jpeg;
    std::vector<int> jpegQuality;
    // While QualityPoint runs these are sums; before the point is stored they become bits per
    // pixel and means per photograph.
    double oursBits = 0, jpegBits = 0, oursPsnr = 0, jpegPsnr = 0, oursSsim = 0, jpegSsim = 0;
};

// Results are cached by transform, factor and size, so the encode and decode benchmarks of one
// point share a single search. Callers fetch the point before their timed loop. The returned
// reference stays valid as later points are added, because map nodes do not move.
const Point& QualityPoint(uint32_t transform, double quality, bool half) {
    static std::map<std::tuple<uint32_t, double, bool>, Point> cache;
    auto found = cache.find({transform, quality, half});
    if (found != cache.end()) return found->second;
    StartCodec();
    Point point;
    tjhandle compress = tjInitCompress(), decompress = tjInitDecompress();
    double pixels = 0;
    for (const Picture& photo : Photos(half)) {
        Picture source = photo;
        const ImageInfoHeader h = Header(transform, source.width, source.height);
        std::vector<uint8_t> ours = Encode(h, source, quality);
        Picture decoded(source.width, source.height);
        Decode(h, ours, &decoded);
        // The highest JPEG quality whose file is no larger than ours.
        int lo = 1, hi = 100;
        while (lo < hi) {
            // Rounding up makes the search end: with lo 99 and hi 100 it tries 100, whereas
            // rounding down would try 99 again for ever. The first probe is 51. The bisection
            // relies on size growing with quality, and if nothing fits it settles on 1.
            const int mid = (lo + hi + 1) / 2;
            if (JpegEncode(compress, source, mid).size() <= ours.size())
                lo = mid;
            else
                hi = mid - 1;
        }
        // Encoded once more because the last probe may have been a quality that was too large.
        std::vector<uint8_t> jpeg = JpegEncode(compress, source, lo);
        Picture jpegDecoded;
        JpegDecode(decompress, jpeg, &jpegDecoded);
        pixels += double(source.width) * source.height;
        point.oursBits += double(ours.size()) * 8;
        point.jpegBits += double(jpeg.size()) * 8;
        point.oursPsnr += Psnr(source, decoded);
        point.jpegPsnr += Psnr(source, jpegDecoded);
        point.oursSsim += Ssim(source, decoded);
        point.jpegSsim += Ssim(source, jpegDecoded);
        point.ours.push_back(std::move(ours));
        point.jpeg.push_back(std::move(jpeg));
        point.jpegQuality.push_back(lo);
    }
    tjDestroy(compress);
    tjDestroy(decompress);
    // Bits are pooled over all pixels, while PSNR and SSIM are averaged per photograph, so a small
    // picture weighs as much as a large one. The benchmarks check for an empty list first, which
    // keeps n above zero.
    const double n = double(Photos(half).size());
    point.oursBits /= pixels;
    point.jpegBits /= pixels;
    point.oursPsnr /= n;
    point.jpegPsnr /= n;
    point.oursSsim /= n;
    point.jpegSsim /= n;
    return cache.emplace(std::make_tuple(transform, quality, half), std::move(point)).first->second;
}

// Factors for Parameters. The first benchmark argument is an index into this array, not a factor
// itself.
constexpr double kQualities[] = {0.25, 0.4, 0.6, 1.0, 1.6};

// The pixel count is that of one iteration; multiplied by the iterations it makes the reported
// rate pixels per second.
void SetQualityCounters(benchmark::State& state, double bits, double psnr, double ssim, double pixels) {
    state.counters["bits_per_pixel"] = bits;
    state.counters["snr_db"] = psnr;
    state.counters["ssim"] = ssim;
    state.SetItemsProcessed(int64_t(state.iterations() * pixels));
}

double PhotoPixels(bool half) {
    double pixels = 0;
    for (const Picture& p : Photos(half)) pixels += double(p.width) * p.height;
    return pixels;
}

// Arguments: the quality point, and 1 for the half-size photographs.
// Encoding: the time of every photograph, and the point's size and quality.
void EncodeOurs(benchmark::State& state, uint32_t transform) {
    if (Photos().empty()) return state.SkipWithError("no photographs (run scripts/bench-data)");
    const double quality = kQualities[state.range(0)];
    const bool half = state.range(1) != 0;
    // Fetched ahead of the loop so that the search, the decoding and the measures stay out of the
    // encode time.
    const Point& point = QualityPoint(transform, quality, half);
    // Encode needs pictures it may write to, while the shared photographs are const, so the
    // benchmark works on its own copies.
    std::vector<Picture> sources(Photos(half).begin(), Photos(half).end());
    for (auto _ : state)
        for (Picture& p : sources) benchmark::DoNotOptimize(Encode(Header(transform, p.width, p.height), p, quality));
    SetQualityCounters(state, point.oursBits, point.oursPsnr, point.oursSsim, PhotoPixels(half));
}

void EncodeJpeg(benchmark::State& state, uint32_t transform) {
    if (Photos().empty()) return state.SkipWithError("no photographs (run scripts/bench-data)");
    const bool half = state.range(1) != 0;
    // The transform does not affect how the JPEG is made; it only selects whose stream sizes the
    // JPEG qualities were matched to.
    const Point& point = QualityPoint(transform, kQualities[state.range(0)], half);
    std::vector<Picture> sources(Photos(half).begin(), Photos(half).end());
    tjhandle tj = tjInitCompress();
    for (auto _ : state)
        for (size_t i = 0; i < sources.size(); ++i)
            benchmark::DoNotOptimize(JpegEncode(tj, sources[i], point.jpegQuality[i]));
    tjDestroy(tj);
    // Each photograph has its own matched quality; only the first one's is reported.
    state.counters["jpeg_quality"] = double(point.jpegQuality[0]);
    SetQualityCounters(state, point.jpegBits, point.jpegPsnr, point.jpegSsim, PhotoPixels(half));
}

void DecodeOurs(benchmark::State& state, uint32_t transform) {
    if (Photos().empty()) return state.SkipWithError("no photographs (run scripts/bench-data)");
    const bool half = state.range(1) != 0;
    const Point& point = QualityPoint(transform, kQualities[state.range(0)], half);
    const std::vector<Picture>& photos = Photos(half);
    Picture out(photos[0].width, photos[0].height);
    for (auto _ : state)
        for (size_t i = 0; i < point.ours.size(); ++i)
            benchmark::DoNotOptimize(Decode(Header(transform, photos[i].width, photos[i].height), point.ours[i], &out));
    SetQualityCounters(state, point.oursBits, point.oursPsnr, point.oursSsim, PhotoPixels(half));
}

void DecodeJpeg(benchmark::State& state, uint32_t transform) {
    if (Photos().empty()) return state.SkipWithError("no photographs (run scripts/bench-data)");
    const bool half = state.range(1) != 0;
    const Point& point = QualityPoint(transform, kQualities[state.range(0)], half);
    // Starts empty; the first decode gives it its size.
    Picture out;
    tjhandle tj = tjInitDecompress();
    for (auto _ : state)
        for (const auto& jpeg : point.jpeg) benchmark::DoNotOptimize(JpegDecode(tj, jpeg, &out));
    tjDestroy(tj);
    SetQualityCounters(state, point.jpegBits, point.jpegPsnr, point.jpegSsim, PhotoPixels(half));
}

void QualityArguments(benchmark::internal::Benchmark* b) {
    for (int half = 0; half < 2; ++half)
        for (int i = 0; i < int(std::size(kQualities)); ++i) b->Args({i, half});
    // The two loops give 5 x 2 = 10 runs per benchmark. Two fixed iterations replace the library's
    // automatic count, since each one goes through every photograph.
    b->ArgNames({"quality", "half"})->Unit(benchmark::kMillisecond)->Iterations(2);
}

BENCHMARK_CAPTURE(EncodeOurs, kirvo_dct_411, KIRVO_TRANSFORM_DCT)
    ->Name("LossyEncode/ours_dct")
    ->Apply(QualityArguments);
// The JPEG side is registered once per transform because the two transforms' streams, and so the
// matched JPEG sizes, can differ.
BENCHMARK_CAPTURE(EncodeJpeg, at_dct_size, KIRVO_TRANSFORM_DCT)
    ->Name("LossyEncode/jpeg-turbo_at_dct_size")
    ->Apply(QualityArguments);
BENCHMARK_CAPTURE(EncodeOurs, kirvo_lapped_411, KIRVO_TRANSFORM_LAPPED)
    ->Name("LossyEncode/ours_lapped")
    ->Apply(QualityArguments);
BENCHMARK_CAPTURE(EncodeJpeg, at_lapped_size, KIRVO_TRANSFORM_LAPPED)
    ->Name("LossyEncode/jpeg-turbo_at_lapped_size")
    ->Apply(QualityArguments);
BENCHMARK_CAPTURE(DecodeOurs, kirvo_dct_411, KIRVO_TRANSFORM_DCT)
    ->Name("LossyDecode/ours_dct")
    ->Apply(QualityArguments);
BENCHMARK_CAPTURE(DecodeJpeg, at_dct_size, KIRVO_TRANSFORM_DCT)
    ->Name("LossyDecode/jpeg-turbo_at_dct_size")
    ->Apply(QualityArguments);
BENCHMARK_CAPTURE(DecodeOurs, kirvo_lapped_411, KIRVO_TRANSFORM_LAPPED)
    ->Name("LossyDecode/ours_lapped")
    ->Apply(QualityArguments);
BENCHMARK_CAPTURE(DecodeJpeg, at_lapped_size, KIRVO_TRANSFORM_LAPPED)
    ->Name("LossyDecode/jpeg-turbo_at_lapped_size")
    ->Apply(QualityArguments);

// Movies: a window that pans over a photograph, and a stereo pair (two windows a few pixels
// apart, as two eyes see one scene); the difference frame's size against the key frame's.
Picture Crop(const Picture& from, int32_t x0, int32_t y0, int32_t width, int32_t height) {
    // Copies row by row without clipping, so the caller must keep the whole window inside the
    // source picture.
    Picture p(width, height);
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(p.pixels.data() + size_t(y) * width * 4,
                    from.pixels.data() + (size_t(y0 + y) * from.width + x0) * 4, size_t(width) * 4);
    return p;
}

// Encodes a shifted window as a difference against a decoded first window, then decodes it again.
// Search, encode and decode are all inside the timed loop, so the rate covers the whole round
// trip.
void DifferenceFrames(benchmark::State& state, int dx, int dy) {
    if (Photos().empty()) return state.SkipWithError("no photographs (run scripts/bench-data)");
    StartCodec();
    const int32_t width = 640, height = 352;
    const Picture& photo = Photos()[0];
    // In a 1920 x 1080 photograph the windows stay well inside: the largest shift, 11, ends at
    // column 400 + 11 + 640 = 1051.
    Picture first = Crop(photo, 400, 300, width, height), second = Crop(photo, 400 + dx, 300 + dy, width, height);
    const ImageInfoHeader h = Header(KIRVO_TRANSFORM_DCT, width, height);
    Picture reference(width, height), decoded(width, height);
    // The reference is the decoded first frame, not the original, because that is all a decoder
    // would have to predict from.
    Decode(h, Encode(h, first, 1.0), &reference);
    // The same second window coded on its own gives the size that the difference frame is compared
    // with.
    const size_t key = Encode(h, second, 1.0).size();
    size_t difference = 0;
    int32_t measure = 0;
    for (auto _ : state) {
        KIRVOEncoder encoder;
        encoder.Initialize(&h);
        // A fresh copy per iteration gives the search and the encoder the same input each time,
        // whatever they do to its pixels.
        Picture work = second;
        ImageInfo w = work.Info(), r = reference.Info();
        // The search runs on the same encoder object and descriptor before the difference encode,
        // and reports its measure alongside.
        encoder.SearchMotion(&w, &r, &measure, nullptr);
        MemorySink sink;
        encoder.EncodeImage(&w, &sink, KIRVO_ENCODE_DIFFERENCE);
        difference = sink.bytes.size();
        KIRVODecoder decoder;
        decoder.Initialize(&h);
        // The decoder must get the very picture the encoder searched in, or the differences would
        // be added to other pixels.
        decoder.SetReferenceFrames(&r, nullptr);
        MemorySource source(sink.bytes);
        ImageInfo d = decoded.Info();
        decoder.DecodeImage(&d, &source, KIRVO_DECODE_DIFFERENCE);
    }
    state.counters["key_bytes"] = double(key);
    state.counters["difference_bytes"] = double(difference);
    // Below 1 the difference frame is smaller than the key frame; 0.25 would mean a quarter of its
    // bytes.
    state.counters["ratio"] = double(difference) / double(key);
    state.counters["snr_db"] = Psnr(second, decoded);
    state.counters["measure"] = measure;
    state.SetItemsProcessed(int64_t(state.iterations()) * width * height);
}
BENCHMARK_CAPTURE(DifferenceFrames, pan_3_1, 3, 1)->Name("MovieDifference/ours/pan_3_1")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DifferenceFrames, pan_11_minus5, 11, -5)
    ->Name("MovieDifference/ours/pan_11_-5")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DifferenceFrames, stereo_9, 9, 0)
    ->Name("MovieDifference/ours/stereo_9")
    ->Unit(benchmark::kMillisecond);
#endif  // KOT_HAVE_TURBOJPEG

// Kernel forms: plain and SSE2 side by side.
void InverseDctForm(benchmark::State& state, bool sse) {
    // The fixed seed gives the plain and SSE2 runs identical blocks.
    std::mt19937 rng(1);
    std::vector<int16_t> blocks(64 * 256);
    // Values range from -256 to 255.
    for (int16_t& v : blocks) v = int16_t(int(rng() % 512) - 256);
    const InverseDct8x8Function form = sse ? InverseDct8x8Sse : InverseDct8x8Plain;
    std::vector<int16_t> work(blocks.size());
    for (auto _ : state) {
        // The transform works in place, so the coefficients are restored before each pass;
        // otherwise it would run on its own output. This copy is timed in both forms.
        std::memcpy(work.data(), blocks.data(), blocks.size() * 2);
        for (size_t b = 0; b < 256; ++b) form(work.data() + 64 * b, 14, 16);
        benchmark::DoNotOptimize(work.data());
    }
    // An item is one 8 x 8 block, so the rate reads as blocks per second.
    state.SetItemsProcessed(int64_t(state.iterations()) * 256);
}
BENCHMARK_CAPTURE(InverseDctForm, plain, false)->Name("InverseDct8x8/plain");
BENCHMARK_CAPTURE(InverseDctForm, sse, true)->Name("InverseDct8x8/sse");

void MotionKernelForm(benchmark::State& state, bool sse) {
    // Rows are 80 pixels or 320 bytes apart. The loop starts at rows 0 to 15, which leaves two
    // more rows below the last start.
    std::vector<uint8_t> ref(18 * 80 * 4, 7);
    // Room for one line of 16 four-byte pixels; each of the 16 calls overwrites it.
    uint8_t out[64];
    const MotionLineKernel* k = sse ? MotionKernelsSse : MotionKernelsPlain;
    // The argument, 0 to 7, selects the entry of the kernel table.
    const int kernel = int(state.range(0));
    for (auto _ : state) {
        for (int line = 0; line < 16; ++line) k[kernel](out, ref.data() + line * 320, 320, false);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 16 * 64);
}
BENCHMARK_CAPTURE(MotionKernelForm, plain, false)->Name("MotionKernel/plain")->DenseRange(0, 7);
BENCHMARK_CAPTURE(MotionKernelForm, sse, true)->Name("MotionKernel/sse")->DenseRange(0, 7);

void BlockSadForm(benchmark::State& state, bool sse) {
    // 16 rows of 80 pixels each, matching the stride of 320 bytes passed for both blocks.
    std::vector<uint8_t> a(16 * 80 * 4, 3), b(16 * 80 * 4, 200);
    const BlockSadFunction f = sse ? BlockSad16Sse : BlockSad16Plain;
    for (auto _ : state) benchmark::DoNotOptimize(f(a.data(), 320, b.data(), 320, false));
    // Making the result observable keeps the call from being optimised away.
    state.SetBytesProcessed(int64_t(state.iterations()) * 16 * 64);
}
BENCHMARK_CAPTURE(BlockSadForm, plain, false)->Name("BlockSad16/plain");
BENCHMARK_CAPTURE(BlockSadForm, sse, true)->Name("BlockSad16/sse");

}  // namespace
