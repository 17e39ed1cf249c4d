// Page and item building of the form resource manager: a page or window element becomes a sprite
// interface with its canvas and one control per item element.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

#include "forms/animation_sprite.h"
#include "forms/form_resource_manager.h"
#include "forms/progress_bar_sprite.h"
#include "forms/sprite_interface.h"
#include "forms/static_frame_sprite.h"
#include "forms/static_text_sprite.h"
#include "graphics/image_allowance.h"
#include "graphics/image_buffer.h"
#include "graphics/zun_animation.h"
#include "platform/system_text.h"
#include "stdlib/description.h"

namespace {

// Priority of a page's "ID_BG" sprite: behind every item (items count up from 0).
constexpr int32_t kBackgroundPriority = 0x7FFFFFFF;
// Size of a page without bg and without width or height.
constexpr int32_t kDefaultPageSize = 128;

// Runs the undo when it goes, however the scope it guards ends: the build's counters and scopes
// are back as they were after a build that threw.
template <class Undo>
class OnScopeEnd {
  public:
    explicit OnScopeEnd(Undo undo) : undo(std::move(undo)) {}
    ~OnScopeEnd() { undo(); }
    OnScopeEnd(const OnScopeEnd&) = delete;
    OnScopeEnd& operator=(const OnScopeEnd&) = delete;

  private:
    Undo undo;
};

// Whether a view of the inclusive rectangle of the frame could be made: a rectangle no side of
// which passes what an image may hold, with pixels of the frame in it.
bool HoldsPixels(const ImageBuffer* frame, const ImageRect& r) {
    const int64_t width = int64_t(r.right) - r.left + 1, height = int64_t(r.bottom) - r.top + 1;
    if (width < 0 || height <= 0 || width > IMAGE_MAX_SIDE || height > IMAGE_MAX_SIDE) return false;
    ImageInfo view{};
    return MakeImageView(&view, frame, r.left, r.top, int32_t(width), int32_t(height)) == 0 && view.width >= 1 &&
           view.height != 0;
}

int32_t Clamp64(int64_t value, int32_t low, int32_t high) { return int32_t(std::clamp<int64_t>(value, low, high)); }

// The inclusive rectangle (x, y, x + width - 1, y + height - 1) of a reference, in 64 bits and
// kept within what an image can hold, so that far-off numbers clip instead of wrapping.
ImageRect InclusiveRect(const int32_t r[4]) {
    const int64_t limit = int64_t(IMAGE_MAX_SIDE) * 2;
    return ImageRect{Clamp64(r[0], -int32_t(limit), int32_t(limit)), Clamp64(r[1], -int32_t(limit), int32_t(limit)),
                     Clamp64(int64_t(r[0]) + r[2] - 1, -int32_t(limit) - 1, int32_t(limit)),
                     Clamp64(int64_t(r[1]) + r[3] - 1, -int32_t(limit) - 1, int32_t(limit))};
}

// The blank canvas of a page without bg: its width and height (default 128), at least 1 each.
ImageSize BlankCanvasSize(const EDescription* element) {
    return {std::clamp<int32_t>(element->GetAttrInteger(u"width", kDefaultPageSize), 1, IMAGE_MAX_SIDE),
            std::clamp<int32_t>(element->GetAttrInteger(u"height", kDefaultPageSize), 1, IMAGE_MAX_SIDE)};
}

// Sets or clears a flag by a "true" / "false" attribute; any other value keeps it.
SpriteStyleFlags ApplyFlagAttribute(SpriteStyleFlags flags, const EDescription* element, const char16_t* name,
                                    SpriteStyleFlags flag) {
    const EWideString value = element->GetAttrString(name);
    if (value.Compare(u"true") == 0) return flags | flag;
    if (value.Compare(u"false") == 0) return flags & ~flag;
    return flags;
}

}  // namespace

