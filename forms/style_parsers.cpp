// The parsers of the image-bearing style kinds: static_frame, progress_bar, button,
// scroll_bar, edit_text, list_view and combo_list.
#include <initializer_list>

#include "forms/style_resource_resolver.h"
#include "forms/style_values.h"
#include "platform/system_text.h"

namespace {

int32_t Larger(int32_t a, int32_t b) { return a > b ? a : b; }

// Resolves the attribute of tag into the view record.
ImageInfo* ResolveAttr(StyleResourceResolver& resolver, const EDescription* tag, const char16_t* name,
                       ImageInfo* view) {
    // Null means the reference gave no image; each parser decides whether that is fatal.
    return resolver.GetReferencedImage(tag->GetAttrString(name).GetText(), view);
}

}  // namespace

// Only a missing image child is an error. A piece that does not resolve is left null and the
// result is still 0, so users of the record must check each piece.
int StyleResourceResolver::ParseFrameStyle(FrameStyle* style, const EDescription* element, StyleViewStorage views) {
    static constexpr const char16_t* kPieces[FRAME_PIECE_COUNT] = {
        u"upper_left", u"upper", u"upper_right", u"left", u"pane", u"right", u"under_left", u"under", u"under_right"};
    *style = FrameStyle{};
    const EDescription* image = element->GetContentTag(0, u"image");
    if (!image) {
        OutputError(platform::SystemText("static_frame スタイル : image タグが見つかりません。"));
        return 1;
    }
    // The index ties three things together: the attribute name, the slot in images and the view
    // record. Reordering kPieces would put pieces into the wrong slots.
    for (int i = 0; i < FRAME_PIECE_COUNT; i++) style->images[i] = ResolveAttr(*this, image, kPieces[i], views.At(i));
    return 0;
}

// Returns 1 as soon as a child or one of its three images is missing, with the record partly
// filled. All six images are required, but the size comes from the frame pieces alone.
int StyleResourceResolver::ParseProgressBarStyle(ProgressBarStyle* style, const EDescription* element,
                                                 StyleViewStorage views) {
    *style = ProgressBarStyle{};
    // Without an arrange child horizontal stays 0, so the pieces are stacked vertically with the
    // bar at 0, 0.
    if (const EDescription* arrange = element->GetContentTag(0, u"arrange")) {
        style->horizontal = IsStyleKeyword(arrange, u"type", u"horz", u"vert") ? 0 : 1;
        style->bar_x = arrange->GetAttrInteger(u"bar_x", 0);
        style->bar_y = arrange->GetAttrInteger(u"bar_y", 0);
    }
    // The left, right and way images of the frame or the bar child, from view record firstView on;
    // false when one is missing, with the message for a missing child.
    auto resolvePieces = [&](const char16_t* tag, const char* missing, int firstView, ImageInfo*& left,
                             ImageInfo*& right, ImageInfo*& way) {
        const EDescription* child = element->GetContentTag(0, tag);
        if (!child) {
            OutputError(platform::SystemText(missing));
            return false;
        }
        left = ResolveAttr(*this, child, u"left", views.At(firstView));
        right = ResolveAttr(*this, child, u"right", views.At(firstView + 1));
        way = ResolveAttr(*this, child, u"way", views.At(firstView + 2));
        // All three are resolved before the test, so a missing left image does not keep the other
        // two from being filled in.
        return left && right && way;
    };
    // The frame uses view records 0 to 2 and the bar 3 to 5, which makes up
    // STYLE_VIEWS_PROGRESS_BAR. Both calls must succeed before the size loop below, which
    // dereferences the frame pieces unchecked.
    if (!resolvePieces(u"frame", "progress_bar スタイル : frame タグが見つかりません。", 0, style->frame_left,
                       style->frame_right, style->frame_way))
        return 1;
    if (!resolvePieces(u"bar", "progress_bar スタイル : bar タグが見つかりません。", 3, style->bar_left,
                       style->bar_right, style->bar_way))
        return 1;
    const ImageInfo* pieces[3] = {style->frame_left, style->frame_right, style->frame_way};
    // Lengths add up along the bar and the largest counts across it. Horizontal pieces of 4x16,
    // 4x16 and 100x12 give 108x16.
    for (const ImageInfo* piece : pieces) {
        if (style->horizontal) {
            style->width += piece->width;
            style->height = Larger(style->height, piece->height);
        } else {
            style->width = Larger(style->width, piece->width);
            style->height += piece->height;
        }
    }
    return 0;
}

