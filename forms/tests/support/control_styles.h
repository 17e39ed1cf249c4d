#pragma once
// Style records and images for the control tests, made in memory: solid and two-tone images
// with alpha, text styles in a known face, and the records of buttons, scroll bars and lists.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "forms/scroll_bar_sprite.h"
#include "forms/style_records.h"
#include "graphics/image_buffer.h"

// Image buffers that live as long as the set.
class TestImages {
  public:
    TestImages() = default;
    TestImages(const TestImages&) = delete;
    TestImages& operator=(const TestImages&) = delete;
    ~TestImages() {
        for (ImageBuffer* image : images_) ReleaseImageBuffer(image);
    }
    // An opaque 32-bit image with alpha of one colour (0xRRGGBB), with a one-pixel border of
    // another when border is not the same colour.
    ImageInfo* Solid(int32_t w, int32_t h, uint32_t color, uint32_t border) {
        ImageBuffer* image = CreateImageBuffer(IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, w, h, 32, 0);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const bool edge = x == 0 || y == 0 || x == w - 1 || y == h - 1;
                SetImagePixel(image, x, y, 0xFF000000u | (edge ? border : color));
            }
        images_.push_back(image);
        return image;
    }
    ImageInfo* Solid(int32_t w, int32_t h, uint32_t color) { return Solid(w, h, color, color); }
    // A 32-bit image with alpha that is transparent outside a centred disc.
    ImageInfo* Disc(int32_t size, uint32_t color) {
        ImageBuffer* image = CreateImageBuffer(IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, size, size, 32, 0);
        const int32_t r = size / 2;
        for (int32_t y = 0; y < size; ++y)
            for (int32_t x = 0; x < size; ++x) {
                const int32_t dx = x - r, dy = y - r;
                SetImagePixel(image, x, y, dx * dx + dy * dy < r * r ? 0xFF000000u | color : 0);
            }
        images_.push_back(image);
        return image;
    }
    // A 24-bit image without key or alpha.
    ImageInfo* Plain(int32_t w, int32_t h, uint32_t color) {
        ImageBuffer* image = CreateImageBuffer(IMAGE_FORMAT_RGB, w, h, 24, 0);
        FillImage(image, color);
        images_.push_back(image);
        return image;
    }

  private:
    std::vector<ImageBuffer*> images_;
};

// A one-line text style in the default face, 12 pixels, no shadow.
inline TextStyle MakeTextStyle(uint32_t color, int32_t left = 2, int32_t top = 1) {
    TextStyle t;
    std::memset(&t, 0, sizeof t);
    t.font.lfHeight = 12;
    t.font.lfCharSet = STYLE_DEFAULT_CHARSET;
    SetFontFaceName(&t.font, STYLE_DEFAULT_FACE, uint32_t(std::char_traits<char16_t>::length(STYLE_DEFAULT_FACE)));
    t.area_left = left;
    t.area_top = top;
    t.area_right = 639;
    t.area_bottom = 479;
    t.text_color = int32_t(color);
    t.shadow_transparency = 256;
    t.line_height = 16;
    return t;
}

// A list style: each state its own background, white text when selected.
inline ListViewStyle MakeListStyle(int32_t width, int32_t height, int32_t lineHeight = 16, int32_t multiple = 0) {
    ListViewStyle s;
    std::memset(&s, 0, sizeof s);
    s.multiple = multiple;
    s.width = width;
    s.height = height;
    s.line_height = lineHeight;
    const uint32_t backs[LIST_VIEW_STATE_COUNT] = {0xE0E0E0, 0xC0D0F0, 0x2040A0, 0x3060D0};
    const uint32_t texts[LIST_VIEW_STATE_COUNT] = {0x000000, 0x000000, 0xFFFFFF, 0xFFFF00};
    for (int k = 0; k < LIST_VIEW_STATE_COUNT; ++k) {
        s.states[k].text = MakeTextStyle(texts[k]);
        s.states[k].back_color = int32_t(0xFF000000u | backs[k]);  // opaque
    }
    return s;
}

// A button style of six distinct solid state images (w x h, dark border) with a centred text.
inline ButtonStyle MakeButtonStyle(TestImages& images, ButtonType type, int32_t w, int32_t h, const char16_t* text) {
    ButtonStyle s;
    std::memset(&s, 0, sizeof s);
    s.type = type;
    const uint32_t colors[BUTTON_STATE_COUNT] = {0xC0C0C0, 0xE0E0FF, 0x8080C0, 0xA0A0FF, 0x909090, 0x606080};
    for (int b = 0; b < BUTTON_STATE_COUNT; ++b) {
        s.images[b] = images.Solid(w, h, colors[b], 0x404040);
        s.texts[b] =
            MakeTextStyle(b == BUTTON_STATE_DISABLED || b == BUTTON_STATE_PUSH_DISABLED ? 0x505050 : 0x000000, 0, 1);
        s.texts[b].align = TEXT_ALIGN_CENTER;
        s.texts[b].area_right = w - 1;
        s.texts[b].area_bottom = h - 1;
        s.texts[b].text = text;
    }
    s.width = w;
    s.height = h;
    return s;
}

// A scroll bar style: arrow buttons of thickness x thickness, a track of columns 4 pixels long
// and a thumb 10 pixels long, each look its own colour; the bar is length long along its axis,
// laid out as the item builder does it.
inline ScrollBarStyle MakeScrollBarStyle(TestImages& images, int32_t horizontal, int32_t length,
                                         int32_t thickness = 12) {
    ScrollBarStyle s;
    std::memset(&s, 0, sizeof s);
    s.horizontal = horizontal;
    s.up_button = MakeButtonStyle(images, BUTTON_TYPE_NONE, thickness, thickness, u"");
    s.down_button = MakeButtonStyle(images, BUTTON_TYPE_NONE, thickness, thickness, u"");
    const uint32_t columns[SCROLL_BAR_STATE_COUNT] = {0x806040, 0xA08060, 0xC0A080, 0x505050};
    const uint32_t thumbs[SCROLL_BAR_STATE_COUNT] = {0x2060C0, 0x40A0FF, 0xFF8000, 0x303030};
    for (int k = 0; k < SCROLL_BAR_STATE_COUNT; ++k) {
        s.columns[k] = horizontal ? images.Solid(4, thickness, columns[k], columns[k] ^ 0x202020)
                                  : images.Solid(thickness, 4, columns[k], columns[k] ^ 0x202020);
        s.thumbs[k] = horizontal ? images.Solid(10, thickness, thumbs[k], 0xFFFFFF)
                                 : images.Solid(thickness, 10, thumbs[k], 0xFFFFFF);
    }
    s.width = horizontal ? length : thickness;
    s.height = horizontal ? thickness : length;
    if (horizontal)
        s.track_x = thickness;
    else
        s.track_y = thickness;
    LayoutScrollBarStyle(&s, length);
    return s;
}
