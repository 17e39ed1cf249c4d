// The Qt picture decoder: PNG pictures with alpha and with a palette, JPEG pictures, frames in
// and out of order, and files it must not read or names it must not try.
#include "platform/qt/picture_decoder_qt.h"

#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QByteArray>
#include <QtGui/QImage>
#include <cstdio>
#include <string>

namespace {

using namespace platform;

// The prefix keeps this file's pictures apart from those other tests put in the shared temporary
// folder. TempDir() ends with a separator, so the parts can simply be joined.
std::string TempPath(const std::string& name) { return testing::TempDir() + "picture_decoder_qt_" + name; }

// Builds the value from single bytes, lowest first, so the machine's own byte order plays no part.
// It fits rows of 4 bytes a pixel, not Indexed8 rows, and x and y must lie inside the picture.
// Rows are stepped by stride, which may be more than width * 4.
uint32_t Word(const PictureRows& rows, int32_t x, int32_t y) {
    const uint8_t* p = rows.pixels + y * rows.stride + x * 4;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

TEST(PictureDecoderQt, PngWithAlphaInEveryRowForm) {
    QImage image(5, 3, QImage::Format_ARGB32);
    // Column 4 is fully transparent but still has a colour, which is what tells straight alpha
    // from premultiplied alpha below. Pixel (1, 2) is red 40, green 160, blue 200, or 0xFF28A0C8
    // with its opaque alpha.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) image.setPixel(x, y, qRgba(40 * x, 80 * y, 200, x == 4 ? 0 : 255));
    const std::string path = TempPath("alpha.png");
    ASSERT_TRUE(image.save(QString::fromStdString(path), "PNG"));

    std::unique_ptr<PictureDecoder> decoder = CreateQtPictureDecoder();
    std::unique_ptr<Picture> picture = decoder->OpenFile(path);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->GetFrameCount(), 1u);
    EXPECT_EQ(picture->GetPixelForm(), PicturePixelForm::Alpha);
    EXPECT_EQ(picture->GetWidth(), 5);
    EXPECT_EQ(picture->GetHeight(), 3);
    PictureRows rows;
    // The same rows variable is filled again for each form, so its pixels are read between a
    // LockRows and the UnlockRows that follows it.
    ASSERT_TRUE(picture->LockRows(PictureRowForm::Argb32, rows));
    EXPECT_EQ(rows.width, 5);
    EXPECT_EQ(rows.height, 3);
    // Blue, green, red, alpha bytes; the top row first.
    EXPECT_EQ(Word(rows, 1, 2), 0xFF28A0C8u);
    // Straight alpha keeps the colour of a transparent pixel: red 40 * 4 = 160 (0xA0), green 0,
    // blue 200 (0xC8), alpha 0.
    EXPECT_EQ(Word(rows, 4, 0), 0x00A000C8u & 0x00FFFFFF);
    picture->UnlockRows();
    // Premultiplying scales the colour by alpha, so the transparent pixel becomes 0 while the
    // opaque one keeps its value.
    ASSERT_TRUE(picture->LockRows(PictureRowForm::PremultipliedArgb32, rows));
    EXPECT_EQ(Word(rows, 4, 0), 0u);
    EXPECT_EQ(Word(rows, 1, 2), 0xFF28A0C8u);
    picture->UnlockRows();
    // Rgb32 has no alpha to give; its top byte must still read as 0xFF.
    ASSERT_TRUE(picture->LockRows(PictureRowForm::Rgb32, rows));
    EXPECT_EQ(Word(rows, 1, 2) >> 24, 0xFFu);
    picture->UnlockRows();
}

TEST(PictureDecoderQt, PalettePngAndJpeg) {
    QImage indexed(4, 2, QImage::Format_Indexed8);
    indexed.setColorTable({qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)});
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) indexed.setPixel(x, y, uint((x + y) % 3));
    const std::string pngPath = TempPath("indexed.png");
    ASSERT_TRUE(indexed.save(QString::fromStdString(pngPath), "PNG"));
    std::unique_ptr<PictureDecoder> decoder = CreateQtPictureDecoder();
    std::unique_ptr<Picture> png = decoder->OpenFile(pngPath);
    ASSERT_NE(png, nullptr);
    ASSERT_EQ(png->GetPixelForm(), PicturePixelForm::Indexed);
    std::vector<uint32_t> palette;
    ASSERT_TRUE(png->GetPalette(palette));
    // The palette may come back longer than the three colours written, so its exact size is not
    // tested. The top byte of the entries is masked off because this test makes no demand on it.
    ASSERT_GE(palette.size(), 3u);
    EXPECT_EQ(palette[0] & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(palette[2] & 0xFFFFFF, 0x0000FFu);
    PictureRows rows;
    ASSERT_TRUE(png->LockRows(PictureRowForm::Indexed8, rows));
    // One byte a pixel here, and row 1 starts at stride, not at the width of 4. Pixel (2, 1) has
    // index (2 + 1) % 3 = 0.
    EXPECT_EQ(rows.pixels[rows.stride * 1 + 2], 0);
    EXPECT_EQ(rows.pixels[3], 0);
    EXPECT_EQ(rows.pixels[1], 1);
    png->UnlockRows();

    QImage photo(16, 8, QImage::Format_RGB32);
    photo.fill(qRgb(10, 200, 30));
    const std::string jpegPath = TempPath("photo.jpg");
    ASSERT_TRUE(photo.save(QString::fromStdString(jpegPath), "JPEG", 95));
    std::unique_ptr<Picture> jpeg = decoder->OpenFile(jpegPath);
    ASSERT_NE(jpeg, nullptr);
    EXPECT_EQ(jpeg->GetPixelForm(), PicturePixelForm::Opaque);
    ASSERT_TRUE(jpeg->LockRows(PictureRowForm::Rgb32, rows));
    const uint32_t p = Word(rows, 7, 5);
    // JPEG loses detail even at quality 95, so each channel may be off by up to 6.
    EXPECT_NEAR(int(p >> 16 & 255), 10, 6);
    EXPECT_NEAR(int(p >> 8 & 255), 200, 6);
    EXPECT_NEAR(int(p & 255), 30, 6);
    jpeg->UnlockRows();
    // Frames go forward and back.
    EXPECT_TRUE(jpeg->SelectFrame(0));
    EXPECT_FALSE(jpeg->SelectFrame(1));
}

