// The skin archive over the container file.
#include "codec/kirvo_archive.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "codec/context_model.h"
#include "codec/kirvo_context.h"
#include "platform/codepage.h"
#include "stdlib/byte_order.h"
#include "stdlib/estring.h"
#include "stdlib/heap.h"
#include "stdlib/memory_file.h"

namespace {

// Both ids fill their eight bytes with no terminating zero, so they are compared and passed as
// 8-byte blocks and must not be used as C strings.
const char kDirEntryId[8] = {'D', 'i', 'r', 'E', 'n', 't', 'r', 'y'};
const char kFileDataId[8] = {'f', 'i', 'l', 'e', 'd', 'a', 't', 'a'};

constexpr uint32_t kEncodeBufferSize = 16384;
constexpr uint32_t kDecodeBufferSize = 65536;
constexpr uint32_t kDecodePiece = 16384;
// A whole-entry copy starts at most this large and grows as decoded data arrives.
constexpr uint64_t kInitialCopyCapacity = uint64_t(1) << 20;
// The fixed fields of one directory entry: length, attribute, encode type, offset, time
// stamp, extra-information length and name length.
constexpr uint64_t kEntryFixedSize = 8 + 4 + 4 + 8 + 8 + 4 + 4;

// Reads whole little-endian fields of a directory record; any short read fails.
class FieldReader {
  public:
    // The length given here is a byte budget for the whole record; every field read is charged
    // against it, whatever the container itself would still deliver.
    FieldReader(KVCFile* container, uint64_t length) : file(container), remaining(length) {}
    // A count above the budget is refused before the file is touched, and a count of zero succeeds
    // without a read. The qualified KVCFile::Read bypasses the archive's own Read, which may
    // decode instead of returning raw record bytes.
    bool Bytes(void* out, uint64_t count) {
        if (count > remaining) return false;
        if (count && file->KVCFile::Read(out, size_t(count)) != size_t(count)) return false;
        remaining -= count;
        return true;
    }
    bool U32(uint32_t* v) {
        uint8_t raw[4];
        if (!Bytes(raw, 4)) return false;
        *v = ReadLE32(raw);
        return true;
    }
    bool U64(uint64_t* v) {
        uint8_t raw[8];
        if (!Bytes(raw, 8)) return false;
        *v = ReadLE64(raw);
        return true;
    }
    uint64_t Remaining() const { return remaining; }

  private:
    KVCFile* file;
    uint64_t remaining;
};

// Copies an entry list for a directory being written; offsets and lengths start as
// placeholders, so that an entry left unwritten never points into old data.
bool CopyForWriting(ArchiveEntryList& to, const ArchiveEntryList* from) {
    // A null source list is accepted and leaves the target as it was, which for a new directory is
    // an empty list.
    if (from && !to.CopyFrom(*from)) return false;
    for (uint32_t i = 0; i < to.GetLength(); ++i) {
        ArchiveDirEntry* entry = to.GetAt(static_cast<int>(i));
        entry->offset = 0;
        entry->length = 0;
    }
    return true;
}

bool IsRecordId(const KVCRecordNode* node, const char id[8]) {
    return node && std::memcmp(node->header.id, id, 8) == 0;
}

}  // namespace

// The current record of the archive as a plain file object, for the coding contexts:
// reads stay inside the record, writes go where the record is being written. Positions
// are taken from the underlying file, never from the archive's own (plain) positions.
class KIRVOArchive::RecordView : public VRAFileObject {
  public:
    explicit RecordView(KIRVOArchive* owner) : archive(owner) {}
    VRAFileObject* Duplicate() override { return nullptr; }
    size_t Read(void* buffer, size_t count) override {
        const KVCRecordNode* node = archive->current;
        if (!node) return 0;
        // The subtraction is unsigned, so a position before the start of the record's data wraps
        // to a huge value and the range check below returns 0 for it as well.
        uint64_t p = uint64_t(archive->file->GetPosition()) - node->dataStart;
        if (p >= node->header.length) return 0;
        return archive->file->Read(buffer, size_t(std::min<uint64_t>(count, node->header.length - p)));
    }
    // Unlike Read, this is not clipped to the record's length, because a record being written
    // grows as data arrives.
    size_t Write(const void* buffer, size_t count) override {
        return archive->current ? archive->file->Write(buffer, count) : 0;
    }
    uint64_t GetLength() override { return archive->KVCFile::GetLength(); }
    int64_t Seek(int64_t, int) override { return -1; }
    int64_t GetPosition() override {
        return archive->current ? archive->file->GetPosition() - int64_t(archive->current->dataStart) : -1;
    }

