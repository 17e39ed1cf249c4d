#pragma once
// Small skin files made at test time with the project's own writers: VEQ images, a WUZ sound,
// styles, pages and items, written as a ".zok" archive.
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// A w x h animation of the given frames (32-bit RGB, a pattern from seed) as a VEQ file.
Bytes SampleImageFile(int32_t width, int32_t height, uint32_t frames, uint32_t seed);
// A mono 16-bit lossless sound of the given length as a VEQ file.
Bytes SampleSoundFile(uint32_t samples);

struct SampleEntry {
    std::string name;
    uint32_t encodeType;
    Bytes data;
};
// An archive holding the entries in order.
Bytes SampleArchive(const std::vector<SampleEntry>& entries);

// The description of the sample skin (UTF-8 text; written as Shift_JIS into "system.inf").
std::string SampleSkinDescription();
// The whole sample skin: images ID_BG (bg.veq, 40 x 30, 2 frames) and ID_ICON (icon.veq,
// 16 x 16), sound ID_SE (se.wuz, with way="static"), styles ID_TEXT (static_text) and ID_BTN
// (button), pages ID_MAIN (three items, two sharing the id ID_DUP) and ID_SUB (edit_tree
// "close"), and an element <notes> unknown to the editor.
Bytes SampleSkin();
// Writes the bytes to the file; false on failure.
bool WriteBytes(const std::string& path, const Bytes& bytes);
Bytes ReadBytes(const std::string& path);
// The entries of an archive by name with their plain bytes, in archive order.
std::vector<SampleEntry> ReadArchive(const Bytes& archive);
// Text in Shift_JIS.
Bytes ShiftJis(const std::string& utf8);
// A fresh folder under the test's temporary folder.
std::string TemporaryFolder(const std::string& name);