TEST(PictureDecoderQt, OnlyTheNamedFileIsRead) {
    QImage image(2, 2, QImage::Format_RGB32);
    image.fill(Qt::white);
    const std::string path = TempPath("named.png");
    ASSERT_TRUE(image.save(QString::fromStdString(path), "PNG"));
    std::unique_ptr<PictureDecoder> decoder = CreateQtPictureDecoder();
    // The name without its extension is no file: no extension is tried in its place.
    EXPECT_EQ(decoder->OpenFile(TempPath("named")), nullptr);
    EXPECT_EQ(decoder->OpenFile(""), nullptr);
    // Qt itself reads names that begin with ":/" from resources built into the program, so the
    // decoder has to refuse them on its own.
    EXPECT_EQ(decoder->OpenFile(":/qt-project.org/styles/commonstyle/images/up-16.png"), nullptr);
    FILE* f = std::fopen(TempPath("garbage.png").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // The signature is that of a real PNG, so a look at the first bytes is not enough to turn this
    // file down.
    std::fputs("\x89PNG\r\n\x1a\n garbage", f);
    std::fclose(f);
    EXPECT_EQ(decoder->OpenFile(TempPath("garbage.png")), nullptr);
    // The same decoder still opens a good file after the refusals, so the null results above come
    // from the names and contents.
    EXPECT_NE(decoder->OpenFile(path), nullptr);
}

// A small 8-bit BMP in the reader's own writing: 5 x 3 pixels, rows of 8 bytes (3 of them
// padding), uncompressed; its pixel rows start at the offset in bytes 10-13.
QByteArray SmallBmp() {
    // The indices set below run from 0 to 14, all inside the table of 20 colours. Five bytes a row
    // are padded to 8, as BMP rows end on a multiple of 4.
    QImage image(5, 3, QImage::Format_Indexed8);
    // More colours than 4 bits can index.
    QList<QRgb> colours;
    for (int i = 0; i < 20; ++i) colours.append(qRgb(12 * i, 0, 255 - 12 * i));
    image.setColorTable(colours);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) image.setPixel(x, y, uint(x + 5 * y));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return bytes;
}

