#include "editor/model/skin_manager.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "codec/archive_entry.h"
#include "codec/kirvo_archive.h"
#include "editor/model/parallel_in_order.h"
#include "editor/model/resources.h"
#include "forms/sprite_interface.h"
#include "graphics/image_buffer.h"
#include "platform/debug_output.h"
#include "platform/system_text.h"

namespace {

constexpr int32_t kPlaceholderSize = 16;

EString TagMessage(const char* head, const EString& src, const char* tail) {
    EString message(platform::SystemText(head));
    message += src;
    message += platform::SystemText(tail);
    return message;
}

bool IsDescriptionName(const char* name) { return StringCompareNoCase(name, SKIN_DESCRIPTION_ENTRY) == 0; }

}  // namespace

EString SanitizeEntryName(const EString& name) {
    EString out;
    const char* text = name.GetText();
    size_t length = name.GetLength();
    std::string bytes;
    bytes.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) && i + 1 < length) {
            // A double-byte character: its trail byte may be 0x5C and stays.
            bytes += static_cast<char>(c);
            bytes += text[++i];
            continue;
        }
        if (c == '\\' || c == '/' || c == ':' || c < 0x20 || c == 0x7F) c = '_';
        bytes += static_cast<char>(c);
    }
    out = bytes.c_str();
    if (IsDescriptionName(out.GetText())) out = EString("_") + out;
    if (out.IsEmpty()) out = "_";
    return out;
}

ESkinManager::ESkinManager() = default;

ESkinManager::~ESkinManager() {
    ClearSpriteTags();
    pageList.RemoveAllContents();
    otherElements.RemoveAllContents();
}

void ESkinManager::DeleteContents() {
    ClearSpriteTags();
    canvasMessages.Forget();
    entryNames.Clear();
    pageList.RemoveAllContents();
    otherElements.RemoveAllContents();
    EFormResourceManager::DeleteContents();
}

void ESkinManager::BeginMessageList() {
    listingMessages = true;
    listedMessages.clear();
}

std::vector<std::string> ESkinManager::EndMessageList() {
    listingMessages = false;
    return std::move(listedMessages);
}

void ESkinManager::OutputError(const char* message) {
    if (listingMessages) {
        listedMessages.emplace_back(message ? message : "");
        return;
    }
    // A message the canvas asked before is not asked again, and leaves the build's one box to
    // the next message that is new.
    if (!reportGate || canvasMessages.AskedBefore(message)) return;
    reportGate = 0;
    Tell(message);
}

void ESkinManager::OutputFailure(const char* message) noexcept {
    try {
        if (listingMessages) {
            listedMessages.emplace_back(message ? message : "");
        } else {
            Tell(message);
        }
    } catch (...) {
    }
}

void ESkinManager::Tell(const char* message) {
    if (errorSink) {
        errorSink(message);
    } else {
        EFormResourceManager::OutputError(message);
    }
}

// One child of the resource element on its way in: read from the archive in document order,
// decoded on any thread, then reported and added in document order.
struct ESkinManager::PendingResource {
    PendingResource() = default;
    ~PendingResource() {
        if (image) delete image->AsObject();
        if (sound) delete sound->AsObject();
    }
    PendingResource(const PendingResource&) = delete;
    PendingResource& operator=(const PendingResource&) = delete;

    const EDescription* element = nullptr;
    EWideString id;
    EString src;
    EImageResource* image = nullptr;               // an image element's resource until it is added
    ESoundResource* sound = nullptr;               // a sound element's, likewise
    bool opened = false;                           // the archive has the entry
    bool copied = false;                           // the entry's bytes are the resource's file image
    bool duplicate = false;                        // its id is taken: it is read but not kept
    bool decode = false;                           // the picture is to be decoded, or the sound opened
    bool deferred = false;                         // a duplicate picture, decoded in turn (FinishOneResource)
    bool decoded = false;                          // and it was
    int64_t frameLimit = 0;                        // the bytes a picture's decode may make, from the budget
    int64_t claim = 0;                             // what its headers claim, reserved until it is charged
    int64_t charge = 0;                            // what its frames were charged, until the read keeps it
    VRAObject* kept = nullptr;                     // the object the table kept for it
    FormImageLoad loaded = FORM_IMAGE_UNREADABLE;  // what its decode gave
    std::vector<std::string> traces;               // what reading and decoding traced, traced again in turn
};

