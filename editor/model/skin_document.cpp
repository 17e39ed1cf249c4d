#include "editor/model/skin_document.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "codec/archive_entry.h"
#include "codec/kirvo_archive.h"
#include "editor/model/description_match.h"
#include "editor/model/local_file.h"
#include "editor/model/prompts.h"
#include "editor/model/resources.h"
#include "editor/model/text_convert.h"
#include "platform/safe_file.h"
#include "stdlib/description.h"
#include "stdlib/memory_file.h"
#include "stdlib/stream_buffer.h"

namespace {

constexpr size_t kReadPiece = 64 * 1024;
// The most bytes of one entry written between two reports of a save's progress.
constexpr uint64_t kWritePiece = uint64_t(16) << 20;

// The file name part of a UTF-8 path.
std::string FileNameOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsTag(const EDescription* node, const char16_t* tag) { return node && node->GetTag().Compare(tag) == 0; }

bool IsElement(const EDescription* node) {
    return node && node->GetTag().GetLength() > 0 && node->GetTag().Compare(u"!--") != 0;
}

// The whole entry the archive stands in, up to the description limit, into the queue. False
// when fewer bytes came than the entry declares.
bool ReadWholeEntry(KIRVOArchive& archive, EStreamBuffer& queue) {
    uint64_t remaining = std::min<uint64_t>(archive.GetLength(), FORM_SKIN_MAX_DESCRIPTION_BYTES);
    while (remaining > 0) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(remaining, kReadPiece));
        uint8_t* space = queue.PutBuffer(want);
        if (!space) return false;
        size_t got = archive.Read(space, want);
        queue.Flush(got);
        if (got < want) return false;
        remaining -= got;
    }
    return true;
}

// The temporary file of a safe save, as the file object an archive is written to: it writes and
// seeks (the archive writes its directory and record lengths again at the end) and never reads.
class SafeSaveFile : public VRAFileObject {
  public:
    explicit SafeSaveFile(platform::SafeFileWriter& to) : writer(to) {
        accessFlags = FILE_OPEN_CREATE | FILE_OPEN_WRITE;
    }
    VRAFileObject* Duplicate() override { return nullptr; }
    size_t Read(void*, size_t) override { return 0; }
    // All of the bytes, or none when the file takes them no more.
    size_t Write(const void* buffer, size_t count) override { return writer.Write(buffer, count) ? count : 0; }
    uint64_t GetLength() override { return writer.Length(); }
    int64_t Seek(int64_t offset, int origin) override {
        const int64_t target = SeekTarget(offset, origin, GetPosition(), writer.Length());
        return target >= 0 && writer.Seek(uint64_t(target)) ? target : -1;
    }
    int64_t GetPosition() override { return int64_t(writer.Position()); }

  private:
    platform::SafeFileWriter& writer;
};

// A text made while memory may be short: empty when it could not be made.
template <class Make>
std::string TextOrNothing(Make make) noexcept {
    try {
        return make();
    } catch (...) {
        return std::string();
    }
}

// Ends a progress that a failure left open. A hook that fails even then is left alone: the
// failure itself is what is told.
void EndProgress(const std::function<void(const std::string&, int)>& progress) noexcept {
    if (!progress) return;
    try {
        progress(std::string(), -1);
    } catch (...) {
    }
}

}  // namespace

CZokskinDoc::CZokskinDoc() {
    skinManager.SetErrorSink([this](const char* message) { ShowError(Utf8FromCp932(message)); });
}

CZokskinDoc::~CZokskinDoc() = default;

void CZokskinDoc::SetPrompts(Prompts* value) { prompts = value; }

void CZokskinDoc::SetModifiedFlag(bool flag) noexcept {
    if (modified == flag) return;
    modified = flag;
    // The flag holds whatever its hook does: a title that cannot be had for lack of memory lags
    // until it is next shown.
    try {
        if (hooks.modifiedChanged) hooks.modifiedChanged(flag);
    } catch (...) {
    }
}

