/*
 * Lays nested records over another file object by means of a stack of nodes, one per open record,
 * each holding where its data starts and how long it is. Open handles the file header and pushes a
 * root node for what follows it; DescendRecord pushes, AscendRecord pops, and transfers and seeks
 * are relative to the top node. A written record starts with length 0; the length grows in memory
 * and reaches the file only when the record is ascended, so a written container is complete only
 * after Close.
 */
#include "codec/kvc_file.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/debug_output.h"
#include "platform/system_text.h"
#include "stdlib/byte_order.h"

namespace {

const uint8_t kMagic[8] = {'Q', 'u', 'a', 'r', 'n', 0x1A, 0x00, 0x00};

void ParseRecordHeader(const uint8_t in[KVC_RECORD_HEADER_SIZE], KVCRecordHeader& header) {
    std::memcpy(header.id, in, 8);
    header.length = ReadLE64(in + 8);
}

void SerializeRecordHeader(const KVCRecordHeader& header, uint8_t out[KVC_RECORD_HEADER_SIZE]) {
    std::memcpy(out, header.id, 8);
    WriteLE64(out + 8, header.length);
}

void Trace(const char* utf8) { platform::TraceOutput(platform::SystemText(utf8)); }

}  // namespace

void KVCFileHeader::Serialize(uint8_t out[KVC_FILE_HEADER_SIZE]) const {
    std::memcpy(out, magic, 8);
    WriteLE32(out + 8, fileId);
    WriteLE32(out + 12, reserved);
    std::memcpy(out + 16, description, 48);
}

void KVCFileHeader::Parse(const uint8_t in[KVC_FILE_HEADER_SIZE]) {
    std::memcpy(magic, in, 8);
    fileId = ReadLE32(in + 8);
    reserved = ReadLE32(in + 12);
    std::memcpy(description, in + 16, 48);
}

KVCFile::~KVCFile() {
    // A container left open finishes its records as far as its file lets it; what the file
    // throws on the way (a memory file that cannot grow) leaves the rest unwritten.
    try {
        // The derived part of the object is already gone here, so the virtual AscendRecord that
        // Close calls is this class's own.
        Close();
    } catch (...) {
        // Close threw before its own cleanup, so the nodes and an owned file are still there to be
        // released.
        FreeNodes();
        if (ownsFile) delete file;
    }
}

void KVCFile::SetFileHeader(KVCFileHeader* header, uint32_t fileId, const char* description) {
    std::memcpy(header->magic, kMagic, 8);
    header->fileId = fileId;
    header->reserved = 0;
    if (!description) {
        switch (fileId) {
            case KVC_FILE_ID_ARCHIVE:
                description = "KIRVO-Archive file";
                break;
            case KVC_FILE_ID_VEQ:
                description = "Quarn Rasterized Image format";
                break;
            case KVC_FILE_ID_SURFACE:
                description = "ZUN-3D surface attribute file";
                break;
            case KVC_FILE_ID_MODEL:
                description = "ZUN-3D model object file";
                break;
            default:
                description = "undefined KVC file";
                break;
        }
    }
    std::memset(header->description, 0, sizeof header->description);
    // At most 41 of the 48 bytes are filled, so the zeros set above still end the text.
    size_t n = strnlen(description, 41);
    std::memcpy(header->description, description, n);
}

void KVCFile::PushNode(int writing, uint64_t dataStart, const KVCRecordHeader& header) {
    KVCRecordNode* node = new KVCRecordNode{current, writing, dataStart, header};
    current = node;
}

void KVCFile::PopNode() {
    KVCRecordNode* node = current;
    current = node->enclosing;
    delete node;
}

void KVCFile::FreeNodes() {
    while (current) PopNode();
}

ResultCode KVCFile::Open(VRAFileObject* f, const KVCFileHeader* header) {
    // Runs before the null check, so Open with a null file still closes the container that was
    // open.
    Close();
    if (!f) return 1;
    file = f;
    accessFlags = f->GetAccessFlags();
    KVCRecordHeader root{};
    if ((accessFlags & FILE_OPEN_CREATE) && header) {
        uint8_t raw[KVC_FILE_HEADER_SIZE];
        header->Serialize(raw);
        if (file->Write(raw, sizeof raw) != sizeof raw) {
            Trace("ファイルヘッダの書き出しに失敗しました。\n");
            // The file is only forgotten on failure, not deleted: it belongs to the caller.
            file = nullptr;
            return 1;
        }
        // The root's data starts right after the file header, and its own header has an all-zero
        // id. With the container at position 0 the data starts at 64, so AscendRecord puts the
        // root's header at 48, inside the description.
        PushNode(1, uint64_t(file->GetPosition()), root);
        return 0;
    }
    // Without a header to write, the container counts as opened for reading even if the file was
    // created, and IsWriting must say so.
    accessFlags &= ~FILE_OPEN_CREATE;
    uint8_t raw[KVC_FILE_HEADER_SIZE];
    if (file->Read(raw, sizeof raw) != sizeof raw) {
        Trace("ファイルヘッダの読み込みに失敗しました。\n");
        file = nullptr;
        return 1;
    }
    headerCopy.Parse(raw);
    if (headerCopy.reserved != 0 || std::memcmp(headerCopy.magic, kMagic, 8) != 0) {
        Trace("不正なファイルヘッダです。\n");
        file = nullptr;
        return 1;
    }
    int64_t start = file->GetPosition();
    uint64_t length = file->GetLength();
    // The root spans the rest of the file: 1000 bytes with the header read from position 0 give
    // 936.
    root.length = length > uint64_t(start) ? length - uint64_t(start) : 0;
    PushNode(0, uint64_t(start), root);
    return 0;
}

