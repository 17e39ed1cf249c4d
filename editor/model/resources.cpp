/*
 * Keeps each resource's stored bytes either in a buffer of its own or as a view of shared bytes,
 * and moves between the two on demand. Calls that change the bytes first pass through
 * OwnFileImage, so other viewers of the same bytes see no change. New images are built in a
 * temporary object and swapped in when complete, which leaves the old one intact on failure.
 * Images are encoded again that way before a save, while sounds play from a second view of their
 * bytes.
 */
#include "editor/model/resources.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "editor/model/entry_name_index.h"
#include "graphics/image_buffer.h"
#include "stdlib/description.h"

EResourceData::~EResourceData() {
    if (nameIndex) nameIndex->Forget(this);
    delete sourceElement;
}

// Takes ownership, and null just drops the old element. Setting the same pointer again must return
// early, or the element kept would be the one just deleted.
void EResourceData::SetSourceElement(EDescription* element) {
    if (element == sourceElement) return;
    delete sourceElement;
    sourceElement = element;
}

// The source may lie in the current image: the old bytes move into `fresh` by the swap and are
// released only when it goes out of scope.
ResultCode EResourceData::AssignBytes(const uint8_t* bytes, uint64_t count) {
    EResourceData fresh;
    if (fresh.Create(count) != 0) return 1;
    if (count > 0 && fresh.Write(bytes, static_cast<size_t>(count)) != count) return 1;
    fresh.Seek(0, SEEK_FROM_BEGIN);
    // The new bytes take the place of the old ones only once they are all there.
    SwapFileImage(fresh);
    return 0;
}

// The buffer may point into the shared bytes, so the two must change hands together, or a view
// could outlive its storage. The entry name, modified flag, source element and index stay with
// their resource.
void EResourceData::SwapFileImage(EResourceData& other) {
    std::swap(buffer, other.buffer);
    std::swap(length, other.length);
    std::swap(position, other.position);
    std::swap(capacity, other.capacity);
    std::swap(accessFlags, other.accessFlags);
    std::swap(shared, other.shared);
}

// The result is never null: a null file or a failed Create gives an empty image with *whole false.
// Short reads are accepted, and the loop goes on until count bytes have come or a read returns 0.
SharedFileImage ReadFileImage(VRAFileObject* file, uint64_t count, bool* whole) {
    auto bytes = std::make_shared<EMemoryFile>();
    *whole = false;
    if (!file || bytes->Create(count) != 0) return bytes;
    uint8_t piece[65536];
    uint64_t left = count;
    while (left > 0) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(left, sizeof piece));
        size_t got = file->Read(piece, want);
        if (got == 0 || bytes->Write(piece, got) != got) return bytes;
        left -= got;
    }
    *whole = true;
    return bytes;
}

// Unlike AssignBytes, this replaces the old image even when the read falls short.
ResultCode EResourceData::AssignFrom(VRAFileObject* file, uint64_t count) {
    bool whole = false;
    ShareFileImage(ReadFileImage(file, count, &whole));
    return whole ? 0 : 1;
}

void EResourceData::ShareFileImage(SharedFileImage bytes) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    if (bytes) {
        EMemoryFile::Open(bytes->GetData(), bytes->GetLength());
    } else {
        EMemoryFile::Open(nullptr, 0);
    }
    // Assigned last, so the previously shared bytes live until the base has been opened on the new
    // ones.
    shared = std::move(bytes);
}

ResultCode EResourceData::Create(uint64_t newCapacity) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    const ResultCode result = EMemoryFile::Create(newCapacity);
    shared.reset();
    return result;
}

// Works on a temporary: the copy is swapped in, and the temporary leaves with the reference to the
// shared bytes. If that was the last one, they are freed on return, so pointers into the old
// buffer must not be used afterwards.
bool EResourceData::OwnFileImage() {
    std::lock_guard<std::recursive_mutex> hold(lock);
    if (!shared) return true;
    EResourceData own;
    if (own.EMemoryFile::Create(length) != 0) return false;
    if (length > 0 && own.EMemoryFile::Write(buffer, static_cast<size_t>(length)) != length) return false;
    // Writing the copy moved its position to the end; this puts back the one the view had.
    own.position = position;
    SwapFileImage(own);
    return true;
}

size_t EResourceData::Write(const void* bytes, size_t count) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    // The source may lie in the shared bytes that taking a copy of its own lets go of: they are
    // held until the write is done.
    const SharedFileImage source = shared;
    if (!OwnFileImage()) return 0;
    return EMemoryFile::Write(bytes, count);
}

int64_t EResourceData::Seek(int64_t offset, int origin) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    const int64_t at = EMemoryFile::Seek(offset, origin);
    // A view does not grow; a file of its own is extended with zero bytes up to the position.
    if (!shared || at < 0 || uint64_t(at) <= length || !OwnFileImage()) return at;
    return EMemoryFile::Seek(at, SEEK_FROM_BEGIN);
}