  private:
    KIRVOArchive* archive;
};

KIRVOArchive::KIRVOArchive() : recordFile(new RecordView(this)) {}

KIRVOArchive::~KIRVOArchive() {
    // An archive left open on an exception's way out finishes what it can; what would need
    // memory that cannot be had is left unwritten, and what it holds goes all the same (the
    // container lets go of its records as it closes).
    try {
        Close();
    } catch (...) {
        // Contexts go first because they may still point to recordFile, which is deleted only
        // after this block. The directory chain is then freed without rewriting anything.
        DeleteContexts();
        delete memoryCopy;
        while (directory) {
            ArchiveDirectory* up = directory->enclosing;
            delete directory;
            directory = up;
        }
    }
    delete recordFile;
}

// The default lets decoding go on. A nonzero value from here stops the loop in ReadWholeEntry and
// is handed to the caller as the result of entering the file.
ResultCode KIRVOArchive::OnProgress(uint32_t, uint32_t) { return 0; }

ResultCode KIRVOArchive::DescendRecord(const char* id) { return KVCFile::DescendRecord(id); }

ResultCode KIRVOArchive::AscendRecord() { return KVCFile::AscendRecord(); }

bool KIRVOArchive::IsRootDirectory() const {
    // In an archive being written the root has no enclosing directory; in one being read it is
    // enclosed by the placeholder that Open sets up. Both shapes have to count as the root, or the
    // ascent in DescendPath would try to leave the container's own record.
    return directory && (!directory->enclosing || directory->enclosing->placeholder);
}

// The check is a running XOR over four byte lanes, and checkIndex carries the lane from call to
// call, so the sizes of the pieces do not matter. Starting from zero, the bytes 1, 2, 3, 4, 5 give
// 4, 2, 3, 4 (1 XOR 5 is 4) and leave the index at 1.
void KIRVOArchive::AddToCheck(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        check[checkIndex] ^= bytes[i];
        checkIndex = (checkIndex + 1) & 3;
    }
}

// A model context may be attached to the scrambling context, so it is deleted first. The pointers
// also tell Read, Write, Seek and GetPosition which mode the archive is in; setting them to null
// returns those methods to plain record access and makes a second call harmless. LeaveFile
// finishes the encoders before it calls this.
void KIRVOArchive::DeleteContexts() {
    delete modelDecoder;
    delete scrambleDecoder;
    delete modelEncoder;
    delete scrambleEncoder;
    modelDecoder = nullptr;
    scrambleDecoder = nullptr;
    modelEncoder = nullptr;
    scrambleEncoder = nullptr;
}

// ---------------------------------------------------------------------------------------
// Opening and closing

ResultCode KIRVOArchive::Open(VRAFileObject* f, const ArchiveEntryList* rootEntries) {
    Close();
    if (!f) return 1;
    if (f->GetAccessFlags() & FILE_OPEN_CREATE) {
        // Names are looked up with FindEntry, so a list with duplicates is refused before any
        // header is written.
        if (rootEntries && rootEntries->HasDuplicateNames()) return 1;
        KVCFileHeader header;
        KVCFile::SetFileHeader(&header, KVC_FILE_ID_ARCHIVE, nullptr);
        if (KVCFile::Open(f, &header) != 0) return 1;
        directory = new ArchiveDirectory();
        // The root's list is written now with placeholder offsets and lengths, and written again
        // over the same place when the archive closes. This works only while the list keeps its
        // size: between the two writes, entries, names and extra information must not change in
        // number or length.
        directory->rewrite = true;
        if (!CopyForWriting(directory->entries, rootEntries) || WriteDirectory(directory->entries) != 0) {
            Close();
            return 1;
        }
        return 0;
    }
    if (KVCFile::Open(f, nullptr) != 0) return 1;
    directory = new ArchiveDirectory();
    // The placeholder is the bottom of the chain for reading. It stands for no record, so Close
    // deletes it without an ascent, and it remains the current directory if ReadDirectory fails.
    directory->placeholder = true;
    if (ReadDirectory() != 0) {
        Close();
        return 1;
    }
    return 0;
}