std::string CZokskinDoc::GetTitle() const { return pathName.empty() ? std::string("無題") : FileNameOf(pathName); }

void CZokskinDoc::ShowError(const std::string& text) noexcept {
    // A box that cannot be shown for lack of memory is left out: the failure it tells of has
    // already been handled.
    if (text.empty() || !prompts) return;
    try {
        prompts->Error(text);
    } catch (...) {
    }
}

void CZokskinDoc::ShowReadMessages(const std::vector<std::string>& messages) {
    if (messages.empty()) return;
    // A message that many references of one file share is told once.
    std::string text;
    std::set<std::string> told;
    for (const std::string& message : messages) {
        if (!told.insert(message).second) continue;
        if (!text.empty()) text += '\n';
        text += message;
    }
    ShowError(text);
}

void CZokskinDoc::DeleteContents() {
    if (hooks.beforeDeleteContents) hooks.beforeDeleteContents();
    skinManager.DeleteContents();
    SetModifiedFlag(false);
}

bool CZokskinDoc::OnNewDocument() {
    DeleteContents();
    pathName.clear();
    if (hooks.rebuildTree) hooks.rebuildTree();
    return true;
}

void CZokskinDoc::RebuildTreeQuietly() noexcept {
    // A rebuild that fails leaves the tree without nodes, never with those of what is gone: the
    // document is right, and the tree is whole again at the next rebuild.
    try {
        if (hooks.rebuildTree) hooks.rebuildTree();
    } catch (...) {
    }
}

bool CZokskinDoc::OnOpenDocument(const std::string& path) {
    DeleteContents();
    // Until the file has been read the document is untitled: a skin that fails to open must
    // not give its path to the next save. The tree lets go of the nodes of what went.
    pathName.clear();
    RebuildTreeQuietly();
    std::string title(path);
    // A read that fails adds nothing or is taken back whole: the document stays empty, as its
    // title.
    if (!LoadSkin(path)) return false;
    pathName.swap(title);
    return true;
}

bool CZokskinDoc::LoadSkin(const std::string& path) {
    std::vector<std::string> messages;
    std::string error;
    if (!ReadSkinGuarded(path, messages, error)) {
        RebuildTreeQuietly();
        ShowError(error);
        return false;
    }
    ShowReadMessages(messages);
    return true;
}

bool CZokskinDoc::MergeSkin(const std::string& path) {
    bool loaded = LoadSkin(path);
    if (loaded) SetModifiedFlag(true);
    return loaded;
}

bool CZokskinDoc::ReadSkinGuarded(const std::string& path, std::vector<std::string>& messages,
                                  std::string& error) noexcept {
    try {
        // Made before the read changes anything.
        const SkinReadCheckpoint before = skinManager.MakeReadCheckpoint();
        try {
            error = ReadSkin(path, messages);
            // The tree showing what was read is part of the read: a read that the tree cannot
            // show is taken back as one that failed.
            if (error.empty() && hooks.rebuildTree) hooks.rebuildTree();
            return error.empty();
        } catch (...) {
            // Memory or a thread that could not be had: the read is taken back whole, wherever it
            // was, and fails as a file that cannot be opened.
            skinManager.SetLoadProgress(nullptr);
            skinManager.EndMessageList();
            skinManager.TakeBackTo(before);
            messages.clear();
            EndProgress(hooks.readProgress);
            throw;
        }
    } catch (...) {
        error = TextOrNothing([&path]() { return path + " を開けませんでした。"; });
        return false;
    }
}

