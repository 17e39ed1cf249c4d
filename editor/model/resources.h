#pragma once
// The editor's resources: each one is a memory file holding the bytes the skin file stores for
// it (its file image), an archive entry name and a modified flag. An image resource is also a
// media loader holding the decoded frames, encoded again at save time only when it was
// changed; a sound resource is also a sound stream that plays its own bytes.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "graphics/zun_media_loader.h"
#include "sound/wuz_sound_stream.h"
#include "stdlib/estring.h"
#include "stdlib/heap.h"
#include "stdlib/memory_file.h"

class EDescription;
class EntryNameIndex;

// The most bytes one resource's file image holds: it is one block of the heap.
constexpr uint64_t RESOURCE_MAX_BYTES = HEAP_MAX_REQUEST;
// The answer of a PrepareSave whose new file image would be larger than a resource holds.
ResultCode ResourceTooLarge();
// The message (UTF-8) that the resource of the entry name (UTF-8) is too large to be written.
std::string ResourceTooLargeMessage(const std::string& name);

// The bytes of one file image, held once and never written once shared: every resource read from one archive
// entry views the same bytes, and a resource that is changed takes a copy of its own first.
using SharedFileImage = std::shared_ptr<EMemoryFile>;
// The whole of the file from its position, read into new shared bytes. *whole is false when the
// bytes could not all be had; the bytes that came are kept (none when the memory could not be had).
SharedFileImage ReadFileImage(VRAFileObject* file, uint64_t length, bool* whole);

class EResourceData : public EMemoryFile {
    VRA_DECLARE_CLASS(EResourceData, EMemoryFile)

  public:
    EResourceData() = default;
    ~EResourceData() override;

    virtual void SetModified(int flag) { modified = flag ? 1 : 0; }
    // Brings the file image up to date before it is written. 0, or a message text when the
    // new file image could not be made (the old one then stays as it was).
    virtual ResultCode PrepareSave() { return 0; }
    bool IsModified() const { return modified != 0; }
    // The object as the resource table holds it (the image and sound resources have two
    // library roots; the table holds this one).
    VRAObject* AsObject() { return static_cast<EMemoryFile*>(this); }

    // Replaces the file image with a copy of the bytes (position 0). 0, or 1 when the memory
    // cannot be had (the old image stays).
    ResultCode AssignBytes(const uint8_t* bytes, uint64_t length);
    // Exchanges the file images (bytes, length, position) of the two resources.
    void SwapFileImage(EResourceData& other);
    // Reads the whole of the file from its position into the file image. 0 or 1 (the file image
    // then holds the bytes that came).
    ResultCode AssignFrom(VRAFileObject* file, uint64_t length);
    // The file image becomes a read-only view of the shared bytes (none: empty), at position 0.
    // A write, a seek past the end or a new end first gives the resource its own copy.
    void ShareFileImage(SharedFileImage bytes);
    bool IsFileImageShared() const { return shared != nullptr; }
    // An empty file image of its own, as EMemoryFile::Create.
    ResultCode Create(uint64_t capacity);

    size_t Write(const void* bytes, size_t count) override;
    int64_t Seek(int64_t offset, int origin) override;
    ResultCode SetEndOfFile() override;

    // The element the resource was read from, with every attribute it carried (a sound's
    // "way" and whatever else), written back at the next save; null when it was not read from
    // a skin. Owned.
    void SetSourceElement(EDescription* element);
    EDescription* GetSourceElement() const { return sourceElement; }

    uint8_t modified = 0;
    EString src;  // entry name in the skin archive (CP932); fixed while the resource is in a skin manager
    // The index of entry names the resource is in (its skin manager's), told when it is deleted.
    EntryNameIndex* nameIndex = nullptr;

  private:
    // Copies shared bytes into a file image of its own (same length and position). False when
    // the memory cannot be had: the view stays.
    bool OwnFileImage();

    EDescription* sourceElement = nullptr;
    // The bytes the file image views while it is shared; null once it is the resource's own.
    SharedFileImage shared;
};

class EImageResource : public EResourceData, public ZUNMediaLoader {
  public:
    EImageResource() = default;
    ~EImageResource() override = default;

    const char* GetClassName() const override { return "EImageResource"; }
    int IsKindOf(const char* name) const override;
    void* DynamicCast(const char* name) override;
    static constexpr const char* kClassName = "EImageResource";
    using EResourceData::DeleteObject;
    using EResourceData::operator new;
    using EResourceData::operator delete;

    // A changed image with a current frame is encoded into a new file image, which takes the
    // place of the old one only when the encoding succeeded; the modified flag is then cleared.
    // An unchanged image keeps the bytes it was read or imported with.
    // The answer is ResourceTooLarge() when the new file image would pass the limit.
    ResultCode PrepareSave() override;
    // The image coding PrepareSave uses (veq_format_type: 0, 1 or 2; others as 2).
    void SetImageCoding(int32_t coding) { imageCoding = coding; }
    // The most bytes a new file image may have: RESOURCE_MAX_BYTES, or a lower limit.
    void SetMaxFileImage(uint64_t bytes) { maxFileImage = std::min<uint64_t>(bytes, RESOURCE_MAX_BYTES); }

  private:
    int32_t imageCoding = 2;
    uint64_t maxFileImage = RESOURCE_MAX_BYTES;
};

class ESoundResource : public EResourceData, public WUZSoundStream {
  public:
    ESoundResource() = default;
    // Closes the stream before the bytes it reads go.
    ~ESoundResource() override;

    const char* GetClassName() const override { return "ESoundResource"; }
    int IsKindOf(const char* name) const override;
    void* DynamicCast(const char* name) override;
    static constexpr const char* kClassName = "ESoundResource";
    using EResourceData::DeleteObject;
    using EResourceData::operator new;
    using EResourceData::operator delete;

    // Opens the sound stream on the resource's own file image, read directly and in place: the
    // stream is closed or opened again before the file image is written or replaced. 0 or a
    // message.
    ResultCode OpenStream();
    // Encodes the WAVE file at the UTF-8 path into WUZ audio with the quality preset row and
    // makes it the file image, then opens the stream on it. 0, or a message text (or 1); on a
    // failure the resource holds no usable sound.
    ResultCode ImportWave(const std::string& path, int32_t presetRow);

  private:
    // The stream reads through its own view of the bytes, so that the memory file's position
    // stays the file image's.
    EMemoryFile streamView;
};

// The resource objects of a table entry, null when the object is of another kind.
EResourceData* AsResourceData(VRAObject* object);
EImageResource* AsImageResource(VRAObject* object);
ESoundResource* AsSoundResource(VRAObject* object);
