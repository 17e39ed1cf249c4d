// Directory entries of the skin archive and the names they are found by.
#include "codec/archive_entry.h"

#include <cstring>

#include "platform/codepage.h"
#include "stdlib/heap.h"

namespace {

// Folds, compares and looks up archive entry names, and manages the buffers and lists of the
// entries that bear them. Comparison and key building fold through the same byte function and step
// over double-byte characters alike, so a hash lookup by key agrees with a direct comparison. An
// entry owns its name and extra bytes as blocks of the global heap, replaced through its setters
// and freed by its destructor. The list builds its name index lazily: searches and the duplicate
// check first bring it up to date, and a search verifies each hit against the entry itself.
struct EncodeKeyword {
    uint32_t type;
    const char* keyword;
};
const EncodeKeyword kEncodeKeywords[] = {
    {ARCHIVE_ENCODE_RAW, "raw"},
    {ARCHIVE_ENCODE_COMPRESSED, "kirvo_code"},
    {ARCHIVE_ENCODE_SCRAMBLED, "bshf_crypt"},
    {ARCHIVE_ENCODE_COMPRESSED_SCRAMBLED, "kirvo_crypt"},
};

unsigned char FoldNameByte(unsigned char c) {
    if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 'a' + 'A');
    if (c == '/') return '\\';
    return c;
}

// Returns null when the allocation fails. Room beyond count stays zero from the zero fill, and
// with a count of 0 the source is never read.
uint8_t* CopyBytes(const void* bytes, uint32_t count, uint32_t room) {
    uint8_t* copy = static_cast<uint8_t*>(vraHeapAllocate(nullptr, room, HEAP_FLAG_ZERO_FILL));
    if (copy && count) std::memcpy(copy, bytes, count);
    return copy;
}

}  // namespace

const char* ArchiveEncodeKeyword(uint32_t encodeType) {
    for (const EncodeKeyword& k : kEncodeKeywords) {
        if (k.type == encodeType) return k.keyword;
    }
    return nullptr;
}

// The output is written only on a match, so a caller's value survives a false return.
bool ArchiveEncodeTypeFromKeyword(const char* keyword, uint32_t* encodeType) {
    for (const EncodeKeyword& k : kEncodeKeywords) {
        if (keyword && ArchiveNameEquals(keyword, k.keyword)) {
            *encodeType = k.type;
            return true;
        }
    }
    return false;
}

bool ArchiveNameEquals(const char* a, const char* b) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(a ? a : "");
    const unsigned char* q = reinterpret_cast<const unsigned char*>(b ? b : "");
    for (;;) {
        if (*p != *q && FoldNameByte(*p) != FoldNameByte(*q)) return false;
        // The folded bytes are equal here and only zero folds to zero, so both names end together.
        if (!*p) return true;
        // Equal so far, so both stand at the same place of a double-byte character: its
        // trail byte must match exactly.
        if (platform::IsDBCSLeadByte(*p) && p[1]) {
            // A q that ends after its lead byte fails here too, so the step by two never passes
            // its terminator.
            if (p[1] != q[1]) return false;
            p += 2;
            q += 2;
            continue;
        }
        ++p;
        ++q;
    }
}

std::string ArchiveNameKey(const char* name) {
    std::string key;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(name ? name : "");
    while (*p) {
        key += static_cast<char>(FoldNameByte(*p));
        // The trail byte of a double-byte character is kept as it is.
        if (platform::IsDBCSLeadByte(*p) && p[1]) {
            key += static_cast<char>(p[1]);
            p += 2;
            continue;
        }
        ++p;
    }
    return key;
}

// Trail bytes 0x61 and 0x41 after the same lead byte give one key here but two under
// ArchiveNameKey, so equal keys do not prove equal names.
std::string ArchiveByteWiseNameKey(const char* name) {
    std::string key(name ? name : "");
    for (char& c : key) c = static_cast<char>(FoldNameByte(static_cast<unsigned char>(c)));
    return key;
}

uint32_t ArchiveFileNameOffset(const char* path) {
    uint32_t name = 0;
    if (!path) return 0;
    for (uint32_t i = 0; path[i];) {
        unsigned char c = static_cast<unsigned char>(path[i]);
        if (platform::IsDBCSLeadByte(c) && path[i + 1]) {
            i += 2;
            continue;
        }
        ++i;
        // i has already moved on, so name is the offset after the separator: "a\b/c" gives 4, and
        // a path ending in a separator gives its full length.
        if (c == '\\' || c == '/') name = i;
    }
    return name;
}

// ---------------------------------------------------------------------------------------
// Entries

ArchiveDirEntry::~ArchiveDirEntry() {
    vraHeapFree(nullptr, extraInfo, 0);
    vraHeapFree(nullptr, name, 0);
}

