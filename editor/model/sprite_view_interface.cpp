#include "editor/model/sprite_view_interface.h"

#include <cstdlib>

#include "editor/model/skin_manager.h"
#include "graphics/image_buffer.h"
#include "graphics/shape_sprite.h"
#include "sound/wave_sound.h"

ESpriteViewInterface::ESpriteViewInterface() = default;

ESpriteViewInterface::~ESpriteViewInterface() { CloseSoundOutput(); }

int ESpriteViewInterface::IsKindOf(const char* name) const {
    if (ClassNameEquals(name, kClassName)) return 1;
    return EWindowSpriteInterface::IsKindOf(name);
}

void* ESpriteViewInterface::DynamicCast(const char* name) {
    if (ClassNameEquals(name, kClassName)) return static_cast<void*>(this);
    return EWindowSpriteInterface::DynamicCast(name);
}

int ESpriteViewInterface::Refresh(ImageRect* rect) {
    if (!EWindowSpriteInterface::Refresh(rect)) return 0;
    if (ownerView) {
        if (!rect) {
            ownerView->InvalidateView(nullptr);
        } else {
            // 64-bit products: a zoomed rectangle of a large page stays in range.
            const int64_t zoom = ownerView->ViewMagnifying() > 0 ? ownerView->ViewMagnifying() : 1;
            const platform::Point scroll = ownerView->ViewScrollPosition();
            auto clamp = [](int64_t v) { return int32_t(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v); };
            platform::Rect view;
            view.left = clamp(rect->left * zoom - scroll.x);
            view.top = clamp(rect->top * zoom - scroll.y);
            view.right = clamp((int64_t(rect->right) + 1) * zoom - scroll.x);
            view.bottom = clamp((int64_t(rect->bottom) + 1) * zoom - scroll.y);
            ownerView->InvalidateView(&view);
        }
    }
    return 1;
}

void ESpriteViewInterface::ForgetGuide(ESprite* sprite) {
    for (ELineSprite*& guide : guides) {
        if (guide && static_cast<ESprite*>(guide) == sprite) guide = nullptr;
    }
}

ResultCode ESpriteViewInterface::DeleteSprite(ESprite* sprite) {
    ForgetGuide(sprite);
    return EWindowSpriteInterface::DeleteSprite(sprite);
}

void ESpriteViewInterface::DeleteAllSprites() {
    for (ELineSprite*& guide : guides) guide = nullptr;
    EWindowSpriteInterface::DeleteAllSprites();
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
    // Only the sounds bound to this mixer: another output (a sound form's) is not ours to
    // touch, and may be gone already.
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

void ESpriteViewInterface::ShowGuides(int32_t x, int32_t y, int32_t width, int32_t height, int show) {
    for (ELineSprite* guide : guides) {
        if (guide) guide->SetVisible(0);
    }
    const ImageBuffer* image = GetImage();
    if (!show || !image) return;
    const int32_t w = image->width;
    const int32_t h = std::abs(image->height);
    auto place = [&](int index, ImagePoint from, ImagePoint to) {
        ELineSprite*& guide = guides[index];
        if (!guide) {
            guide = new ELineSprite();
            guide->SetColor(guideColor & 0xFFFFFF);
            // The top byte is the line's alpha: 0 opaque.
            guide->SetTransparency((guideColor >> 24) & 0xFF);
            if (AddSprite(GUIDE_LINE_PRIORITY, guide) != 0) {
                delete guide;
                guide = nullptr;
                return;
            }
        }
        ImagePoint points[2] = {from, to};
        guide->SetPoints(points, 2);
        guide->SetVisible(1);
    };
    place(0, {0, y}, {w, y});
    place(2, {x, 0}, {x, h});
    if (height > 0) place(1, {0, y + height}, {w, y + height});
    if (width > 0) place(3, {x + width, 0}, {x + width, h});
}

ESpriteInterface* ESpriteViewInterface::HitTest(const ImagePoint& point) {
    for (int32_t i = 0; i < GetSpriteCount(); ++i) {
        ESprite* sprite = GetSpriteAt(i);
        ESpriteInterface* item = ESpriteInterface::AsInterface(sprite);
        if (!item || sprite->GetPriority() >= PREVIEW_BACKGROUND_PRIORITY) continue;
        ImageRect r = sprite->GetRect();
        if (point.x >= r.left && point.x <= r.right && point.y >= r.top && point.y <= r.bottom) return item;
    }
    return nullptr;
}