std::string CZokskinDoc::ReadSkin(const std::string& path, std::vector<std::string>& messages) {
    ELocalReadFile file;
    if (file.Open(path) != 0) return path + " を開けませんでした。";
    KIRVOArchive archive;
    if (archive.Open(&file, nullptr) != 0) return path + " は有効な ZOK ファイルではありません。";
    if (archive.OpenFile(SKIN_DESCRIPTION_ENTRY, nullptr, 0) != 0) {
        archive.Close();
        return path + " 内に system.inf ファイルが見つかりません。";
    }
    EStreamBuffer queue;
    bool whole = ReadWholeEntry(archive, queue);
    archive.AscendFile();
    EDescription root;
    if (!whole || root.ReadDescription(queue, DESC_FORMAT_XML_DOCUMENT, DESC_ENCODING_SHIFT_JIS) != 0) {
        archive.Close();
        return path + " 内の system.inf を読み込めませんでした。";
    }
    EDescription* skin = nullptr;
    for (int i = 0; i < root.GetContentCount() && !skin; ++i) {
        if (IsTag(root.GetContentAt(i), u"skin")) skin = root.GetContentAt(i);
    }
    if (!skin) {
        archive.Close();
        return "system.inf に <skin> タグが見つかりません。";
    }
    skinManager.BeginMessageList();
    if (EDescription* resources = skin->GetContentTag(0, u"resource")) {
        if (hooks.readProgress) {
            skinManager.SetLoadProgress([this](const EWideString& id, int done, int count) {
                hooks.readProgress("リソース：" + Utf8FromWide(id),
                                   static_cast<int>(256 * int64_t(done) / (count + 1)));
            });
        }
        skinManager.LoadResources(resources, &archive);
        skinManager.SetLoadProgress(nullptr);
        if (hooks.readProgress) hooks.readProgress(std::string(), -1);
    }
    archive.Close();
    file.Close();
    if (EDescription* styles = skin->GetContentTag(0, u"declare_style")) skinManager.LoadStyles(styles);
    for (const std::string& message : skinManager.EndMessageList()) messages.push_back(Utf8FromCp932(message.c_str()));
    EDescription& pages = skinManager.GetPageList();
    EDescription& others = skinManager.GetOtherElements();
    // A merge keeps the document's own unknown elements and adds only those it does not hold
    // yet; the elements of one file are all kept, as they stand.
    const int ownOthers = others.GetContentCount();
    auto heldAlready = [&others, ownOthers](const EDescription& element) {
        for (int i = 0; i < ownOthers; ++i) {
            if (SameDescription(*others.GetContentAt(i), element)) return true;
        }
        return false;
    };
    // The pages and windows move from the read description into the page list, taken from the
    // last child back so that no child moves up more than the few that stay behind it.
    // Each is held until the page list takes it, also when memory runs out between the two.
    std::vector<std::unique_ptr<EDescription>> taken;
    taken.reserve(size_t(skin->GetContentCount()));
    for (int i = skin->GetContentCount(); i-- > 0;) {
        EDescription* child = skin->GetContentAt(i);
        if (IsTag(child, u"page") || IsTag(child, u"window")) taken.emplace_back(skin->TakeContentAt(i));
    }
    for (size_t i = taken.size(); i-- > 0;) pages.AddContent(taken[i].release());
    for (int i = 0; i < skin->GetContentCount(); ++i) {
        EDescription* child = skin->GetContentAt(i);
        if (IsElement(child) && !IsTag(child, u"resource") && !IsTag(child, u"declare_style") && !heldAlready(*child)) {
            // Elements this editor does not know are kept and written back after the pages.
            others.AddContent(new EDescription(*child));
        }
    }
    RebuildPageTable();
    return std::string();
}

void CZokskinDoc::RebuildPageTable() { skinManager.MarkPagesStale(); }

