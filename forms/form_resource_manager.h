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

#include "forms/style_resource_resolver.h"
#include "stdlib/result_code.h"
#include "stdlib/tagged_array.h"
#include "stdlib/vra_object.h"

class EDescription;
class KIRVOArchive;
class VRAFileObject;

// The largest "system.inf" a skin may hold; a longer entry is read only up to this length.
constexpr uint64_t FORM_SKIN_MAX_DESCRIPTION_BYTES = uint64_t{64} << 20;
// Below this many samples per channel an "auto" sound is decoded whole at load time.
constexpr uint32_t FORM_SOUND_STATIC_SAMPLE_LIMIT = 100000;
// The nesting depth of object items at which no further page is built inside another.
constexpr int32_t FORM_MAX_OBJECT_NESTING = 16;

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
    // it from then on. 0, or 1 (the object deleted) when the table cannot grow.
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

  protected:
    // The resource loaders of LoadResource.
    int LoadImageResource(const EDescription* element, KIRVOArchive* archive);
    int LoadSoundResource(const EDescription* element, KIRVOArchive* archive);

    ResourceTable resourceTable;
    ElementTable styleTable;
    ElementTable pageTable;
    int32_t objectNestingDepth = 0;
};
