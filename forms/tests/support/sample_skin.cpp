/*
 * Builds skin archives in memory: BuildZok turns a recipe into XML text and drawn images, has each
 * serialised to bytes, and hands the named entries to BuildArchive. WriteZok alone touches the
 * disk. Each step reports its own failure through a null, empty or false result.
 */
#include "forms/tests/support/sample_skin.h"

#include <cstdio>

#include "codec/kirvo_archive.h"
#include "graphics/zun_animation.h"
#include "stdlib/description.h"
#include "stdlib/memory_file.h"
#include "stdlib/stream_buffer.h"

namespace sample_skin {

namespace {

void Fill(ImageBuffer* frame, const ImageRecipe& image, int32_t index) {
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x) SetImagePixel(frame, x, y, image.pattern(x, y, index));
    frame->key = image.key;
    // Copies up to the shorter of the two palettes: three recipe colours set entries 0 to 2 of a
    // larger palette and leave the rest untouched.
    if (frame->palette)
        for (size_t i = 0; i < image.palette.size() && i < frame->paletteCount; ++i)
            frame->palette[i] = image.palette[i];
}

std::vector<uint8_t> Bytes(EMemoryFile& file) {
    return std::vector<uint8_t>(file.GetData(), file.GetData() + file.GetLength());
}

}  // namespace

std::vector<uint8_t> DescriptionBytes(const std::string& xml) {
    EStreamBuffer queue;
    queue.Write(xml.data(), xml.size());
    EDescription document;
    document.ReadDescription(queue, DESC_FORMAT_XML, DESC_ENCODING_UTF8);
    // The parsed root element is held as content of the document object. Without a skin root
    // nothing is written, so the result stays empty.
    EDescription* skin = document.GetContentTag(0, u"skin");
    EMemoryFile file;
    file.Create(0);
    if (skin) skin->WriteDescription(&file, 0, DESC_FORMAT_XML_DOCUMENT, DESC_ENCODING_SHIFT_JIS);
    return Bytes(file);
}

std::vector<uint8_t> ImageBytes(const ImageRecipe& image) {
    std::unique_ptr<ZUNAnimation> animation = DrawImage(image);
    EMemoryFile file;
    file.Create(0);
    if (!animation || animation->SaveFile(&file, 0, 0, nullptr) != 0) return {};
    return Bytes(file);
}

// The strings are joined unescaped, so they must already be valid inside XML.
std::string SkinRecipe::SystemInf() const {
    std::string xml = "<skin>\n<resource>\n";
    for (const ImageRecipe& image : images) xml += "\t<image id=\"" + image.id + "\" src=\"" + image.src + "\"/>\n";
    xml += "</resource>\n<declare_style>\n";
    for (const std::string& style : styles) xml += style + "\n";
    xml += "</declare_style>\n";
    for (const std::string& page : pages) xml += page + "\n";
    return xml + "</skin>\n";
}

// The first match wins among equal ids. The pointer refers into images, so adding rows there can
// leave it dangling.
const ImageRecipe* SkinRecipe::FindImage(const std::string& id) const {
    for (const ImageRecipe& image : images)
        if (image.id == id) return &image;
    return nullptr;
}

std::unique_ptr<ZUNAnimation> DrawImage(const ImageRecipe& image) {
    auto animation = std::make_unique<ZUNAnimation>();
    ImageBuffer* first = animation->Create(image.format, image.width, image.height, image.bitsPerPixel, 0);
    if (!first) return nullptr;
    Fill(first, image, 0);
    // Create has already supplied frame 0, so a recipe of three frames adds 1 and 2 here, and a
    // count of 1 or less adds none.
    for (int32_t f = 1; f < image.frames; ++f) {
        ImageBuffer* frame = CreateImageBuffer(image.format, image.width, image.height, image.bitsPerPixel, 0);
        if (!frame) return nullptr;
        Fill(frame, image, f);
        animation->frames.Add(frame);
        animation->AddSequenceStep(uint32_t(f));
    }
    animation->totalTime = image.totalTime;
    animation->hotSpotX = image.hotSpotX;
    animation->hotSpotY = image.hotSpotY;
    return animation;
}

std::vector<uint8_t> BuildZok(const SkinRecipe& recipe, uint32_t descriptionEncodeType) {
    std::vector<ArchiveFile> entries{{"system.inf", descriptionEncodeType, DescriptionBytes(recipe.SystemInf())}};
    for (const ImageRecipe& image : recipe.images)
        entries.push_back({image.src, ARCHIVE_ENCODE_RAW, ImageBytes(image)});
    return BuildArchive(entries);
}

std::vector<uint8_t> BuildArchive(const std::vector<ArchiveFile>& entries) {
    ArchiveEntryList root;
    // All names are registered first, because the archive receives the list when it opens and the
    // second loop finds entries by name.
    for (const ArchiveFile& e : entries) root.AddFileEntry(e.name.c_str(), 0, e.encodeType, nullptr);
    EMemoryFile file;
    file.Create(0);
    // Declared after file and root, whose addresses it is given, so it is destroyed before them on
    // early returns too.
    KIRVOArchive archive;
    if (archive.Open(&file, &root) != 0) return {};
    for (const ArchiveFile& e : entries) {
        if (archive.DescendFile(e.name.c_str(), nullptr, 0) != 0) return {};
        if (archive.Write(e.data.data(), e.data.size()) != e.data.size()) return {};
        archive.AscendFile();
    }
    if (archive.Close() != 0) return {};
    return Bytes(file);
}

bool WriteZok(const SkinRecipe& recipe, const std::string& path) {
    const std::vector<uint8_t> bytes = BuildZok(recipe);
    if (bytes.empty()) return false;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose stands left of the && so that it runs even after a short write; its result counts
    // because buffered bytes may fail only here.
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

}  // namespace sample_skin
