// Lossless image coding on real pictures: the KIRVO lossless codec with each of its symbol coders
// beside libpng (levels 6 and 9) and WebP lossless, in one run. Counters: bits_per_pixel of the
// coded pictures and bytes_per_second of raw pixels (three bytes a pixel for photos, four for
// art with alpha).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codec/codec_library.h"
#include "codec/kirvo_context.h"
#include "codec/kirvo_decoder.h"
#include "codec/kirvo_encoder.h"

#ifdef KOT_HAVE_PNG
#include <png.h>
#endif
#ifdef KOT_HAVE_TURBOJPEG
#include <turbojpeg.h>
#endif
#ifdef KOT_HAVE_WEBP
#include <webp/decode.h>
#include <webp/encode.h>
#endif

namespace {

// Compares lossless image codecs on whole sets of pictures held as packed rows in memory. Photos,
// Art and Sprites load or draw their set once, on first use, and Set picks one by name. The
// entries of kCodecs wrap each library behind the same pair of function pointers; Encode and
// Decode run such a pair over every picture of a set, and Decode compares the pixels afterwards.
// The KIRVO streams pass through the two memory contexts, with the header rebuilt from the picture
// for decoding. A static initialiser sets up the codec library and then registers each codec with
// each set.
struct Picture {
    std::vector<uint8_t> pixels;  // blue, green, red (, alpha), rows top-down, no padding
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 3;
    size_t Bytes() const { return pixels.size(); }
};

std::string DataDir() {
    if (const char* d = std::getenv("KOT_BENCH_DATA")) return d;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.cache/zokskin-bench-data";
}

// The error_code form makes a missing folder give an empty list instead of an exception. Sorting
// fixes the order, which a directory iterator leaves open. The extension must match exactly, so
// ".JPG" is not found by ".jpg".
std::vector<std::string> FilesIn(const std::string& dir, const char* ext) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(dir, ec))
        if (e.path().extension() == ext) out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Decodes the folder once and keeps the pixels for the whole run. Without TurboJPEG, or without
// files, the list is empty and the benchmarks report that there are no pictures.
const std::vector<Picture>& Photos() {
    static const std::vector<Picture> photos = [] {
        std::vector<Picture> v;
#ifdef KOT_HAVE_TURBOJPEG
        tjhandle tj = tjInitDecompress();
        for (const std::string& path : FilesIn(DataDir() + "/photos", ".jpg")) {
            std::vector<uint8_t> jpeg = ReadAll(path);
            int w, h, sub, cs;
            // A nonzero result means the header could not be read, and the file is left out of the
            // set.
            if (tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &w, &h, &sub, &cs)) continue;
            Picture p;
            p.width = w;
            p.height = h;
            p.pixels.resize(size_t(w) * h * 3);
            // The pitch of w * 3 gives rows without padding, which View and the other codecs'
            // calls rely on.
            if (tjDecompress2(tj, jpeg.data(), jpeg.size(), p.pixels.data(), w, w * 3, h, TJPF_BGR, 0) == 0)
                v.push_back(std::move(p));
        }
        tjDestroy(tj);
#endif
        return v;
    }();
    return photos;
}

// Loads the PNG files as BGRA and premultiplies them, rounding to the nearest value: a colour of
// 200 at alpha 128 becomes (25,600 + 127) / 255 = 100. Files that cannot be read are left out.
const std::vector<Picture>& Art() {
    static const std::vector<Picture> art = [] {
        std::vector<Picture> v;
#ifdef KOT_HAVE_PNG
        for (const std::string& path : FilesIn(DataDir() + "/art", ".png")) {
            png_image image{};
            image.version = PNG_IMAGE_VERSION;
            if (!png_image_begin_read_from_file(&image, path.c_str())) continue;
            // The format must be set before PNG_IMAGE_SIZE, which works out the buffer size from
            // it, and before finish_read, which converts to it.
            image.format = PNG_FORMAT_BGRA;
            Picture p;
            p.width = int32_t(image.width);
            p.height = int32_t(image.height);
            p.channels = 4;
            p.pixels.resize(PNG_IMAGE_SIZE(image));
            // This call also frees what begin_read allocated, whether it succeeds or not, so
            // neither path needs a clean-up. A row stride of 0 asks for packed rows.
            if (!png_image_finish_read(&image, nullptr, p.pixels.data(), 0, nullptr)) continue;
            // Premultiplied, as the libraries hold alpha pictures.
            for (size_t i = 0; i < p.pixels.size(); i += 4)
                for (int c = 0; c < 3; ++c) p.pixels[i + c] = uint8_t((p.pixels[i + c] * p.pixels[i + 3] + 127) / 255);
            v.push_back(std::move(p));
        }
#endif
        return v;
    }();
    return art;
}