ResultCode KVCFile::Close() {
    ResultCode result = 0;
    if (file) {
        while (current) {
            // One failure ends the walk; the enclosing records then keep the headers they have in
            // the file, and FreeNodes drops their nodes.
            if (AscendRecord() != 0) {
                result = 1;
                break;
            }
        }
    }
    FreeNodes();
    if (ownsFile && file) delete file;
    ownsFile = false;
    file = nullptr;
    return result;
}

// Inside the container the record-relative operations are always the container's own:
// a derived file object may give Read and GetPosition a meaning of its own (plain bytes of
// a coded entry), which must not leak into the record walk.
ResultCode KVCFile::DescendRecord(const char* id) {
    if (!current) return 1;
    if (IsWriting()) {
        if (!id) return 1;
        KVCRecordHeader header{};
        // The id is copied and compared as eight raw bytes, so the caller must pass at least eight
        // readable bytes, padding included.
        std::memcpy(header.id, id, 8);
        uint8_t raw[KVC_RECORD_HEADER_SIZE];
        SerializeRecordHeader(header, raw);
        if (file->Write(raw, sizeof raw) != sizeof raw) return 1;
        PushNode(1, uint64_t(file->GetPosition()), header);
        return 0;
    }
    // Every step moves forward by at least a record header, and every length is checked
    // against what remains of the enclosing record, so a forged length can neither loop
    // nor reach outside the enclosing record.
    const uint64_t enclosingEnd = current->dataStart + current->header.length;
    for (;;) {
        uint8_t raw[KVC_RECORD_HEADER_SIZE];
        // Read is limited to the enclosing record, so a search without a match ends here when
        // fewer than 16 bytes remain. A failed search does not move the position back.
        if (KVCFile::Read(raw, sizeof raw) != sizeof raw) return 1;
        KVCRecordHeader header;
        ParseRecordHeader(raw, header);
        // Apart from the to-the-end marker, lengths of 4 GiB and more are refused, which also
        // keeps start + length below from wrapping.
        if (header.length != KVC_LENGTH_TO_END && (header.length >> 32) != 0) return 1;
        int64_t pos = file->GetPosition();
        if (pos < 0 || uint64_t(pos) > enclosingEnd) return 1;
        const uint64_t start = uint64_t(pos);
        const uint64_t remaining = enclosingEnd - start;
        const bool match = !id || std::memcmp(header.id, id, 8) == 0;
        if (header.length == KVC_LENGTH_TO_END) {
            if (!match) return 1;  // nothing can follow a record that runs to the end
            uint64_t fileLength = file->GetLength();
            header.length = fileLength > start ? fileLength - start : 0;
        }
        if (header.length > remaining) {
            // Its length is never trusted beyond the bytes present: they are all it holds.
            const uint64_t fileLength = file->GetLength();
            // A cut is accepted only if the enclosing record reaches the file's end and this
            // record passes it. In a file of 1000 bytes, a record starting at 900 with length 200
            // is entered with 100.
            if (!acceptCutRecords || enclosingEnd < fileLength || start + header.length <= fileLength) return 1;
            header.length = remaining;
            if (match) Trace("警告：ファイルが途中で切れています。レコードの残りを読み込みます。\n");
        }
        if (match) {
            PushNode(0, start, header);
            return 0;
        }
        if (file->Seek(int64_t(start + header.length), SEEK_FROM_BEGIN) != int64_t(start + header.length)) return 1;
    }
}

