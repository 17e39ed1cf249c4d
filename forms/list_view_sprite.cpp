/*
 * Lays out line objects from the first visible one downwards, draws those that meet the redrawn
 * area and turns mouse and keyboard input into hot, selected and scrolled states. Input handlers
 * change line flags and refresh the rectangles concerned; a later region drawing walks the same
 * stack of heights and lets each line paint itself. Each line keeps its rendered text under a key
 * made of its state and the font generation, so new fonts or another state cause a new rendering.
 * Creation has to come first, since fonts, image and column width are made there.
 */
#include "forms/list_view_sprite.h"

#include <algorithm>
#include <memory>
#include <new>

#include "forms/static_text_sprite.h"
#include "graphics/image_sprite.h"
#include "graphics/real_font_image.h"
#include "stdlib/out_of_memory.h"

using platform::VK_DOWN;
using platform::VK_SPACE;
using platform::VK_TAB;
using platform::VK_UP;
using platform::WM_KEYDOWN;

// --- the plain line ---

int32_t EListViewSprite::ELine::Measure(EListViewSprite*, int32_t, int32_t) { return 0; }

const char16_t* EListViewSprite::ELine::GetColumnText(int32_t column) const {
    if (column < 0 || size_t(column) >= columns.size()) return nullptr;
    return columns[size_t(column)].GetText();
}

// The key goes back to -1 with the image. A real key is never negative, so the next draw with text
// and a font renders again.
void EListViewSprite::ELine::ReleaseTextCache() {
    textCache.Release();
    textCacheKey = -1;
}

void EListViewSprite::ELine::Draw(EListViewSprite* list, RenderContext* render, int32_t, int32_t y) {
    const ImageBuffer* image = list->GetImage();
    DrawContext* dc = render ? render->ops.GetDrawContext(render) : nullptr;
    if (!image || !dc) return;
    // The two flag bits are the index of the look: 0 plain, 1 hot, 2 selected, 3 both.
    const int32_t state = flags & (LIST_LINE_HOT | LIST_LINE_SELECTED);
    const ListViewStateStyle& look = list->GetListStyle().states[state];
    const int32_t lineHeight = list->LineHeight(this);
    const ImageRect rect{0, y, image->width - 1, y + lineHeight - 1};
    // The background colour carries its alpha in the top byte; the list's image holds it
    // premultiplied over the clear background the redraw starts from.
    const uint32_t back = uint32_t(look.back_color), alpha = back >> 24;
    const auto scaled = [alpha](uint32_t channel) { return (channel & 0xFF) * alpha / 255; };
    // With alpha 0x80 a channel of 0x40 becomes 64 * 128 / 255 = 32. An alpha of 0 skips the fill
    // and leaves the cleared background.
    const uint32_t fill = alpha << 24 | scaled(back >> 16) << 16 | scaled(back >> 8) << 8 | scaled(back);
    if (alpha && PrepareRectangle(dc, &rect, fill, 0, 0) == 0) ExecuteFill(dc);

    const char16_t* text = GetColumnText(0);
    EFontObject* font = list->GetStateFont(state);
    if (!text || !*text || !font || !font->GetFont()) return;
    // The text is rendered once per look and kept while the line stays in view.
    const int64_t key = int64_t(list->GetFontGeneration()) << 2 | state;
    if (key != textCacheKey) {
        ReleaseTextCache();
        TextStyle single = look.text;
        // Laid out from 0, 0 because the blit below adds the area's offset and the horizontal
        // scroll. Scrolling sideways therefore reuses the same rendering.
        single.align = TEXT_ALIGN_LEFT;
        single.area_left = single.area_top = 0;
        single.area_right = 0x7FFF;
        ERealFontImage layout;
        layout.SetFont(font->GetFont());
        EStaticTextSprite::LayoutText(layout, single, text);
        int64_t width = 1, height = 1;
        for (int32_t i = 0; i < layout.GetGlyphCount(); ++i) {
            const ImageRect r = layout.GetGlyph(i)->GetRect();
            // Glyph rectangles are inclusive: a right edge of 41 with a shadow of 2 needs 41 + 1 +
            // 2 = 44 pixels. A negative shadow offset adds nothing here.
            width = std::max<int64_t>(width, int64_t(r.right) + 1 + std::max(single.shadow_x, 0));
            height = std::max<int64_t>(height, int64_t(r.bottom) + 1 + std::max(single.shadow_y, 0));
        }
        // Memory that is out throws: the redraw of the list is then left for the next update.
        ImageBuffer* rendered = MakeImageBuffer([&] {
            return textCache.Create(IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA,
                                    int32_t(std::min<int64_t>(width, IMAGE_MAX_SIDE)),
                                    int32_t(std::min<int64_t>(height, lineHeight)), 32, 0);
        });
        if (!rendered) return;
        EStaticTextSprite::RenderText(rendered, layout, single);
        // Set only once the text is rendered, so an attempt that failed or threw is made again at
        // the next draw.
        textCacheKey = key;
    }
    BlitParameters blit{};
    blit.flags = BLIT_ALPHA;
    blit.x = look.text.area_left - list->GetHorzPosition();
    blit.y = y + look.text.area_top;
    blit.source = textCache.GetImage();
    // The text stays inside its line.
    const ImageRect part{0, 0, blit.source->width - 1,
                         std::min(blit.source->height, lineHeight - look.text.area_top) - 1};
    blit.sourceRect = &part;
    if (!IsEmptyRect(part) && PrepareBlit(dc, &blit) == 0) ExecuteBlit(dc);
}

