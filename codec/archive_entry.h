#pragma once
// Entries of one skin-archive directory: the in-memory form of a "DirEntry" record's
// entries, and the list a writer hands the archive and a reader gets back.
#include <cstdint>
#include <string>
#include <unordered_map>

#include "stdlib/obj_array.h"

// How an entry's bytes are stored.
constexpr uint32_t ARCHIVE_ENCODE_RAW = 0;
constexpr uint32_t ARCHIVE_ENCODE_COMPRESSED = 0x80000010;            // "kirvo_code"
constexpr uint32_t ARCHIVE_ENCODE_SCRAMBLED = 0x40000000;             // "bshf_crypt"
constexpr uint32_t ARCHIVE_ENCODE_COMPRESSED_SCRAMBLED = 0xC0000010;  // "kirvo_crypt"

// Attribute bit of a subdirectory; files are written with 0.
constexpr uint32_t ARCHIVE_ATTRIBUTE_DIRECTORY = 0x10;

// The keyword of an encode type ("raw", "kirvo_code", "bshf_crypt", "kirvo_crypt"), or
// null for a type outside the table; and the type of a keyword (case-blind), false when
// the keyword names none.
const char* ArchiveEncodeKeyword(uint32_t encodeType);
bool ArchiveEncodeTypeFromKeyword(const char* keyword, uint32_t* encodeType);

// A Windows FILETIME: 100 ns ticks since 1601, low word first.
struct ArchiveFileTime {
    uint32_t lowDateTime;
    uint32_t highDateTime;
};

// Entry names compare with ASCII letters folded and "/" taken as "\"; both bytes of a
// double-byte character compare as they are.
bool ArchiveNameEquals(const char* a, const char* b);
// The folded form of an entry name: two names are equal (ArchiveNameEquals) exactly when their
// folded forms are the same bytes.
std::string ArchiveNameKey(const char* name);
// The key of a reader that folds every byte, the trail bytes of double-byte characters too.
// Names with equal ArchiveNameKey have equal keys here as well.
std::string ArchiveByteWiseNameKey(const char* name);
// The offset of the character after the last "\" or "/" of a path (0 without one); a
// trail byte of a double-byte character is never a separator.
uint32_t ArchiveFileNameOffset(const char* path);

struct ArchiveDirEntry {
    ArchiveDirEntry() = default;
    ~ArchiveDirEntry();
    // Copies the numeric fields and duplicates both buffers.
    ArchiveDirEntry(const ArchiveDirEntry& other);
    ArchiveDirEntry& operator=(const ArchiveDirEntry& other);

    // Replace the owned buffers; false when the memory cannot be had (nothing changes).
    bool SetExtraInfo(const void* bytes, uint32_t count);
    bool SetName(const char* text);
    // The name, never null.
    const char* GetName() const { return name ? name : ""; }
    bool IsDirectory() const { return (attribute & ARCHIVE_ATTRIBUTE_DIRECTORY) != 0; }

    uint64_t length = 0;  // plain byte count (0 for directories)
    uint32_t attribute = 0;
    uint32_t encodeType = 0;
    uint64_t offset = 0;  // of the entry's "filedata" record in the enclosing record
    ArchiveFileTime timeStamp = {0, 0};
    uint32_t extraLength = 0;
    uint8_t* extraInfo = nullptr;
    uint32_t nameLength = 0;  // with the terminating zero
    char* name = nullptr;
};

// The list finds entries by name through an index of their folded names, kept as entries are
// appended. A list emptied, or changed so that its last indexed entry moved, is indexed anew at
// the next search, as is one whose indexed entry no longer bears the name; an entry's name is
// not changed while it is in a list.
class ArchiveEntryList : public EObjArray<ArchiveDirEntry> {
  public:
    ArchiveEntryList() = default;
    ~ArchiveEntryList() override = default;

    // Appends a copy of every non-null entry of the other list; false when one could not
    // be stored (the copies made so far stay).
    bool CopyFrom(const ArchiveEntryList& other);
    // The first entry whose name equals the given one (ArchiveNameEquals), or null.
    ArchiveDirEntry* FindEntry(const char* name) const;
    // Appends an entry of length 0 and offset 0. Null when the name is empty, is already
    // in the list, or the memory cannot be had.
    ArchiveDirEntry* AddFileEntry(const char* name, uint32_t attribute, uint32_t encodeType,
                                  const ArchiveFileTime* timeStamp);
    // True when two entries share a name.
    bool HasDuplicateNames() const;
    // As the array's, the index emptied too.
    void DeleteAll() {
        EObjArray<ArchiveDirEntry>::DeleteAll();
        ClearIndex();
    }
    void RemoveAll() {
        EObjArray<ArchiveDirEntry>::RemoveAll();
        ClearIndex();
    }

  private:
    // Brings the index up to the list: the entries appended since are added; a list changed
    // otherwise is indexed from the start.
    void UpdateIndex() const;
    void ClearIndex() const;

    // Folded name -> position of the first entry of that name, for the first `indexed` entries.
    mutable std::unordered_map<std::string, uint32_t> index;
    mutable uint32_t indexed = 0;
    // The entry last indexed: a list changed other than by appending no longer has it there.
    mutable const ArchiveDirEntry* lastIndexed = nullptr;
    mutable bool duplicates = false;
};
