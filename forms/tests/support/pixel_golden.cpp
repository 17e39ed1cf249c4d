#include "forms/tests/support/pixel_golden.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "graphics/image_buffer.h"
#include "stdlib/processor.h"

#ifdef KOT_HAVE_PNG
#include <png.h>
#endif

namespace {

std::string DataPath(const std::string& name) {
    const char* folder = std::getenv("KOT_TEST_DATA");
    return std::string(folder ? folder : ".") + "/" + name + ".png";
}

// Goldens are the plain forms' pictures: while they are rewritten, the other forms' pictures are
// compared with them as usual.
bool Updating() {
    const char* flag = std::getenv("KOT_UPDATE_GOLDENS");
    return flag && *flag && std::string(flag) != "0" && EnabledProcessorType == 0;
}

// How far one colour byte may lie from the golden under the processor forms in use. The plain and
// MMX forms draw every picture alike. The SSE forms colourise text otherwise: their colour table
// takes each level's colour one interpolation step further and truncates it instead of rounding
// (up to two levels apart), and the blend onto the page truncates where the plain forms round
// (one more): the colourise-over kernel's SSE form, and onto targets with an alpha channel the
// line buffer's alpha store in place of the colourise-composite kernel.
int32_t Tolerance() { return (EnabledProcessorType & PROCESSOR_TYPE_SSE) ? 3 : 0; }

}  // namespace

PixelDump DumpImage(const ImageInfo* image) {
    PixelDump dump;
    if (!image) return dump;
    dump.width = image->width;
    dump.height = image->height < 0 ? -image->height : image->height;
    dump.pixels.resize(size_t(dump.width) * size_t(dump.height));
    const uint32_t kind = image->format & IMAGE_FORMAT_MASK;
    for (int32_t y = 0; y < dump.height; ++y) {
        for (int32_t x = 0; x < dump.width; ++x) {
            uint32_t v = GetImagePixel(image, x, y);
            if ((image->format & IMAGE_FLAG_PALETTE) && image->palette && v < image->paletteCount)
                v = image->palette[v];
            else if (kind == IMAGE_FORMAT_GRAY && image->bitsPerPixel <= 8)
                v = v * 0x010101u;
            dump.pixels[size_t(y) * size_t(dump.width) + size_t(x)] = v & 0xFFFFFF;
        }
    }
    return dump;
}

#ifdef KOT_HAVE_PNG

bool GoldensAvailable() { return true; }

bool WritePngFile(const std::string& path, const PixelDump& dump) {
    if (dump.width < 1 || dump.height < 1) return false;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = png && info;
    std::vector<png_byte> row(size_t(dump.width) * 3);
    if (ok && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_set_IHDR(png, info, uint32_t(dump.width), uint32_t(dump.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int32_t y = 0; y < dump.height; ++y) {
            for (int32_t x = 0; x < dump.width; ++x) {
                const uint32_t v = dump.At(x, y);
                row[size_t(x) * 3] = png_byte(v >> 16);
                row[size_t(x) * 3 + 1] = png_byte(v >> 8);
                row[size_t(x) * 3 + 2] = png_byte(v);
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
    } else {
        ok = false;
    }
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    return std::fclose(f) == 0 && ok;
}

bool ReadPngFile(const std::string& path, PixelDump* dump) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    std::vector<png_byte> bytes(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    dump->width = int32_t(image.width);
    dump->height = int32_t(image.height);
    dump->pixels.resize(size_t(image.width) * image.height);
    for (size_t i = 0; i < dump->pixels.size(); ++i)
        dump->pixels[i] = uint32_t(bytes[i * 3]) << 16 | uint32_t(bytes[i * 3 + 1]) << 8 | bytes[i * 3 + 2];
    return true;
}

#else

bool GoldensAvailable() { return false; }
bool WritePngFile(const std::string&, const PixelDump&) { return false; }
bool ReadPngFile(const std::string&, PixelDump*) { return false; }

#endif

::testing::AssertionResult MatchesGolden(const std::string& name, const PixelDump& dump) {
    const std::string path = DataPath(name);
    if (Updating()) {
        if (!WritePngFile(path, dump)) return ::testing::AssertionFailure() << "cannot write " << path;
        return ::testing::AssertionSuccess() << "wrote " << path;
    }
    PixelDump golden;
    if (!ReadPngFile(path, &golden))
        return ::testing::AssertionFailure() << "no golden " << path << " (run with KOT_UPDATE_GOLDENS=1 to make it)";
    const std::string actual = ::testing::TempDir() + name + ".actual.png";
    if (golden.width != dump.width || golden.height != dump.height) {
        WritePngFile(actual, dump);
        return ::testing::AssertionFailure() << name << ": size " << dump.width << "x" << dump.height << ", golden "
                                             << golden.width << "x" << golden.height << "; dump in " << actual;
    }
    const int32_t tolerance = Tolerance();
    size_t differing = 0, first = 0;
    int32_t largest = 0;  // the largest difference of one colour byte
    for (size_t i = 0; i < dump.pixels.size(); ++i) {
        int32_t apart = 0;
        for (int shift = 0; shift < 24; shift += 8) {
            const int32_t a = int32_t(dump.pixels[i] >> shift & 0xFF), b = int32_t(golden.pixels[i] >> shift & 0xFF);
            apart = std::max(apart, a > b ? a - b : b - a);
        }
        if (apart <= tolerance) continue;
        if (differing++ == 0) first = i;
        largest = std::max(largest, apart);
    }
    if (differing == 0) return ::testing::AssertionSuccess();
    WritePngFile(actual, dump);
    char detail[96];
    std::snprintf(detail, sizeof detail, "first at (%d, %d): %06X, golden %06X", int(first % size_t(dump.width)),
                  int(first / size_t(dump.width)), dump.pixels[first], golden.pixels[first]);
    return ::testing::AssertionFailure() << name << ": " << differing << " pixels differ by up to " << largest
                                         << " (allowed " << tolerance << "), " << detail << "; dump in " << actual;
}