// 300 small sprites, 12 x 11 to 64 x 64, RGBA with premultiplied alpha: a disc of shaded colour
// on a transparent ground with a soft edge, as a skin's buttons and icons are. Made here, so the
// fixed cost of a decode shows without any data fetched.
const std::vector<Picture>& Sprites() {
    static const std::vector<Picture> sprites = [] {
        std::vector<Picture> v;
        uint32_t seed = 12345;
        // A small linear congruential generator, so the sprites do not depend on a library's
        // random functions. The comma updates the seed first and then returns bits 16 to 30 of it,
        // 0 to 32,767. The first call gives 21,468, so the first sprite is 12 + 21,468 % 53 = 15
        // pixels wide.
        auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
        for (int i = 0; i < 300; ++i) {
            Picture p;
            p.width = 12 + int32_t(next() % 53);
            p.height = 11 + int32_t(next() % 54);
            p.channels = 4;
            p.pixels.resize(size_t(p.width) * p.height * 4);
            // The centre lies between pixels for even sizes. A 12 x 11 sprite has cx = 5.5, cy = 5
            // and so r = 5.5.
            const double cx = (p.width - 1) / 2.0, cy = (p.height - 1) / 2.0, r = std::min(cx, cy) + 0.5;
            const uint32_t hue = next();
            for (int32_t y = 0; y < p.height; ++y)
                for (int32_t x = 0; x < p.width; ++x) {
                    const double d = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy));
                    // Opaque up to one pixel inside the radius, then falling to 0 at the radius
                    // itself: half a pixel inside, 0.5 * 255 is cut to 127.
                    const int a = std::clamp(int((r - d) * 255.0), 0, 255);
                    uint8_t* px = &p.pixels[(size_t(y) * p.width + x) * 4];
                    // Brightness is 255 at the centre and falls by less than 128 towards the rim.
                    // Far outside the disc it can go below zero, which does no harm because alpha
                    // is 0 there and wipes out the colour.
                    const int shade = 255 - int(128 * d / (r + 1));
                    // Each channel takes 4 bits of hue, scales them by shade and then by alpha,
                    // which premultiplies the pixel. Hue bits of 5 with shade 255 and alpha 127
                    // give 5 * 255 / 15 = 85, then 85 * 127 / 255 = 42.
                    for (int c = 0; c < 3; ++c) px[c] = uint8_t(((hue >> (c * 4)) & 0xF) * shade / 15 * a / 255);
                    px[3] = uint8_t(a);
                }
            v.push_back(std::move(p));
        }
        return v;
    }();
    return sprites;
}

// Any name other than "photos" and "sprites" gives the art set.
const std::vector<Picture>* Set(const std::string& name) {
    return name == "photos" ? &Photos() : name == "sprites" ? &Sprites() : &Art();
}

// Memory sink and source for the coding contexts.
class MemorySink : public KIRVOEncodeContext {
  public:
    MemorySink() : KIRVOEncodeContext(65536) {}
    uint32_t WriteNextData(const void* data, uint32_t count) override {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + count);
        return count;
    }
    std::vector<uint8_t> bytes;
};