// What one LoadResources has read: every entry once, however many elements name it, and the ids
// of the elements so far.
struct ESkinManager::ReadState {
    struct Entry {
        bool opened = false;  // the archive has it
        bool whole = false;   // and all of its bytes came
        SharedFileImage bytes;
    };
    std::unordered_map<std::string, Entry> entries;  // by the entry name as the archive folds it
    std::set<std::u16string> ids;
};

int ESkinManager::LoadResources(const EDescription* element, KIRVOArchive* archive) {
    const int count = element ? element->GetContentCount() : 0;
    loadDone = 0;
    loadCount = count;
    ReadState state;
    std::vector<PendingResource> pending(size_t(count > 0 ? count : 0));
    try {
        // The archive is one stream: the entries are read in turn first.
        for (int i = 0; i < count; ++i) {
            platform::TraceHold hold(pending[size_t(i)].traces);
            ReadResource(element->GetContentAt(i), archive, pending[size_t(i)], &state);
        }
        const unsigned threads = decodeThreads ? decodeThreads : std::min(ProcessorCount(), SKIN_DECODE_THREADS);
        RunInOrder(
            pending.size(), threads, [&](size_t i) { DecodeResource(pending[i]); },
            [&](size_t i) { FinishResource(pending[i]); });
    } catch (...) {
        // A read that cannot go on leaves the table as it was before it: what it kept goes
        // again, and every picture gives back what it holds of the budget, reserved or charged.
        loadCount = 0;
        for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
            imageBytesReserved -= std::exchange(it->claim, 0);
            const int64_t charge = std::exchange(it->charge, 0);
            if (VRAObject* kept = std::exchange(it->kept, nullptr)) {
                int index = -1;
                if (resourceTable.Search(it->id, &index) == kept) resourceTable.RemoveAt(index);
            }
            imageBytesLoaded -= charge;
        }
        ForgetParsedStyles();
        throw;
    }
    loadCount = 0;
    return 0;
}

SkinReadCheckpoint ESkinManager::MakeReadCheckpoint() const {
    SkinReadCheckpoint checkpoint;
    checkpoint.resources.reserve(resourceTable.GetLength());
    for (uint32_t i = 0; i < resourceTable.GetLength(); ++i) {
        checkpoint.resources.push_back(resourceTable.GetAt(int(i))->object);
    }
    std::sort(checkpoint.resources.begin(), checkpoint.resources.end());
    checkpoint.styles.reserve(styleTable.GetLength());
    for (uint32_t i = 0; i < styleTable.GetLength(); ++i) checkpoint.styles.push_back(styleTable.GetAt(int(i))->object);
    std::sort(checkpoint.styles.begin(), checkpoint.styles.end());
    checkpoint.pages = pageList.GetContentCount();
    checkpoint.others = otherElements.GetContentCount();
    checkpoint.imageBytesLoaded = imageBytesLoaded;
    return checkpoint;
}

namespace {

// Deletes the entries whose objects the sorted list does not hold, from the last to the first.
template <class Table, class Object>
void KeepOnly(Table& table, const std::vector<const Object*>& kept) noexcept {
    for (uint32_t i = table.GetLength(); i-- > 0;) {
        if (!std::binary_search(kept.begin(), kept.end(), table.GetAt(int(i))->object)) table.RemoveAt(int(i));
    }
}

void KeepFirst(EDescription& list, int count) noexcept {
    while (list.GetContentCount() > count) list.RemoveContentAt(list.GetContentCount() - 1);
}

}  // namespace

void ESkinManager::TakeBackTo(const SkinReadCheckpoint& checkpoint) noexcept {
    KeepOnly(resourceTable, checkpoint.resources);
    KeepOnly(styleTable, checkpoint.styles);
    ForgetParsedStyles();
    KeepFirst(pageList, checkpoint.pages);
    KeepFirst(otherElements, checkpoint.others);
    imageBytesLoaded = checkpoint.imageBytesLoaded;
    // The page table is copied from the page list again when next asked for.
    pagesStale = true;
}