// The assignment frees the old buffers, which works on a new object because the member
// initializers have set both pointers to null.
ArchiveDirEntry::ArchiveDirEntry(const ArchiveDirEntry& other) { *this = other; }

ArchiveDirEntry& ArchiveDirEntry::operator=(const ArchiveDirEntry& other) {
    if (this == &other) return *this;
    length = other.length;
    attribute = other.attribute;
    encodeType = other.encodeType;
    offset = other.offset;
    timeStamp = other.timeStamp;
    SetExtraInfo(other.extraInfo, other.extraInfo ? other.extraLength : 0);
    SetName(other.name);
    return *this;
}

bool ArchiveDirEntry::SetExtraInfo(const void* bytes, uint32_t count) {
    uint8_t* copy = nullptr;
    if (count) {
        // Copied before the old block is freed, so a failed allocation changes nothing and bytes
        // may point into the current buffer.
        copy = CopyBytes(bytes, count, count);
        if (!copy) return false;
    }
    vraHeapFree(nullptr, extraInfo, 0);
    extraInfo = copy;
    extraLength = count;
    return true;
}

// Null text removes the name and leaves nameLength 0, while an empty string stores its terminator
// alone with nameLength 1.
bool ArchiveDirEntry::SetName(const char* text) {
    char* copy = nullptr;
    uint32_t count = 0;
    if (text) {
        size_t n = std::strlen(text);
        // The count with its terminator must fit 32 bits; a longer text would wrap it.
        if (n >= 0xFFFFFFFFu) return false;
        count = static_cast<uint32_t>(n) + 1;
        copy = reinterpret_cast<char*>(CopyBytes(text, count, count));
        if (!copy) return false;
    }
    vraHeapFree(nullptr, name, 0);
    name = copy;
    nameLength = count;
    return true;
}

// ---------------------------------------------------------------------------------------
// Lists

bool ArchiveEntryList::CopyFrom(const ArchiveEntryList& other) {
    for (uint32_t i = 0; i < other.GetLength(); ++i) {
        const ArchiveDirEntry* entry = other.GetAt(static_cast<int>(i));
        if (!entry) continue;
        ArchiveDirEntry* copy = new ArchiveDirEntry(*entry);
        if (!Add(copy)) {
            delete copy;
            return false;
        }
    }
    return true;
}

void ArchiveEntryList::ClearIndex() const {
    index.clear();
    indexed = 0;
    lastIndexed = nullptr;
    duplicates = false;
}

void ArchiveEntryList::UpdateIndex() const {
    // A shorter list, or another pointer in the last indexed slot, means more than appending took
    // place. With 5 indexed and 7 in an otherwise unchanged list, only positions 5 and 6 are added
    // below.
    if (indexed > GetLength() || (indexed > 0 && GetAt(static_cast<int>(indexed - 1)) != lastIndexed)) ClearIndex();
    for (; indexed < GetLength(); ++indexed) {
        const ArchiveDirEntry* entry = GetAt(static_cast<int>(indexed));
        lastIndexed = entry;
        if (!entry) continue;
        // emplace leaves an existing key alone, so the first position of a name is kept and a
        // refusal marks a duplicate.
        if (!index.emplace(ArchiveNameKey(entry->GetName()), indexed).second) duplicates = true;
    }
}

ArchiveDirEntry* ArchiveEntryList::FindEntry(const char* name) const {
    UpdateIndex();
    std::string key = ArchiveNameKey(name);
    // The first try may meet an outdated position; the second runs on an index just rebuilt.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto found = index.find(key);
        if (found == index.end()) return nullptr;
        ArchiveDirEntry* entry = GetAt(static_cast<int>(found->second));
        if (entry && ArchiveNameEquals(entry->GetName(), name)) return entry;
        // An entry was replaced in place: index the list anew.
        ClearIndex();
        UpdateIndex();
    }
    return nullptr;
}

ArchiveDirEntry* ArchiveEntryList::AddFileEntry(const char* name, uint32_t attribute, uint32_t encodeType,
                                                const ArchiveFileTime* timeStamp) {
    // The search folds names, so "a/b" is refused when "A\B" is present.
    if (!name || !*name || FindEntry(name)) return nullptr;
    ArchiveDirEntry* entry = new ArchiveDirEntry();
    entry->attribute = attribute;
    entry->encodeType = encodeType;
    if (timeStamp) entry->timeStamp = *timeStamp;
    // Named before it is added, since the index reads the name of an entry in the list. Until Add
    // succeeds the entry still belongs to this method.
    if (!entry->SetName(name) || !Add(entry)) {
        delete entry;
        return nullptr;
    }
    return entry;
}

bool ArchiveEntryList::HasDuplicateNames() const {
    UpdateIndex();
    return duplicates;
}