int32_t EFormResourceManager::GetItemExtent(const EDescription* item, const char16_t* name, int32_t defaultValue) {
    return std::clamp<int32_t>(item->GetAttrInteger(name, defaultValue), 0, IMAGE_MAX_SIDE);
}

int32_t EFormResourceManager::GetItemCoordinate(const EDescription* item, const char16_t* name) {
    return std::clamp<int32_t>(item->GetAttrInteger(name, 0), -FORM_MAX_ITEM_COORDINATE, FORM_MAX_ITEM_COORDINATE);
}

EDescription* EFormResourceManager::FindItemStyle(const EDescription* item, const char* kindPrefix) {
    const EWideString id = item->GetAttrString(u"style");
    EDescription* style = FindStyle(id.GetText());
    if (!style) OutputErrorWith(kindPrefix, id, " スタイルが見つかりません。");
    return style;
}

int64_t EFormResourceManager::PageCanvasCost(const EDescription* element) {
    const EWideString bg = element->GetAttrString(u"bg");
    if (bg.IsEmpty()) {
        const ImageSize size = BlankCanvasSize(element);
        return ImageBufferCost(size.width, size.height, 32);
    }
    ZUNAnimation* resource = nullptr;
    int32_t rect[4] = {};
    ParseImageReference(bg.GetText(), &resource, rect);
    const ImageBuffer* frame = resource ? resource->GetImage() : nullptr;
    return frame ? ImageBufferCost(frame->width, frame->height, frame->bitsPerPixel) : 0;
}

void EFormResourceManager::BeginPageBuildBudget() {
    if (pageBuildLevel != 0 || objectNestingDepth != 0) return;
    objectPagesBuilt = 0;
    refusalReported = 0;
}

PageBuildAllowance::PageBuildAllowance(EFormResourceManager& manager) : manager(manager) {
    if (manager.buildAllowance) return;
    manager.BeginPageBuildBudget();
    allowance.emplace(manager.canvasBudget);
    manager.buildAllowance = &*allowance;
}

PageBuildAllowance::~PageBuildAllowance() {
    if (allowance) manager.buildAllowance = nullptr;
}

bool EFormResourceManager::CanvasFits(int64_t bytes, BuildRefusal refusal) {
    if (!buildAllowance || bytes <= buildAllowance->Left()) return true;
    RefuseInBuild(refusal);
    return false;
}

bool EFormResourceManager::CanvasRefusedInBuild() const { return buildAllowance && buildAllowance->Refusals() > 0; }

void EFormResourceManager::RefuseInBuild(BuildRefusal refusal) {
    // Once per build and kind: a page that names itself through several object items, or holds
    // many items beyond the budget, would repeat it at every one of them. An object page refused is
    // told as the nesting limit, a control whose canvases are refused as a buffer not made.
    const uint8_t bit = uint8_t(1u << int(refusal));
    if (refusalReported & bit) return;
    refusalReported |= bit;
    OutputError(platform::SystemText(refusal == BuildRefusal::ObjectPage ? "object : ネスト回数が１６回を超えました。"
                                                                         : "画像バッファの作成に失敗しました。"));
}

// --- built pages ---

void EFormResourceManager::RegisterPage(ESpriteInterface* page) {
    for (uint32_t i = 0; i < builtPages.GetLength(); ++i)
        if (builtPages.GetAt(int(i)) == page) return;
    builtPages.Add(page);
}

void EFormResourceManager::ForgetPage(ESpriteInterface* page) {
    for (uint32_t i = builtPages.GetLength(); i-- > 0;)
        if (builtPages.GetAt(int(i)) == page) builtPages.RemoveAt(int(i));
}

void EFormResourceManager::ReleasePages() {
    // One page at a time, taken out before it is emptied: emptying a page destroys the pages
    // nested in it, and they leave the list themselves.
    while (builtPages.GetLength() > 0) {
        const int last = int(builtPages.GetLength()) - 1;
        auto* page = static_cast<ESpriteInterface*>(builtPages.GetAt(last));
        builtPages.RemoveAt(last);
        page->SetFormManager(nullptr);  // already out of the list
        page->DeleteAllSprites();
    }
}