// --- the list ---

EListViewSprite::EListViewSprite() { style |= STYLE_TAB_STOP; }

EListViewSprite::~EListViewSprite() {
    lines.DeleteAll();
    DeleteFonts();
}

void EListViewSprite::DeleteFonts() {
    for (EFontObject*& font : stateFonts) {
        delete font;
        font = nullptr;
    }
}

void EListViewSprite::MakeFonts() {
    // Made beside the fonts in use, which stay when memory is out.
    std::unique_ptr<EFontObject> made[LIST_VIEW_STATE_COUNT];
    for (int k = 0; k < LIST_VIEW_STATE_COUNT; ++k) {
        made[k].reset(new EFontObject(style_.states[k].text.font));
        made[k]->CreateFont();
    }
    DeleteFonts();
    // The new generation makes every kept text's key miss, so the lines render again in the new
    // fonts without being visited here.
    ++fontGeneration;
    for (int k = 0; k < LIST_VIEW_STATE_COUNT; ++k) stateFonts[k] = made[k].release();
}

EFontObject* EListViewSprite::GetStateFont(int32_t state) const {
    return state >= 0 && state < LIST_VIEW_STATE_COUNT ? stateFonts[state] : nullptr;
}

int EListViewSprite::Create(const ListViewStyle& listStyle) {
    style_ = listStyle;
    if (!MakeImageBuffer([&] {
            return ESpriteServer::Create(IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, listStyle.width, listStyle.height, 32, 0);
        }))
        return 1;
    MakeFonts();
    // One column as wide as the image gives a horizontal range of 0.
    columnWidths.assign(1, GetImage()->width);
    horzPosition = 0;
    firstLine = 0;
    hotLine = -1;
    anchor = -1;
    return 0;
}

int32_t EListViewSprite::LineHeight(const ELine* line) const {
    // A list without an arrange child has a line height of 0; no line is thinner than a pixel.
    const int32_t h = line && line->height > 0 ? line->height : style_.line_height;
    return std::max(h, 1);
}

int32_t EListViewSprite::VisibleCount() const {
    const ImageBuffer* image = GetImage();
    // Whole lines only: an image 100 high with a line height of 30 counts 3. Heights that lines
    // set for themselves are not considered.
    return image ? std::max(image->height / std::max(style_.line_height, 1), 1) : 1;
}

// --- line editing ---

int32_t EListViewSprite::InsertLine(int32_t index, ELine* line) {
    if (!line) return -1;
    index = std::clamp(index, 0, GetLineCount());
    if (!lines.TryInsertAt(index, line)) {
        delete line;
        return -1;
    }
    // Only the list's hotLine may carry the hot mark; a line that arrived with it would show a
    // second one. A selected flag is kept.
    line->flags &= ~LIST_LINE_HOT;
    if (hotLine >= index) ++hotLine;
    if (anchor >= index) ++anchor;
    Refresh(nullptr);
    return index;
}

