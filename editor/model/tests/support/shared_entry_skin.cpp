#include "editor/model/tests/support/shared_entry_skin.h"

#include <string>

#include "codec/archive_entry.h"

Bytes SharedEntryBytes(size_t length) {
    Bytes bytes(length);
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