// --- pages ---

int EFormResourceManager::LoadPageBackground(ESpriteInterface* page, const EDescription* element) {
    if (!page || !element) return 1;
    const EWideString bg = element->GetAttrString(u"bg");
    page->SetName(element->GetAttrString(u"id").GetText());
    if (!bg.IsEmpty()) {
        ZUNAnimation* resource = nullptr;
        int32_t rect[4] = {};
        const int32_t* sub = ParseImageReference(bg.GetText(), &resource, rect);
        ImageBuffer* frame = resource ? resource->GetImage() : nullptr;
        if (!frame) {
            OutputErrorWith("", bg, "画像リソースが見つかりません。");
            return 1;
        }
        if (!MakeImageBuffer([&] { return page->CreateCopy(frame, 0); })) {
            OutputError(platform::SystemText("画像バッファの作成に失敗しました。"));
            return 1;
        }
        std::unique_ptr<EAnimationSprite> sprite(new EAnimationSprite);
        if (sub) {
            const ImageRect inclusive = InclusiveRect(sub);
            // A view of pixels the frame has that still was not made: its record was not had.
            if (!sprite->CreateSubImage(frame, &inclusive) && HoldsPixels(frame, inclusive)) throw std::bad_alloc();
        } else {
            sprite->SetAnimation(resource);
        }
        // Drawn as a plain copy, without alpha blending.
        SpriteParameters p;
        sprite->GetParameters(&p);
        p.flags = 0;
        sprite->SetParameters(&p);
        page->SetBackgroundFill(0);
        sprite->SetName(u"ID_BG");
        // A new sprite joins the page unless memory is out.
        if (page->AddSprite(kBackgroundPriority, sprite.get()) != 0) throw std::bad_alloc();
        sprite.release()->SetVisible(1);
    } else {
        const ImageSize size = BlankCanvasSize(element);
        ImageBuffer* canvas = MakeImageBuffer(
            [&] { return page->Create(IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, size.width, size.height, 32, 0); });
        if (!canvas) {
            OutputError(platform::SystemText("画像バッファの作成に失敗しました。"));
            return 1;
        }
        ReverseImageLines(canvas);
    }
    page->SetFormManager(this);
    return 0;
}

int EFormResourceManager::LoadPageItems(ESpriteInterface* page, const EDescription* element) {
    if (!page || !element) return 0;
    // The outermost page of a build starts new budgets.
    PageBuildAllowance budget(*this);
    pageBuildLevel++;
    // The resources stay as they are while the items are made: each style image reference is
    // read once per build.
    BeginReferenceReuse();
    const OnScopeEnd restore([this] {
        EndReferenceReuse();
        pageBuildLevel--;
    });
    for (int i = 0; i < element->GetContentCount(); ++i) {
        const EDescription* item = element->GetContentAt(i);
        // Text between the tags and comments are no items.
        if (!item || item->GetTag().IsEmpty() || item->GetTag().Compare(u"!--") == 0) continue;
        LoadPageItem(page, item);
    }
    return 0;
}

int EFormResourceManager::LoadPageItem(ESpriteInterface* page, const EDescription* element) {
    if (!page || !element) return 1;
    std::unique_ptr<ESpriteInterface> control(CreateItem(page, element));
    if (!control) return 1;
    SpriteStyleFlags flags = control->GetStyle();
    flags = ApplyFlagAttribute(flags, element, u"group", STYLE_GROUP);
    flags = ApplyFlagAttribute(flags, element, u"tab_stop", STYLE_TAB_STOP);
    control->SetStyle(flags);
    control->SetPosition(GetItemCoordinate(element, u"x"), GetItemCoordinate(element, u"y"));
    // A new control joins its page unless memory is out.
    if (page->AddChild(element->GetAttrString(u"id").GetText(), control.get()) != 0) throw std::bad_alloc();
    control.release()->SetVisible(1);
    return 0;
}