int ESkinManager::LoadResource(const EDescription* element, KIRVOArchive* archive) {
    PendingResource one;
    {
        platform::TraceHold hold(one.traces);
        ReadResource(element, archive, one, nullptr);
    }
    DecodeResource(one);
    return FinishResource(one);
}

void ESkinManager::ReadResource(const EDescription* element, KIRVOArchive* archive, PendingResource& pending,
                                ReadState* state) {
    pending.element = element;
    if (!element) return;
    const EWideString& tag = element->GetTag();
    const bool image = tag.Compare(u"image") == 0;
    if (!image && tag.Compare(u"sound") != 0) return;
    pending.id = element->GetAttrString(u"id");
    EWideString wideSrc = element->GetAttrString(u"src");
    pending.src = EString(wideSrc.GetText(), static_cast<int>(wideSrc.GetLength()));
    // An id that the table, or an element read before, has already is refused when it is added.
    const bool seen = state && !state->ids.emplace(pending.id.GetText(), size_t(pending.id.GetLength())).second;
    pending.duplicate = seen || FindResource(pending.id.GetText()) != nullptr;
    EResourceData* data = nullptr;
    if (image) {
        pending.image = new EImageResource();
        pending.image->SetImageCoding(imageCoding);
        data = pending.image;
    }
    // Each entry is opened (and decompressed) once; the elements naming it share its bytes.
    ReadState::Entry single;
    ReadState::Entry* entry = &single;
    bool fresh = true;
    if (state) {
        auto [at, inserted] = state->entries.try_emplace(ArchiveNameKey(pending.src.GetText()));
        entry = &at->second;
        fresh = inserted;
    }
    if (fresh) {
        entry->opened = archive && archive->OpenFile(pending.src.GetText(), nullptr, 0) == 0;
        if (entry->opened) {
            entry->bytes = ReadFileImage(archive, archive->GetLength(), &entry->whole);
            archive->AscendFile();
        }
    }
    pending.opened = entry->opened;
    if (!pending.opened) return;
    if (!image) {
        pending.sound = new ESoundResource();
        data = pending.sound;
    }
    // A picture whose bytes could not all be had keeps what came.
    data->ShareFileImage(entry->bytes);
    pending.copied = entry->whole;
    // Whether the resource is decoded is decided here, in document order: a picture beyond
    // what is left of the skin's image budget (less what the pictures before it, still being
    // decoded, hold reserved) is refused from its headers and costs no decoding.
    // Decodes side by side may each make only what their headers claim, so that together they
    // stay within the budget; a picture that holds more is decoded again in turn (FinishOneResource).
    // A picture that will not be kept reserves nothing: it is decoded in turn, within what is
    // left then, and gives its frames back when it is refused.
    pending.decode = pending.copied;
    if (image && pending.decode && pending.duplicate) {
        pending.decode = false;
        pending.deferred = true;
    } else if (image && pending.decode) {
        const int64_t left = AdmitImage(pending.image, imageBytesReserved, &pending.claim);
        pending.decode = left > 0;
        pending.frameLimit = pending.claim > 0 ? pending.claim : left;
        imageBytesReserved += pending.claim;
    }
}

void ESkinManager::DecodeResource(PendingResource& pending) {
    if (!pending.decode) return;
    platform::TraceHold hold(pending.traces);
    if (EImageResource* image = pending.image) {
        pending.loaded = DecodeAdmittedImage(image, image, pending.frameLimit);
        pending.decoded = pending.loaded == FORM_IMAGE_LOADED;
        image->EResourceData::Seek(0, SEEK_FROM_BEGIN);
    } else {
        pending.decoded = pending.sound->OpenStream() == 0;
    }
}

int ESkinManager::FinishResource(PendingResource& pending) {
    for (const std::string& text : pending.traces) platform::TraceOutput(text.c_str());
    int result = FinishOneResource(pending);
    if (loadProgress && loadCount > 0) {
        loadDone = loadDone < loadCount ? loadDone + 1 : loadCount;
        loadProgress(pending.element ? pending.element->GetAttrString(u"id") : EWideString(), loadDone, loadCount);
    }
    return result;
}