std::unique_ptr<EDescription> CZokskinDoc::BuildDescription() {
    // Every node is held until its parent takes it (AddContent takes it even when it throws).
    auto skin = std::make_unique<EDescription>(skinManager.GetPageList());
    skin->SetTag(u"skin");
    EDescription* resource = new EDescription();
    skin->InsertContent(0, resource);
    resource->SetTag(u"resource");
    auto& table = skinManager.GetResourceTable();
    for (uint32_t i = 0; i < table.GetLength(); ++i) {
        auto* entry = table.GetAt(static_cast<int>(i));
        EResourceData* data = entry ? AsResourceData(entry->object) : nullptr;
        if (!data) continue;
        std::unique_ptr<EDescription> element(data->GetSourceElement() ? new EDescription(*data->GetSourceElement())
                                                                       : new EDescription());
        element->SetTag(AsImageResource(entry->object) ? u"image" : u"sound");
        element->SetAttrString(u"id", entry->tag.GetText());
        element->SetAttrString(u"src", WideFromCp932(data->src.GetText()).GetText());
        resource->AddContent(element.release());
    }
    EDescription* styles = new EDescription();
    skin->InsertContent(1, styles);
    styles->SetTag(u"declare_style");
    auto& styleTable = skinManager.GetStyleTable();
    for (uint32_t i = 0; i < styleTable.GetLength(); ++i) {
        auto* entry = styleTable.GetAt(static_cast<int>(i));
        if (entry && entry->object) styles->AddContent(new EDescription(*entry->object));
    }
    EDescription& others = skinManager.GetOtherElements();
    for (int i = 0; i < others.GetContentCount(); ++i) skin->AddContent(new EDescription(*others.GetContentAt(i)));
    return skin;
}

// What a save writes, made before the file is opened: the entries in writing order, the bytes of
// each (the description's own, then each resource's file image as the resource holds it, not
// copied) and the status text its writing is told with (none for the description).
struct CZokskinDoc::SaveEntries {
    ArchiveEntryList entries;
    EMemoryFile description;
    std::vector<EMemoryFile*> bytes;
    std::vector<std::string> texts;
};

std::string CZokskinDoc::PrepareEntries(SaveEntries& save, const std::string& path) {
    auto& table = skinManager.GetResourceTable();
    uint32_t count = table.GetLength();
    if (!save.entries.AddFileEntry(SKIN_DESCRIPTION_ENTRY, 0, ARCHIVE_ENCODE_COMPRESSED, nullptr)) {
        return path + " への書き出しに失敗しました。";
    }
    save.bytes.push_back(&save.description);
    save.texts.emplace_back();
    for (uint32_t i = 0; i < count; ++i) {
        auto* entry = table.GetAt(static_cast<int>(i));
        EResourceData* resource = entry ? AsResourceData(entry->object) : nullptr;
        if (!resource) continue;
        std::string text = "リソース：" + Utf8FromWide(entry->tag);
        std::string name = Utf8FromCp932(resource->src);
        // A changed image is encoded now, with the coding the settings name at this save; when
        // that fails the save fails and the old file image stays in the resource.
        EImageResource* image = AsImageResource(entry->object);
        if (image) {
            image->SetImageCoding(skinManager.GetImageCoding());
            if (hooks.progress && image->IsModified()) hooks.progress(text, 0);
        }
        if (ResultCode prepared = resource->PrepareSave()) {
            if (prepared == ResourceTooLarge()) return path + " 内 " + ResourceTooLargeMessage(name);
            return path + " 内 " + name + " への書き出しに失敗しました。";
        }
        // A resource without a file image (a sound whose entry the skin lacked) has no entry to
        // write; its element still names the one it expects.
        if (resource->GetLength() == 0) continue;
        if (!save.entries.AddFileEntry(resource->src.GetText(), 0, ARCHIVE_ENCODE_RAW, nullptr)) {
            return path + " 内 " + name + " のファイルエントリが見つかりません。";
        }
        save.bytes.push_back(resource);
        save.texts.push_back(std::move(text));
    }
    std::unique_ptr<EDescription> skin = BuildDescription();
    if (save.description.Create(65536) != 0) return path + " 内 system.inf への書き出しに失敗しました。";
    ResultCode written =
        skin->WriteDescription(&save.description, 0, DESC_FORMAT_XML_DOCUMENT, DESC_ENCODING_SHIFT_JIS);
    if (written != 0) return path + " 内 system.inf への書き出しに失敗しました。";
    return std::string();
}