// Also parses the buttons inside scroll bars and combo lists, each with its own slice of view
// records. On failure the record keeps the states read so far, so a nonzero result means it must
// not be used.
int StyleResourceResolver::ParseButtonStyle(ButtonStyle* style, const EDescription* element, StyleViewStorage views) {
    static constexpr const char16_t* kStates[BUTTON_STATE_COUNT] = {u"normal",       u"focus",    u"pushed",
                                                                    u"pushed_focus", u"disabled", u"push_disabled"};
    *style = ButtonStyle{};
    // Without an arrange child the type stays BUTTON_TYPE_NONE; an arrange child without a type
    // attribute gives a push button through the default.
    if (const EDescription* arrange = element->GetContentTag(0, u"arrange")) {
        EWideString type = arrange->GetAttrString(u"type", u"button");
        style->type = type.Compare(u"button") == 0  ? BUTTON_TYPE_PUSH
                      : type.Compare(u"check") == 0 ? BUTTON_TYPE_CHECK
                                                    : BUTTON_TYPE_RADIO;
    }
    for (int state = 0; state < BUTTON_STATE_COUNT; state++) {
        const EDescription* tag = element->GetContentTag(0, kStates[state]);
        // A missing state borrows the tag of the nearest one: pushed_focus tries pushed and then
        // normal, push_disabled tries disabled and then normal, and the others go straight to
        // normal. As normal is the first state and has no other fallback, a button without it
        // fails in the first round.
        if (!tag && state == BUTTON_STATE_PUSHED_FOCUS) tag = element->GetContentTag(0, u"pushed");
        if (!tag && state == BUTTON_STATE_PUSH_DISABLED) tag = element->GetContentTag(0, u"disabled");
        if (!tag) tag = element->GetContentTag(0, u"normal");
        if (!tag) {
            OutputError(platform::SystemText("button スタイル : 通常状態の画像の指定がありません。"));
            return 1;
        }
        EWideString reference = tag->GetAttrString(u"image");
        // The record is chosen by the state and not by the tag, so states that borrow the same tag
        // still have separate view records.
        ImageInfo* image = GetReferencedImage(reference.GetText(), views.At(state));
        if (!image) {
            OutputErrorWith("button スタイル : ", reference, " は無効な画像識別子です。");
            return 1;
        }
        style->images[state] = image;
        style->width = Larger(style->width, image->width);
        style->height = Larger(style->height, image->height);
        // The text style comes from the same tag as the image, so a borrowed state takes over
        // both.
        ParseSharedTextStyle(&style->texts[state], tag);
    }
    if (const EDescription* mask = element->GetContentTag(0, u"mask")) {
        // The mask uses the seventh record, after the six states. It is optional: one that does
        // not resolve leaves mask null and the button still parses.
        style->mask = ResolveAttr(*this, mask, u"image", views.At(BUTTON_STATE_COUNT));
    }
    return 0;
}

