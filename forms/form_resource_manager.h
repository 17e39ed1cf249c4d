#pragma once
// EFormResourceManager: what pages of a skin are built from. It keeps the skin's image and
// sound resources, copies of its style elements and copies of its page and window elements,
// each in a table sorted by id, reads them from a skin archive ("system.inf" and the resource
// entries) or takes them one by one from a caller, and is the resolver the style parsers ask.
//
// Every problem of a single resource or style goes to the virtual OutputError; LoadSkin
// answers its own failures as message texts. Names and paths read from a skin only ever name
// entries inside the archive.
#include <cstdint>
#include <optional>

#include "forms/style_resource_resolver.h"
#include "graphics/image_allowance.h"
#include "stdlib/ptr_array.h"
#include "stdlib/result_code.h"
#include "stdlib/tagged_array.h"
#include "stdlib/vra_object.h"

class EDescription;
class ESpriteInterface;
class KIRVOArchive;
class VRAFileObject;
class ZUNAnimation;

// The largest "system.inf" a skin may hold; a longer entry is read only up to this length.
constexpr uint64_t FORM_SKIN_MAX_DESCRIPTION_BYTES = uint64_t{64} << 20;
// Below this many samples per channel an "auto" sound is decoded whole at load time.
constexpr uint32_t FORM_SOUND_STATIC_SAMPLE_LIMIT = 100000;
// The nesting depth of object items at which no further page is built inside another.
constexpr int32_t FORM_MAX_OBJECT_NESTING = 16;
// The bytes the image resources of one manager may take together unless set otherwise: a skin
// that names more (a large picture named many times, say) has the images beyond it refused.
constexpr int64_t FORM_DEFAULT_SKIN_IMAGE_BUDGET = int64_t(1) << 30;
// The most object pages one page build makes: object items that name pages holding several
// object items would otherwise multiply at every level.
constexpr int32_t FORM_MAX_OBJECT_PAGES = 1024;
// The bytes the canvases one page build makes (those of its object pages and of the controls of
// every item, on the page and inside its objects) may take together unless set otherwise: items
// of a large size, or object items naming a page that holds them, would otherwise make one large
// canvas each.
constexpr int64_t FORM_DEFAULT_CANVAS_BUDGET = int64_t(256) << 20;
// Positions of items are kept within this distance of the page's origin.
constexpr int32_t FORM_MAX_ITEM_COORDINATE = 32767;

// How the decode of an image resource within the image budget ended.
enum FormImageLoad : int32_t {
    FORM_IMAGE_LOADED = 0,
    FORM_IMAGE_UNREADABLE = 1,   // the file holds no image the decoder reads
    FORM_IMAGE_OVER_BUDGET = 2,  // it would take more than is left of the budget
};

class EFormResourceManager : public VRAObject, public StyleResourceResolver {
    VRA_DECLARE_CLASS(EFormResourceManager, VRAObject)

  public:
    using ResourceTable = ETaggedArray<VRAObject>;
    using ElementTable = ETaggedArray<EDescription>;

    EFormResourceManager();
    // Deletes the page copies, then the style copies, then the resource objects.
    ~EFormResourceManager() override;
    EFormResourceManager(const EFormResourceManager&) = delete;
    EFormResourceManager& operator=(const EFormResourceManager&) = delete;

