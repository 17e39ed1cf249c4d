#include "forms/form_resource_manager.h"

#include <algorithm>
#include <memory>

#include "codec/kirvo_archive.h"
#include "codec/veq_file.h"
#include "graphics/zun_animation.h"
#include "platform/debug_output.h"
#include "platform/system_text.h"
#include "sound/wuz_sound_stream.h"
#include "stdlib/description.h"
#include "stdlib/estring.h"
#include "stdlib/stream_buffer.h"

namespace {

// Size of the placeholder image a failed image resource leaves.
constexpr int32_t kPlaceholderSize = 16;
// Bytes of "system.inf" read per call.
constexpr size_t kReadPiece = 64 * 1024;

// Inserts (tag, object) after every entry whose tag sorts lower or equal, so entries with the
// same tag stay in the order they came. False (the object still the caller's) when the table
// cannot grow.
template <class T>
bool InsertAfterEqual(ETaggedArray<T>& table, const char16_t* tag, T* object) {
    int low = 0;
    int high = static_cast<int>(table.GetLength());
    while (low < high) {
        int middle = low + (high - low) / 2;
        const ETaggedEntry<T>* entry = table.GetAt(middle);
        if (WideStringCompare(tag, entry ? entry->tag.GetText() : nullptr) < 0) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    std::unique_ptr<ETaggedEntry<T>> made(new ETaggedEntry<T>(EWideString(tag), nullptr));
    if (!table.InsertAt(low, made.get())) return false;
    auto* entry = made.release();
    entry->object = object;
    return true;
}

// Leaves the archive entry that is entered, when it goes out of scope.
class AscendOnExit {
  public:
    explicit AscendOnExit(KIRVOArchive* entered) : archive(entered) {}
    ~AscendOnExit() { archive->AscendFile(); }
    AscendOnExit(const AscendOnExit&) = delete;
    AscendOnExit& operator=(const AscendOnExit&) = delete;

  private:
    KIRVOArchive* archive;
};

// True for an element (neither a text node nor a comment).
bool IsElement(const EDescription* node) {
    return node && node->GetTag().GetLength() > 0 && node->GetTag().Compare(u"!--") != 0;
}

// The message "head + path + tail" in the system code page; head and tail are UTF-8
// literals, path is already in the system code page.
EString PathMessage(const char* head, const EString& path, const char* tail) {
    EString message(platform::SystemText(head));
    message += path;
    message += platform::SystemText(tail);
    return message;
}

// The LoadSkin failure: the text with "。" and a line break goes to the trace output, the
// text itself is the answer.
ResultCode SkinFailure(ResultCode text) {
    EString line(reinterpret_cast<const char*>(text));
    line += platform::SystemText("。\n");
    platform::TraceOutput(line.GetText());
    return text;
}

}  // namespace

EFormResourceManager::EFormResourceManager() = default;

EFormResourceManager::~EFormResourceManager() { EFormResourceManager::DeleteContents(); }

void EFormResourceManager::DeleteContents() {
    // The built pages let go of the resources' frames before the resources go.
    ReleasePages();
    ForgetParsedStyles();
    // Pages first: they refer to styles and resources, never the other way.
    pageTable.DeleteAll();
    styleTable.DeleteAll();
    resourceTable.DeleteAll();
    objectNestingDepth = 0;
    imageBytesLoaded = 0;
}

void EFormResourceManager::OutputError(const char* message) {
    EString line(message);
    line += "\n";
    platform::TraceOutput(line.GetText());
}

ResultCode EFormResourceManager::LoadSkin(VRAFileObject* file, EDescription* description) {
    KIRVOArchive archive;
    if (!file || archive.Open(file, nullptr) != 0) {
        return SkinFailure(ResultText("ZOK 書庫ファイルを開けませんでした"));
    }
    if (archive.OpenFile("system.inf", nullptr, 0) != 0) {
        archive.Close();
        return SkinFailure(ResultText("system.inf を開けませんでした"));
    }
    // The whole entry, read piece by piece so that no more is held than the entry gives.
    EStreamBuffer queue;
    uint64_t remaining = std::min<uint64_t>(archive.GetLength(), FORM_SKIN_MAX_DESCRIPTION_BYTES);
    while (remaining > 0) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(remaining, kReadPiece));
        uint8_t* space = queue.PutBuffer(want);
        if (!space) break;
        size_t got = archive.Read(space, want);
        queue.Flush(got);
        if (got < want) break;
        remaining -= got;
    }
    archive.AscendFile();

    EDescription local;
    EDescription* document = description ? description : &local;
    document->ReadDescription(queue, DESC_FORMAT_XML_DOCUMENT, DESC_ENCODING_SHIFT_JIS);
    EDescription* skin = document->GetContentTag(0, u"skin");
    ResultCode result = RESULT_SUCCESS;
    if (!skin) {
        result = SkinFailure(ResultText("<skin> タグが見つかりません"));
    } else if (EDescription* resources = skin->GetContentTag(0, u"resource");
               resources && LoadResources(resources, &archive) != 0) {
        result = SkinFailure(ResultText("リソースの読み込みに失敗しました"));
    } else if (EDescription* styles = skin->GetContentTag(0, u"declare_style"); styles && LoadStyles(styles) != 0) {
        result = SkinFailure(ResultText("スタイルの読み込みに失敗しました"));
    } else {
        ClearPages();
        LoadPages(skin);
    }
    archive.Close();
    return result;
}