ResultCode KIRVOArchive::Close() {
    // The file must be left first, so that the current record is the directory's own again and its
    // entry has its final length before the list is rewritten. The result is not needed here,
    // since a failure while writing is kept in writeFailed.
    LeaveFile();
    ResultCode result = 0;
    while (directory) {
        if (directory->placeholder) {
            delete directory;
            directory = nullptr;
            break;
        }
        bool failed = false;
        if (directory->rewrite) {
            // Position 0 is the start of the directory's own record, where its first list was
            // written. Directories are handled from the innermost outwards, each rewritten before
            // its record is left.
            failed = KVCFile::Seek(0, SEEK_FROM_BEGIN) != 0 || WriteDirectory(directory->entries) != 0;
        }
        ArchiveDirectory* up = directory->enclosing;
        delete directory;
        directory = up;
        if (failed) {
            writeFailed = true;
            break;
        }
        // The root's record is the container's own, which the container leaves.
        if (!directory || directory->placeholder) continue;
        if (KVCFile::AscendRecord() != 0) {
            writeFailed = IsWriting() || writeFailed;
            break;
        }
    }
    // After a failure the remaining directories are only freed; their lists are not rewritten.
    while (directory) {
        ArchiveDirectory* up = directory->enclosing;
        delete directory;
        directory = up;
    }
    // Both states are taken before the container closes, because the result depends on them: only
    // an archive that was open for writing can report a failure here.
    bool wasOpen = IsOpen();
    bool writing = IsWriting();
    if (KVCFile::Close() != 0 && writing) writeFailed = true;
    if (wasOpen && writing && writeFailed) result = 1;
    writeFailed = false;
    fileRecordEntered = false;
    return result;
}

// ---------------------------------------------------------------------------------------
// Directories

ResultCode KIRVOArchive::WriteDirectory(const ArchiveEntryList& entries) {
    // The size is summed first so that the record can be built in one buffer and written in one
    // call. One entry with a five-byte name and no extra information takes 4 + 40 + 5 = 49 bytes.
    // The rule for absent data must match the writing loop below, or the buffer would be over- or
    // underfilled.
    uint64_t size = 4;
    for (uint32_t i = 0; i < entries.GetLength(); ++i) {
        const ArchiveDirEntry* e = entries.GetAt(static_cast<int>(i));
        size += kEntryFixedSize + (e->extraInfo ? e->extraLength : 0) + (e->name ? e->nameLength : 0);
    }
    if (size > 0xFFFFFFFFu) return 1;
    uint8_t* data = static_cast<uint8_t*>(vraHeapAllocate(nullptr, size_t(size), 0));
    if (!data) return 1;
    uint8_t* p = data;
    WriteLE32(p, entries.GetLength());
    p += 4;
    for (uint32_t i = 0; i < entries.GetLength(); ++i) {
        const ArchiveDirEntry* e = entries.GetAt(static_cast<int>(i));
        uint32_t extra = e->extraInfo ? e->extraLength : 0;
        uint32_t name = e->name ? e->nameLength : 0;
        WriteLE64(p, e->length);
        WriteLE32(p + 8, e->attribute);
        WriteLE32(p + 12, e->encodeType);
        WriteLE64(p + 16, e->offset);
        WriteLE32(p + 24, e->timeStamp.lowDateTime);
        WriteLE32(p + 28, e->timeStamp.highDateTime);
        WriteLE32(p + 32, extra);
        // The name length is the last of the fixed fields but follows the extra information, so
        // its place varies and the pointer moves in steps: 36 bytes, the extra information, 4
        // bytes, the name.
        p += 36;
        if (extra) std::memcpy(p, e->extraInfo, extra);
        p += extra;
        WriteLE32(p, name);
        p += 4;
        if (name) std::memcpy(p, e->name, name);
        p += name;
    }
    ResultCode result = 0;
    // The record goes wherever the container stands: at the start of a new directory's data, or at
    // position 0 again when Close or DropDirectory rewrites the list.
    if (KVCFile::DescendRecord(kDirEntryId) != 0) {
        result = 1;
    } else {
        if (KVCFile::Write(data, size_t(size)) != size_t(size)) result = 1;
        if (KVCFile::AscendRecord() != 0) result = 1;
    }
    vraHeapFree(nullptr, data, 0);
    if (result) writeFailed = true;
    return result;
}