    // Deletes every resource, style copy and page copy; nesting depth 0.
    virtual void DeleteContents();
    // Writes the message (system code page) and a line break to the trace output.
    void OutputError(const char* message) override;
    // Reads a skin archive: its "system.inf" into the description, then resources, styles
    // and pages. 0, or the message text of the first failure (the tables keep what was
    // loaded before it). The tables are not emptied first.
    virtual ResultCode LoadSkin(VRAFileObject* file, EDescription* description);
    // LoadResource for every child of the resource element; 0.
    virtual int LoadResources(const EDescription* element, KIRVOArchive* archive);
    // One "image" or "sound" element from its archive entry: 0 when loaded, 1 when it failed
    // (a failed image still leaves a 16 x 16 placeholder under its id; a failed sound leaves
    // nothing). Any other tag: 1, nothing reported.
    virtual int LoadResource(const EDescription* element, KIRVOArchive* archive);
    // Inserts the resource after every entry whose id sorts lower or equal; the table owns
    // it from then on. 0, or 1 (the object deleted) when the table cannot grow; an exception
    // goes on once the object is deleted.
    virtual int AddResource(const char16_t* id, VRAObject* resource);
    // Any one of the resources under the id, or null.
    VRAObject* FindResource(const char16_t* id) override;
    // AddStyle for every child element of the declare_style element; 0.
    virtual int LoadStyles(const EDescription* element);
    // Keeps a deep copy of the style element under its id attribute (empty by default),
    // after every entry whose id sorts lower or equal. 0, or 1 when the table cannot grow.
    virtual int AddStyle(const EDescription* element);
    EDescription* FindStyle(const char16_t* id) override;

    ResourceTable& GetResourceTable() { return resourceTable; }
    // The budget of the image resources LoadImageResource reads (0 or less: the default).
    void SetImageBudget(int64_t bytes) { imageBudget = bytes > 0 ? bytes : FORM_DEFAULT_SKIN_IMAGE_BUDGET; }
    int64_t GetImageBudget() const { return imageBudget; }
    // Bytes of the image resources read since the tables were last emptied.
    int64_t GetImageBytesLoaded() const { return imageBytesLoaded; }
    // The budget of the canvases one page build makes (0 or less: the default): an item whose
    // control's or object page's canvases would pass what is left is refused.
    void SetCanvasBudget(int64_t bytes) { canvasBudget = bytes > 0 ? bytes : FORM_DEFAULT_CANVAS_BUDGET; }
    int64_t GetCanvasBudget() const { return canvasBudget; }
    // Whether the build under way has had an image buffer refused by its canvas budget.
    bool CanvasRefusedInBuild() const;
    ElementTable& GetStyleTable() { return styleTable; }
    // Keeps a deep copy of every "page" and "window" child under its id; a later copy
    // replaces an earlier one of the same id. 0.
    int LoadPages(const EDescription* element);
    // Deletes every page copy; nesting depth 0.
    void ClearPages();
    EDescription* FindPage(const char16_t* id);
    // How many object items are being built at the moment (0 while the outermost page's own
    // items are built).
    int32_t GetObjectNestingDepth() const { return objectNestingDepth; }

    // --- page building (page_builder.cpp) ---
    //
    // To build a page: make an ESpriteInterface (or a subclass), LoadPageBackground and, when it
    // answered 0, LoadPageItems. Every failure of an item is local: the item is left out and its
    // message goes through OutputError once. Memory is not: when the heap cannot give what the
    // build needs (a control or its image buffers, a glyph, a place in a list), LoadPageBackground,
    // LoadPageItems, LoadPageItem and CreateItem throw std::bad_alloc and tell nothing; the
    // control being made is deleted, the counters and scopes of the build are as they were before
    // it, and the page keeps the items it had when the throw came (its caller deletes or empties
    // it). A buffer the canvas budget refuses is a refusal, not a memory failure.

    // Names the page after the element's id and gives it its canvas: a copy of the bg image's
    // current frame with an "ID_BG" animation sprite behind every item, or a blank width x
    // height image. 0, or 1 (the page without canvas) when the bg image is missing or the canvas
    // cannot be made.
    virtual int LoadPageBackground(ESpriteInterface* page, const EDescription* element);
    // LoadPageItem for every child of the element in order; 0.
    virtual int LoadPageItems(ESpriteInterface* page, const EDescription* element);
    // Creates the item's control, applies its group and tab_stop, places it at x, y and adds it
    // to the page under its id, visible. 0, or 1 when no control was made.
    virtual int LoadPageItem(ESpriteInterface* page, const EDescription* element);
    // The creator the tag chooses; a control that was made gets the item's command child
    // (ApplyCommand) before it is placed or has a parent. The creator's answer.
    virtual ESpriteInterface* CreateItem(ESpriteInterface* page, const EDescription* element);