int EFormResourceManager::LoadResources(const EDescription* element, KIRVOArchive* archive) {
    for (int i = 0; i < element->GetContentCount(); ++i) LoadResource(element->GetContentAt(i), archive);
    return 0;
}

int EFormResourceManager::LoadResource(const EDescription* element, KIRVOArchive* archive) {
    if (!element) return 1;
    if (element->GetTag().Compare(u"image") == 0) return LoadImageResource(element, archive);
    if (element->GetTag().Compare(u"sound") == 0) return LoadSoundResource(element, archive);
    return 1;
}

int EFormResourceManager::LoadImageResource(const EDescription* element, KIRVOArchive* archive) {
    EWideString id = element->GetAttrString(u"id");
    EWideString source = element->GetAttrString(u"src");
    EString path(source.GetText(), static_cast<int>(source.GetLength()));
    // Ours until the table takes it; a load that throws deletes it on the way out.
    std::unique_ptr<ZUNAnimation> animation(new ZUNAnimation());
    bool failed = false;
    if (!archive || archive->OpenFile(path.GetText(), nullptr, 0) != 0) {
        OutputError(PathMessage("image タグ : ", path, " を開けませんでした。").GetText());
        failed = true;
    } else {
        // The entry is left however the load ends.
        const AscendOnExit ascend(archive);
        const FormImageLoad loaded = LoadImageWithinBudget(animation.get(), archive);
        if (loaded != FORM_IMAGE_LOADED) {
            OutputError(PathMessage("image タグ : ", path,
                                    loaded == FORM_IMAGE_OVER_BUDGET
                                        ? " は画像の合計が上限を超えるため読み込みませんでした。"
                                        : " を読み込めませんでした。")
                            .GetText());
            failed = true;
        }
    }
    if (failed) {
        // A blank stand-in, so that references to the id still resolve.
        animation->Create(IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, kPlaceholderSize, kPlaceholderSize, 32, 0);
    }
    // The table takes it, also when the insertion throws (it is deleted then).
    AddResource(id.GetText(), animation.release());
    return failed ? 1 : 0;
}

int64_t EFormResourceManager::AdmitImage(VRAFileObject* file, int64_t reserved, int64_t* claimed) const {
    if (claimed) *claimed = 0;
    const int64_t left = imageBudget - imageBytesLoaded - reserved;
    if (left <= 0) return 0;
    // Headers that cannot be read leave the answer to the decoder, within what is left.
    const int64_t claim = ZUNAnimation::ClaimFrameBytes(file);
    if (claim > left) return 0;
    if (claimed && claim > 0) *claimed = claim;
    return left;
}

FormImageLoad EFormResourceManager::DecodeAdmittedImage(ZUNAnimation* animation, VRAFileObject* file, int64_t limit) {
    if (limit <= 0) {
        animation->Release();
        return FORM_IMAGE_OVER_BUDGET;
    }
    // Later loads into the same holder (an import, say) are not held to this skin's budget,
    // however this one ends.
    struct LimitForThisLoad {
        ZUNAnimation* animation;
        ~LimitForThisLoad() { animation->SetFrameByteLimit(0); }
    } held{animation};
    animation->SetFrameByteLimit(limit);
    const ResultCode loaded = animation->LoadFile(file);
    // Frames beyond the limit stop the decode before they are made.
    FormImageLoad result = FORM_IMAGE_LOADED;
    if (loaded == ResultText("アニメーションのフレームが大きすぎます。")) {
        result = FORM_IMAGE_OVER_BUDGET;
    } else if (loaded != 0) {
        result = FORM_IMAGE_UNREADABLE;
    }
    if (result != FORM_IMAGE_LOADED) animation->Release();
    return result;
}