ResultCode KIRVOArchive::ReadDirectory() {
    // A null id enters whatever record stands at the position, so its id has to be compared
    // afterwards, and the record left again when it is not a directory list.
    if (KVCFile::DescendRecord(nullptr) != 0) return 1;
    if (!IsRecordId(current, kDirEntryId)) {
        KVCFile::AscendRecord();
        return 1;
    }
    // Offsets name record headers inside the record that encloses this one.
    const uint64_t enclosingLength = current->enclosing ? current->enclosing->header.length : 0;
    FieldReader in(this, current->header.length);
    // The directory and each entry are ours until the archive and the list take them, also
    // when an allocation throws.
    std::unique_ptr<ArchiveDirectory> read(new ArchiveDirectory());
    // The new directory is only linked to the current one here. The archive's own pointer moves
    // after every entry has been read, so a damaged list leaves the current directory unchanged.
    read->enclosing = directory;
    uint32_t count;
    // Each entry needs at least 40 bytes, so the count is held to what the record can contain
    // before anything is allocated: with 80 bytes left after the count, 2 entries pass and 3 fail.
    bool ok = in.U32(&count) && count <= in.Remaining() / kEntryFixedSize;
    for (uint32_t i = 0; ok && i < count; ++i) {
        std::unique_ptr<ArchiveDirEntry> e(new ArchiveDirEntry());
        uint32_t extra = 0, name = 0;
        // The order of these tests matters. Fields are read in stored order, and the offset is
        // compared with the enclosing length before it is subtracted from it, so the subtraction
        // cannot wrap. An entry passes only if a whole record header fits between its offset and
        // the end of the enclosing record.
        ok = in.U64(&e->length) && in.U32(&e->attribute) && in.U32(&e->encodeType) && in.U64(&e->offset) &&
             in.U32(&e->timeStamp.lowDateTime) && in.U32(&e->timeStamp.highDateTime) && in.U32(&extra) &&
             extra <= in.Remaining() && e->offset <= enclosingLength &&
             enclosingLength - e->offset >= KVC_RECORD_HEADER_SIZE;
        if (ok && extra) {
            e->extraInfo = static_cast<uint8_t*>(vraHeapAllocate(nullptr, extra, 0));
            e->extraLength = extra;
            ok = e->extraInfo && in.Bytes(e->extraInfo, extra);
        }
        ok = ok && in.U32(&name) && name <= in.Remaining();
        if (ok && name) {
            // The stored name has no terminator; the extra byte makes room for the zero added
            // below, which nameLength does not count.
            e->name = static_cast<char*>(vraHeapAllocate(nullptr, size_t(name) + 1, 0));
            e->nameLength = name;
            ok = e->name && in.Bytes(e->name, name);
            if (ok) e->name[name] = 0;
        }
        ok = ok && read->entries.Add(e.get());
        if (ok) e.release();
    }
    KVCFile::AscendRecord();
    if (!ok) return 1;
    directory = read.release();
    return 0;
}

// Expects a current directory that is not the root, since it leaves the directory's record. The
// ascent is made even after a failed rewrite, so that the directory chain and the container's
// records stay in step.
ResultCode KIRVOArchive::DropDirectory() {
    ResultCode result = 0;
    if (directory->rewrite) {
        if (KVCFile::Seek(0, SEEK_FROM_BEGIN) != 0 || WriteDirectory(directory->entries) != 0) result = 1;
    }
    ArchiveDirectory* up = directory->enclosing;
    delete directory;
    directory = up;
    if (KVCFile::AscendRecord() != 0) result = 1;
    if (result && IsWriting()) writeFailed = true;
    return result;
}