int ESkinManager::FinishOneResource(PendingResource& pending) {
    const EString& src = pending.src;
    if (EImageResource* image = pending.image) {
        // What its headers claimed is reserved no longer, whatever happens next.
        const int64_t claim = std::exchange(pending.claim, 0);
        imageBytesReserved -= claim;
        // A picture that only the pictures after it, still being decoded, leave no room for is
        // refused for its id as it is, without a message: alone its turn would have admitted it.
        bool untold = false;
        if (pending.deferred) {
            const int64_t left = AdmitImage(image, imageBytesReserved);
            untold = left <= 0 && AdmitImage(image) > 0;
            pending.loaded = DecodeAdmittedImage(image, image, left);
            pending.decoded = pending.loaded == FORM_IMAGE_LOADED;
            image->EResourceData::Seek(0, SEEK_FROM_BEGIN);
        } else if (pending.loaded == FORM_IMAGE_OVER_BUDGET && claim > 0) {
            // More frames than the headers claimed: decoded again here, within what is left now.
            const int64_t left = GetImageBudget() - GetImageBytesLoaded() - imageBytesReserved;
            pending.decoded = left > claim && DecodeAdmittedImage(image, image, left) == FORM_IMAGE_LOADED;
            image->EResourceData::Seek(0, SEEK_FROM_BEGIN);
        }
        if (pending.decoded) {
            pending.decoded = KeepWithinBudget(image, FORM_IMAGE_LOADED) == FORM_IMAGE_LOADED;
            if (pending.decoded) pending.charge = image->GetFrameBytes();
        }
        const bool failed = !pending.opened || !pending.decoded;
        if (!pending.opened) {
            OutputError(TagMessage("image タグ : ", src, " を開けませんでした。").GetText());
        } else if (failed && !untold) {
            OutputError(TagMessage("image タグ : ", src, " を読み込めませんでした。").GetText());
        }
        if (failed) {
            // A stand-in so that references to the id still resolve. The bytes the entry held
            // (when it could be read at all) stay the file image: the placeholder is encoded
            // only when the image is edited, so a save never destroys the original data.
            image->ZUNMediaLoader::Create(IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, kPlaceholderSize, kPlaceholderSize, 32,
                                          0);
            if (image->EResourceData::GetLength() == 0) image->SetModified(1);
        }
        image->src = src;
        image->SetSourceElement(new EDescription(*pending.element));
        pending.image = nullptr;
        bool kept = false;
        VRAObject* object = image->AsObject();
        InsertResource(pending.id.GetText(), object, kept);
        // A picture the table refused holds nothing of the budget any more.
        if (kept) {
            pending.kept = object;
        } else {
            imageBytesLoaded -= std::exchange(pending.charge, 0);
        }
        return failed ? 1 : 0;
    }
    if (!pending.element || pending.element->GetTag().Compare(u"sound") != 0) return 1;
    if (!pending.sound) pending.sound = new ESoundResource();
    ESoundResource* sound = pending.sound;
    const bool failed = !pending.opened || !pending.decoded;
    if (!pending.opened) {
        OutputError(TagMessage("sound タグ : ", src, " を開けませんでした。").GetText());
    } else if (failed) {
        OutputError(TagMessage("sound タグ : ", src, " を読み込めませんでした。").GetText());
    }
    // A sound that cannot be played stays as it was read, as a failed image keeps its bytes:
    // the element and whatever its entry held go back into the next save, so that opening and
    // saving a skin loses nothing of it.
    sound->src = src;
    sound->SetSourceElement(new EDescription(*pending.element));
    pending.sound = nullptr;
    bool kept = false;
    VRAObject* object = sound->AsObject();
    const int added = InsertResource(pending.id.GetText(), object, kept);
    if (kept) pending.kept = object;
    return failed ? 1 : added;
}

int ESkinManager::AddResource(const char16_t* id, VRAObject* resource) {
    bool kept = false;
    return InsertResource(id, resource, kept);
}

