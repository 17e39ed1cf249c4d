/*
 * Makes images, sounds and whole skin archives in memory with the project's encoders, and reads
 * archives back into plain entries for comparison. Each builder writes into a memory file and
 * returns a copy of its bytes, so the result outlives the writer. SampleSkin joins the pieces: the
 * description converted to Shift_JIS, two images and a sound, all passed to SampleArchive;
 * ReadArchive goes the other way. The remaining helpers move bytes to and from disk and provide a
 * folder for them.
 */
#include "editor/model/tests/support/sample_skin.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "codec/archive_entry.h"
#include "codec/kirvo_archive.h"
#include "codec/veq_animation_writer.h"
#include "codec/tests/support/wuz_streams.h"
#include "graphics/image_buffer.h"
#include "graphics/zun_animation.h"
#include "platform/codepage.h"
#include "stdlib/memory_file.h"

Bytes SampleImageFile(int32_t width, int32_t height, uint32_t frames, uint32_t seed) {
    ZUNAnimation animation;
    animation.Create(IMAGE_FORMAT_RGB, width, height, 32, 0);
    // Starts at 1 because Create already provides frame 0, which the fill loop below reaches
    // through GetFrame.
    for (uint32_t f = 1; f < frames; ++f) {
        animation.frames.Add(CreateImageBuffer(IMAGE_FORMAT_RGB, width, height, 32, 0));
        animation.AddSequenceStep(f);
    }
    for (uint32_t f = 0; f < frames; ++f) {
        ImageBuffer* frame = animation.GetFrame(f);
        for (int32_t y = 0; y < height; ++y) {
            uint8_t* row = ImageRow(*frame, y);
            // Here x counts bytes, not pixels, so the four bytes of a pixel differ as well. The
            // sum wraps at 256; with seed 1, frame 0, row 2 and byte 3 it is 21 + 62 + 13 = 96.
            for (int32_t x = 0; x < width * 4; ++x) row[x] = static_cast<uint8_t>(x * 7 + y * 31 + seed * 13 + f * 57);
        }
    }
    animation.totalTime = 100 * frames;
    EMemoryFile file;
    file.Create(0);
    animation.SaveFile(&file, 2, 0, nullptr);
    return Bytes(file.GetData(), file.GetData() + file.GetLength());
}

Bytes SampleSoundFile(uint32_t samples) {
    SoundInfoHeader header = LosslessSoundHeader(1, 16, 8000, samples);
    EMemoryFile file;
    file.Create(0);
    VEQAnimationWriter writer;
    writer.Open(&file, WRITER_FILE_SOUND);
    writer.BeginFileHeader(0, 3, 1);
    writer.WriteSoundInfo(&header);
    writer.EndFileHeader();
    writer.BeginStream();
    std::vector<int16_t> signal(samples);
    // A sawtooth from -1000 to 999: sample 0 is -1000, and sample 55 is 2035 % 2000 - 1000 = -965.
    // The subtraction is unsigned and wraps, and the cast to 16 bits brings back the negative
    // value.
    for (uint32_t i = 0; i < samples; ++i) signal[i] = static_cast<int16_t>((i * 37) % 2000 - 1000);
    writer.WriteSoundData(signal.data(), samples);
    writer.EndStream(0);
    writer.Close();
    return Bytes(file.GetData(), file.GetData() + file.GetLength());
}

// Works in two passes: the list of names and encodings is complete before the archive opens with
// it, then each entry is entered by name and filled in the same order.
Bytes SampleArchive(const std::vector<SampleEntry>& entries) {
    ArchiveEntryList root;
    for (const SampleEntry& e : entries) root.AddFileEntry(e.name.c_str(), 0, e.encodeType, nullptr);
    EMemoryFile file;
    file.Create(0);
    KIRVOArchive archive;
    archive.Open(&file, &root);
    for (const SampleEntry& e : entries) {
        archive.DescendFile(e.name.c_str(), nullptr, 0);
        // An empty entry is still entered and left, so it exists in the archive with no data.
        if (!e.data.empty()) archive.Write(e.data.data(), e.data.size());
        archive.AscendFile();
    }
    // The bytes are copied out only after closing, so that they include whatever the archive
    // writes at that point.
    archive.Close();
    return Bytes(file.GetData(), file.GetData() + file.GetLength());
}

Bytes ShiftJis(const std::string& utf8) {
    std::string cp932;
    platform::Utf8ToCp932(utf8, cp932);
    return Bytes(cp932.begin(), cp932.end());
}