ResultCode KVCFile::AscendRecord() {
    if (!current) return 0;
    if (current->writing) {
        int64_t p = KVCFile::GetPosition();
        // Writes do not update the length, so the position may be past it. A position before the
        // end, after a seek back, must not shorten the record.
        if (p > 0 && uint64_t(p) > current->header.length) current->header.length = uint64_t(p);
        uint8_t raw[KVC_RECORD_HEADER_SIZE];
        SerializeRecordHeader(current->header, raw);
        // The header sits directly before the data: data at 80 puts it at 64.
        int64_t headerAt = int64_t(current->dataStart) - int64_t(KVC_RECORD_HEADER_SIZE);
        if (file->Seek(headerAt, SEEK_FROM_BEGIN) != headerAt) return 1;
        if (file->Write(raw, sizeof raw) != sizeof raw) return 1;
    }
    // Continues behind the record however much of it was used, so the next DescendRecord finds the
    // following header. With data at 80 and length 10 that is 90.
    int64_t end = int64_t(current->dataStart + current->header.length);
    if (file->Seek(end, SEEK_FROM_BEGIN) != end) return 1;
    PopNode();
    return 0;
}

// Needs an open record, which its callers check first. At position 90 of 100, a count of 16
// becomes 10; at or past the end it becomes 0.
size_t KVCFile::ClampToRecord(size_t count) {
    int64_t p = KVCFile::GetPosition();
    uint64_t length = current->header.length;
    if (p < 0 || uint64_t(p) >= length) return 0;
    return size_t(std::min<uint64_t>(count, length - uint64_t(p)));
}

size_t KVCFile::Read(void* buffer, size_t count) {
    if (!current) return 0;
    return file->Read(buffer, ClampToRecord(count));
}

size_t KVCFile::Write(const void* buffer, size_t count) {
    if (!current) return 0;
    // A container opened for reading may overwrite its records in place but never extend them.
    if (!IsWriting()) count = ClampToRecord(count);
    return file->Write(buffer, count);
}

// While writing, this may lag behind the bytes just written until the next Seek or AscendRecord
// takes them in.
uint64_t KVCFile::GetLength() { return current ? current->header.length : 0; }

int64_t KVCFile::GetPosition() {
    if (!current) return -1;
    return file->GetPosition() - int64_t(current->dataStart);
}

int64_t KVCFile::Seek(int64_t offset, int origin) {
    if (!current) return -1;
    int64_t p = KVCFile::GetPosition();
    uint64_t& length = current->header.length;
    // Takes in what was written so far before the position moves; after 100 bytes and a seek to 0
    // the record would otherwise lose its true length.
    if (current->writing && p > 0 && uint64_t(p) > length) length = uint64_t(p);
    int64_t target;
    switch (origin) {
        case SEEK_FROM_BEGIN:
            target = offset;
            break;
        case SEEK_FROM_CURRENT:
            target = p + offset;
            break;
        case SEEK_FROM_END:
            target = int64_t(length) + offset;
            break;
        default:
            return -1;
    }
    // Targets before the record's start land on its start.
    if (target < 0) target = 0;
    if (current->writing) {
        // Seeking past the end extends a written record at once, even if nothing is written there;
        // a read record stops at its end instead.
        if (uint64_t(target) > length) length = uint64_t(target);
    } else if (uint64_t(target) > length) {
        target = int64_t(length);
    }
    int64_t result = file->Seek(int64_t(current->dataStart) + target, SEEK_FROM_BEGIN);
    if (result < 0) return -1;
    return result - int64_t(current->dataStart);
}

ResultCode KVCFile::SetEndOfFile() {
    if (!current) return 1;
    int64_t p = KVCFile::GetPosition();
    // Seek and AscendRecord only ever raise a written record's length; this is where it can
    // shrink.
    current->header.length = p > 0 ? uint64_t(p) : 0;
    return file->SetEndOfFile();
}

VRAFileObject* KVCFile::Duplicate() {
    if (!current) return nullptr;
    // The copy and the duplicate are held until they are whole, also when memory runs out.
    std::unique_ptr<VRAFileObject> copy(file->Duplicate());
    if (!copy) return nullptr;
    int64_t pos = file->GetPosition();
    // Both files must stand at the same place, since the record positions of the duplicate are
    // computed from it.
    if (copy->Seek(pos, SEEK_FROM_BEGIN) != pos) return nullptr;
    std::unique_ptr<KVCFile> dup(new KVCFile());
    dup->file = copy.release();
    dup->ownsFile = true;
    dup->acceptCutRecords = acceptCutRecords;
    dup->accessFlags = accessFlags;
    dup->headerCopy = headerCopy;
    // Copy the record stack, outermost first.
    KVCRecordNode* nodes[256];
    size_t depth = 0;
    for (KVCRecordNode* n = current; n; n = n->enclosing) {
        // More than 256 open records, the root included, are refused; the destructor of dup then
        // deletes the copied file.
        if (depth == 256) return nullptr;
        nodes[depth++] = n;
    }
    while (depth) {
        KVCRecordNode* n = nodes[--depth];
        // PushNode makes its node the current one, so the innermost record has to come last. The
        // nodes are new, and later length changes stay separate.
        dup->PushNode(n->writing, n->dataStart, n->header);
    }
    return dup.release();
}
