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
    SetFontFaceName(&style.font, face);
    OrWhenMemoryIsOut(ResultCode(1), [&] { return ChangeText(text.GetText()); });
}

ResultCode EStaticTextSprite::ChangeText(const char16_t* value) {
    if (!textImage.GetImage()) return ResultCode(platform::SystemText("静テキストオブジェクトが作成されていません。"));
    // A copy: the new text may be the stored one, which Create replaces.
    const EWideString newText(value);
    TextStyle next = style;
    next.text = newText.GetText();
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

    visibleWidth = width;
    visibleHeight = height;
    text = value;
    EImageSprite::Attach(nullptr);
    ImageBuffer* image = MakeImageBuffer([&] {
        return textImage.Create(IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, int32_t(extentWidth), int32_t(extentHeight), 32,
                                0);
    });
    if (!image) return ResultCode(platform::SystemText("画像バッファの作成に失敗しました。"));
    RenderText(image, layout, record);
    range = int32_t(std::max<int64_t>(0, extentHeight - std::max(visibleHeight, 0)));
    position = -1;
    style = record;
    style.text = text.GetText();
    if (!ShowRows(0)) throw std::bad_alloc();
    return 0;
}

void EStaticTextSprite::SetVertPosition(int32_t value) {
    // Rows whose view memory refused show nothing, and the position stays for the next try.
    ShowRows(value);
}

bool EStaticTextSprite::ShowRows(int32_t value) {
    const ImageBuffer* image = textImage.GetImage();
    value = std::clamp(value, 0, range);
    if (value == position || !image) return true;
    const int32_t bottom = int32_t(std::min<int64_t>(int64_t(value) + visibleHeight - 1, image->height - 1));
    const ImageRect rows{0, value, image->width - 1, bottom};
    // Rows inside the text image give a view that lacks only the memory of its record; a box
    // without rows shows none.
    if (!CreateSubImage(image, &rows) && !IsEmptyRect(rows)) return false;
    position = value;
    return true;
}
