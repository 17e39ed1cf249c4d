#include "editor/model/page_canvas.h"

#include <cstdlib>
#include <memory>
#include <new>

#include "editor/model/checkerboard_sprite.h"
#include "editor/model/skin_manager.h"
#include "editor/model/text_convert.h"
#include "platform/system_text.h"
#include "stdlib/description.h"

namespace {

struct RememberedView {
    EWideString pageId;
    int32_t scrollX = 0;
    int32_t scrollY = 0;
};

RememberedView& Remembered() {
    static RememberedView remembered;
    return remembered;
}

GuideRect RectOf(const ESprite* sprite) {
    const ImageRect r = sprite->GetRect();
    return {r.left, r.top, r.right - r.left + 1, r.bottom - r.top + 1};
}

}  // namespace

// The canvas's messages see one build from Begin to the end of the object's life, however the
// build ends.
class PageCanvas::CanvasBuildMessages {
  public:
    explicit CanvasBuildMessages(ESkinManager& skinManager) : manager(skinManager) {}
    ~CanvasBuildMessages() {
        if (begun) manager.CanvasMessages().EndBuild();
    }
    CanvasBuildMessages(const CanvasBuildMessages&) = delete;
    CanvasBuildMessages& operator=(const CanvasBuildMessages&) = delete;

    void Begin(const EDescription* page, const EDescription* basePage) {
        manager.CanvasMessages().BeginBuild(page, basePage, manager);
        begun = true;
    }

  private:
    ESkinManager& manager;
    bool begun = false;
};

int32_t SnapToGrid(int32_t client, int32_t scroll, int32_t zoom, int32_t grid, int32_t limit) {
    if (zoom < 1) zoom = 1;
    if (grid < 1) grid = 1;
    int64_t q = (int64_t(client) + scroll) / zoom;
    q += grid / 2;
    q -= q % grid;
    if (q < 0) q = 0;
    if (q > limit) q = limit;
    return int32_t(q);
}

const char* ItemKindDisplayName(const EWideString& tag) {
    struct Entry {
        const char16_t* tag;
        const char* name;
    };
    static const Entry kNames[] = {
        {u"image", "画像アイテム"},           {u"static_frame", "フレーム"},  {u"static_text", "静テキスト"},
        {u"progress_bar", "進捗状況バー"},    {u"button", "ボタン"},          {u"scroll_bar", "スクロールバー"},
        {u"edit_text", "エディットテキスト"}, {u"list_view", "リストビュー"}, {u"combo_list", "コンボリスト"},
        {u"object", "オブジェクト"},
    };
    for (const Entry& entry : kNames) {
        if (tag.Compare(entry.tag) == 0) return entry.name;
    }
    return "オブジェクト";
}

std::string InsertionPrompt(const EWideString& tag) {
    return std::string(ItemKindDisplayName(tag)) + "の挿入：アイテムを配置したい位置をドラッグしてください";
}

PageCanvas::PageCanvas(EDescription* shownPage) : page(shownPage) {}

PageCanvas::~PageCanvas() {
    delete pendingItem;
    pendingItem = nullptr;
}

int32_t PageCanvas::ImageWidth() const { return view.GetImage() ? view.GetImage()->width : 0; }

int32_t PageCanvas::ImageHeight() const { return view.GetImage() ? view.GetImage()->height : 0; }

bool PageCanvas::Build(ESkinManager& manager, const std::function<void(ImageBuffer*)>& checkerboard) {
    // Looked up before the build, so that the failure has its text whatever memory is left.
    static const char* const failure = platform::SystemText("画像バッファの作成に失敗しました。");
    delete pendingItem;
    pendingItem = nullptr;
    dragging = 0;
    selectedSprite = nullptr;
    guidesShown = false;
    view.DeleteAllSprites();
    if (!page) return true;

    // Every edit builds the canvas again: what a build of this page told is told once.
    CanvasBuildMessages messages(manager);
    try {
        const EDescription* baseElement = nullptr;
        EWideString baseId = page->GetAttrString(u"base");
        if (!baseId.IsEmpty()) {
            EDescription& pages = manager.GetPageList();
            for (int i = 0; i < pages.GetContentCount() && !baseElement; ++i) {
                EDescription* candidate = pages.GetContentAt(i);
                if (candidate && candidate->GetAttrString(u"id").Compare(baseId.GetText()) == 0)
                    baseElement = candidate;
            }
        }
        messages.Begin(page, baseElement);
        Compose(manager, baseElement, checkerboard);
        return true;
    } catch (const std::bad_alloc&) {
        // A page that cannot be built whole is not shown at all.
        Empty(manager);
    }
    // Told at every build it ends, also after a message the build told itself: it is a failure
    // of this moment, not a fault of the page that the canvas remembers having asked.
    manager.OutputFailure(failure);
    return false;
}

void PageCanvas::Compose(ESkinManager& manager, const EDescription* baseElement,
                         const std::function<void(ImageBuffer*)>& checkerboard) {
    // Everything made to show the page shares one canvas budget: its canvas and items first,
    // then the page it stands on, then the checkerboard's tile.
    PageBuildAllowance shown(manager);
    // The old canvas goes before the new one is made.
    view.Release();
    manager.ClearSpriteTags();
    if (manager.LoadPageBackground(&view, page) == 0) manager.LoadPageItems(&view, page);
    if (baseElement) {
        // The base page's items are not the page's: they leave the sprite map again.
        const uint32_t mapped = manager.GetSpriteTagCount();
        auto basePage = std::make_unique<ESpriteInterface>();
        if (manager.LoadPageBackground(basePage.get(), baseElement) == 0)
            manager.LoadPageItems(basePage.get(), baseElement);
        manager.DeleteSpriteTagsFrom(mapped);
        AddLayer(VIEW_PRIORITY_BASE_PAGE, std::move(basePage));
    }
    if (ImageBuffer* image = view.GetImage()) {
        image->format &= ~IMAGE_FLAG_ALPHA;
        // A tile the budget refuses leaves the page without its checkerboard; one the heap
        // cannot give throws.
        auto board = std::make_unique<ECheckerboardSprite>();
        if (board->Create(image->width, std::abs(image->height), checkerboard))
            AddLayer(VIEW_PRIORITY_CHECKERBOARD, std::move(board));
    }
    if (ESpriteInterface* background = view.FindChild(u"ID_BG", 0)) background->SetPriority(VIEW_PRIORITY_BACKGROUND);
    view.Refresh(nullptr);
}