// ID_MAIN names ID_SUB as its base before ID_SUB is declared, so the sample also contains a
// forward reference.
std::string SampleSkinDescription() {
    return "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n"
           "<skin>\r\n"
           "<resource>\r\n"
           "<image id=\"ID_BG\" src=\"bg.veq\"/>\r\n"
           "<image id=\"ID_ICON\" src=\"icon.veq\"/>\r\n"
           "<sound id=\"ID_SE\" src=\"se.wuz\" way=\"static\"/>\r\n"
           "</resource>\r\n"
           "<declare_style>\r\n"
           "<style id=\"ID_TEXT\" type=\"static_text\"><font size=\"14\" face=\"ＭＳ Ｐゴシック\"/></style>\r\n"
           "<style id=\"ID_BTN\" type=\"button\"><arrange type=\"button\"/></style>\r\n"
           "</declare_style>\r\n"
           "<page id=\"ID_MAIN\" width=\"320\" height=\"240\" base=\"ID_SUB\">\r\n"
           "<image id=\"ID_DUP\" rsrc=\"ID_BG\" x=\"0\" y=\"0\"/>\r\n"
           "<static_text id=\"ID_DUP\" style=\"ID_TEXT\" x=\"10\" y=\"10\" width=\"100\" height=\"20\" text=\"ようこそ\"/>\r\n"
           "<button id=\"ID_OK\" style=\"ID_BTN\" x=\"20\" y=\"40\" width=\"60\" height=\"20\"/>\r\n"
           "</page>\r\n"
           "<window id=\"ID_SUB\" width=\"64\" height=\"48\" edit_tree=\"close\">\r\n"
           "<image id=\"ID_ICON_ITEM\" rsrc=\"ID_ICON\" x=\"4\" y=\"4\"/>\r\n"
           "</window>\r\n"
           "<notes author=\"デザイナー\">手書きのメモ</notes>\r\n"
           "</skin>\r\n";
}

// The entry names must match the src attributes in SampleSkinDescription.
Bytes SampleSkin() {
    return SampleArchive({
        {"system.inf", ARCHIVE_ENCODE_COMPRESSED, ShiftJis(SampleSkinDescription())},
        {"bg.veq", ARCHIVE_ENCODE_RAW, SampleImageFile(40, 30, 2, 1)},
        {"icon.veq", ARCHIVE_ENCODE_RAW, SampleImageFile(16, 16, 1, 2)},
        {"se.wuz", ARCHIVE_ENCODE_RAW, SampleSoundFile(4000)},
    });
}

bool WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // If the file could not be opened, the write does nothing and the stream's failed state gives
    // false.
    return static_cast<bool>(out);
}

// A file that cannot be opened gives an empty result, the same as an empty file.
Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<SampleEntry> ReadArchive(const Bytes& bytes) {
    std::vector<SampleEntry> entries;
    EMemoryFile view;
    view.Open(bytes.data(), bytes.size());
    KIRVOArchive archive;
    // Bytes that do not open as an archive give an empty list, so a caller should check the count.
    if (archive.Open(&view, nullptr) != 0) return entries;
    const ArchiveEntryList* list = archive.GetCurrentEntries();
    // Names and encodings are copied out first, so that the loop below does not depend on the list
    // while the archive moves from entry to entry.
    std::vector<std::pair<std::string, uint32_t>> names;
    for (uint32_t i = 0; list && i < list->GetLength(); ++i) {
        names.emplace_back(list->GetAt(static_cast<int>(i))->GetName(), list->GetAt(static_cast<int>(i))->encodeType);
    }
    for (auto& [name, type] : names) {
        SampleEntry entry{name, type, {}};
        // An entry that cannot be entered is still returned, with empty data.
        if (archive.DescendFile(name.c_str(), nullptr, 0) == 0) {
            uint64_t length = archive.GetLength();
            entry.data.resize(static_cast<size_t>(length));
            // The second resize cuts the data to what was really read, so a short read shows as a
            // shorter entry.
            if (length) entry.data.resize(archive.Read(entry.data.data(), entry.data.size()));
            archive.AscendFile();
        }
        entries.push_back(std::move(entry));
    }
    archive.Close();
    return entries;
}

std::string TemporaryFolder(const std::string& name) {
    std::filesystem::path base = std::filesystem::temp_directory_path() /
                                 ("zokskin-test-" + std::to_string(::getpid()) + "-" + name);
    // Clears what an earlier run with the same process id left behind. A second call with the same
    // name in one process also empties the first folder, so names must differ between folders in
    // use together.
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base);
    return base.string();
}
