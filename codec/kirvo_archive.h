#pragma once
// The skin archive: a tree of named files in one container file. Each directory is a
// "DirEntry" record listing its entries; each file and each subdirectory is a "filedata"
// record. A file is stored raw, compressed with the context-model coder, scrambled, or
// compressed and then scrambled, and every encoded file ends with a 4-byte check that
// XORs byte i of the plain data into check byte i mod 4.
//
// The archive is itself a file object: once a file is entered, Read and Write carry the
// entry's plain bytes and the coding happens underneath. An encoded entry is read either
// as a stream or decoded whole into memory with its check verified and progress reported.
#include <cstdint>

#include "codec/archive_entry.h"
#include "codec/kvc_file.h"

class KIRVODecodeContext;
class KIRVOEncodeContext;
class EMemoryFile;

// The largest plain length of an encoded entry that a reader decodes, unless the archive
// is given another limit.
constexpr uint64_t ARCHIVE_DEFAULT_MAX_ENTRY_LENGTH = uint64_t(256) << 20;

// One open directory: its entries, the enclosing open directory, and whether this archive
// wrote its "DirEntry" record and must write it again with the final offsets and lengths.
struct ArchiveDirectory {
    ArchiveEntryList entries;
    ArchiveDirectory* enclosing = nullptr;
    bool rewrite = false;
    // The empty directory a reading archive keeps below its root.
    bool placeholder = false;
};

class KIRVOArchive : public KVCFile {
    VRA_DECLARE_CLASS(KIRVOArchive, KVCFile)

  public:
    KIRVOArchive();
    ~KIRVOArchive() override;

    // Writing when the file's flags hold FILE_OPEN_CREATE (the root holds a copy of
    // rootEntries, whose names must be unique), reading otherwise. 0 or 1.
    ResultCode Open(VRAFileObject* file, const ArchiveEntryList* rootEntries);
    // Leaves any entered file, writes every directory again that needs it, leaves all
    // records and closes the container. 1 when any write of this archive failed since
    // it was opened (a written archive is then incomplete).
    ResultCode Close();

    // With entries (writing): starts the named subdirectory's "filedata" record and makes
    // a copy of the list its contents. Without (reading): reads its "DirEntry". 0 or 1.
    ResultCode DescendDirectory(const char* name, const ArchiveEntryList* entries);
    // Back to the enclosing directory (never above the root). 0 or 1.
    ResultCode AscendDirectory();
    // Enters the named file. Reading an encoded entry with stream 0 decodes it whole and
    // checks it; a non-zero answer of OnProgress ends that and is returned. 0 or 1.
    ResultCode DescendFile(const char* name, const char* password, int stream);
    // Leaves the entered file: 0, or 1 when a write failed or a streamed read ends with
    // a wrong check.
    ResultCode AscendFile();
    // Back to the root, then into each directory of the path ("\" or "/" separated).
    ResultCode DescendPath(const char* path);
    // DescendPath with the directory part of the path, then DescendFile with its name.
    ResultCode OpenFile(const char* path, const char* password, int stream);

    VRAFileObject* Duplicate() override;
    size_t Read(void* buffer, size_t count) override;
    size_t Write(const void* buffer, size_t count) override;
    uint64_t GetLength() override;
    int64_t Seek(int64_t offset, int origin) override;
    int64_t GetPosition() override;
    ResultCode DescendRecord(const char* id) override;
    ResultCode AscendRecord() override;
    // Called after every piece of a whole-entry decode: 0 goes on, anything else aborts.
    virtual ResultCode OnProgress(uint32_t done, uint32_t total);

    // The entries of the current directory (null when closed) and the entered file.
    const ArchiveEntryList* GetCurrentEntries() const { return directory ? &directory->entries : nullptr; }
    const ArchiveDirEntry* GetCurrentEntry() const { return currentEntry; }
    // Encoded entries declaring more plain bytes than this are refused when read.
    void SetMaxEntryLength(uint64_t limit) { maxEntryLength = limit; }
    uint64_t GetMaxEntryLength() const { return maxEntryLength; }

  private:
    class RecordView;

    ResultCode WriteDirectory(const ArchiveEntryList& entries);
    ResultCode ReadDirectory();
    // Leaves the entered file, and the record of a file whose whole read failed.
    ResultCode LeaveFile();
    // Writes a directory again if it needs it and drops it; 1 when the rewrite failed.
    ResultCode DropDirectory();
    bool IsRootDirectory() const;
    ResultCode EnterFileForWriting(ArchiveDirEntry* entry, const char* password);
    ResultCode EnterFileForReading(ArchiveDirEntry* entry, const char* password, int stream);
    ResultCode ReadWholeEntry(ArchiveDirEntry* entry);
    ResultCode ReadStoredCheck(uint8_t check[4]);
    void AddToCheck(const uint8_t* bytes, size_t count);
    void DeleteContexts();
    void ForgetAll();

    ArchiveDirectory* directory = nullptr;
    ArchiveDirEntry* currentEntry = nullptr;
    // Decoding: the context-model decoder and the descrambler (either may be missing).
    KIRVODecodeContext* modelDecoder = nullptr;
    KIRVODecodeContext* scrambleDecoder = nullptr;
    EMemoryFile* memoryCopy = nullptr;
    // Encoding: the context-model encoder and the scrambler.
    KIRVOEncodeContext* modelEncoder = nullptr;
    KIRVOEncodeContext* scrambleEncoder = nullptr;
    uint32_t plainCount = 0;
    uint8_t check[4] = {0, 0, 0, 0};
    uint32_t checkIndex = 0;

    // A file's "filedata" record is entered (also after a failed whole read, which leaves
    // no current entry).
    bool fileRecordEntered = false;
    // Some write of this archive failed; Close reports it.
    bool writeFailed = false;
    uint64_t maxEntryLength = ARCHIVE_DEFAULT_MAX_ENTRY_LENGTH;
    // The view of the current record the coding contexts read and write through.
    VRAFileObject* recordFile = nullptr;
};