ResultCode EResourceData::SetEndOfFile() {
    std::lock_guard<std::recursive_mutex> hold(lock);
    if (!OwnFileImage()) return 1;
    return EMemoryFile::SetEndOfFile();
}

int EImageResource::IsKindOf(const char* name) const {
    if (ClassNameEquals(name, kClassName)) return 1;
    return EResourceData::IsKindOf(name) || ZUNMediaLoader::IsKindOf(name);
}

// The resource side is asked first, so a name both bases know gives the pointer into that side.
// The two bases lie at different addresses, so the order decides which one a caller gets.
void* EImageResource::DynamicCast(const char* name) {
    if (ClassNameEquals(name, kClassName)) return static_cast<void*>(this);
    if (void* p = EResourceData::DynamicCast(name)) return p;
    return ZUNMediaLoader::DynamicCast(name);
}

namespace {

// The file an image is encoded into: a write that would take it past the limit is refused and
// remembered.
class EncodedImage : public EResourceData {
  public:
    explicit EncodedImage(uint64_t max) : limit(max) {}
    size_t Write(const void* bytes, size_t count) override {
        // The end of the write is what counts: with a limit of 100 and position 90, 10 bytes pass
        // and 11 are refused whole. The flag stays set, so PrepareSave can tell this refusal from
        // other failures.
        if (uint64_t(GetPosition()) + count > limit) {
            tooLarge = true;
            return 0;
        }
        return EResourceData::Write(bytes, count);
    }
    const uint64_t limit;
    bool tooLarge = false;
};

}  // namespace

ResultCode ResourceTooLarge() {
    // Made once, so each call returns the same code and an answer can be compared with it.
    static const ResultCode code = ResultText("リソースの大きさが上限を超えました。");
    return code;
}

std::string ResourceTooLargeMessage(const std::string& name) {
    // Rounds up to whole megabytes: a limit one byte over 5 MB would read as 6.
    return name + " は " + std::to_string((RESOURCE_MAX_BYTES + (uint64_t(1) << 20) - 1) >> 20) +
           " MB（1 つのリソースの上限）を超えるため書き出せません。";
}

ResultCode EImageResource::PrepareSave() {
    if (!modified || !GetImage()) return 0;
    // Encoded into a file of its own first: a failed encoding leaves the old file image.
    const ImageInfo& info = *GetImage();
    // Half the raw size of all frames: 200 x 100 at 32 bits with 3 frames gives 200 * 100 * 4 * 3
    // / 2 = 120000 bytes.
    uint32_t reserve = static_cast<uint32_t>(info.width) * static_cast<uint32_t>(info.height) *
                       (info.bitsPerPixel / 8) * GetFrameCount() / 2;
    // Only a first reserve: the file grows as the encoder writes.
    reserve = std::min<uint32_t>(reserve, uint32_t{64} << 20);
    EncodedImage encoded(maxFileImage);
    // When the estimate cannot be had, an empty start is tried before giving up.
    if (encoded.Create(std::min<uint64_t>(reserve, maxFileImage)) != 0 && encoded.Create(0) != 0) return 1;
    int32_t coder = imageCoding >= 0 && imageCoding <= 2 ? imageCoding : 2;
    ResultCode result = SaveFile(&encoded, coder, 0, nullptr);
    // Looked at before the result, so the size message wins over whatever the encoder made of the
    // refused write.
    if (encoded.tooLarge) return ResourceTooLarge();
    if (result != 0) return result;
    encoded.Seek(0, SEEK_FROM_BEGIN);
    SwapFileImage(encoded);
    // Cleared only after the swap, so after a failure the image is still due for encoding at the
    // next save.
    modified = 0;
    return 0;
}

// This body runs before streamView and the bases are destroyed, so the stream is closed while the
// view it reads through still exists.
ESoundResource::~ESoundResource() { WUZSoundStream::Close(); }

int ESoundResource::IsKindOf(const char* name) const {
    if (ClassNameEquals(name, kClassName)) return 1;
    return EResourceData::IsKindOf(name) || WUZSoundStream::IsKindOf(name);
}

void* ESoundResource::DynamicCast(const char* name) {
    if (ClassNameEquals(name, kClassName)) return static_cast<void*>(this);
    if (void* p = EResourceData::DynamicCast(name)) return p;
    return WUZSoundStream::DynamicCast(name);
}

ResultCode ESoundResource::OpenStream() {
    // The view below is about to be opened anew, so a stream still reading through it has to end
    // first.
    WUZSoundStream::Close();
    if (streamView.Open(GetData(), EResourceData::GetLength()) != 0) return 1;
    return WUZSoundStream::Open(&streamView, SOUND_STREAM_DIRECT);
}

EResourceData* AsResourceData(VRAObject* object) { return SafeDynamicCast<EResourceData>(object); }
EImageResource* AsImageResource(VRAObject* object) { return SafeDynamicCast<EImageResource>(object); }
ESoundResource* AsSoundResource(VRAObject* object) { return SafeDynamicCast<ESoundResource>(object); }
