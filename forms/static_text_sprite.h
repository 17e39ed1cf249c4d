#pragma once
// EStaticTextSprite: a text laid out and rendered with a text style (font, area, alignment,
// colours, shadow) into an image of its own, of which the control shows a window of its visible
// size that scrolls vertically. It is never hit by the mouse. The button derives from it.
#include <cstdint>

#include "forms/sprite_interface.h"
#include "forms/style_records.h"
#include "graphics/real_font_image.h"
#include "graphics/zun_image.h"
#include "stdlib/estring.h"

class EStaticTextSprite : public ESpriteInterface {
  public:
    EStaticTextSprite() = default;
    ~EStaticTextSprite() override;

    const char* GetClassName() const override { return "EStaticTextSprite"; }
    int IsKindOf(const char* name) const override;
    void* DynamicCast(const char* name) override;
    static constexpr const char* kClassName = "EStaticTextSprite";

    const char16_t* GetText() override;
    // ChangeText; 0 when the text was laid out, 1 when not (also when memory is out: never throws).
    int SetText(const char16_t* value) override;
    // The face replaces the style's (cut on a character boundary), and the text is laid out again.
    void SetFontFace(const char16_t* face) override;
    int HitTest(int32_t, int32_t) override { return 0; }
    int32_t GetVertPosition() override { return position; }
    // Shows the rows from the position on, kept within 0 .. range.
    void SetVertPosition(int32_t value) override;
    int32_t GetVertRange() override { return range; }

    // Lays the style's text out, renders its shadow and then the text into a new text image at
    // least width x height large, and shows its top. 0, or the message
    // "画像バッファの作成に失敗しました。" when the image cannot be made (beyond what an image may
    // hold, or refused by the thread's image allowance); std::bad_alloc when memory is out for the
    // glyphs, the image, its drawing or its view (the text, style and image shown as they were).
    ResultCode Create(const TextStyle* style, int32_t width, int32_t height);
    // Create again with the stored style and visible size and the new text; before the first
    // Create the message "静テキストオブジェクトが作成されていません。", nothing changed.
    ResultCode ChangeText(const char16_t* value);

    const TextStyle& GetStyleRecord() const { return style; }
    int32_t GetVisibleWidth() const { return visibleWidth; }
    int32_t GetVisibleHeight() const { return visibleHeight; }
    const ImageBuffer* GetTextImage() const { return textImage.GetImage(); }

    // The layout and rendering of Create, for the controls that draw texts of their own.
    // Lays the text out in the record's area by its alignment, in the font set on layout (made
    // from the record's font).
    static void LayoutText(ERealFontImage& layout, const TextStyle& record, const char16_t* value);
    // Renders the laid-out glyphs into target: the shadow first, then the text; std::bad_alloc
    // when no drawing context can be had for it.
    static void RenderText(ImageInfo* target, const ERealFontImage& layout, const TextStyle& record);

  protected:
    // Shows the rows from the position on (kept within 0 .. range); false, the rows shown and the
    // position as they were, when the view of them cannot be had.
    bool ShowRows(int32_t value);
    // A view of height rows of the image from the row value on (null for a box without rows); false
    // when memory is out for it.
    static bool ViewRows(const ImageBuffer* image, int32_t value, int32_t height, ImageBuffer** view);
    // Shows the view in place of the one shown.
    void ShowView(ImageBuffer* view) noexcept;

    ZUNImage textImage;
    int32_t visibleWidth = 0;
    int32_t visibleHeight = 0;
    int32_t range = 0;
    int32_t position = -1;  // -1 until the first layout
    TextStyle style{};      // its text points at the text field
    EWideString text;

  private:
    // Controls make their image from their style only: the image holder's Create stays out of reach.
    using ESpriteInterface::Create;
};
