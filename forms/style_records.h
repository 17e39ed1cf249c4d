#pragma once
// The plain style records that the style parsers fill from style elements and the controls'
// creation operations take. Image fields borrow images: the current frame of an image resource,
// or a view record of the caller's view storage.
#include <cstdint>

#include "codec/image_info.h"
#include "forms/style_font.h"

// Text alignment modes.
using TextAlign = int32_t;
constexpr TextAlign TEXT_ALIGN_LEFT = 0;
constexpr TextAlign TEXT_ALIGN_TOP = 1;
constexpr TextAlign TEXT_ALIGN_RIGHT = 2;
constexpr TextAlign TEXT_ALIGN_CENTER = 3;
constexpr TextAlign TEXT_ALIGN_ACCORDANCE = 4;  // any other align value

struct TextStyle {
    TextAlign align;
    const char16_t* text;  // not owned; set by the item builder
    LOGFONTA font;
    int32_t area_left;
    int32_t area_top;
    int32_t area_right;   // inclusive
    int32_t area_bottom;  // inclusive
    int32_t text_color;   // 0xRRGGBB
    int32_t text_transparency;
    int32_t shadow_color;
    int32_t shadow_transparency;  // 256: no shadow
    int32_t shadow_x;
    int32_t shadow_y;
    int32_t line_height;
    int32_t indent;
};

// The nine pieces of a frame, in the order of the image child's attributes.
constexpr int FRAME_PIECE_COUNT = 9;
struct FrameStyle {
    ImageInfo* images[FRAME_PIECE_COUNT];  // upper_left, upper, upper_right, left, pane, right,
                                           // under_left, under, under_right
};

struct ProgressBarStyle {
    int32_t horizontal;
    int32_t width;
    int32_t height;
    int32_t bar_x;
    int32_t bar_y;
    ImageInfo* frame_left;
    ImageInfo* frame_right;
    ImageInfo* frame_way;
    ImageInfo* bar_left;
    ImageInfo* bar_right;
    ImageInfo* bar_way;
};

using ButtonType = int32_t;
constexpr ButtonType BUTTON_TYPE_NONE = 0;  // no arrange child
constexpr ButtonType BUTTON_TYPE_PUSH = 2;
constexpr ButtonType BUTTON_TYPE_CHECK = 3;
constexpr ButtonType BUTTON_TYPE_RADIO = 4;  // any other type

using ButtonState = int32_t;
constexpr ButtonState BUTTON_STATE_NORMAL = 0;
constexpr ButtonState BUTTON_STATE_FOCUS = 1;
constexpr ButtonState BUTTON_STATE_PUSHED = 2;
constexpr ButtonState BUTTON_STATE_PUSHED_FOCUS = 3;
constexpr ButtonState BUTTON_STATE_DISABLED = 4;
constexpr ButtonState BUTTON_STATE_PUSH_DISABLED = 5;
constexpr int BUTTON_STATE_COUNT = 6;

struct ButtonStyle {
    ButtonType type;
    ImageInfo* images[BUTTON_STATE_COUNT];
    ImageInfo* mask;  // hit-test mask, or null
    int32_t width;    // largest state image width
    int32_t height;   // largest state image height
    TextStyle texts[BUTTON_STATE_COUNT];
};

using ScrollBarState = int32_t;
constexpr ScrollBarState SCROLL_BAR_STATE_NORMAL = 0;
constexpr ScrollBarState SCROLL_BAR_STATE_FOCUS = 1;
constexpr ScrollBarState SCROLL_BAR_STATE_TRACKING = 2;
constexpr ScrollBarState SCROLL_BAR_STATE_DISABLED = 3;
constexpr int SCROLL_BAR_STATE_COUNT = 4;

struct ScrollBarStyle {
    int32_t horizontal;
    int32_t width;
    int32_t height;
    int32_t up_x;
    int32_t up_y;
    ButtonStyle up_button;
    int32_t down_x;
    int32_t down_y;
    ButtonStyle down_button;
    int32_t track_x;
    int32_t track_y;
    int32_t track_length;
    ImageInfo* columns[SCROLL_BAR_STATE_COUNT];
    ImageInfo* thumbs[SCROLL_BAR_STATE_COUNT];
};