// Writes the low byte first, as BMP headers do. The four bytes must already exist in the array.
void Put32(QByteArray& bytes, int offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = char(value >> (8 * i));
}

uint32_t Get32(const QByteArray& bytes, int offset) {
    uint32_t value = 0;
    // The step through uint8_t matters where char is signed: a byte of 0x80 or more would
    // otherwise spread ones over the higher bytes.
    for (int i = 0; i < 4; ++i) value |= uint32_t(uint8_t(bytes[offset + i])) << (8 * i);
    return value;
}

TEST(PictureDecoderQt, BmpThatCannotHoldItsRowsIsRefused) {
    const QByteArray small = SmallBmp();
    // These checks pin down the layout that the patched copies below rely on: compression at
    // offset 30, bits a pixel at 28, start of the rows at 10. Width is at 18 and height at 22.
    ASSERT_EQ(Get32(small, 30), 0u);  // uncompressed
    ASSERT_EQ(uint8_t(small[28]), 8);
    const int pixels = int(Get32(small, 10));
    ASSERT_EQ(small.size(), pixels + 3 * 8);

    // Claims 9221 x 12544 pixels, so rows of 9224 bytes and about 115 million bytes in all, with 8
    // bytes present.
    QByteArray huge = small.left(pixels + 8);  // one row of pixel data
    Put32(huge, 18, 9221);
    Put32(huge, 22, 12544);
    QByteArray hugeTopDown = huge;
    // A negative height means the top row comes first; the size check has to use its magnitude.
    Put32(hugeTopDown, 22, uint32_t(-12544));
    QByteArray oneRowShort = small.left(pixels + 2 * 8);
    Put32(oneRowShort, 22, 1000);  // 1000 rows of 8 bytes claimed, 2 held
    // Run lengths may fill a large picture from a few bytes: the end-of-picture code alone.
    QByteArray runLengths = small.left(pixels) + QByteArray("\x00\x01", 2);
    Put32(runLengths, 18, 2000);
    Put32(runLengths, 22, 2000);
    Put32(runLengths, 30, 1);  // 8-bit run lengths
    // Width and height are compared for the files that open; the zeros of the refused ones are
    // never looked at.
    const struct {
        const char* name;
        QByteArray bytes;
        bool opens;
        int32_t width, height;
    } cases[] = {
        {"well-formed", small, true, 5, 3},
        // Writers that leave out the last row's padding: the rows still fit the file.
        {"no-last-padding", small.left(small.size() - 3), true, 5, 3},
        {"huge", huge, false, 0, 0},
        {"huge-top-down", hugeTopDown, false, 0, 0},
        {"more-rows-than-held", oneRowShort, false, 0, 0},
        {"huge-run-lengths", runLengths, true, 2000, 2000},
    };
    std::unique_ptr<PictureDecoder> decoder = CreateQtPictureDecoder();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = TempPath(std::string(c.name) + ".bmp");
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // Written by length, since the bytes contain zeros.
        std::fwrite(c.bytes.constData(), 1, size_t(c.bytes.size()), f);
        std::fclose(f);
        std::unique_ptr<Picture> picture = decoder->OpenFile(path);
        ASSERT_EQ(picture != nullptr, c.opens);
        if (!picture) continue;
        EXPECT_EQ(picture->GetWidth(), c.width);
        EXPECT_EQ(picture->GetHeight(), c.height);
    }
}

}  // namespace