ResultCode KIRVOArchive::DescendDirectory(const char* name, const ArchiveEntryList* entries) {
    LeaveFile();
    if (!directory) return 1;
    ArchiveDirEntry* entry = directory->entries.FindEntry(name);
    if (!entry || !entry->IsDirectory()) return 1;
    // A list means that the directory is being created, which needs a parent that is itself being
    // written; a null list means entering an existing one, which is possible only when reading.
    if (entries) {
        if (!directory->rewrite || entries->HasDuplicateNames()) return 1;
        // The offset is taken before the descent, so it names the header of the new record,
        // counted within the parent's record. Reading seeks to this value and descends from there.
        entry->offset = uint64_t(KVCFile::GetPosition());
        if (KVCFile::DescendRecord(kFileDataId) != 0) {
            writeFailed = true;
            return 1;
        }
        ArchiveDirectory* created = new ArchiveDirectory();
        // The new directory joins the chain before its entries are copied, so Close can still free
        // it if the copy fails.
        created->enclosing = directory;
        created->rewrite = true;
        directory = created;
        if (!CopyForWriting(created->entries, entries)) {
            writeFailed = true;
            return 1;
        }
        return WriteDirectory(created->entries);
    }
    if (IsWriting()) return 1;
    if (KVCFile::Seek(int64_t(entry->offset), SEEK_FROM_BEGIN) != int64_t(entry->offset)) return 1;
    if (KVCFile::DescendRecord(nullptr) != 0) return 1;
    // A directory's own "DirEntry" is never an entry's data.
    if (IsRecordId(current, kDirEntryId) || ReadDirectory() != 0) {
        KVCFile::AscendRecord();
        return 1;
    }
    return 0;
}

ResultCode KIRVOArchive::AscendDirectory() {
    LeaveFile();
    if (!directory || IsRootDirectory() || directory->placeholder) return 1;
    return DropDirectory();
}

ResultCode KIRVOArchive::DescendPath(const char* path) {
    LeaveFile();
    if (!directory) return 1;
    // Paths count from the root, whatever directory was current. In an archive being written, each
    // step up also rewrites the list of the directory it leaves.
    while (!IsRootDirectory()) {
        if (AscendDirectory() != 0) return 1;
    }
    if (!path) return 0;
    // Components between "\" or "/", a trail byte of a double-byte character never being
    // a separator.
    EString text(path);
    const char* p = text.GetText();
    uint32_t length = text.GetLength();
    uint32_t start = 0;
    // The loop runs one step past the last character so that the end closes the final component.
    // For "a/b", index 1 enters "a" and index 3, the length, enters "b". Empty components, as from
    // doubled or trailing separators, are skipped. If a component cannot be entered, the
    // directories entered before it stay entered.
    for (uint32_t i = 0; i <= length;) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (i < length && platform::IsDBCSLeadByte(c) && i + 1 < length) {
            i += 2;
            continue;
        }
        if (i == length || c == '\\' || c == '/') {
            if (i > start) {
                EString component = text.Middle(static_cast<int>(start), static_cast<int>(i - start));
                if (DescendDirectory(component.GetText(), nullptr) != 0) return 1;
            }
            start = i + 1;
        }
        ++i;
    }
    return 0;
}

ResultCode KIRVOArchive::OpenFile(const char* path, const char* password, int stream) {
    uint32_t name = ArchiveFileNameOffset(path);
    EString directoryPart = EString(path).Left(static_cast<int>(name));
    // The part before the name is walked from the root; a null path ends in a lookup of the empty
    // name there.
    if (DescendPath(directoryPart.GetText()) != 0) return 1;
    return DescendFile(path ? path + name : "", password, stream);
}

// ---------------------------------------------------------------------------------------
// Files

ResultCode KIRVOArchive::DescendFile(const char* name, const char* password, int stream) {
    LeaveFile();
    if (!directory) return 1;
    ArchiveDirEntry* entry = directory->entries.FindEntry(name);
    if (!entry || entry->IsDirectory()) return 1;
    if (directory->rewrite) return EnterFileForWriting(entry, password);
    if (IsWriting()) return 1;
    return EnterFileForReading(entry, password, stream);
}