int StyleResourceResolver::ParseScrollBarStyle(ScrollBarStyle* style, const EDescription* element,
                                               StyleViewStorage views) {
    static constexpr const char16_t* kStates[SCROLL_BAR_STATE_COUNT] = {u"normal", u"focus", u"tracking", u"disabled"};
    *style = ScrollBarStyle{};
    // The offset moves the track across the bar's direction; the position along it is set at the
    // end, once the up button's size is known. Without an arrange child the bar is vertical with
    // offset 0.
    if (const EDescription* arrange = element->GetContentTag(0, u"arrange")) {
        int32_t offset = arrange->GetAttrInteger(u"bar_offset", 0);
        if (IsStyleKeyword(arrange, u"type", u"vert", u"vert")) {
            style->track_x = offset;
        } else {
            style->horizontal = 1;
            style->track_y = offset;
        }
    }
    // Either button may be absent, leaving its record zeroed with size 0, but a button that is
    // present and fails to parse fails the whole bar.
    if (const EDescription* up = element->GetContentTag(0, u"up_button")) {
        if (ParseButtonStyle(&style->up_button, ResolveStylePart(up), views.Part(0, STYLE_VIEWS_BUTTON)) != 0) return 1;
    }
    if (const EDescription* down = element->GetContentTag(0, u"down_button")) {
        StyleViewStorage part = views.Part(STYLE_VIEWS_BUTTON, STYLE_VIEWS_BUTTON);
        if (ParseButtonStyle(&style->down_button, ResolveStylePart(down), part) != 0) return 1;
    }
    // The buttons own records 0 to 13 whether present or not. Thumbs and columns then alternate
    // from 14 on: state 0 takes 14 and 15, state 3 takes 20 and 21.
    int next = 2 * STYLE_VIEWS_BUTTON;
    for (int state = 0; state < SCROLL_BAR_STATE_COUNT; state++) {
        const EDescription* tag = element->GetContentTag(0, kStates[state]);
        if (!tag) {
            OutputErrorWith("scroll_bar スタイル : ", EWideString(kStates[state]), " タグが見つかりません。");
            return 1;
        }
        EWideString bar = tag->GetAttrString(u"bar");
        style->thumbs[state] = GetReferencedImage(bar.GetText(), views.At(next++));
        if (!style->thumbs[state]) {
            OutputErrorWith("scroll_bar スタイル : ", bar, " つまみ画像の指定が不正です。");
            return 1;
        }
        EWideString column = tag->GetAttrString(u"column");
        style->columns[state] = GetReferencedImage(column.GetText(), views.At(next++));
        if (!style->columns[state]) {
            OutputErrorWith("scroll_bar スタイル : ", column, " 軌道カラム画像の指定が不正です。");
            return 1;
        }
        for (const ImageInfo* image : {style->thumbs[state], style->columns[state]}) {
            style->width = Larger(style->width, image->width);
            style->height = Larger(style->height, image->height);
        }
    }
    // Width and height are each the largest over all pieces, not a sum along the bar, so they do
    // not give the bar's full length.
    style->width = Larger(style->width, Larger(style->up_button.width, style->down_button.width));
    style->height = Larger(style->height, Larger(style->up_button.height, style->down_button.height));
    // The track starts right behind the up button. A vertical bar with bar_offset 2 and an up
    // button 16 high gets track_x 2 and track_y 16; without an up button it starts at 0.
    if (style->horizontal) {
        style->track_x = style->up_button.width;
    } else {
        style->track_y = style->up_button.height;
    }
    return 0;
}

int StyleResourceResolver::ParseEditTextStyle(EditTextStyle* style, const EDescription* element,
                                              StyleViewStorage views) {
    *style = EditTextStyle{};
    if (const EDescription* arrange = element->GetContentTag(0, u"arrange")) {
        style->multiline = IsStyleKeyword(arrange, u"type", u"single", u"multiline") ? 1 : 0;
    }
    const EDescription* frame = element->GetContentTag(0, u"frame");
    if (!frame) {
        OutputError(platform::SystemText("edit_text スタイル : frame タグが見つかりません。"));
        return 1;
    }
    style->left_image = ResolveAttr(*this, frame, u"left_image", views.At(0));
    style->right_image = ResolveAttr(*this, frame, u"right_image", views.At(1));
    style->middle_image = ResolveAttr(*this, frame, u"text_way_image", views.At(2));
    // A missing image is not an error here: if one of the three is null, the size becomes 1x1 and
    // the parse goes on. Otherwise widths add up and the tallest piece sets the height.
    if (style->left_image && style->right_image && style->middle_image) {
        style->width = style->left_image->width + style->right_image->width + style->middle_image->width;
        style->height =
            Larger(style->left_image->height, Larger(style->right_image->height, style->middle_image->height));
    } else {
        style->width = 1;
        style->height = 1;
    }
    // The default text rows span the whole height, the bottom inclusive: a height of 20 gives 0 to
    // 19. This has to follow the size and precede the edit child, whose attributes fall back to
    // these values.
    style->text_top = 0;
    style->text_bottom = style->height - 1;
    // The 500 for the interval applies only when a caret child lacks the attribute; without the
    // child the caret fields stay 0.
    if (const EDescription* caret = element->GetContentTag(0, u"caret")) {
        style->caret_width = caret->GetAttrInteger(u"width", 0);
        style->caret_height = caret->GetAttrInteger(u"height", 0);
        style->caret_interval = caret->GetAttrInteger(u"interval", 500);
        style->caret_color = caret->GetAttrInteger(u"color", 500);
    }
    // The face is taken whole: an edit text knows no face list.
    if (const EDescription* font = element->GetContentTag(0, u"font")) ReadStyleFont(&style->font, font, false);
    if (const EDescription* edit = element->GetContentTag(0, u"edit")) {
        style->text_top = edit->GetAttrInteger(u"top", style->text_top);
        style->text_bottom = edit->GetAttrInteger(u"bottom", style->text_bottom);
        style->text_color = edit->GetAttrInteger(u"color", 0);
        style->sel_color = edit->GetAttrInteger(u"sel_color", 0);
    }
    return 0;
}

