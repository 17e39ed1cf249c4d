#pragma once
// ESkinManager: the editor's form resource manager. It keeps every resource as an editable
// EResourceData holding its file image, refuses duplicate ids, gives every resource a unique
// archive entry name, keeps the skin's pages and windows in document order in its page list,
// reports load errors through a report gate (one message box per page build), and remembers
// which item element each item sprite of a built page came from.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "editor/model/entry_name_index.h"
#include "editor/model/page_message_memory.h"
#include "forms/form_resource_manager.h"
#include "stdlib/description.h"
#include "stdlib/obj_array.h"

class EResourceData;
class ESpriteInterface;

// An item sprite of a built page and the item element it was built from; neither is owned.
struct SpriteTagPair {
    ESpriteInterface* sprite = nullptr;
    EDescription* element = nullptr;
};

// The most threads a skin's resources are decoded on by default: beyond them the heap's one
// lock, which every decoder takes many times per picture, costs more than the threads give.
constexpr unsigned SKIN_DECODE_THREADS = 8;

// What a skin read can be taken back to (ESkinManager::TakeBackTo): the objects the resource
// and style tables held, sorted, how many pages, windows and other elements there were, and the
// image budget's charge.
struct SkinReadCheckpoint {
    std::vector<const VRAObject*> resources;
    std::vector<const EDescription*> styles;
    int pages = 0;
    int others = 0;
    int64_t imageBytesLoaded = 0;
};

// The archive entry name no resource may take: the skin's own description.
constexpr const char* SKIN_DESCRIPTION_ENTRY = "system.inf";

class ESkinManager : public EFormResourceManager {
    VRA_DECLARE_CLASS(ESkinManager, EFormResourceManager)

  public:
    ESkinManager();
    ~ESkinManager() override;

    // Empties the page list, then the resources, styles and page table.
    void DeleteContents() override;
    // Shows the message when the report gate is armed, and disarms it.
    void OutputError(const char* message) override;
    // Tells the message now, past the build's one box and what the canvas asked before: a
    // failure of this moment, not a fault of the page. Throws nothing (a message that cannot
    // be shown for lack of memory is not shown).
    void OutputFailure(const char* message) noexcept;
    // One image or sound element from its archive entry, kept as an editable resource:
    // 0 when loaded, 1 when it failed (an image still leaves a placeholder).
    int LoadResource(const EDescription* element, KIRVOArchive* archive) override;
    // Every child, as LoadResource reads it and with the same messages in the same order, the
    // progress told after each one; the pictures are decoded (the sounds opened) side by side on
    // the decode threads.
    int LoadResources(const EDescription* element, KIRVOArchive* archive) override;
    // How many threads LoadResources decodes on, its caller's among them (0, the default: one
    // per processor, at most SKIN_DECODE_THREADS).
    void SetDecodeThreads(unsigned threads) { decodeThreads = threads; }
    // What the pictures of a LoadResources under way hold reserved of the image budget from
    // their headers until each is charged (0 between reads).
    int64_t GetImageBytesReserved() const { return imageBytesReserved; }
    // Told the id (UTF-16), the number of children read so far and their count after each
    // child of a LoadResources; empty: nothing is told.
    void SetLoadProgress(std::function<void(const EWideString&, int, int)> sink) { loadProgress = std::move(sink); }
    // Takes ownership. A duplicate id deletes the resource and answers 0; an empty src is
    // made from the id; a src that another resource has, or a reserved one, gets a number.
    int AddResource(const char16_t* id, VRAObject* resource) override;
    // Refuses (1) a style whose id exists; otherwise the base keeps a copy.
    int AddStyle(const EDescription* element) override;
    // Arms the report gate before a page's items are built (not again for the pages nested
    // through object items), so that one build shows at most its first error.
    int LoadPageItems(ESpriteInterface* page, const EDescription* element) override;
    // The base's control; a control made for an item of the page itself (not of a page nested
    // through an object item) is remembered with its element; std::bad_alloc, the control
    // deleted, when memory for that is out.
    ESpriteInterface* CreateItem(ESpriteInterface* page, const EDescription* element) override;
    // The page table brought up to date with the page list first (an object item names a page).
    ESpriteInterface* CreateObjectItem(ESpriteInterface* page, const EDescription* element) override;

    // Made before a skin read changes anything; it allocates. A read only adds (resources and
    // styles under ids the tables did not hold, pages, windows and other elements at the ends of
    // their lists), so TakeBackTo deletes what is not in the checkpoint and gives back its
    // charge, and allocates nothing: a read that fails while memory is short is still undone.
    SkinReadCheckpoint MakeReadCheckpoint() const;
    void TakeBackTo(const SkinReadCheckpoint& checkpoint) noexcept;