ResultCode KIRVOArchive::EnterFileForWriting(ArchiveDirEntry* entry, const char* password) {
    // An unknown encode type is refused before its record is started.
    if (!ArchiveEncodeKeyword(entry->encodeType)) return 1;
    entry->offset = uint64_t(KVCFile::GetPosition());
    if (KVCFile::DescendRecord(kFileDataId) != 0) {
        writeFailed = true;
        return 1;
    }
    // Set as soon as the record is entered, so that LeaveFile ascends from it even if setting up
    // the encoders fails below.
    fileRecordEntered = true;
    plainCount = 0;
    std::memset(check, 0, sizeof check);
    checkIndex = 0;
    bool ok = true;
    // The scrambler is set up first because the compressor writes into it: plain bytes pass
    // through the model encoder, then the scrambler, then the record. With one stage only, that
    // stage writes straight to the record.
    if (entry->encodeType == ARCHIVE_ENCODE_SCRAMBLED || entry->encodeType == ARCHIVE_ENCODE_COMPRESSED_SCRAMBLED) {
        scrambleEncoder = new KIRVOEncodeContext(kEncodeBufferSize);
        scrambleEncoder->AttachOutputFile(recordFile);
        ok = scrambleEncoder->UseScrambler(password) == 0;
    }
    if (ok &&
        (entry->encodeType == ARCHIVE_ENCODE_COMPRESSED || entry->encodeType == ARCHIVE_ENCODE_COMPRESSED_SCRAMBLED)) {
        modelEncoder = new KIRVOEncodeContext(kEncodeBufferSize);
        if (scrambleEncoder) {
            modelEncoder->AttachOutputContext(scrambleEncoder);
        } else {
            modelEncoder->AttachOutputFile(recordFile);
        }
        ok = modelEncoder->UseContextModelEncoder(CONTEXT_MODEL_SEARCH_MATCHES) == 0;
    }
    if (!ok) {
        DeleteContexts();
        writeFailed = true;
        return 1;
    }
    // Set only after the set-up has succeeded. While it is null, LeaveFile neither finishes
    // encoders nor writes a check or length, but still leaves the record.
    currentEntry = entry;
    return 0;
}

ResultCode KIRVOArchive::EnterFileForReading(ArchiveDirEntry* entry, const char* password, int stream) {
    if (KVCFile::Seek(int64_t(entry->offset), SEEK_FROM_BEGIN) != int64_t(entry->offset)) return 1;
    if (KVCFile::DescendRecord(nullptr) != 0) return 1;
    if (IsRecordId(current, kDirEntryId)) {
        KVCFile::AscendRecord();
        return 1;
    }
    // From here on the record stays entered until the next ascent, descent or Close,
    // also when the entry cannot be read.
    fileRecordEntered = true;
    // A raw entry needs no contexts and has no stored check; Read and Seek then work directly on
    // the record.
    if (entry->encodeType == ARCHIVE_ENCODE_RAW) {
        currentEntry = entry;
        return 0;
    }
    if (!ArchiveEncodeKeyword(entry->encodeType)) return 1;
    // Nothing is decoded for a declared length beyond the limit.
    if (entry->length > maxEntryLength || entry->length > 0xFFFFFFFFu) return 1;
    plainCount = 0;
    std::memset(check, 0, sizeof check);
    checkIndex = 0;
    bool ok = true;
    // Reading builds the chain in reverse: the record feeds the descrambler, which feeds the model
    // decoder. An entry that is both compressed and scrambled passes both conditions and gets both
    // contexts.
    if (entry->encodeType != ARCHIVE_ENCODE_COMPRESSED) {
        scrambleDecoder = new KIRVODecodeContext(kDecodeBufferSize);
        scrambleDecoder->AttachInputFile(recordFile);
        ok = scrambleDecoder->UseScrambler(password) == 0;
    }
    if (ok && entry->encodeType != ARCHIVE_ENCODE_SCRAMBLED) {
        modelDecoder = new KIRVODecodeContext(kDecodeBufferSize);
        if (scrambleDecoder) {
            modelDecoder->AttachInputContext(scrambleDecoder);
        } else {
            modelDecoder->AttachInputFile(recordFile);
        }
        modelDecoder->UseContextModelDecoder();
    }
    if (!ok) {
        DeleteContexts();
        return 1;
    }
    // A streamed entry is decoded as Read is called, so its check is compared only when the file
    // is left, after the caller has used the data. Otherwise the whole entry is decoded and
    // compared before it becomes available.
    if (stream) {
        currentEntry = entry;
        return 0;
    }
    return ReadWholeEntry(entry);
}