int EListViewSprite::DeleteLine(int32_t index) {
    if (!Exists(index)) return 1;
    ELine* line = lines.GetAt(index);
    lines.RemoveAt(index);
    delete line;
    const auto follow = [index](int32_t& at) {
        if (at == index)
            at = -1;
        else if (at > index)
            --at;
    };
    follow(hotLine);
    follow(anchor);
    // With the first line at 4 and only four lines left it becomes 3; an empty list gives 0.
    firstLine = std::clamp(firstLine, 0, std::max(GetLineCount() - 1, 0));
    Refresh(nullptr);
    return 0;
}

void EListViewSprite::DeleteAllLines() {
    lines.DeleteAll();
    hotLine = anchor = -1;
    firstLine = 0;
    Refresh(nullptr);
}

// --- geometry ---

int32_t EListViewSprite::LineAtY(int32_t y) const {
    const ImageBuffer* image = GetImage();
    if (!image || y < 0 || y >= image->height) return -1;
    for (int32_t i = firstLine, top = 0; i < GetLineCount() && top < image->height; ++i) {
        top += LineHeight(lines.GetAt(i));
        if (y < top) return i;
    }
    return -1;
}

ImageRect EListViewSprite::LineRect(int32_t index) const {
    const ImageBuffer* image = GetImage();
    if (!image || !Exists(index) || index < firstLine) return {0, 0, -1, -1};
    int32_t top = 0;
    for (int32_t i = firstLine; i < index && top < image->height; ++i) top += LineHeight(lines.GetAt(i));
    if (top >= image->height) return {0, 0, -1, -1};
    // The bottom may lie below the image when the line is only partly in view.
    return {0, top, image->width - 1, top + LineHeight(lines.GetAt(index)) - 1};
}

void EListViewSprite::RefreshLines(int32_t from, int32_t to) {
    if (from > to) std::swap(from, to);
    ImageRect area{0, 0, -1, -1};
    for (int32_t i = std::max(from, firstLine); i <= to && i < GetLineCount(); ++i) {
        const ImageRect r = LineRect(i);
        if (IsEmptyRect(r)) break;  // below the image: so are the rest
        // Lines are stacked at full width, so the union keeps the first line's top and takes the
        // last one's bottom.
        area = IsEmptyRect(area) ? r : ImageRect{area.left, area.top, r.right, r.bottom};
    }
    if (!IsEmptyRect(area)) Refresh(&area);
}

void EListViewSprite::SetLineFlags(int32_t index, int32_t set, int32_t clear) {
    if (!Exists(index)) return;
    ELine* line = lines.GetAt(index);
    // Clearing comes before setting, so a bit named in both ends up set.
    const int32_t flags = (line->flags & ~clear) | set;
    if (flags == line->flags) return;
    line->flags = flags;
    RefreshLines(index, index);
}

void EListViewSprite::MoveHot(int32_t index) {
    // The flag is set below even when the index is unchanged, because leaving the list or losing
    // the focus clears the flag but keeps hotLine.
    if (index != hotLine) SetLineFlags(hotLine, 0, LIST_LINE_HOT);
    SetLineFlags(index, LIST_LINE_HOT, 0);
    hotLine = index;
}

// --- selection and scrolling ---

void EListViewSprite::SelectOnly(int32_t index) {
    // An index that no line has, such as -1, clears the selection. When no flag changes, as on a
    // second press of the only selected line, neither a refresh nor a notification follows.
    bool changed = false;
    for (int32_t i = 0; i < GetLineCount(); ++i) {
        ELine* line = lines.GetAt(i);
        const int32_t flags = i == index ? line->flags | LIST_LINE_SELECTED : line->flags & ~LIST_LINE_SELECTED;
        if (flags != line->flags) {
            line->flags = flags;
            changed = true;
        }
    }
    if (!changed) return;
    Refresh(nullptr);
    Notify(this, NOTIFY_LIST_SELECT, index);
}

