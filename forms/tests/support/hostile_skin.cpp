/*
 * Builds skin archives in memory as byte vectors and measures the peak resident memory of the
 * process. Each skin builder writes its XML as text and hands it, with any picture files it names,
 * to Skin, which packs them; the pictures are drawn with Plain. The size of a skin's load comes
 * from the counts and sides the caller passes, while the archive holds at most one picture entry
 * however many ids name it. The builders share no state, but the peak covers the whole process, so
 * earlier tests count in it too.
 */
#include "forms/tests/support/hostile_skin.h"

#include <sys/resource.h>

#include <cstring>
#include <memory>
#include <string>

#include "codec/archive_entry.h"
#include "forms/tests/support/sample_skin.h"
#include "graphics/zun_animation.h"
#include "stdlib/byte_order.h"
#include "stdlib/memory_file.h"

namespace sample_skin {

namespace {

// Opaque, with green rising by 16 per column and blue by 16 per row: (3, 2) gives 0xFF003020. From
// column 16 on, the shifted value carries into red.
uint32_t Plain(int32_t x, int32_t y, int32_t) { return 0xFF000000u | uint32_t(x * 16) << 8 | uint32_t(y * 16); }

std::vector<uint8_t> Skin(const std::string& xml, std::vector<ArchiveFile> resources) {
    // The description goes in as the first entry. The vector was taken by value, so the caller's
    // list stays as it was.
    resources.insert(resources.begin(), ArchiveFile{"system.inf", ARCHIVE_ENCODE_COMPRESSED, DescriptionBytes(xml)});
    return BuildArchive(resources);
}

}  // namespace

std::vector<uint8_t> ClaimingImageFile(int32_t width, int32_t height) {
    std::vector<uint8_t> bytes = ImageBytes({"ID_BIG", "big.veq", 16, 16, IMAGE_FORMAT_RGB, 32, Plain});
    // The image info record: its 16-byte record header, then version, transformation,
    // architecture and format before the sides.
    static const char kId[] = "ImageInf";
    // The bound covers the record up to the end of the height, so both writes stay inside: a match
    // at 100 puts the width at 132 and the height at 136 to 139.
    for (size_t at = 0; at + 16 + 24 <= bytes.size(); ++at) {
        if (std::memcmp(&bytes[at], kId, 8) != 0) continue;
        // Only the two sides change; the stored pixels remain those of the 16 x 16 picture.
        WriteLE32(&bytes[at + 16 + 16], uint32_t(width));
        WriteLE32(&bytes[at + 16 + 20], uint32_t(height));
        return bytes;
    }
    // An empty vector tells that no image info record was found.
    return {};
}

std::vector<uint8_t> MissingFrameImageFile(int32_t width, int32_t height, uint32_t named) {
    std::unique_ptr<ZUNAnimation> animation =
        DrawImage({"ID_PIC", "pic.veq", width, height, IMAGE_FORMAT_RGB, 32, Plain});
    // The picture holds only frame 0, so `named` must not be 0 if the step is to point at a
    // missing frame.
    if (!animation || !animation->AddSequenceStep(named)) return {};
    EMemoryFile file;
    file.Create(0);
    if (animation->SaveFile(&file, 0, 0, nullptr) != 0) return {};
    return std::vector<uint8_t>(file.GetData(), file.GetData() + file.GetLength());
}

std::vector<uint8_t> OnePictureSkin(const std::vector<uint8_t>& picture) {
    return Skin("<skin><resource><image id=\"ID_PIC\" src=\"pic.veq\"/></resource><page id=\"ID_MAIN\"/></skin>",
                {{"pic.veq", ARCHIVE_ENCODE_RAW, picture}});
}

std::vector<uint8_t> RepeatedImageSkin(int references, int32_t width, int32_t height) {
    std::string xml = "<skin><resource>";
    // Every id has the same src, so the archive does not grow by a picture per reference. Four
    // references to a claimed 1000 x 1000 at 32 bits stand for 16,000,000 bytes if each is decoded
    // on its own.
    for (int i = 0; i < references; ++i) xml += "<image id=\"ID_BIG" + std::to_string(i) + "\" src=\"big.veq\"/>";
    xml += "</resource><page id=\"ID_MAIN\"/></skin>";
    return Skin(xml, {{"big.veq", ARCHIVE_ENCODE_RAW, ClaimingImageFile(width, height)}});
}

std::vector<uint8_t> ObjectCanvasSkin(int objects, int32_t width, int32_t height) {
    std::string xml = "<skin><resource/><page id=\"ID_MAIN\" width=\"640\" height=\"480\">";
    for (int i = 0; i < objects; ++i) xml += "<object id=\"ID_OBJ" + std::to_string(i) + "\" style=\"ID_BIG\"/>";
    // ID_BIG is declared after the page whose objects name it, so the reference points forward.
    xml += "</page><page id=\"ID_BIG\" width=\"" + std::to_string(width) + "\" height=\"" + std::to_string(height) +
           "\"/></skin>";
    return Skin(xml, {});
}

std::vector<uint8_t> BasePageObjectSkin(int32_t side) {
    const std::string size = "width=\"" + std::to_string(side) + "\" height=\"" + std::to_string(side) + "\"";
    // The same string goes into both pages, so each object id occurs once on the page and once on
    // its base: four items name ID_BIG.
    const std::string objects = "<object id=\"ID_OBJ0\" style=\"ID_BIG\"/><object id=\"ID_OBJ1\" style=\"ID_BIG\"/>";
    return Skin("<skin><resource/><page id=\"ID_MAIN\" base=\"ID_BASE\" " + size + ">" + objects +
                    "</page><page id=\"ID_BASE\" " + size + ">" + objects + "</page><page id=\"ID_BIG\" " + size +
                    "/></skin>",
                {});
}

std::vector<uint8_t> ObjectTextSkin(int objects, int32_t width, int32_t height) {
    std::string xml =
        "<skin><resource/><declare_style><style id=\"ID_TEXT_STYLE\" type=\"static_text\">"
        "<font size=\"14\" face=\"ＭＳ Ｐゴシック\"/></style></declare_style>"
        "<page id=\"ID_MAIN\" width=\"640\" height=\"480\">";
    for (int i = 0; i < objects; ++i) xml += "<object id=\"ID_OBJ" + std::to_string(i) + "\" style=\"ID_SMALL\"/>";
    // The given size is the text item's, not the page's, so the item can be far larger than the 1
    // x 1 page that holds it.
    xml += "</page><page id=\"ID_SMALL\" width=\"1\" height=\"1\"><static_text id=\"ID_TEXT\" width=\"" +
           std::to_string(width) + "\" height=\"" + std::to_string(height) +
           "\" text=\"A\" style=\"ID_TEXT_STYLE\"/></page></skin>";
    return Skin(xml, {});
}

std::vector<uint8_t> LargeStyleButtonSkin(int buttons, int32_t side) {
    std::string xml =
        "<skin><resource><image id=\"ID_FACE\" src=\"face.veq\"/></resource><declare_style>"
        "<style id=\"ID_CHECK\" type=\"button\"><arrange type=\"check\"/><normal image=\"ID_FACE\"/></style>"
        "</declare_style><page id=\"ID_MAIN\" width=\"640\" height=\"480\">";
    for (int i = 0; i < buttons; ++i)
        xml += "<button id=\"ID_BTN" + std::to_string(i) + "\" style=\"ID_CHECK\" width=\"16\" height=\"16\"/>";
    xml += "</page></skin>";
    return Skin(xml, {{"face.veq", ARCHIVE_ENCODE_RAW,
                       ImageBytes({"ID_FACE", "face.veq", side, side, IMAGE_FORMAT_RGB, 32, Plain})}});
}

std::u16string NumberedId(const char* stem, int n) {
    const std::string text = std::string(stem) + std::to_string(n);
    // Widens byte by byte, which is right for ASCII only: "ID_OBJ" and 12 give u"ID_OBJ12".
    return std::u16string(text.begin(), text.end());
}

int64_t PeakResidentBytes() {
    // The peak never falls, so memory freed before the call still counts.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return int64_t(usage.ru_maxrss) * 1024;  // kilobytes on Linux
}

::testing::AssertionResult PeakResidentWithin(int64_t budget) {
#if defined(__SANITIZE_ADDRESS__)
    (void)budget;
    return ::testing::AssertionSuccess();
#else
    const int64_t peak = PeakResidentBytes();
    // The shift makes 104,857,600 bytes, so a budget of 67,108,864 gives a bound of 171,966,464; a
    // peak equal to the bound passes.
    const int64_t bound = budget + (int64_t(100) << 20);
    if (peak <= bound) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "peak resident " << peak << " bytes, beyond " << bound;
#endif
}

}  // namespace sample_skin