    // The creators, one per item kind: the control, or null after a reported failure (the
    // parsers report their own). The page is the one being built; a creator does not add the
    // control to it.
    virtual ESpriteInterface* CreateImageItem(ESpriteInterface* page, const EDescription* element);
    virtual ESpriteInterface* CreateStaticFrameItem(ESpriteInterface* page, const EDescription* element);
    virtual ESpriteInterface* CreateStaticTextItem(ESpriteInterface* page, const EDescription* element);
    virtual ESpriteInterface* CreateProgressBarItem(ESpriteInterface* page, const EDescription* element);
    // page_builder_controls.cpp.
    virtual ESpriteInterface* CreateButtonItem(ESpriteInterface* page, const EDescription* element);
    virtual ESpriteInterface* CreateScrollBarItem(ESpriteInterface* page, const EDescription* element);
    // page_builder_edit_text.cpp.
    virtual ESpriteInterface* CreateEditTextItem(ESpriteInterface* page, const EDescription* element);
    // page_builder_controls.cpp.
    virtual ESpriteInterface* CreateListViewItem(ESpriteInterface* page, const EDescription* element);
    // For derived managers: CreateItem sends no tag here.
    virtual ESpriteInterface* CreateComboListItem(ESpriteInterface* page, const EDescription* element);
    // A plain ESpriteInterface holding the page or window the style attribute names, built as a
    // page of its own; at most FORM_MAX_OBJECT_NESTING deep and FORM_MAX_OBJECT_PAGES per build.
    virtual ESpriteInterface* CreateObjectItem(ESpriteInterface* page, const EDescription* element);
    // The hook for the tags a derived manager adds: null, nothing reported.
    virtual ESpriteInterface* CreateCustomItem(ESpriteInterface* page, const EDescription* element);

    // Controls hold the frames of image resources without owning them. Before a resource is
    // deleted, the pages this manager built must let go of them: this empties every page it gave
    // a canvas that still lives (its items and background are deleted, its canvas stays) and
    // forgets them. DeleteContents and the destructor do it first; a caller that deletes
    // resources through the resource table calls it before, then builds its pages again.
    void ReleasePages();
    // Kept by ESpriteInterface::SetFormManager: the pages that name this manager.
    void RegisterPage(ESpriteInterface* page);
    void ForgetPage(ESpriteInterface* page);
    int32_t GetBuiltPageCount() const { return int32_t(builtPages.GetLength()); }

  protected:
    // The resource loaders of LoadResource.
    int LoadImageResource(const EDescription* element, KIRVOArchive* archive);
    int LoadSoundResource(const EDescription* element, KIRVOArchive* archive);

    // The image budget, in steps around the decode, so that the decodes of several pictures
    // can run side by side while the budget is weighed in document order. AdmitImage decides
    // from the headers of the image file (at its start, where it is left) whether it may be
    // decoded at all: the frame byte limit its decode may use (what is left of the budget less
    // what earlier admitted pictures still hold reserved), or 0 when its headers claim more
    // than that, so that a refused picture costs no decoding; *claimed gets the bytes the
    // headers claim (0 when they cannot be read). DecodeAdmittedImage decodes within that limit
    // and touches nothing of the manager. KeepWithinBudget counts the frames a decode made, or
    // empties the animation when they passed what is left.
    int64_t AdmitImage(VRAFileObject* file, int64_t reserved = 0, int64_t* claimed = nullptr) const;
    static FormImageLoad DecodeAdmittedImage(ZUNAnimation* animation, VRAFileObject* file, int64_t limit);
    FormImageLoad KeepWithinBudget(ZUNAnimation* animation, FormImageLoad decoded);
    // The steps one after another; on a failure the animation holds nothing.
    FormImageLoad LoadImageWithinBudget(ZUNAnimation* animation, VRAFileObject* file);

