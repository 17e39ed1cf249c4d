/*
 * Builds a skin archive in which many elements name one entry, and checks the entries of an
 * archive against expected bytes. The entry's bytes depend on the length alone, so a caller can
 * make the same bytes again as the expected value. The check opens its own archive over the file,
 * lists the names, then descends into one entry after another. The first mismatch ends it and
 * becomes the assertion's message.
 */
#include "editor/model/tests/support/shared_entry_skin.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "codec/archive_entry.h"
#include "codec/kirvo_archive.h"

Bytes SharedEntryBytes(size_t length) {
    Bytes bytes(length);
    // Head and tail are filled from both ends at once: the first byte is 1, the last is 5, and
    // values wrap at 256. Below 8192 bytes the two overlap and the later write wins, so a length
    // of 1 gives the single byte 5. A length of 0 skips the loop, which keeps length - 1 - i from
    // wrapping.
    for (size_t i = 0; i < 4096 && i < length; ++i) {
        bytes[i] = uint8_t(i * 7 + 1);
        bytes[length - 1 - i] = uint8_t(i * 13 + 5);
    }
    return bytes;
}

Bytes SharedEntrySkin(int references, size_t length) {
    std::string description = "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n<skin>\r\n<resource>\r\n";
    for (int i = 0; i < references; ++i) {
        const std::string n = std::to_string(i);
        description += "<image id=\"ID_PIC" + n + "\" src=\"big.bin\"/>\r\n";
        description += "<sound id=\"ID_SND" + n + "\" src=\"big.bin\"/>\r\n";
    }
    description += "</resource>\r\n</skin>\r\n";
    return SampleArchive({{"system.inf", ARCHIVE_ENCODE_COMPRESSED, ShiftJis(description)},
                          {"big.bin", ARCHIVE_ENCODE_COMPRESSED, SharedEntryBytes(length)}});
}

::testing::AssertionResult EveryEntryAfterTheDescriptionHolds(VRAFileObject* file, size_t entries,
                                                              const Bytes& expected) {
    KIRVOArchive archive;
    if (archive.Open(file, nullptr) != 0) return ::testing::AssertionFailure() << "not an archive";
    // Names are copied out first, so no pointer into the entry list is held while descending.
    std::vector<std::string> names;
    const ArchiveEntryList* list = archive.GetCurrentEntries();
    for (uint32_t i = 0; list && i < list->GetLength(); ++i) names.push_back(list->GetAt(int(i))->GetName());
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    // The extra one is the description. With no names the count already fails, so names[0] is not
    // read.
    if (names.size() != entries + 1 || names[0] != "system.inf") {
        result = ::testing::AssertionFailure()
                 << names.size() << " entries, the first " << (names.empty() ? "" : names[0]);
    }
    Bytes piece(size_t(1) << 20);
    for (size_t n = 1; n < names.size() && result; ++n) {
        if (archive.DescendFile(names[n].c_str(), nullptr, 0) != 0 ||
            archive.GetCurrentEntry()->encodeType != ARCHIVE_ENCODE_RAW || archive.GetLength() != expected.size()) {
            result = ::testing::AssertionFailure() << names[n] << " is not the raw entry of its bytes";
            break;
        }
        for (size_t at = 0; at < expected.size() && result; at += piece.size()) {
            const size_t want = std::min(piece.size(), expected.size() - at);
            // A short read counts as a difference too. The offset reported is where the piece
            // starts, not the differing byte.
            if (archive.Read(piece.data(), want) != want || std::memcmp(piece.data(), expected.data() + at, want) != 0)
                result = ::testing::AssertionFailure() << names[n] << " differs from " << at;
        }
        archive.AscendFile();
    }
    archive.Close();
    return result;
}