int ESkinManager::InsertResource(const char16_t* id, VRAObject* resource, bool& kept) {
    kept = false;
    if (FindResource(id)) {
        delete resource;
        return 0;
    }
    // The entry name is taken before the table takes the resource, so that once it is in the
    // table nothing is left to fail; a resource deleted after all lets go of its name.
    if (EResourceData* data = AsResourceData(resource)) {
        try {
            if (data->src.IsEmpty()) {
                EWideString wide(id);
                EString name(wide.GetText(), static_cast<int>(wide.GetLength()));
                if (AsImageResource(resource)) {
                    name += ".veq";
                } else if (AsSoundResource(resource)) {
                    name += ".wuz";
                }
                data->src = name;
            }
            data->src = MakeUniqueSrc(data->src, data);
            entryNames.Add(data);
        } catch (...) {
            delete resource;
            throw;
        }
    }
    const int result = EFormResourceManager::AddResource(id, resource);
    kept = result == 0;
    return result;
}

EString ESkinManager::MakeUniqueSrc(const EString& wanted, const EResourceData* except) {
    EString name = SanitizeEntryName(wanted);
    if (!IsEntryNameTaken(name.GetText(), except)) return name;
    EString stem = name.GetFileTitlePart();
    EString extension(name.GetFileExtensionPart());
    for (unsigned n = 1;; ++n) {
        EString candidate = stem + EString(n);
        if (!extension.IsEmpty()) candidate = candidate + "." + extension;
        if (!IsEntryNameTaken(candidate.GetText(), except) && !IsDescriptionName(candidate.GetText())) {
            return candidate;
        }
    }
}

bool ESkinManager::IsEntryNameTaken(const char* name, const EResourceData* except) {
    return entryNames.IsTakenByteWise(name, except);
}

EResourceData* ESkinManager::FindResourceBySrc(const char* name) { return FindOtherResourceBySrc(name, nullptr); }

EResourceData* ESkinManager::FindOtherResourceBySrc(const char* name, const EResourceData* except) {
    return entryNames.Find(name, except);
}

int ESkinManager::AddStyle(const EDescription* element) {
    if (!element) return 1;
    EWideString id = element->GetAttrString(u"id");
    if (FindStyle(id.GetText())) return 1;
    return EFormResourceManager::AddStyle(element);
}

void ESkinManager::AddSpriteTag(ESpriteInterface* sprite, EDescription* element) {
    auto pair = std::make_unique<SpriteTagPair>(SpriteTagPair{sprite, element});
    if (spriteMap.Add(pair.get())) pair.release();
}

int ESkinManager::LoadPageItems(ESpriteInterface* page, const EDescription* element) {
    if (GetObjectNestingDepth() == 0) ArmReportGate();
    return EFormResourceManager::LoadPageItems(page, element);
}

ESpriteInterface* ESkinManager::CreateItem(ESpriteInterface* page, const EDescription* element) {
    // The control is deleted when the map cannot take it: the build then throws, as for any
    // other memory the control needs.
    std::unique_ptr<ESpriteInterface> control(EFormResourceManager::CreateItem(page, element));
    // The elements are those of the document's page list, which the canvas edits.
    if (control && GetObjectNestingDepth() == 0) AddSpriteTag(control.get(), const_cast<EDescription*>(element));
    return control.release();
}

ESpriteInterface* ESkinManager::CreateObjectItem(ESpriteInterface* page, const EDescription* element) {
    RefreshPages();
    return EFormResourceManager::CreateObjectItem(page, element);
}

void ESkinManager::RefreshPages() {
    if (!pagesStale) return;
    pagesStale = false;
    // The table alone is emptied: a refresh inside a page build keeps its nesting depth.
    pageTable.DeleteAll();
    LoadPages(&pageList);
}

EDescription* ESkinManager::FindPage(const char16_t* id) {
    RefreshPages();
    return EFormResourceManager::FindPage(id);
}

EDescription* ESkinManager::FindElementOfSprite(const ESpriteInterface* sprite) const {
    for (uint32_t i = 0; i < spriteMap.GetLength(); ++i) {
        const SpriteTagPair* pair = spriteMap.GetAt(static_cast<int>(i));
        if (pair && pair->sprite == sprite) return pair->element;
    }
    return nullptr;
}

void ESkinManager::ClearSpriteTags() { spriteMap.DeleteAll(); }

void ESkinManager::DeleteSpriteTagsFrom(uint32_t count) {
    while (spriteMap.GetLength() > count) {
        const int last = int(spriteMap.GetLength()) - 1;
        delete spriteMap.GetAt(last);
        spriteMap.RemoveAt(last);
    }
}
