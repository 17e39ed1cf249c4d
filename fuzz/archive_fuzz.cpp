// Skin archives: the directory records, the entries of every encode type, subdirectories.
#include "codec/kirvo_archive.h"
#include "fuzz/fuzz_support.h"

namespace {

// The archive's own current directory is the walk's position, so each successful descent is paired
// with an ascent before the next entry. With the root at depth 0, depths 0 to 4 are read; a
// directory at depth 5 is entered and left at once.
void ReadDirectoryTree(KIRVOArchive& archive, int depth) {
    const ArchiveEntryList* entries = archive.GetCurrentEntries();
    if (!entries || depth > 4) return;
    // The names are copied first: entering a subdirectory replaces the list.
    const uint32_t count = entries->GetLength() < 64 ? entries->GetLength() : 64;
    for (uint32_t i = 0; i < count; ++i) {
        entries = archive.GetCurrentEntries();
        // The count dates from before any descent, so the index is checked against the list
        // fetched anew.
        if (!entries || i >= entries->GetLength() || !entries->GetAt(int(i))) break;
        const ArchiveDirEntry entry = *entries->GetAt(int(i));
        if (entry.IsDirectory()) {
            if (archive.DescendDirectory(entry.GetName(), nullptr) == 0) {
                ReadDirectoryTree(archive, depth + 1);
                archive.AscendDirectory();
            }
        } else if (archive.DescendFile(entry.GetName(), nullptr, 0) == 0) {
            archive.GetLength();
            FuzzDrain(&archive);
            archive.AscendFile();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzStartLibraries();
    FuzzInput input(data, size);
    // Declared after the input, so it is destroyed first, while the input's file still exists.
    KIRVOArchive archive;
    archive.SetMaxEntryLength(FUZZ_READ_CAP);
    if (archive.Open(&input.file, nullptr) != 0) return 0;
    ReadDirectoryTree(archive, 0);
    if (archive.OpenFile("system.inf", nullptr, 0) == 0) {
        FuzzDrain(&archive);
        archive.AscendFile();
    }
    archive.Close();
    return 0;
}