ResultCode KIRVOArchive::ReadWholeEntry(ArchiveDirEntry* entry) {
    const uint32_t length = static_cast<uint32_t>(entry->length);
    // The model decoder, when present, is the last stage and pulls its input through the
    // descrambler, so it is the one to ask for plain bytes.
    KIRVODecodeContext* source = modelDecoder ? modelDecoder : scrambleDecoder;
    ResultCode result = 0;
    std::unique_ptr<EMemoryFile> copy;
    {
        // Memory that runs out throws from here: the decoding contexts and the piece go whatever
        // way the decoding ends, and the copy until it is the entry's.
        struct Decoding {
            KIRVOArchive* archive;
            uint8_t* piece = nullptr;
            ~Decoding() {
                vraHeapFree(nullptr, piece, 0);
                archive->DeleteContexts();
            }
        } decoding{this};
        copy.reset(new EMemoryFile());
        decoding.piece = static_cast<uint8_t*>(vraHeapAllocate(nullptr, kDecodePiece, 0));
        if (!decoding.piece) throw std::bad_alloc();
        if (copy->Create(std::min<uint64_t>(length, kInitialCopyCapacity)) != 0) result = 1;
        uint8_t* piece = decoding.piece;
        uint32_t done = 0;
        while (result == 0 && done < length) {
            // An entry of 40000 bytes is decoded in pieces of 16384, 16384 and 7232. The copy is
            // filled only by data that was really decoded, and a short piece fails the entry.
            uint32_t want = std::min(kDecodePiece, length - done);
            uint32_t got = source->DecodeSymbols(piece, want);
            if (got < want || copy->Write(piece, got) != got) {
                result = 1;
                break;
            }
            AddToCheck(piece, got);
            done += got;
            result = OnProgress(done, length);
        }
    }
    uint8_t stored[4];
    // The stored check is read after the contexts are gone, because reading it moves the
    // container's position. An entry of length zero skips the loop, so its stored check must be
    // four zero bytes.
    if (result == 0 && (ReadStoredCheck(stored) != 0 || std::memcmp(stored, check, 4) != 0)) result = 1;
    if (result != 0) return result;
    // The copy stands at its end after the last write, and callers expect to begin at the first
    // byte. From here on Read, Seek, GetLength, GetPosition and Duplicate go to the copy.
    copy->Seek(0, SEEK_FROM_BEGIN);
    memoryCopy = copy.release();
    currentEntry = entry;
    return 0;
}

ResultCode KIRVOArchive::ReadStoredCheck(uint8_t stored[4]) {
    // The check is the last four bytes of the current record, behind the coded data: in a record
    // of 100 bytes it starts at 96. A record too short to hold one fails before the subtraction.
    if (KVCFile::GetLength() < 4) return 1;
    int64_t at = int64_t(KVCFile::GetLength()) - 4;
    if (KVCFile::Seek(at, SEEK_FROM_BEGIN) != at) return 1;
    return KVCFile::Read(stored, 4) == 4 ? 0 : 1;
}

ResultCode KIRVOArchive::AscendFile() { return LeaveFile(); }

// The common way out of a file, called before every change of directory or file and by Close. With
// no file entered it changes nothing and returns 0.
ResultCode KIRVOArchive::LeaveFile() {
    ResultCode result = 0;
    if (currentEntry) {
        if (IsWriting()) {
            if (modelEncoder || scrambleEncoder) {
                // The compressor's tail passes through the scrambler before it finishes.
                if (modelEncoder && modelEncoder->FinishSymbols() != 0) result = 1;
                if (scrambleEncoder && scrambleEncoder->FinishSymbols() != 0) result = 1;
                DeleteContexts();
                // The check goes in unencoded, directly behind the finished coded data, where
                // ReadStoredCheck looks for it. The entry's length becomes the count of plain
                // bytes, not the size of the coded data, since the decoders need to know how much
                // to produce.
                if (KVCFile::Write(check, 4) != 4) result = 1;
                currentEntry->length = plainCount;
            } else {
                int64_t p = KVCFile::GetPosition();
                uint64_t length = KVCFile::GetLength();
                // A raw entry's length is the larger of position and record length: with length 10
                // and position 25 it is 25, while after seeking back to 5 it stays 10.
                currentEntry->length = p > 0 && uint64_t(p) > length ? uint64_t(p) : length;
            }
        } else if (modelDecoder || scrambleDecoder) {
            // This is the comparison for streamed entries. The check covers only the bytes decoded
            // so far, so leaving before the end normally returns 1. An entry read whole has no
            // contexts left and was compared already.
            DeleteContexts();
            uint8_t stored[4];
            if (ReadStoredCheck(stored) != 0 || std::memcmp(stored, check, 4) != 0) result = 1;
        }
    }
    currentEntry = nullptr;
    DeleteContexts();
    if (fileRecordEntered) {
        // Cleared before the ascent, so that a failed ascent is not tried a second time by the
        // next call.
        fileRecordEntered = false;
        if (KVCFile::AscendRecord() != 0) result = 1;
    }
    delete memoryCopy;
    memoryCopy = nullptr;
    if (result && IsWriting()) writeFailed = true;
    return result;
}