    // The page table holds copies of the page list's pages by id. Edits mark it stale instead
    // of copying every page of the skin again each time; it is copied anew when next asked
    // for (a lookup, or an object item being built).
    void MarkPagesStale() { pagesStale = true; }
    // The page or window of the id in the up-to-date page table, or null.
    EDescription* FindPage(const char16_t* id);

    // The resource whose src equals the name as the archive compares names (ASCII letters
    // without case); null when none. No two resources added here share a src.
    EResourceData* FindResourceBySrc(const char* name);
    // As FindResourceBySrc, but ignoring one resource.
    EResourceData* FindOtherResourceBySrc(const char* name, const EResourceData* except);

    // The skin's page and window elements in document order.
    EDescription& GetPageList() { return pageList; }
    // Children of skin other than resource, declare_style, page and window, kept in file
    // order to be written back after the pages.
    EDescription& GetOtherElements() { return otherElements; }

    // The report gate: armed before a page build.
    void ArmReportGate() { reportGate = 1; }
    // From BeginMessageList to EndMessageList every message is kept, in order, instead of
    // going through the gate: a skin read tells all of its messages at once. The gate stays as
    // it was.
    void BeginMessageList();
    // The messages kept since BeginMessageList (CP932 texts).
    std::vector<std::string> EndMessageList();
    bool IsReportGateArmed() const { return reportGate != 0; }
    // Where shown messages go (CP932 text); without one they go to the trace output.
    void SetErrorSink(std::function<void(const char*)> sink) { errorSink = std::move(sink); }

    // What the canvas's page builds have shown (PageMessageMemory): a message that a build
    // of the page showed is not shown again while the page and the styles it names stay the
    // same.
    PageMessageMemory& CanvasMessages() { return canvasMessages; }

    // The image coding new PrepareSave calls use (veq_format_type).
    void SetImageCoding(int32_t coding) { imageCoding = coding; }
    int32_t GetImageCoding() const { return imageCoding; }

    void AddSpriteTag(ESpriteInterface* sprite, EDescription* element);
    EDescription* FindElementOfSprite(const ESpriteInterface* sprite) const;
    void ClearSpriteTags();
    // How many pairs the sprite map holds, and the pairs from the count on deleted: what a
    // build recorded that is not the shown page's own.
    uint32_t GetSpriteTagCount() const { return spriteMap.GetLength(); }
    void DeleteSpriteTagsFrom(uint32_t count);

    // A free entry name for the resource: the name itself when free, else stem + n + "." + ext
    // for the smallest n. Names that would read back as a folder or collide with the
    // description are made safe first. Free means free to every reader: also to one that
    // folds the case of trail bytes.
    EString MakeUniqueSrc(const EString& wanted, const EResourceData* except);
    // Whether a resource other than except has the entry name, with the case of every byte
    // folded (trail bytes of double-byte characters too).
    bool IsEntryNameTaken(const char* name, const EResourceData* except);

  private:
    // The message to the error sink (or the form manager's own output).
    void Tell(const char* message);
    EDescription pageList;
    EDescription otherElements;
    struct PendingResource;
    struct ReadState;
    // A resource element in three steps: its entry read (in document order), its picture decoded
    // or its sound opened (on any thread), then its messages, its place in the table and the
    // progress (in document order again). The state of a LoadResources (null for one element)
    // has each entry read once for all the elements naming it, and the ids read so far.
    void ReadResource(const EDescription* element, KIRVOArchive* archive, PendingResource& pending, ReadState* state);
    static void DecodeResource(PendingResource& pending);
    int FinishResource(PendingResource& pending);
    int FinishOneResource(PendingResource& pending);
    // AddResource, telling whether the table kept the resource.
    int InsertResource(const char16_t* id, VRAObject* resource, bool& kept);
    // Copies the page list into the page table when it is stale.
    void RefreshPages();

    uint8_t reportGate = 1;
    PageMessageMemory canvasMessages;
    bool listingMessages = false;
    std::vector<std::string> listedMessages;
    bool pagesStale = false;
    std::function<void(const char*)> errorSink;
    std::function<void(const EWideString&, int, int)> loadProgress;
    int loadDone = 0;
    int loadCount = 0;
    unsigned decodeThreads = 0;
    // What the headers of the pictures admitted but not yet charged claim of the image budget.
    int64_t imageBytesReserved = 0;
    int32_t imageCoding = 2;
    EObjArray<SpriteTagPair> spriteMap;
    // The srcs of the resources in the table.
    EntryNameIndex entryNames;
};

// Replaces every "\", "/", ":" and control character of an entry name by "_" and answers
// "_" + name for the reserved description name (any case). CP932 text; trail bytes stay.
EString SanitizeEntryName(const EString& name);