std::string CZokskinDoc::WriteEntries(const SaveEntries& save, VRAFileObject* file, const std::string& path) {
    KIRVOArchive archive;
    if (!file || archive.Open(file, &save.entries) != 0) return path + " を開けませんでした。";
    // The bar follows the bytes: writing them is what takes the time.
    uint64_t total = 0;
    for (EMemoryFile* bytes : save.bytes) total += bytes->GetLength();
    uint64_t done = 0;
    auto position = [&done, total]() { return total ? static_cast<int>(256 * done / total) : 0; };
    std::string error;
    for (uint32_t i = 0; i < save.entries.GetLength() && error.empty(); ++i) {
        const ArchiveDirEntry* entry = save.entries.GetAt(static_cast<int>(i));
        std::string name = Utf8FromCp932(entry->GetName());
        if (hooks.progress && !save.texts[i].empty()) hooks.progress(save.texts[i], position());
        if (archive.DescendFile(entry->GetName(), nullptr, 0) != 0) {
            error = path + " 内 " + name + " のファイルエントリが見つかりません。";
            break;
        }
        // A long entry goes in pieces with the progress told between them, so that the dialog
        // is drawn again while the disk takes it.
        const uint8_t* bytes = save.bytes[i]->GetData();
        const uint64_t length = save.bytes[i]->GetLength();
        bool whole = true;
        for (uint64_t put = 0; put < length && whole;) {
            const size_t piece = static_cast<size_t>(std::min<uint64_t>(length - put, kWritePiece));
            whole = archive.Write(bytes + put, piece) == piece;
            put += piece;
            done += piece;
            if (whole && put < length && hooks.progress) hooks.progress(std::string(), position());
        }
        if (!whole || archive.AscendFile() != 0) error = path + " 内 " + name + " への書き出しに失敗しました。";
    }
    if (archive.Close() != 0 && error.empty()) error = path + " への書き出しに失敗しました。";
    if (error.empty() && hooks.progress) hooks.progress(std::string(), 256);
    return error;
}

std::string CZokskinDoc::WriteSkin(VRAFileObject* file, const std::string& path) {
    SaveEntries save;
    std::string error = PrepareEntries(save, path);
    return error.empty() ? WriteEntries(save, file, path) : error;
}

bool CZokskinDoc::OnSaveDocument(const std::string& path) {
    std::string error;
    bool saved = false;
    try {
        // A form that refuses its fields has shown why; the skin is not written and stays modified.
        if (hooks.commitEdits && hooks.commitEdits() != 0) return false;
        // The path the document takes once saved, made before the file is replaced.
        std::string title(path);
        error = SaveSkin(path);
        if (error.empty()) {
            pathName.swap(title);
            saved = true;
        }
    } catch (const std::bad_alloc&) {
        // Whatever step ran out of memory, the old file is whole and no temporary file is left.
        error = TextOrNothing([&path]() { return path + " への書き出しに失敗しました。メモリが不足しています。"; });
    } catch (...) {
        error = TextOrNothing([&path]() { return path + " への書き出しに失敗しました。"; });
    }
    EndProgress(hooks.progress);
    if (!saved) {
        ShowError(error);
        return false;
    }
    SetModifiedFlag(false);
    return true;
}

std::string CZokskinDoc::SaveSkin(const std::string& path) {
    SaveEntries save;
    std::string error = PrepareEntries(save, path);
    if (!error.empty()) return error;
    // The archive is written straight into the temporary file of a safe replace, each entry from
    // the bytes that hold it, and takes the target's place only when all of it was.
    platform::SafeReplaceError failure;
    auto write = [&](platform::SafeFileWriter& to) {
        SafeSaveFile file(to);
        error = WriteEntries(save, &file, path);
        return error.empty();
    };
    using Step = platform::SafeReplaceError::Step;
    if (!platform::ReplaceFileSafely(path, write, &failure) && failure.step != Step::FlushFolder) {
        if (failure.step == Step::CreateTemporary) {
            error = path + " を開けませんでした。";
        } else if (failure.error != 0 || error.empty()) {
            // The disk's failure (full, or the file size limit) is told as such, wherever in the
            // archive it showed.
            error = path + " への書き出しに失敗しました。";
        }
    }
    return error;
}
