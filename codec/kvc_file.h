#pragma once
// The chunked container file: a 64-byte file header, then records of an eight-character
// id, a 64-bit length and the data, where the data of a record may hold further records.
// A KVCFile lays this format over another file object: the caller descends into records,
// reads or writes inside one as if it were a whole file, and ascends again.
#include <cstddef>
#include <cstdint>

#include "stdlib/file_object.h"

constexpr uint32_t KVC_FILE_ID_ARCHIVE = 0x02000400;
constexpr uint32_t KVC_FILE_ID_VEQ = 0x03000100;
constexpr uint32_t KVC_FILE_ID_SURFACE = 0x03001100;
constexpr uint32_t KVC_FILE_ID_MODEL = 0x03001200;

constexpr size_t KVC_FILE_HEADER_SIZE = 64;
constexpr size_t KVC_RECORD_HEADER_SIZE = 16;
// A record length of all ones reaches to the end of the file.
constexpr uint64_t KVC_LENGTH_TO_END = ~uint64_t(0);

// The 64 header bytes: magic, file id, reserved word, and 48 bytes of description of which
// bytes 32..47 receive the root record header when a written container is closed.
struct KVCFileHeader {
    uint8_t magic[8];
    uint32_t fileId;
    uint32_t reserved;
    char description[48];

    void Serialize(uint8_t out[KVC_FILE_HEADER_SIZE]) const;
    void Parse(const uint8_t in[KVC_FILE_HEADER_SIZE]);
};

struct KVCRecordHeader {
    char id[8];
    uint64_t length;
};

struct KVCRecordNode {
    KVCRecordNode* enclosing;
    int writing;
    uint64_t dataStart;  // position in the underlying file of the record's first data byte
    KVCRecordHeader header;
};

class KVCFile : public VRAFileObject {
    VRA_DECLARE_CLASS(KVCFile, VRAFileObject)

  public:
    KVCFile() = default;
    ~KVCFile() override;

    // Writing when the file was opened with FILE_OPEN_CREATE and a header is given, reading
    // otherwise. The file must stand at the container's start; the caller keeps it open.
    ResultCode Open(VRAFileObject* file, const KVCFileHeader* header);
    // Leaves every open record (records being written get their final lengths) and forgets
    // the file. 1 when a record header could not be written back.
    ResultCode Close();
    static void SetFileHeader(KVCFileHeader* header, uint32_t fileId, const char* description);

    VRAFileObject* Duplicate() override;
    size_t Read(void* buffer, size_t count) override;
    size_t Write(const void* buffer, size_t count) override;
    uint64_t GetLength() override;
    int64_t Seek(int64_t offset, int origin) override;
    int64_t GetPosition() override;
    ResultCode SetEndOfFile() override;
    // Reading: the next record with the id (any id when null) inside the current record.
    // Writing: starts a record with the id at the current position.
    virtual ResultCode DescendRecord(const char* id);
    // Leaves the current record; 1 when the header of a written record could not be
    // written back (the record stays open).
    virtual ResultCode AscendRecord();

    bool IsOpen() const { return file != nullptr; }
    bool IsWriting() const { return (accessFlags & FILE_OPEN_CREATE) != 0; }
    VRAFileObject* GetFile() const { return file; }
    const KVCFileHeader& GetHeader() const { return headerCopy; }
    const KVCRecordNode* GetCurrentRecord() const { return current; }

  protected:
    VRAFileObject* file = nullptr;
    KVCRecordNode* current = nullptr;
    KVCFileHeader headerCopy{};
    bool ownsFile = false;  // a duplicate owns the duplicated underlying file
    // Reading: a record that runs past the end of a file cut short is entered with the bytes
    // that are there (and the cut traced), where it is otherwise refused. A record that only
    // passes the end of its enclosing record is refused either way.
    bool acceptCutRecords = false;

  private:
    void PushNode(int writing, uint64_t dataStart, const KVCRecordHeader& header);
    void PopNode();
    void FreeNodes();
    // Bytes of a transfer of `count` that fit in the current record from the position.
    size_t ClampToRecord(size_t count);
};