struct EditTextStyle {
    int32_t multiline;
    int32_t width;
    int32_t height;
    ImageInfo* left_image;
    ImageInfo* right_image;
    ImageInfo* middle_image;
    int32_t text_top;
    int32_t text_bottom;
    int32_t caret_width;
    int32_t caret_height;
    int32_t caret_interval;  // milliseconds
    LOGFONTA font;
    int32_t text_color;
    int32_t sel_color;
    int32_t caret_color;
};

using ListViewState = int32_t;
constexpr ListViewState LIST_VIEW_STATE_NORMAL = 0;
constexpr ListViewState LIST_VIEW_STATE_FOCUS = 1;
constexpr ListViewState LIST_VIEW_STATE_PUSHED = 2;
constexpr ListViewState LIST_VIEW_STATE_PUSHED_FOCUS = 3;
constexpr int LIST_VIEW_STATE_COUNT = 4;

struct ListViewStateStyle {
    TextStyle text;
    int32_t back_color;
};

struct ListViewStyle {
    int32_t multiple;
    int32_t width;
    int32_t height;
    int32_t line_height;
    ListViewStateStyle states[LIST_VIEW_STATE_COUNT];
};

using ComboListMode = int32_t;
constexpr ComboListMode COMBO_LIST_MODE_LIST = 0;      // list always open
constexpr ComboListMode COMBO_LIST_MODE_DROPDOWN = 1;  // drop-down list with editable text
constexpr ComboListMode COMBO_LIST_MODE_PICK = 2;      // drop-down pick list

constexpr int32_t COMBO_PART_EDIT = 0x01;
constexpr int32_t COMBO_PART_DROP_BUTTON = 0x02;
constexpr int32_t COMBO_PART_LIST_FRAME = 0x04;
constexpr int32_t COMBO_PART_LIST_VIEW = 0x08;
constexpr int32_t COMBO_PART_LIST_SCROLL = 0x10;

struct ComboListStyle {
    ComboListMode mode;
    int32_t parts;
    int32_t width;
    int32_t height;
    EditTextStyle edit_text;
    ButtonStyle drop_button;
    FrameStyle list_frame;
    ListViewStyle list_view;
    ScrollBarStyle list_scroll;
};

// View records each parser may fill, one per image reference it reads.
constexpr int STYLE_VIEWS_FRAME = 9;
constexpr int STYLE_VIEWS_PROGRESS_BAR = 6;
constexpr int STYLE_VIEWS_BUTTON = 7;  // six states and the mask
constexpr int STYLE_VIEWS_SCROLL_BAR = 2 * STYLE_VIEWS_BUTTON + 2 * SCROLL_BAR_STATE_COUNT;
constexpr int STYLE_VIEWS_EDIT_TEXT = 3;
constexpr int STYLE_VIEWS_LIST_VIEW = 0;
constexpr int STYLE_VIEWS_COMBO_LIST =
    STYLE_VIEWS_EDIT_TEXT + STYLE_VIEWS_BUTTON + STYLE_VIEWS_LIST_VIEW + STYLE_VIEWS_FRAME + STYLE_VIEWS_SCROLL_BAR;

// Caller-owned view records lent to a parser: it fills record i only when i is below the
// capacity, so the storage is never overrun; a sub-rectangle reference without a record of its
// own resolves to nothing.
struct StyleViewStorage {
    ImageInfo* records = nullptr;
    int capacity = 0;

    ImageInfo* At(int index) const { return records && index >= 0 && index < capacity ? records + index : nullptr; }
    // The records from offset on, at most count of them.
    StyleViewStorage Part(int offset, int count) const {
        int rest = capacity - offset;
        if (!records || offset < 0 || rest <= 0 || count <= 0) return {};
        return {records + offset, rest < count ? rest : count};
    }
};