// Takes no view storage because a list view reads no images, only colours and text styles.
int StyleResourceResolver::ParseListViewStyle(ListViewStyle* style, const EDescription* element) {
    static constexpr const char16_t* kStates[LIST_VIEW_STATE_COUNT] = {u"normal", u"focus", u"pushed", u"pushed_focus"};
    *style = ListViewStyle{};
    if (const EDescription* arrange = element->GetContentTag(0, u"arrange")) {
        style->multiple = IsStyleKeyword(arrange, u"type", nullptr, u"sel_multiple") ? 1 : 0;
        // The 16 stands in for a missing attribute only; without an arrange child line_height
        // stays 0.
        style->line_height = arrange->GetAttrInteger(u"line_height", 16);
    }
    for (int state = 0; state < LIST_VIEW_STATE_COUNT; state++) {
        const EDescription* tag = element->GetContentTag(0, kStates[state]);
        // Each state may fall back to normal, which is itself required: without it the first round
        // returns 1, and no message is put out here.
        if (!tag) tag = element->GetContentTag(0, u"normal");
        if (!tag) return 1;
        style->states[state].back_color = tag->GetAttrInteger(u"back_color", 0);
        ParseSharedTextStyle(&style->states[state].text, tag);
    }
    return 0;
}

int StyleResourceResolver::ParseComboListStyle(ComboListStyle* style, const EDescription* element,
                                               StyleViewStorage views) {
    *style = ComboListStyle{};
    // Without an arrange child the mode stays 0, which is COMBO_LIST_MODE_LIST, whereas an arrange
    // child with an unknown type gives COMBO_LIST_MODE_PICK.
    if (const EDescription* arrange = element->GetContentTag(0, u"arrange")) {
        EWideString type = arrange->GetAttrString(u"type");
        style->mode = type.Compare(u"combolist") == 0  ? COMBO_LIST_MODE_LIST
                      : type.Compare(u"dropdown") == 0 ? COMBO_LIST_MODE_DROPDOWN
                                                       : COMBO_LIST_MODE_PICK;
    }
    // Each part has view records of its own, in the order the parts are read.
    int next = 0;
    auto take = [&](int count) {
        StyleViewStorage part = views.Part(next, count);
        next += count;
        return part;
    };
    // All slices are cut before any part is parsed, so an absent part does not shift the others:
    // edit 0 to 2, button 3 to 9, frame 10 to 18, scroll bar 19 to 40. If the storage is shorter,
    // the later slices shrink or come out empty.
    StyleViewStorage editViews = take(STYLE_VIEWS_EDIT_TEXT);
    StyleViewStorage buttonViews = take(STYLE_VIEWS_BUTTON);
    StyleViewStorage frameViews = take(STYLE_VIEWS_FRAME);
    StyleViewStorage scrollViews = take(STYLE_VIEWS_SCROLL_BAR);
    if (const EDescription* part = element->GetContentTag(0, u"edit_text")) {
        // The bit records that the child is present and is set before parsing. Absent parts are no
        // error: their bit stays clear and their record zeroed. The first part that fails ends the
        // parse, leaving later ones unread.
        style->parts |= COMBO_PART_EDIT;
        if (ParseEditTextStyle(&style->edit_text, ResolveStylePart(part), editViews) != 0) return 1;
    }
    if (const EDescription* part = element->GetContentTag(0, u"drop_button")) {
        style->parts |= COMBO_PART_DROP_BUTTON;
        if (ParseButtonStyle(&style->drop_button, ResolveStylePart(part), buttonViews) != 0) return 1;
    }
    if (const EDescription* part = element->GetContentTag(0, u"list_view")) {
        style->parts |= COMBO_PART_LIST_VIEW;
        if (ParseListViewStyle(&style->list_view, ResolveStylePart(part)) != 0) return 1;
    }
    if (const EDescription* part = element->GetContentTag(0, u"list_frame")) {
        style->parts |= COMBO_PART_LIST_FRAME;
        if (ParseFrameStyle(&style->list_frame, ResolveStylePart(part), frameViews) != 0) return 1;
    }
    if (const EDescription* part = element->GetContentTag(0, u"list_scroll")) {
        style->parts |= COMBO_PART_LIST_SCROLL;
        if (ParseScrollBarStyle(&style->list_scroll, ResolveStylePart(part), scrollViews) != 0) return 1;
    }
    return 0;
}