FormImageLoad EFormResourceManager::KeepWithinBudget(ZUNAnimation* animation, FormImageLoad decoded) {
    if (decoded != FORM_IMAGE_LOADED) return decoded;
    const int64_t bytes = animation->GetFrameBytes();
    if (bytes > imageBudget - imageBytesLoaded) {
        animation->Release();
        return FORM_IMAGE_OVER_BUDGET;
    }
    imageBytesLoaded += bytes;
    return FORM_IMAGE_LOADED;
}

FormImageLoad EFormResourceManager::LoadImageWithinBudget(ZUNAnimation* animation, VRAFileObject* file) {
    return KeepWithinBudget(animation, DecodeAdmittedImage(animation, file, AdmitImage(file)));
}

int EFormResourceManager::LoadSoundResource(const EDescription* element, KIRVOArchive* archive) {
    EWideString id = element->GetAttrString(u"id");
    EWideString source = element->GetAttrString(u"src");
    EWideString way = element->GetAttrString(u"way", u"auto");
    EString path(source.GetText(), static_cast<int>(source.GetLength()));
    if (!archive || archive->OpenFile(path.GetText(), nullptr, 0) != 0) {
        OutputError(PathMessage("sound タグ : ", path, " を開けませんでした。").GetText());
        return 1;
    }
    auto unreadable = [&]() {
        OutputError(PathMessage("sound タグ : ", path, " を読み込めませんでした。").GetText());
        archive->AscendFile();
        return 1;
    };
    SoundStreamMode mode;
    if (way.Compare(u"static") == 0) {
        mode = SOUND_STREAM_STATIC;
    } else if (way.Compare(u"dynamic") == 0) {
        mode = SOUND_STREAM_DYNAMIC;
    } else {
        // Short sounds are decoded whole now, long ones while they play.
        VEQFile veq;
        bool opened = veq.Open(archive, VEQ_OPEN_HEADER) == 0 && (veq.readFlags & VEQ_READ_SOUND_INFO) != 0;
        uint32_t samples = veq.soundInfo.sampleCount;
        veq.Close();
        if (!opened) return unreadable();
        mode = samples < FORM_SOUND_STATIC_SAMPLE_LIMIT ? SOUND_STREAM_STATIC : SOUND_STREAM_DYNAMIC;
        archive->Seek(0, SEEK_FROM_BEGIN);
    }
    auto* stream = new WUZSoundStream();
    if (stream->Open(archive, mode) != 0) {
        delete stream;
        return unreadable();
    }
    archive->AscendFile();
    return AddResource(id.GetText(), stream);
}

int EFormResourceManager::AddResource(const char16_t* id, VRAObject* resource) {
    bool inserted = false;
    try {
        ForgetParsedStyles();
        inserted = InsertAfterEqual(resourceTable, id, resource);
    } catch (...) {
        delete resource;
        throw;
    }
    if (inserted) return 0;
    delete resource;
    return 1;
}

VRAObject* EFormResourceManager::FindResource(const char16_t* id) { return resourceTable.Search(id); }

int EFormResourceManager::LoadStyles(const EDescription* element) {
    for (int i = 0; i < element->GetContentCount(); ++i) {
        const EDescription* child = element->GetContentAt(i);
        if (IsElement(child)) AddStyle(child);
    }
    return 0;
}

int EFormResourceManager::AddStyle(const EDescription* element) {
    EWideString id = element->GetAttrString(u"id");
    // The copy is the table's once it is in; until then, also when the insertion throws, ours.
    std::unique_ptr<EDescription> copy(new EDescription(*element));
    if (!InsertAfterEqual(styleTable, id.GetText(), copy.get())) return 1;
    copy.release();
    return 0;
}

EDescription* EFormResourceManager::FindStyle(const char16_t* id) { return styleTable.Search(id); }

int EFormResourceManager::LoadPages(const EDescription* element) {
    for (int i = 0; i < element->GetContentCount(); ++i) {
        const EDescription* child = element->GetContentAt(i);
        if (!child) continue;
        if (child->GetTag().Compare(u"window") != 0 && child->GetTag().Compare(u"page") != 0) continue;
        EWideString id = child->GetAttrString(u"id");
        std::unique_ptr<EDescription> copy(new EDescription(*child));
        // An existing entry of the id gets the new copy in place of the old one.
        if (pageTable.Insert(id, copy.get())) copy.release();
    }
    return 0;
}

void EFormResourceManager::ClearPages() {
    pageTable.DeleteAll();
    objectNestingDepth = 0;
}

EDescription* EFormResourceManager::FindPage(const char16_t* id) { return pageTable.Search(id); }