    // Shared by the creators. The style element that the item's style attribute names, or null
    // after the message kindPrefix + id + " スタイルが見つかりません。" (kindPrefix a UTF-8
    // literal such as "button : ").
    EDescription* FindItemStyle(const EDescription* item, const char* kindPrefix);
    // An item's size attribute (default when absent), kept within 0 .. IMAGE_MAX_SIDE.
    static int32_t GetItemExtent(const EDescription* item, const char16_t* name, int32_t defaultValue);
    // An item's position attribute (default 0), kept within +-FORM_MAX_ITEM_COORDINATE.
    static int32_t GetItemCoordinate(const EDescription* item, const char16_t* name);
    // The heap bytes of the canvas LoadPageBackground would give the page or window: a copy of
    // its bg image's current frame, or its blank width x height canvas; 0 when bg names no image.
    int64_t PageCanvasCost(const EDescription* element);
    // The page budgets start again when no page build is under way: at the outermost page of a
    // build, or for an item made on its own, which is a build of its own.
    void BeginPageBuildBudget();
    // What a build refuses: an object page (nesting, count or canvas), or a control's canvases.
    enum class BuildRefusal { ObjectPage, ControlCanvas };
    // Whether a canvas of the bytes fits in what is left of the build's canvas budget, weighed
    // before it is made (an item too large is then not even begun); false (the item refused,
    // told once per build) when it does not. The buffers the build then makes take their bytes
    // from the budget themselves (PageBuildAllowance).
    bool CanvasFits(int64_t bytes, BuildRefusal refusal = BuildRefusal::ControlCanvas);
    // An item refused by the budgets of the build: each kind of refusal is told at the first of a
    // build.
    void RefuseInBuild(BuildRefusal refusal);

    ResourceTable resourceTable;
    ElementTable styleTable;
    ElementTable pageTable;
    int32_t objectNestingDepth = 0;
    int64_t imageBudget = FORM_DEFAULT_SKIN_IMAGE_BUDGET;
    int64_t imageBytesLoaded = 0;

    // Pages that name this manager (those LoadPageBackground gave a canvas), not owned.
    EPtrArray builtPages;
    // The object pages of the build under way, the bytes of the canvases it made and whether its
    // refusal has been reported.
    int32_t pageBuildLevel = 0;
    int32_t objectPagesBuilt = 0;
    int64_t canvasBudget = FORM_DEFAULT_CANVAS_BUDGET;
    // The canvas budget of the build under way, in force as this thread's image allowance while
    // the build's outermost call runs: every image buffer the build makes (object pages, every
    // control and the copies of style images they keep) takes its bytes from it. Null between
    // builds.
    ImageBufferAllowance* buildAllowance = nullptr;
    uint8_t refusalReported = 0;
    friend class PageBuildAllowance;
};

// Puts the manager's canvas budget in force, as the thread's image allowance, for as long as it
// lives, unless a build's budget is in force already: then it is that one. The outermost call of
// a page build holds one (LoadPageItems of the page, or CreateItem of an item made on its own,
// which is a build of its own), so that the budget always is while items are made. A caller
// that shows several builds together (a page over the page it stands on, with the canvases they
// are drawn on) holds one around all of them: everything they make then shares one budget, the
// pages' canvases too, and each kind of refusal is told once.
class PageBuildAllowance {
  public:
    explicit PageBuildAllowance(EFormResourceManager& manager);
    ~PageBuildAllowance();
    PageBuildAllowance(const PageBuildAllowance&) = delete;
    PageBuildAllowance& operator=(const PageBuildAllowance&) = delete;

  private:
    EFormResourceManager& manager;
    std::optional<ImageBufferAllowance> allowance;
};