void EListViewSprite::EnsureVisible(int32_t index) {
    if (!Exists(index)) return;
    const int32_t visible = VisibleCount();
    if (index < firstLine)
        SetVertPosition(index);
    else if (index >= firstLine + visible)
        SetVertPosition(index - visible + 1);
}

void EListViewSprite::SetVertPosition(int32_t line) {
    // The last line may become the first one shown, with empty space below it.
    firstLine = std::clamp(line, 0, std::max(GetLineCount() - 1, 0));
    Refresh(nullptr);
}

int32_t EListViewSprite::GetHorzRange() {
    // Summed in 64 bits so that wide columns cannot overflow. Columns of 300 pixels in an image
    // 200 wide give a range of 100.
    int64_t sum = 0;
    for (int32_t w : columnWidths) sum += w;
    const int64_t width = GetImage() ? GetImage()->width : 0;
    return int32_t(std::clamp<int64_t>(sum - width, 0, INT32_MAX));
}

void EListViewSprite::SetHorzPosition(int32_t pixels) {
    horzPosition = std::clamp(pixels, 0, GetHorzRange());
    Refresh(nullptr);
}

void EListViewSprite::SetFontFace(const char16_t* face) {
    uint32_t length = 0;
    while (face && face[length]) ++length;
    // MakeFonts reads style_, so the faces change there first and the copy brings them back on
    // failure. Without an image no fonts are made here.
    const ListViewStyle previous = style_;
    for (ListViewStateStyle& state : style_.states) SetFontFaceName(&state.text.font, face, length);
    // Without memory for the new fonts the list keeps its faces and fonts.
    if (GetImage() && !OrWhenMemoryIsOut(false, [&] {
            MakeFonts();
            return true;
        })) {
        style_ = previous;
        return;
    }
    Refresh(nullptr);
}

// --- drawing ---

void EListViewSprite::DrawRegion(const ImageRect* rect) {
    ESpriteServer::DrawRegion(rect);
    const ImageBuffer* image = GetImage();
    if (!rect || !image) return;
    const ImageRect region{std::max(rect->left, 0), std::max(rect->top, 0), std::min(rect->right, image->width - 1),
                           std::min(rect->bottom, image->height - 1)};
    if (IsEmptyRect(region)) return;
    // The server's drawing left the context attached with the region as its clip; it made the
    // context, and throws when it cannot.
    if (!render) throw std::bad_alloc();
    // In an empty list this is -1, so neither loop below touches a line.
    int32_t last = firstLine - 1;
    for (int32_t i = firstLine, top = 0; i < GetLineCount() && top < image->height; ++i) {
        top += LineHeight(lines.GetAt(i));
        last = i;
    }
    // The lines that scrolled out of view let go of their rendered texts, before the lines in view
    // draw: a drawing that runs out of memory leaves texts kept only for lines in view.
    for (int32_t i = drawnFirst; i <= drawnLast && i < GetLineCount(); ++i)
        if (i < firstLine || i > last) lines.GetAt(i)->ReleaseTextCache();
    // Recorded before the lines draw, so that texts rendered before an exception are still found
    // and released by a later drawing.
    drawnFirst = firstLine;
    drawnLast = last;
    for (int32_t i = firstLine, top = 0; i <= last; ++i) {
        ELine* line = lines.GetAt(i);
        const int32_t h = LineHeight(line);
        // Lines outside the region are skipped, but their heights still count towards the top of
        // the next one.
        if (top <= region.bottom && top + h - 1 >= region.top) DrawLine(render, line, i, top);
        top += h;
    }
}

void EListViewSprite::DrawLine(RenderContext* renderContext, ELine* line, int32_t index, int32_t y) {
    if (line) line->Draw(this, renderContext, index, y);
}

int32_t EListViewSprite::MeasureLine(ELine* line, int32_t a, int32_t b) { return line ? line->Measure(this, a, b) : 0; }

// --- input ---

int EListViewSprite::HitTest(int32_t x, int32_t y) {
    const ImageBuffer* image = GetImage();
    if (!image) return 0;
    const ImagePoint p = InverseTransformPoint(x, y);
    return p.x >= 0 && p.y >= 0 && p.x < image->width && p.y < image->height;
}