// Feeds a stream held in memory to the decoder. It keeps a reference and no copy, so the vector
// must outlive this object and stay unchanged meanwhile.
class MemorySource : public KIRVODecodeContext {
  public:
    explicit MemorySource(const std::vector<uint8_t>& data) : KIRVODecodeContext(65536), data_(data) {}
    uint32_t ReadNextData(void* buffer, uint32_t count) override {
        // Near the end fewer bytes are handed over than were asked for, and 0 once all are used;
        // the returned count tells the caller.
        size_t take = std::min<size_t>(count, data_.size() - position_);
        std::memcpy(buffer, data_.data() + position_, take);
        position_ += take;
        return uint32_t(take);
    }

  private:
    const std::vector<uint8_t>& data_;
    size_t position_ = 0;
};

// Describes the picture's own pixels without copying them, so the result is valid only while the
// picture lives and its vector is not resized.
ImageInfo View(const Picture& p) {
    ImageInfo info{};
    info.size = IMAGE_INFO_SIZE;
    info.format = p.channels == 4 ? IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA : IMAGE_FORMAT_RGB;
    // The const is cast away because the same structure serves as input and output: KirvoDecode
    // passes a view of its result picture, and the decoder writes through this pointer.
    info.pixels = const_cast<uint8_t*>(p.pixels.data());
    info.width = p.width;
    info.height = p.height;
    info.bitsPerPixel = uint32_t(p.channels * 8);
    info.bytesPerLine = p.width * p.channels;
    info.imageBytes = info.bytesPerLine * p.height;
    return info;
}

// Builds the header for both directions. The benchmark's stream holds what EncodeImage wrote and
// no separate header, so encoder and decoder must get the same architecture and degree from their
// callers. The gamma coder goes with a different version value than the other two.
ImageInfoHeader KirvoHeader(const Picture& p, int32_t arch, uint32_t degree) {
    ImageInfoHeader h;
    h.version = arch == KIRVO_ARCHITECTURE_GAMMA ? KIRVO_LOSSLESS_VERSION : KIRVO_LOSSLESS_MODEL_VERSION;
    h.TransformationCode = KIRVO_TRANSFORM_LOSSLESS;
    h.ArchitectureCode = arch;
    h.format = View(p).format;
    h.width = p.width;
    h.height = p.height;
    h.bitsPerPixel = uint32_t(p.channels * 8);
    h.blockingDegree = degree;
    return h;
}

std::vector<uint8_t> KirvoEncode(const Picture& p, int32_t arch, uint32_t degree) {
    ImageInfoHeader h = KirvoHeader(p, arch, degree);
    KIRVOEncoder encoder;
    MemorySink sink;
    ImageInfo view = View(p);
    // Both calls report failure as nonzero, and an empty stream passes that on. The encoder is not
    // run if Initialize fails.
    if (encoder.Initialize(&h) || encoder.EncodeImage(&view, &sink, 0)) return {};
    return sink.bytes;
}

// Here p supplies the size and channel count for the header; the pixels go to out, whose buffer
// must already have the right length.
bool KirvoDecode(const Picture& p, int32_t arch, uint32_t degree, const std::vector<uint8_t>& stream, Picture* out) {
    ImageInfoHeader h = KirvoHeader(p, arch, degree);
    KIRVODecoder decoder;
    MemorySource source(stream);
    ImageInfo view = View(*out);
    return decoder.Initialize(&h) == 0 && decoder.DecodeImage(&view, &source, 0) == 0;
}