ESpriteInterface* EFormResourceManager::CreateItem(ESpriteInterface* page, const EDescription* element) {
    if (!element) return nullptr;
    using Creator = ESpriteInterface* (EFormResourceManager::*)(ESpriteInterface*, const EDescription*);
    static constexpr struct {
        const char16_t* tag;
        Creator creator;
    } kCreators[] = {
        {u"image", &EFormResourceManager::CreateImageItem},
        {u"static_frame", &EFormResourceManager::CreateStaticFrameItem},
        {u"static_text", &EFormResourceManager::CreateStaticTextItem},
        {u"progress_bar", &EFormResourceManager::CreateProgressBarItem},
        {u"button", &EFormResourceManager::CreateButtonItem},
        {u"scroll_bar", &EFormResourceManager::CreateScrollBarItem},
        {u"edit_text", &EFormResourceManager::CreateEditTextItem},
        {u"list_view", &EFormResourceManager::CreateListViewItem},
        {u"object", &EFormResourceManager::CreateObjectItem},
    };
    Creator creator = &EFormResourceManager::CreateCustomItem;
    for (const auto& entry : kCreators) {
        if (element->GetTag().Compare(entry.tag) == 0) {
            creator = entry.creator;
            break;
        }
    }
    // An item made on its own is a build of its own.
    PageBuildAllowance budget(*this);
    const int32_t refusedBefore = buildAllowance->Refusals();
    std::unique_ptr<ESpriteInterface> control((this->*creator)(page, element));
    // A control whose buffers passed the budget is left out (its creation failed) or kept with
    // what it could make; either way the build tells it once.
    if (buildAllowance->Refusals() > refusedBefore) RefuseInBuild(BuildRefusal::ControlCanvas);
    // Before the control has a parent: it cannot reach its page or the manager yet.
    if (control) {
        if (EDescription* command = element->GetContentTag(0, u"command")) control->ApplyCommand(command, 0);
    }
    return control.release();
}

// --- creators ---

ESpriteInterface* EFormResourceManager::CreateImageItem(ESpriteInterface*, const EDescription* element) {
    const EWideString rsrc = element->GetAttrString(u"rsrc");
    ZUNAnimation* resource = nullptr;
    int32_t rect[4] = {};
    const int32_t* sub = ParseImageReference(rsrc.GetText(), &resource, rect);
    if (!resource) {
        OutputErrorWith("image タグ : ", rsrc, "");
        return nullptr;
    }
    std::unique_ptr<EAnimationSprite> sprite(new EAnimationSprite);
    if (sub) {
        ImageInfo view{};
        const ImageBuffer* frame = resource->GetImage();
        if (!frame || MakeImageView(&view, frame, sub[0], sub[1], sub[2], sub[3]) != 0 || view.width < 1) {
            OutputErrorWith("image タグ : ", rsrc, " 矩形が画像サイズを超えています。");
            return nullptr;
        }
        // A still copy of the rectangle.
        if (!CanvasFits(ImageBufferCost(view.width, std::abs(view.height), view.bitsPerPixel))) return nullptr;
        if (!MakeImageBuffer([&] { return sprite->CreateCopy(&view, 0); })) {
            OutputError(platform::SystemText("画像バッファの作成に失敗しました。"));
            return nullptr;
        }
        sprite->SetBackgroundFill(0);
    } else {
        sprite->SetAnimation(resource);
    }
    return sprite.release();
}

