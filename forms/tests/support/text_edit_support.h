#pragma once
// Text edits for the tests: a style made in code (a 16-pixel proportional Japanese face, with or
// without frame images), and a plain model of what the edit should hold: the text, wrapped
// greedily at the width of the text area with the font's own advances.
#include <memory>
#include <string>
#include <vector>

#include "forms/text_edit_sprite.h"
#include "graphics/zun_image.h"
#include "platform/codepage.h"
#include "platform/font_service.h"
#include "stdlib/description.h"

inline platform::LOGFONTA TestEditFont(int32_t height = 16) {
    platform::LOGFONTA font{};
    font.lfHeight = height;
    font.lfCharSet = platform::DEFAULT_CHARSET;
    const std::string face = platform::Utf16ToCp932(u"ＭＳ Ｐゴシック");
    std::snprintf(font.lfFaceName, sizeof font.lfFaceName, "%s", face.c_str());
    return font;
}

// A style without frame images: the text area is the whole width x height.
inline EditTextStyle PlainEditStyle(int32_t multiline, int32_t width, int32_t height) {
    EditTextStyle s{};
    s.multiline = multiline;
    s.width = width;
    s.height = height;
    s.text_top = 0;
    s.text_bottom = multiline ? 17 : height - 1;  // the line pitch
    s.caret_interval = 500;
    s.font = TestEditFont();
    s.text_color = 0x202020;
    s.sel_color = 0xFFFFFF;
    s.caret_color = int32_t(0xFF3060C0);
    return s;
}

// Frame pieces: opaque images of one colour each.
struct EditFrameImages {
    ZUNImage left, right, middle;
    EditFrameImages(int32_t height, int32_t endWidth, int32_t middleWidth) {
        auto make = [height](ZUNImage& image, int32_t width, uint32_t color) {
            image.Create(IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, width, height, 32, 0);
            FillImage(image.GetImage(), 0xFF000000u | color);
        };
        make(left, endWidth, 0x8090A0);
        make(right, endWidth, 0x8090A0);
        make(middle, middleWidth, 0xF0F0E8);
    }
    void Into(EditTextStyle& s) const {
        s.left_image = left.GetImage();
        s.right_image = right.GetImage();
        s.middle_image = middle.GetImage();
    }
};

// The advance the edit gives a character (a code point).
inline int32_t ModelAdvance(platform::HFONT font, uint32_t code) {
    int32_t width = 0;
    if (code == 9) {
        platform::GetCharWidthW(font, ' ', ' ', &width);
        return width * kTextEditTabSpaces;
    }
    if (code < 32 || !platform::GetCharWidthW(font, code, code, &width)) return 0;
    return width;
}

struct ModelLine {
    int32_t start;
    int32_t length;
    int32_t width;
};

inline bool ModelHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool ModelLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The greedy wrap: a line ends after "\n" or before the first character that passes the width,
// keeping at least one character; a surrogate pair is one character.
inline std::vector<ModelLine> ModelWrap(const std::u16string& text, platform::HFONT font, int32_t width,
                                        bool multiLine) {
    std::vector<ModelLine> out;
    size_t i = 0;
    auto units = [&](size_t k) { return k + 1 < text.size() && ModelHigh(text[k]) && ModelLow(text[k + 1]) ? 2 : 1; };
    auto code = [&](size_t k) {
        return units(k) == 2 ? 0x10000u + ((uint32_t(text[k]) - 0xD800) << 10) + (uint32_t(text[k + 1]) - 0xDC00)
                             : uint32_t(text[k]);
    };
    if (!multiLine) {
        int32_t sum = 0;
        for (size_t k = 0; k < text.size(); k += size_t(units(k))) sum += ModelAdvance(font, code(k));
        out.push_back({0, int32_t(text.size()), sum});
        return out;
    }
    while (i < text.size()) {
        size_t k = i;
        int32_t sum = 0;
        while (k < text.size()) {
            const int32_t a = ModelAdvance(font, code(k));
            if (k > i && sum + a > width) break;
            sum += a;
            k += size_t(units(k));
            if (text[k - 1] == u'\n') break;
        }
        out.push_back({int32_t(i), int32_t(k - i), sum});
        i = k;
    }
    return out;
}

// Applies an item's command with one option element (accept="return" when asked, a limit when
// not 0), as the item builder does.
inline void ApplyEditOption(ETextEditSprite& edit, bool acceptReturn, int32_t limit = 0) {
    EDescription command;
    auto* option = new EDescription();
    option->SetTag(u"option");
    if (acceptReturn) option->SetAttrString(u"accept", u"return");
    if (limit) option->SetAttrInteger(u"limit", limit);
    command.AddContent(option);
    edit.ApplyCommand(&command, 0);
}
