#include "editor/model/resources.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "editor/model/entry_name_index.h"
#include "graphics/image_buffer.h"
#include "stdlib/description.h"

EResourceData::~EResourceData() {
    if (nameIndex) nameIndex->Forget(this);
    delete sourceElement;
}

void EResourceData::SetSourceElement(EDescription* element) {
    if (element == sourceElement) return;
    delete sourceElement;
    sourceElement = element;
}

ResultCode EResourceData::AssignBytes(const uint8_t* bytes, uint64_t count) {
    EResourceData fresh;
    if (fresh.Create(count) != 0) return 1;
    if (count > 0 && fresh.Write(bytes, static_cast<size_t>(count)) != count) return 1;
    fresh.Seek(0, SEEK_FROM_BEGIN);
    // The new bytes take the place of the old ones only once they are all there.
    SwapFileImage(fresh);
    return 0;
}

void EResourceData::SwapFileImage(EResourceData& other) {
    std::swap(buffer, other.buffer);
    std::swap(length, other.length);
    std::swap(position, other.position);
    std::swap(capacity, other.capacity);
    std::swap(accessFlags, other.accessFlags);
}

ResultCode EResourceData::AssignFrom(VRAFileObject* file, uint64_t count) {
    if (!file || Create(count) != 0) return 1;
    uint8_t piece[65536];
    uint64_t left = count;
    while (left > 0) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(left, sizeof piece));
        size_t got = file->Read(piece, want);
        if (got == 0 || Write(piece, got) != got) return 1;
        left -= got;
    }
    SetEndOfFile();
    Seek(0, SEEK_FROM_BEGIN);
    return 0;
}

int EImageResource::IsKindOf(const char* name) const {
    if (ClassNameEquals(name, kClassName)) return 1;
    return EResourceData::IsKindOf(name) || ZUNMediaLoader::IsKindOf(name);
}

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
    static const ResultCode code = ResultText("リソースの大きさが上限を超えました。");
    return code;
}

std::string ResourceTooLargeMessage(const std::string& name) {
    return name + " は " + std::to_string((RESOURCE_MAX_BYTES + (uint64_t(1) << 20) - 1) >> 20) +
           " MB（1 つのリソースの上限）を超えるため書き出せません。";
}

ResultCode EImageResource::PrepareSave() {
    if (!modified || !GetImage()) return 0;
    // Encoded into a file of its own first: a failed encoding leaves the old file image.
    const ImageInfo& info = *GetImage();
    uint32_t reserve = static_cast<uint32_t>(info.width) * static_cast<uint32_t>(info.height) *
                       (info.bitsPerPixel / 8) * GetFrameCount() / 2;
    // Only a first reserve: the file grows as the encoder writes.
    reserve = std::min<uint32_t>(reserve, uint32_t{64} << 20);
    EncodedImage encoded(maxFileImage);
    if (encoded.Create(std::min<uint64_t>(reserve, maxFileImage)) != 0 && encoded.Create(0) != 0) return 1;
    int32_t coder = imageCoding >= 0 && imageCoding <= 2 ? imageCoding : 2;
    ResultCode result = SaveFile(&encoded, coder, 0, nullptr);
    if (encoded.tooLarge) return ResourceTooLarge();
    if (result != 0) return result;
    encoded.Seek(0, SEEK_FROM_BEGIN);
    SwapFileImage(encoded);
    modified = 0;
    return 0;
}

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
    WUZSoundStream::Close();
    if (streamView.Open(GetData(), EResourceData::GetLength()) != 0) return 1;
    return WUZSoundStream::Open(&streamView, SOUND_STREAM_DIRECT);
}

EResourceData* AsResourceData(VRAObject* object) { return SafeDynamicCast<EResourceData>(object); }
EImageResource* AsImageResource(VRAObject* object) { return SafeDynamicCast<EImageResource>(object); }
ESoundResource* AsSoundResource(VRAObject* object) { return SafeDynamicCast<ESoundResource>(object); }