void PageCanvas::AddLayer(int32_t priority, std::unique_ptr<ESprite> layer) {
    // The view owns the layer once it took it; a list that cannot take it is memory out.
    if (view.AddSprite(priority, layer.get()) != 0) throw std::bad_alloc();
    layer.release()->SetVisible(1);
}

void PageCanvas::Empty(ESkinManager& manager) noexcept {
    view.DeleteAllSprites();
    view.Release();
    // The map named items of the page and of its base page that are gone now.
    manager.ClearSpriteTags();
    selectedSprite = nullptr;
    dragging = 0;
    guidesShown = false;
}

void PageCanvas::BeginInsert(EDescription* item) {
    if (item == pendingItem) return;
    delete pendingItem;
    pendingItem = item;
    dragging = 0;
}

void PageCanvas::Cancel() {
    dragging = 0;
    delete pendingItem;
    pendingItem = nullptr;
    selectedSprite = nullptr;
    ShowGuides(false);
}

void PageCanvas::ShowGuides(bool show) {
    guidesShown = show;
    view.ShowGuides(guideRect, show, guideColour);
}

void PageCanvas::MouseMove(int32_t x, int32_t y) {
    if (pendingItem) {
        if (!dragging) {
            guideRect = {x, y, 0, 0};
        } else {
            guideRect.width = x - guideRect.x;
            guideRect.height = y - guideRect.y;
        }
        ShowGuides(true);
        return;
    }
    if (dragging && selectedSprite) {
        selectedSprite->SetPosition(x - grabX, y - grabY);
        guideRect = RectOf(selectedSprite);
        ShowGuides(true);
        return;
    }
    if (dragging) return;
    if (ESpriteInterface* item = view.HitTestItem(x, y)) {
        guideRect = RectOf(item);
        ShowGuides(true);
    } else {
        ShowGuides(false);
    }
}

EDescription* PageCanvas::LeftButtonDown(int32_t x, int32_t y, ESkinManager& manager) {
    if (pendingItem) {
        guideRect = {x, y, 0, 0};
        ShowGuides(true);
        dragging = 1;
        return nullptr;
    }
    ESpriteInterface* item = view.HitTestItem(x, y);
    if (!item) {
        selectedSprite = nullptr;
        return nullptr;
    }
    guideRect = RectOf(item);
    ShowGuides(true);
    if (item == selectedSprite) {
        int32_t px = 0, py = 0;
        item->GetPosition(&px, &py);
        grabX = x - px;
        grabY = y - py;
        dragging = 1;
    } else {
        selectedSprite = item;
    }
    return manager.FindElementOfSprite(item);
}

PageCanvas::Placed PageCanvas::LeftButtonUpPlacing(int32_t x, int32_t y, const EDescription* before) {
    Placed placed;
    if (!pendingItem || !dragging) return placed;
    dragging = 0;
    int32_t left = guideRect.x;
    int32_t top = guideRect.y;
    int32_t width = x - left;
    int32_t height = y - top;
    if (width < 0) {
        left += width;
        width = -width;
    }
    if (height < 0) {
        top += height;
        height = -height;
    }
    pendingItem->SetAttrInteger(u"x", left);
    pendingItem->SetAttrInteger(u"y", top);
    pendingItem->SetAttrInteger(u"width", width);
    pendingItem->SetAttrInteger(u"height", height);
    int index = 0;
    if (before && before->GetParent() == page) {
        for (int i = 0; i < page->GetContentCount(); ++i) {
            if (page->GetContentAt(i) == before) {
                index = i;
                break;
            }
        }
    }
    // The page owns the item from the call on, also when it cannot take it (it is then deleted and
    // the call throws): the canvas lets go of it first, so that nothing here deletes or uses it
    // again.
    EDescription* item = pendingItem;
    pendingItem = nullptr;
    page->InsertContent(index, item);
    placed.element = item;
    placed.index = index;
    return placed;
}

PageCanvas::Moved PageCanvas::LeftButtonUpMoving(ESkinManager& manager) {
    Moved moved;
    if (!dragging || pendingItem) return moved;
    dragging = 0;
    if (!selectedSprite) return moved;
    moved.sprite = selectedSprite;
    moved.element = manager.FindElementOfSprite(selectedSprite);
    if (moved.element) {
        int32_t px = 0, py = 0;
        selectedSprite->GetPosition(&px, &py);
        moved.element->SetAttrInteger(u"x", px);
        moved.element->SetAttrInteger(u"y", py);
    }
    return moved;
}

const EWideString& PageCanvas::RememberedPageId() { return Remembered().pageId; }

void PageCanvas::Remember(const EWideString& pageId, int32_t scrollX, int32_t scrollY) {
    Remembered().pageId = pageId;
    Remembered().scrollX = scrollX;
    Remembered().scrollY = scrollY;
}

void PageCanvas::RememberedScroll(int32_t* x, int32_t* y) {
    *x = Remembered().scrollX;
    *y = Remembered().scrollY;
}