ESpriteInterface* EFormResourceManager::CreateStaticFrameItem(ESpriteInterface*, const EDescription* element) {
    const EDescription* styleElement = FindItemStyle(element, "static_frame : ");
    if (!styleElement) return nullptr;
    FrameStyle style;
    ImageInfo views[STYLE_VIEWS_FRAME];
    if (ParseFrameStyle(&style, styleElement, {views, STYLE_VIEWS_FRAME}) != 0) return nullptr;
    const int32_t width = GetItemExtent(element, u"width", 16), height = GetItemExtent(element, u"height", 16);
    if (!CanvasFits(ImageBufferCost(width, height, 32))) return nullptr;
    std::unique_ptr<EStaticFrameSprite> frame(new EStaticFrameSprite);
    if (frame->Create(&style, width, height) != 0) return nullptr;
    return frame.release();
}

ESpriteInterface* EFormResourceManager::CreateStaticTextItem(ESpriteInterface*, const EDescription* element) {
    const EDescription* styleElement = FindItemStyle(element, "static_text : ");
    if (!styleElement) return nullptr;
    TextStyle style;
    ParseSharedTextStyle(&style, styleElement);
    const EWideString text = element->GetAttrString(u"text");
    const int32_t width = GetItemExtent(element, u"width", 16), height = GetItemExtent(element, u"height", 16);
    // The item's box replaces the style's own arrange area.
    style.text = text.GetText();
    style.area_left = 0;
    style.area_top = 0;
    style.area_right = width - 1;
    style.area_bottom = height - 1;
    if (!CanvasFits(ImageBufferCost(width, height, 32))) return nullptr;
    std::unique_ptr<EStaticTextSprite> label(new EStaticTextSprite);
    if (label->Create(&style, width, height) != 0) return nullptr;
    return label.release();
}

ESpriteInterface* EFormResourceManager::CreateProgressBarItem(ESpriteInterface*, const EDescription* element) {
    const EDescription* styleElement = FindItemStyle(element, "progress_bar : ");
    if (!styleElement) return nullptr;
    ProgressBarStyle style;
    ImageInfo views[STYLE_VIEWS_PROGRESS_BAR];
    if (ParseProgressBarStyle(&style, styleElement, {views, STYLE_VIEWS_PROGRESS_BAR}) != 0) return nullptr;
    // The item's width is the bar's length in either orientation.
    const int32_t length = GetItemExtent(element, u"width", 16);
    if (style.horizontal) {
        style.width = length;
        style.height = std::abs(style.frame_way->height);
    } else {
        style.height = length;
        style.width = style.frame_way->width;
    }
    // Its face and the frame drawn under the bar.
    if (!CanvasFits(2 * ImageBufferCost(style.width, style.height, 32))) return nullptr;
    std::unique_ptr<EProgressBarSprite> bar(new EProgressBarSprite);
    if (bar->Create(&style) != 0) return nullptr;
    return bar.release();
}

ESpriteInterface* EFormResourceManager::CreateObjectItem(ESpriteInterface*, const EDescription* element) {
    const EWideString id = element->GetAttrString(u"style");
    const EDescription* target = FindPage(id.GetText());
    if (!target) {
        OutputErrorWith("object : ", id, " ページ識別子が見つかりません。");
        return nullptr;
    }
    if (objectNestingDepth >= FORM_MAX_OBJECT_NESTING || objectPagesBuilt >= FORM_MAX_OBJECT_PAGES) {
        RefuseInBuild(BuildRefusal::ObjectPage);
        return nullptr;
    }
    // The canvas is weighed before it is made.
    const int64_t canvas = PageCanvasCost(target);
    if (!CanvasFits(canvas, BuildRefusal::ObjectPage)) return nullptr;
    objectNestingDepth++;
    objectPagesBuilt++;
    const OnScopeEnd nesting([this] { objectNestingDepth--; });
    std::unique_ptr<ESpriteInterface> object(new ESpriteInterface);
    if (LoadPageBackground(object.get(), target) != 0) return nullptr;
    LoadPageItems(object.get(), target);
    return object.release();
}

ESpriteInterface* EFormResourceManager::CreateCustomItem(ESpriteInterface*, const EDescription*) { return nullptr; }