#ifdef KOT_HAVE_PNG
// libpng calls this for each piece of output. The I/O pointer is the vector that PngEncode handed
// to png_set_write_fn.
void PngWrite(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
void PngFlush(png_structp) {}

std::vector<uint8_t> PngEncode(const Picture& p, int level) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back to this point, where setjmp then returns nonzero; the
    // structures are freed and an empty stream is returned.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, PngWrite, PngFlush);
    png_set_compression_level(png, level);
    png_set_IHDR(png, info, uint32_t(p.width), uint32_t(p.height), 8,
                 p.channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // The pixels are held blue first while PNG stores red first. The swap applies to the rows
    // written after this call.
    png_set_bgr(png);
    for (int32_t y = 0; y < p.height; ++y)
        png_write_row(png, const_cast<uint8_t*>(p.pixels.data() + size_t(y) * p.width * p.channels));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

bool PngDecode(const std::vector<uint8_t>& data, Picture* out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) return false;
    // The same channel order as the source pictures, or the comparison in Decode would fail on
    // correct data. The output buffer must be full size already.
    image.format = out->channels == 4 ? PNG_FORMAT_BGRA : PNG_FORMAT_BGR;
    return png_image_finish_read(&image, nullptr, out->pixels.data(), 0, nullptr) != 0;
}
#endif

#ifdef KOT_HAVE_WEBP
// Lossless preset 6 (the encoder's default effort), keeping the colour of transparent pixels.
std::vector<uint8_t> WebpEncode(const Picture& p) {
    WebPConfig config;
    WebPPicture picture;
    if (!WebPConfigInit(&config) || !WebPConfigLosslessPreset(&config, 6) || !WebPPictureInit(&picture)) return {};
    config.exact = 1;
    // Selects ARGB input instead of YUV, whose colour conversion would lose data. It has to be set
    // before the import fills the picture.
    picture.use_argb = 1;
    picture.width = p.width;
    picture.height = p.height;
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    // Import copies the pixels into WebP's own picture, and encoding is skipped if that fails.
    bool ok = (p.channels == 4 ? WebPPictureImportBGRA(&picture, p.pixels.data(), p.width * 4)
                               : WebPPictureImportBGR(&picture, p.pixels.data(), p.width * 3)) &&
              WebPEncode(&config, &picture);
    std::vector<uint8_t> out;
    // The bytes are copied out before the writer's memory is released below.
    if (ok) out.assign(writer.mem, writer.mem + writer.size);
    WebPPictureFree(&picture);
    WebPMemoryWriterClear(&writer);
    return out;
}

bool WebpDecode(const std::vector<uint8_t>& data, Picture* out) {
    int stride = out->width * out->channels;
    // The decoder writes straight into the caller's buffer, is told its size, and returns null on
    // failure.
    uint8_t* r = out->channels == 4
                     ? WebPDecodeBGRAInto(data.data(), data.size(), out->pixels.data(), out->pixels.size(), stride)
                     : WebPDecodeBGRInto(data.data(), data.size(), out->pixels.data(), out->pixels.size(), stride);
    return r != nullptr;
}
#endif

// Plain function pointers, so a table entry can be a function or a lambda without captures. The
// first argument of decode is the source picture, which the KIRVO entries need for the header and
// the PNG and WebP ones ignore.
struct Codec {
    const char* name;
    std::vector<uint8_t> (*encode)(const Picture&);
    bool (*decode)(const Picture&, const std::vector<uint8_t>&, Picture*);
};

// Architecture and degree are template arguments because a plain function pointer has no room to
// carry them; each pair becomes a function of its own.
template <int32_t Arch, uint32_t Degree>
std::vector<uint8_t> KirvoEncodeWith(const Picture& p) {
    return KirvoEncode(p, Arch, Degree);
}
template <int32_t Arch, uint32_t Degree>
bool KirvoDecodeWith(const Picture& p, const std::vector<uint8_t>& s, Picture* out) {
    return KirvoDecode(p, Arch, Degree, s, out);
}

// Registered benchmarks keep pointers to these entries. The table stands before kRegistered, so it
// is ready when that initialiser runs.
const Codec kCodecs[] = {
    {"kirvo_gamma", KirvoEncodeWith<KIRVO_ARCHITECTURE_GAMMA, 4>, KirvoDecodeWith<KIRVO_ARCHITECTURE_GAMMA, 4>},
    {"kirvo_huffman", KirvoEncodeWith<KIRVO_ARCHITECTURE_HUFFMAN, 4>, KirvoDecodeWith<KIRVO_ARCHITECTURE_HUFFMAN, 4>},
    {"kirvo_arithmetic", KirvoEncodeWith<KIRVO_ARCHITECTURE_ARITHMETIC, 4>,
     KirvoDecodeWith<KIRVO_ARCHITECTURE_ARITHMETIC, 4>},
#ifdef KOT_HAVE_PNG
    {"png-6", [](const Picture& p) { return PngEncode(p, 6); },
     [](const Picture&, const std::vector<uint8_t>& s, Picture* out) { return PngDecode(s, out); }},
    {"png-9", [](const Picture& p) { return PngEncode(p, 9); },
     [](const Picture&, const std::vector<uint8_t>& s, Picture* out) { return PngDecode(s, out); }},
#endif
#ifdef KOT_HAVE_WEBP
    {"webp-lossless", WebpEncode,
     [](const Picture&, const std::vector<uint8_t>& s, Picture* out) { return WebpDecode(s, out); }},
#endif
};

double TotalPixels(const std::vector<Picture>& set) {
    double n = 0;
    for (const Picture& p : set) n += double(p.width) * p.height;
    return n;
}

// One iteration encodes the whole set, so the speed is that of the set and large pictures weigh
// more than small ones.
void Encode(benchmark::State& state, const Codec* codec, std::string setName) {
    const std::vector<Picture>& set = *Set(setName);
    if (set.empty()) {
        state.SkipWithError(("no pictures in " + DataDir() + "/" + setName).c_str());
        return;
    }
    size_t coded = 0, raw = 0;
    for (auto _ : state) {
        // Reset in each iteration so the totals describe a single pass; raw is multiplied by the
        // iteration count afterwards.
        coded = raw = 0;
        for (const Picture& p : set) {
            std::vector<uint8_t> s = codec->encode(p);
            benchmark::DoNotOptimize(s.data());
            coded += s.size();
            raw += p.Bytes();
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(raw));
    // All coded bits over all pixels, not a mean of the pictures' own figures: 300,000 bytes for
    // 1,000,000 pixels give 2.4.
    state.counters["bits_per_pixel"] = double(coded) * 8 / TotalPixels(set);
}

// Encodes the set once before timing, then decodes every stream in each iteration and compares the
// pixels after the loop.
void Decode(benchmark::State& state, const Codec* codec, std::string setName) {
    const std::vector<Picture>& set = *Set(setName);
    if (set.empty()) {
        state.SkipWithError(("no pictures in " + DataDir() + "/" + setName).c_str());
        return;
    }
    std::vector<std::vector<uint8_t>> streams;
    std::vector<Picture> outs;
    size_t coded = 0, raw = 0;
    for (const Picture& p : set) {
        streams.push_back(codec->encode(p));
        coded += streams.back().size();
        raw += p.Bytes();
        // The copy gives each output its dimensions, channel count and a full-size buffer, so the
        // timed loop allocates nothing for them.
        outs.push_back(p);
    }
    for (auto _ : state)
        for (size_t i = 0; i < set.size(); ++i)
            if (!codec->decode(set[i], streams[i], &outs[i])) state.SkipWithError("decoding failed");
    for (size_t i = 0; i < set.size(); ++i)
        if (outs[i].pixels != set[i].pixels) state.SkipWithError("decoded pixels differ");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(raw));
    state.counters["bits_per_pixel"] = double(coded) * 8 / TotalPixels(set);
    // What one picture costs, fixed set-up included: the figure that counts for small sprites.
    state.counters["seconds_per_file"] =
        benchmark::Counter(double(set.size()), benchmark::Counter::kIsIterationInvariantRate |
                                                   benchmark::Counter::kInvert);
}

const int kRegistered = [] {
    // Called before anything is registered, and so before any benchmark can run a codec.
    InitializeCodecLibrary();  // the kernels run in the forms this processor has
    for (const char* set : {"photos", "art", "sprites"})
        for (const Codec& c : kCodecs) {
            std::string tail = std::string(c.name) + "/" + set;
            // Encoding passes over the set just once, while decoding below repeats for at least
            // half a second. The set's name is passed as a string of its own, and the pictures are
            // loaded when the benchmark runs.
            benchmark::RegisterBenchmark(("LosslessImageEncode/" + tail).c_str(), Encode, &c, std::string(set))
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
            benchmark::RegisterBenchmark(("LosslessImageDecode/" + tail).c_str(), Decode, &c, std::string(set))
                ->Unit(benchmark::kMillisecond)
                ->MinTime(0.5);
        }
    return 0;
}();

}  // namespace