// ---------------------------------------------------------------------------------------
// File object

size_t KIRVOArchive::Read(void* buffer, size_t count) {
    if (memoryCopy) return memoryCopy->Read(buffer, count);
    KIRVODecodeContext* source = modelDecoder ? modelDecoder : scrambleDecoder;
    if (!source || !currentEntry) return KVCFile::Read(buffer, count);
    // Each request is clipped to what is left, so plainCount never passes the declared length and
    // this difference cannot wrap. It also fits 32 bits, as longer coded entries are refused on
    // entry.
    uint64_t left = currentEntry->length - plainCount;
    uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(count, left));
    uint32_t got = source->DecodeSymbols(buffer, want);
    AddToCheck(static_cast<const uint8_t*>(buffer), got);
    plainCount += got;
    return got;
}

size_t KIRVOArchive::Write(const void* buffer, size_t count) {
    KIRVOEncodeContext* sink = modelEncoder ? modelEncoder : scrambleEncoder;
    size_t put;
    if (!sink) {
        put = KVCFile::Write(buffer, count);
    } else {
        // Plain counts are 32-bit.
        uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(count, 0xFFFFFFFFu - plainCount));
        put = sink->EncodeSymbols(buffer, want);
        // Only the bytes the encoder accepted are counted and checked, and in plain form, matching
        // what the reading side computes after decoding.
        AddToCheck(static_cast<const uint8_t*>(buffer), put);
        plainCount += static_cast<uint32_t>(put);
    }
    // One short write marks the whole archive as failed; the mark stays until Close, which then
    // returns 1.
    if (put < count && IsWriting()) writeFailed = true;
    return put;
}

uint64_t KIRVOArchive::GetLength() {
    if (memoryCopy) return memoryCopy->GetLength();
    if (currentEntry && IsWriting()) {
        if (modelEncoder || scrambleEncoder) return plainCount;
        // A raw entry being written: the record reaches at least the position.
        int64_t p = KVCFile::GetPosition();
        // Here the record's own header length is raised, so the container reports the new length
        // too; LeaveFile only computes the larger value for the entry.
        if (current && p > 0 && uint64_t(p) > current->header.length) current->header.length = uint64_t(p);
        return KVCFile::GetLength();
    }
    if (currentEntry) return currentEntry->length;
    return KVCFile::GetLength();
}

int64_t KIRVOArchive::GetPosition() {
    if (memoryCopy) return memoryCopy->GetPosition();
    // For coded data the position is the number of plain bytes passed so far, since the
    // container's position counts coded bytes and may run ahead through buffering.
    if (modelDecoder || scrambleDecoder || modelEncoder || scrambleEncoder) return plainCount;
    return KVCFile::GetPosition();
}

int64_t KIRVOArchive::Seek(int64_t offset, int origin) {
    if (memoryCopy) return memoryCopy->Seek(offset, origin);
    // A coded stream has no positions to seek to.
    if (modelDecoder || scrambleDecoder || modelEncoder || scrambleEncoder) return -1;
    return KVCFile::Seek(offset, origin);
}

VRAFileObject* KIRVOArchive::Duplicate() {
    if (memoryCopy) return memoryCopy->Duplicate();
    return KVCFile::Duplicate();
}
