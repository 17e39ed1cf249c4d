#include "forms/static_text_sprite.h"

#include <algorithm>
#include <new>

#include "forms/font_face_name.h"
#include "forms/sprite_canvas.h"
#include "forms/text_font_cache.h"
#include "graphics/real_font_image.h"
#include "platform/system_text.h"
#include "stdlib/out_of_memory.h"

namespace {

// Bottom of the layout area of left-aligned text: no limit, the text scrolls.
constexpr int32_t kUnlimitedBottom = 0x7FFF;

// Renders every glyph at its place + (dx, dy) in the colour.
void RenderGlyphs(SpriteCanvas& canvas, const ERealFontImage& layout, int32_t dx, int32_t dy, int32_t color,
                  int32_t transparency) {
    BlitParameters request{};
    request.flags = BLIT_ALPHA | BLIT_COLORIZE;
    request.colorA = request.colorB = uint32_t(color) & 0xFFFFFF;
    request.transparency = uint32_t(std::clamp(transparency, 0, 256));
    if (request.transparency >= BLIT_TRANSPARENCY_INVISIBLE) return;
    for (int32_t i = 0; i < layout.GetGlyphCount(); ++i) {
        const EImageSprite* glyph = layout.GetGlyph(i);
        if (!glyph || !glyph->GetImage()) continue;
        const ImageRect r = glyph->GetRect();
        request.source = glyph->GetImage();
        request.x = int32_t(std::clamp<int64_t>(int64_t(r.left) + dx, INT32_MIN / 2, INT32_MAX / 2));
        request.y = int32_t(std::clamp<int64_t>(int64_t(r.top) + dy, INT32_MIN / 2, INT32_MAX / 2));
        canvas.Blit(request);
    }
}

}  // namespace

EStaticTextSprite::~EStaticTextSprite() {
    // The shown image views the text image: let go of the view before the holder frees it.
    EImageSprite::Attach(nullptr);
}

int EStaticTextSprite::IsKindOf(const char* name) const {
    return ClassNameEquals(name, kClassName) ? 1 : ESpriteInterface::IsKindOf(name);
}

void* EStaticTextSprite::DynamicCast(const char* name) {
    return ClassNameEquals(name, kClassName) ? this : ESpriteInterface::DynamicCast(name);
}

const char16_t* EStaticTextSprite::GetText() { return text.GetText() ? text.GetText() : u""; }

int EStaticTextSprite::SetText(const char16_t* value) {
    // A live text that memory fails is not laid out: 1, as for any other failure.
    return OrWhenMemoryIsOut(1, [&] { return ChangeText(value) == 0 ? 0 : 1; });
}

void EStaticTextSprite::SetFontFace(const char16_t* face) {
    // The face goes into a copy of the style: a text that cannot be laid out in it keeps the old.
    if (!textImage.GetImage()) {
        SetFontFaceName(&style.font, face);
        return;
    }
    TextStyle next = style;
    SetFontFaceName(&next.font, face);
    next.text = text.GetText();
    OrWhenMemoryIsOut(ResultCode(1), [&] { return Create(&next, visibleWidth, visibleHeight); });
}

ResultCode EStaticTextSprite::ChangeText(const char16_t* value) {
    if (!textImage.GetImage()) return ResultCode(platform::SystemText("静テキストオブジェクトが作成されていません。"));
    // The new text may be the stored one: Create copies it before it replaces that.
    TextStyle next = style;
    next.text = value;
    return Create(&next, visibleWidth, visibleHeight);
}

void EStaticTextSprite::RenderText(ImageInfo* target, const ERealFontImage& layout, const TextStyle& record) {
    SpriteCanvas canvas(target);
    // A canvas bound to an image lacks only the memory of its drawing context.
    if (target && !canvas.IsReady()) throw std::bad_alloc();
    RenderGlyphs(canvas, layout, record.shadow_x, record.shadow_y, record.shadow_color, record.shadow_transparency);
    RenderGlyphs(canvas, layout, 0, 0, record.text_color, record.text_transparency);
}