void EListViewSprite::OnMouseMove(uint32_t, int32_t x, int32_t y) {
    const ImagePoint p = InverseTransformPoint(x, y);
    // A point above or below the lines gives -1, which takes the hot mark away.
    MoveHot(LineAtY(p.y));
}

// hotLine keeps its index, so the arrow keys go on from that line and OnSetFocus can mark it
// again.
void EListViewSprite::OnMouseLeave(uint32_t, int32_t, int32_t) { SetLineFlags(hotLine, 0, LIST_LINE_HOT); }

int EListViewSprite::OnMouseWheel(uint32_t, uint32_t delta, int32_t, int32_t) {
    // The low word is read as signed: a delta of two WHEEL_DELTA moves the first line up by 2, a
    // negative one moves it down.
    SetVertPosition(firstLine - int16_t(uint16_t(delta)) / platform::WHEEL_DELTA);
    return 1;
}

int EListViewSprite::OnLButtonDown(uint32_t flags, int32_t x, int32_t y) {
    const ImagePoint p = InverseTransformPoint(x, y);
    const int32_t i = LineAtY(p.y);
    SetLineFlags(hotLine, 0, LIST_LINE_HOT);
    if (Exists(i)) {
        SetLineFlags(i, LIST_LINE_HOT, 0);
        if (!style_.multiple) {
            SelectOnly(i);
        } else if (flags & platform::MK_SHIFT) {
            if (!Exists(anchor)) {
                SelectOnly(i);
            } else {
                // Shift adds the range to what is already selected: anchor 2 and a press on 5
                // select 2 to 5. The flags are written directly, for one refresh and one
                // notification in all.
                for (int32_t k = std::min(i, anchor); k <= std::max(i, anchor); ++k)
                    lines.GetAt(k)->flags |= LIST_LINE_SELECTED;
                RefreshLines(i, anchor);
                Notify(this, NOTIFY_LIST_SELECT, i);
            }
        } else if (flags & platform::MK_CONTROL) {
            // Control toggles this line alone; its refresh follows after the branches.
            lines.GetAt(i)->flags ^= LIST_LINE_SELECTED;
            Notify(this, NOTIFY_LIST_SELECT, i);
        } else {
            SelectOnly(i);
        }
        RefreshLines(i, i);
        Notify(this, NOTIFY_LIST_CLICK, i);
    } else {
        SelectOnly(i);
    }
    // Set last, since the Shift branch needs the anchor of the previous press. A press below the
    // lines leaves both at -1.
    anchor = hotLine = i;
    if (ESpriteInterface* parent = GetParentInterface()) parent->SetFocusChild(this);
    return 1;
}

int EListViewSprite::OnLButtonDblClk(uint32_t, int32_t x, int32_t y) {
    const ImagePoint p = InverseTransformPoint(x, y);
    const int32_t i = LineAtY(p.y);
    if (i >= 0) Notify(this, NOTIFY_LIST_DBLCLK, i);
    return 1;
}

int EListViewSprite::OnWindowMessage(platform::WindowHandle window, uint32_t message, platform::WPARAM wParam,
                                     platform::LPARAM lParam) {
    if (message != WM_KEYDOWN) return ESpriteInterface::OnWindowMessage(window, message, wParam, lParam);
    // Tab is left to the form, so that the focus can leave the list.
    if (wParam == VK_TAB) return 0;
    if (wParam == VK_SPACE) {
        if (Exists(hotLine)) SelectOnly(hotLine);
    } else if (wParam == VK_UP || wParam == VK_DOWN) {
        const bool up = wParam == VK_UP;
        // Without a hot line, Up starts at the last line and Down at the first. At either end the
        // next index does not exist and the mark stays.
        const int32_t next = Exists(hotLine) ? hotLine + (up ? -1 : 1) : (up ? GetLineCount() - 1 : 0);
        if (Exists(next)) {
            MoveHot(next);
            EnsureVisible(next);
        }
    }
    // Every key but Tab counts as handled, also those that did nothing.
    return 1;
}

void EListViewSprite::OnSetFocus() { SetLineFlags(hotLine, LIST_LINE_HOT, 0); }

void EListViewSprite::OnKillFocus() { SetLineFlags(hotLine, 0, LIST_LINE_HOT); }
