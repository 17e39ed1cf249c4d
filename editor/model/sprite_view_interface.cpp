#include "editor/model/sprite_view_interface.h"

#include "editor/model/skin_manager.h"
#include "graphics/shape_fill.h"
#include "graphics/shape_sprite.h"
#include "sound/wave_sound.h"

ESpriteViewInterface::ESpriteViewInterface() = default;

ESpriteViewInterface::~ESpriteViewInterface() {
    CloseSoundOutput();
    // The sprites go with the base; nobody is to be invalidated for them any more.
    ownerView = nullptr;
    ForgetGuides();
}

int ESpriteViewInterface::IsKindOf(const char* className) const {
    if (ClassNameEquals(className, kClassName)) return 1;
    return EWindowSpriteInterface::IsKindOf(className);
}

void* ESpriteViewInterface::DynamicCast(const char* className) {
    if (ClassNameEquals(className, kClassName)) return static_cast<void*>(this);
    return EWindowSpriteInterface::DynamicCast(className);
}

int ESpriteViewInterface::Refresh(ImageRect* rect) {
    // The server writes the merged rectangle back: the owner is told the one asked for.
    ImageRect asked = rect ? *rect : ImageRect{0, 0, -1, -1};
    const int recorded = EWindowSpriteInterface::Refresh(rect);
    // A rectangle inside one already waiting to be composed is not recorded again, yet the owner
    // has been told only of the rectangles asked for so far: it must hear of this one too, or that
    // part of the canvas keeps its old pixels.
    if (ownerView && (recorded || GetDirtyState() != SPRITE_DIRTY_CLEAN))
        ownerView->InvalidatePageRect(rect ? &asked : nullptr);
    return recorded ? 1 : 0;
}

void ESpriteViewInterface::ForgetGuides() {
    for (ELineSprite*& line : guides) line = nullptr;
}

ResultCode ESpriteViewInterface::DeleteSprite(ESprite* sprite) {
    for (ELineSprite*& line : guides) {
        if (line && static_cast<ESprite*>(line) == sprite) line = nullptr;
    }
    return EWindowSpriteInterface::DeleteSprite(sprite);
}

void ESpriteViewInterface::DeleteAllSprites() {
    ForgetGuides();
    EWindowSpriteInterface::DeleteAllSprites();
}

void ESpriteViewInterface::ShowGuides(const GuideRect& rect, bool show, uint32_t colour) {
    if (!show) {
        for (ELineSprite* line : guides) {
            if (line) line->SetVisible(0);
        }
        return;
    }
    const ImageBuffer* canvas = GetImage();
    if (!canvas) return;
    const int32_t w = canvas->width;
    const int32_t h = canvas->height;
    auto place = [&](int index, ImagePoint a, ImagePoint b) {
        ELineSprite*& line = guides[index];
        if (!line) {
            line = new ELineSprite;
            line->SetColor(colour);
            line->SetFillFlags(FILL_BLEND);
            if (AddSprite(VIEW_PRIORITY_GUIDES, line) != 0) {
                delete line;
                line = nullptr;
                return;
            }
        }
        const ImagePoint points[2] = {a, b};
        line->SetPoints(points, 2);
        line->SetVisible(1);
    };
    place(0, {0, rect.y}, {w, rect.y});
    place(2, {rect.x, 0}, {rect.x, h});
    if (rect.height > 0) place(1, {0, rect.y + rect.height}, {w, rect.y + rect.height});
    if (rect.width > 0) place(3, {rect.x + rect.width, 0}, {rect.x + rect.width, h});
}

ESpriteInterface* ESpriteViewInterface::HitTestItem(int32_t x, int32_t y) {
    for (int32_t i = 0; i < GetSpriteCount(); ++i) {
        ESprite* sprite = GetSpriteAt(i);
        if (!sprite || sprite->GetPriority() >= VIEW_PRIORITY_BACKGROUND) continue;
        ESpriteInterface* item = AsInterface(sprite);
        if (!item) continue;
        const ImageRect r = item->GetRect();
        if (x >= r.left && x <= r.right && y >= r.top && y <= r.bottom) return item;
    }
    return nullptr;
}

int ESpriteViewInterface::RequestSound(const char16_t* name, uint32_t flags) {
    if (soundOpen && skinManager && name) {
        if (auto* sound = SafeDynamicCast<EWaveSound>(skinManager->FindResource(name))) {
            sound->SetDevice(&mixer);
            // A sound still playing through another output stays there and is left alone.
            if (sound->GetDevice() == &mixer) sound->Play(int32_t(flags & 0xFF), nullptr);
        }
    }
    return EWindowSpriteInterface::RequestSound(name, flags);
}

ResultCode ESpriteViewInterface::OpenSoundOutput() {
    ResultCode result = mixer.Open(1000, 33, 44100, 2, 16);
    if (result == 0) soundOpen = 1;
    return result;
}

void ESpriteViewInterface::CloseSoundOutput() {
    if (!soundOpen) return;
    if (skinManager) {
        EFormResourceManager::ResourceTable& table = skinManager->GetResourceTable();
        for (uint32_t i = 0; i < table.GetLength(); ++i) {
            auto* sound = SafeDynamicCast<EWaveSound>(table.GetAt(int(i))->object);
            if (!sound || sound->GetDevice() != &mixer) continue;
            sound->Stop();
            // The mixer goes with this view: the sound must not keep pointing at it.
            sound->SetDevice(nullptr);
        }
    }
    soundOpen = 0;
    mixer.Close();
}