void EStaticTextSprite::LayoutText(ERealFontImage& layout, const TextStyle& record, const char16_t* value) {
    layout.SetOrigin(record.area_left, record.area_top);
    layout.SetArea(record.area_right, record.align == TEXT_ALIGN_LEFT ? kUnlimitedBottom : record.area_bottom);
    layout.SetLinePitch(record.line_height);
    layout.SetIndent(record.indent);
    switch (record.align) {
        case TEXT_ALIGN_LEFT:
            layout.SetPen(record.area_left, record.area_top);
            layout.DrawText(value);
            break;
        case TEXT_ALIGN_TOP:
            layout.SetVertical(true);
            layout.SetPen(record.area_right, record.area_top);
            layout.DrawText(value);
            break;
        default: {
            const int64_t w = layout.GetTextWidth(value);
            int64_t x = record.area_left, fitted = w;
            if (record.align == TEXT_ALIGN_RIGHT) {
                x = int64_t(record.area_right) - w + 1;
            } else if (record.align == TEXT_ALIGN_CENTER) {
                x = record.area_left + (int64_t(record.area_right) - record.area_left - w + 1) / 2;
            } else {
                fitted = int64_t(record.area_right) - record.area_left + 1;
            }
            layout.DrawFittedText(value, int32_t(std::clamp<int64_t>(x, INT32_MIN / 2, INT32_MAX / 2)), record.area_top,
                                  int32_t(std::clamp<int64_t>(fitted, INT32_MIN / 2, INT32_MAX / 2)));
            break;
        }
    }
}

ResultCode EStaticTextSprite::Create(const TextStyle* source, int32_t width, int32_t height) {
    if (!source) return 1;
    const TextStyle record = *source;
    ERealFontImage layout;
    layout.SetFont(AcquireTextFont(record.font));
    const char16_t* value = record.text ? record.text : u"";
    // A copy: the text may be the stored one.
    const EWideString kept(value);
    LayoutText(layout, record, value);
    // The extent of the glyphs from (0, 0), at least the visible size.
    int64_t extentWidth = 0, extentHeight = 0;
    for (int32_t i = 0; i < layout.GetGlyphCount(); ++i) {
        const ImageRect r = layout.GetGlyph(i)->GetRect();
        extentWidth = std::max<int64_t>(extentWidth, int64_t(r.right) + 1);
        extentHeight = std::max<int64_t>(extentHeight, int64_t(r.bottom) + 1);
    }
    // Glyphs laid out beyond what an image may hold are cut off.
    extentWidth = std::min<int64_t>(std::max<int64_t>(extentWidth, width), IMAGE_MAX_SIDE);
    extentHeight = std::min<int64_t>(std::max<int64_t>(extentHeight, height), IMAGE_MAX_SIDE);

    // Composed in a holder of its own with the view of its top: the text, the style and the image
    // shown stay until the new ones are whole.
    ZUNImage next;
    ImageBuffer* image = MakeImageBuffer([&] {
        return next.Create(IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, int32_t(extentWidth), int32_t(extentHeight), 32, 0);
    });
    if (!image) return ResultCode(platform::SystemText("画像バッファの作成に失敗しました。"));
    RenderText(image, layout, record);
    ImageBuffer* view = nullptr;
    if (!ViewRows(image, 0, height, &view)) throw std::bad_alloc();
    // The text is the last request (a text that cannot be had leaves the old one whole); nothing
    // after it asks for memory.
    try {
        text = kept;
    } catch (...) {
        ReleaseImageBuffer(view);
        throw;
    }
    visibleWidth = width;
    visibleHeight = height;
    range = int32_t(std::max<int64_t>(0, extentHeight - std::max(visibleHeight, 0)));
    style = record;
    style.text = text.GetText();
    ShowView(view);
    textImage.TakeFrom(next);
    position = 0;
    return 0;
}

void EStaticTextSprite::SetVertPosition(int32_t value) {
    // Rows whose view memory refused are not shown: the rows shown and the position stay.
    ShowRows(value);
}

bool EStaticTextSprite::ViewRows(const ImageBuffer* image, int32_t value, int32_t height, ImageBuffer** view) {
    const int32_t bottom = int32_t(std::min<int64_t>(int64_t(value) + height - 1, image->height - 1));
    const ImageRect rows{0, value, image->width - 1, bottom};
    // Rows inside the text image give a view that lacks only the memory of its record; a box
    // without rows shows none.
    *view = CreateSubImageBuffer(image, &rows, IMAGE_BUFFER_SHARE_PIXELS);
    return *view || IsEmptyRect(rows);
}

void EStaticTextSprite::ShowView(ImageBuffer* view) noexcept {
    Refresh(nullptr);
    Hold(view, IMAGE_OWNERSHIP_SUB_IMAGE);
    SetFlagsFromFormat();
    UpdateTransform();
}

bool EStaticTextSprite::ShowRows(int32_t value) {
    const ImageBuffer* image = textImage.GetImage();
    value = std::clamp(value, 0, range);
    if (value == position || !image) return true;
    ImageBuffer* view = nullptr;
    if (!ViewRows(image, value, visibleHeight, &view)) return false;
    ShowView(view);
    position = value;
    return true;
}
