// The recipe of the sample skin. Images are drawn from the patterns below; styles and pages are
// the XML the skin's "system.inf" holds. Controls add their rows to the three tables.
#include <cstdlib>

#include "forms/tests/support/sample_skin.h"

namespace sample_skin {

namespace {

constexpr uint32_t Opaque(uint32_t rgb) { return 0xFF000000u | rgb; }

// Premultiplied 32-bit pixel of colour rgb at alpha a.
constexpr uint32_t Premultiplied(uint32_t rgb, uint32_t a) {
    const uint32_t r = (rgb >> 16 & 0xFF) * a / 255, g = (rgb >> 8 & 0xFF) * a / 255, b = (rgb & 0xFF) * a / 255;
    return a << 24 | r << 16 | g << 8 | b;
}

// 160 x 120, opaque: red grows to the right, green downwards.
uint32_t Gradient(int32_t x, int32_t y, int32_t) {
    return Opaque(uint32_t(x * 255 / 159) << 16 | uint32_t(y * 255 / 119) << 8 | 0x60);
}

// 32 x 32 with alpha: an orange disc fading out from its centre, clear corners.
uint32_t AlphaDisc(int32_t x, int32_t y, int32_t) {
    const int32_t d = std::abs(x - 16) + std::abs(y - 16);
    return Premultiplied(0xFF8000, uint32_t(d >= 16 ? 0 : 255 - d * 15));
}

// 24 x 24, 8-bit palette with a key: a green diamond with a white centre on magenta, the key,
// index 0 (image files keep no key value: a loaded image's key is 0).
constexpr uint32_t kKey = 0;
uint32_t KeyDiamond(int32_t x, int32_t y, int32_t) {
    const int32_t d = std::abs(x - 12) + std::abs(y - 12);
    return d <= 3 ? 2 : d <= 10 ? 1 : kKey;
}

ImageRecipe KeyImage() {
    ImageRecipe image{"key", "key.veq", 24, 24, IMAGE_FORMAT_RGB | IMAGE_FLAG_PALETTE | IMAGE_FLAG_KEY, 8, KeyDiamond};
    image.key = kKey;
    image.palette = {0xFF00FF, 0x00C040, 0xFFFFFF};
    return image;
}

// 32 x 16, 8-bit gray: a ramp from black to near white.
uint32_t GrayRamp(int32_t x, int32_t, int32_t) { return uint32_t(x * 8); }

// 16 x 16, three frames: red, green, blue, each with a white band at a row of its own.
uint32_t AnimationFrames(int32_t, int32_t y, int32_t frame) {
    static constexpr uint32_t kColors[3] = {0xE00000, 0x00B000, 0x2040FF};
    return y / 5 == frame ? Opaque(0xFFFFFF) : Opaque(kColors[frame % 3]);
}

// 24 x 24 with alpha: the nine 8 x 8 pieces of a frame, each its own colour with a dark edge;
// the pane is half transparent.
uint32_t FramePieces(int32_t x, int32_t y, int32_t) {
    static constexpr uint32_t kColors[9] = {0xC03030, 0xC0C030, 0x30C030, 0x30C0C0, 0x808080,
                                            0x3030C0, 0xC030C0, 0xC08030, 0x30C080};
    const int32_t cell = y / 8 * 3 + x / 8;
    const bool edge = x % 8 == 0 || y % 8 == 0;
    return Premultiplied(edge ? 0x202020 : kColors[cell], cell == 4 ? 0x80 : 0xFF);
}

// 32 x 12 with alpha: a horizontal bar's pieces. Frame at x 0-15 (left 0-3, way 4-11, right
// 12-15), bar at x 16-27, rows 0-7 (left 16-17, way 18-25, right 26-27); the rest clear.
uint32_t HorizontalBarParts(int32_t x, int32_t y, int32_t) {
    if (x < 16) return Opaque(x < 4 || x >= 12 ? 0x203080 : x == 4 ? 0x606060 : 0xA0A0A0);
    if (x < 28 && y < 8) return Opaque(x < 18 || x >= 26 ? 0xFF8000 : x == 18 ? 0xC0A000 : 0xFFE040);
    return 0;
}

// 12 x 28 with alpha: the same pieces standing: frame at rows 0-15 (top end 0-3, way 4-11,
// bottom end 12-15), bar at rows 16-27, columns 0-7 (top end 16-17, way 18-25, bottom end 26-27).
uint32_t VerticalBarParts(int32_t x, int32_t y, int32_t frame) { return HorizontalBarParts(y, x, frame); }

// The controls' pieces, opaque: button states in three bands of 16 rows (40 x 48), a lamp off
// and on (12 x 12), an arrow button with a dark edge (12 x 12), a scroll thumb (12 x 10), a track
// column with a dark top row (12 x 4) and an edit field's middle (8 x 20).
uint32_t ButtonBands(int32_t, int32_t y, int32_t) { return Opaque(y < 16 ? 0xC0C0C0 : y < 32 ? 0xE0E0FF : 0x8080C0); }
uint32_t LampOff(int32_t, int32_t, int32_t) { return Opaque(0x404040); }
uint32_t LampOn(int32_t, int32_t, int32_t) { return Opaque(0x40FF40); }
uint32_t Arrow(int32_t x, int32_t y, int32_t) {
    return Opaque(x == 0 || y == 0 || x == 11 || y == 11 ? 0x303030 : 0x909090);
}
uint32_t Thumb(int32_t, int32_t, int32_t) { return Opaque(0x2060C0); }
uint32_t Column(int32_t, int32_t y, int32_t) { return Opaque(y == 0 ? 0x604020 : 0x806040); }
uint32_t Field(int32_t, int32_t, int32_t) { return Opaque(0xF0F0E8); }

}  // namespace

const SkinRecipe& SampleSkin() {
    static const SkinRecipe recipe{
        // Images.
        {
            {"bg", "bg.veq", 160, 120, IMAGE_FORMAT_RGB, 32, Gradient},
            {"alpha", "alpha.veq", 32, 32, IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, 32, AlphaDisc},
            KeyImage(),
            {"mask", "mask.veq", 32, 16, IMAGE_FORMAT_GRAY, 8, GrayRamp},
            {"anim", "anim.veq", 16, 16, IMAGE_FORMAT_RGB, 32, AnimationFrames, 3, 300},
            {"frame", "frame.veq", 24, 24, IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, 32, FramePieces},
            {"bar", "bar.veq", 32, 12, IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, 32, HorizontalBarParts},
            {"vbar", "vbar.veq", 12, 32, IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, 32, VerticalBarParts},
            {"btn", "btn.veq", 40, 48, IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, 32, ButtonBands},
            {"off", "off.veq", 12, 12, IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, 32, LampOff},
            {"on", "on.veq", 12, 12, IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, 32, LampOn},
            {"arrow", "arrow.veq", 12, 12, IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, 32, Arrow},
            {"thumb", "thumb.veq", 12, 10, IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, 32, Thumb},
            {"col", "col.veq", 12, 4, IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, 32, Column},
            {"field", "field.veq", 8, 20, IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, 32, Field},
        },
        // Styles.
        {
            R"~(<style id="text_left" type="static_text"><arrange align="left" line_height="16"/>)~"
            R"~(<font size="14" face="ＭＳ Ｐゴシック"/><text color="00FFFFFFH"/>)~"
            R"~(<shadow x="1" y="1" color="0" transparency="0"/></style>)~",
            R"~(<style id="text_center" type="static_text"><arrange align="center"/>)~"
            R"~(<font size="14" face="ＭＳ Ｐゴシック"/><text color="00FFFF00H"/></style>)~",
            R"~(<style id="text_right" type="static_text"><arrange align="right"/>)~"
            R"~(<font size="14" face="ＭＳ Ｐゴシック" bold="true"/><text color="00FF8080H"/></style>)~",
            R"~(<style id="text_spread" type="static_text"><arrange align="accordance"/>)~"
            R"~(<font size="14" face="ＭＳ Ｐゴシック"/><text color="000000FFH"/></style>)~",
            R"~(<style id="text_vertical" type="static_text"><arrange align="top" line_height="16"/>)~"
            R"~(<font size="14" face="ＭＳ Ｐゴシック"/><text color="00FFFFFFH"/>)~"
            R"~(<shadow x="1" y="1" color="00400000H" transparency="64"/></style>)~",
            R"~(<style id="frame9" type="static_frame"><image upper_left="frame:RECT(0,0,8,8)" )~"
            R"~(upper="frame:RECT(8,0,8,8)" upper_right="frame:RECT(16,0,8,8)" left="frame:RECT(0,8,8,8)" )~"
            R"~(pane="frame:RECT(8,8,8,8)" right="frame:RECT(16,8,8,8)" under_left="frame:RECT(0,16,8,8)" )~"
            R"~(under="frame:RECT(8,16,8,8)" under_right="frame:RECT(16,16,8,8)"/></style>)~",
            R"~(<style id="frame_no_image" type="static_frame"><arrange/></style>)~",
            R"~(<style id="frame_no_pane" type="static_frame"><image upper_left="frame:RECT(0,0,8,8)"/></style>)~",
            R"~(<style id="bar_h" type="progress_bar"><arrange type="horz" bar_x="2" bar_y="2"/>)~"
            R"~(<frame left="bar:RECT(0,0,4,12)" right="bar:RECT(12,0,4,12)" way="bar:RECT(4,0,8,12)"/>)~"
            R"~(<bar left="bar:RECT(16,0,2,8)" right="bar:RECT(26,0,2,8)" way="bar:RECT(18,0,8,8)"/></style>)~",
            R"~(<style id="bar_v" type="progress_bar"><arrange type="vert" bar_x="2" bar_y="2"/>)~"
            R"~(<frame left="vbar:RECT(0,12,12,4)" right="vbar:RECT(0,0,12,4)" way="vbar:RECT(0,4,12,8)"/>)~"
            R"~(<bar left="vbar:RECT(0,26,8,2)" right="vbar:RECT(0,16,8,2)" way="vbar:RECT(0,18,8,8)"/></style>)~",
            R"~(<style id="bar_no_bar" type="progress_bar"><arrange type="horz"/>)~"
            R"~(<frame left="bar:RECT(0,0,4,12)" right="bar:RECT(12,0,4,12)" way="bar:RECT(4,0,8,12)"/></style>)~",
            R"~(<style id="push" type="button"><arrange type="button"/><normal image="btn:RECT(0,0,40,16)"/>)~"
            R"~(<focus image="btn:RECT(0,16,40,16)"/><pushed image="btn:RECT(0,32,40,16)"/></style>)~",
            R"~(<style id="radio" type="button"><arrange type="radio"/><normal image="off"/><pushed image="on"/></style>)~",
            R"~(<style id="check" type="button"><arrange type="check"/><normal image="off"/><pushed image="on"/></style>)~",
            R"~(<style id="list" type="list_view"><arrange line_height="16"/><normal back_color="-2039584"/></style>)~",
            R"~(<style id="scroll_v" type="scroll_bar"><arrange type="vert"/>)~"
            R"~(<up_button><normal image="arrow"/></up_button><down_button><normal image="arrow"/></down_button>)~"
            R"~(<normal bar="thumb" column="col"/><focus bar="thumb" column="col"/>)~"
            R"~(<tracking bar="thumb" column="col"/><disabled bar="thumb" column="col"/></style>)~",
            R"~(<style id="combo" type="combo_list"><arrange type="dropdown"/>)~"
            R"~(<edit_text><frame left_image="col" right_image="col" text_way_image="field"/></edit_text>)~"
            R"~(<drop_button><arrange type="button"/><normal image="arrow"/></drop_button>)~"
            R"~(<list_view style="list"/><list_scroll style="scroll_v"/></style>)~",
        },
        // Pages and windows.
        {
            R"~(<page id="main" width="160" height="120">
  <image id="photo" x="4" y="4" rsrc="alpha"/>
  <image id="keyed" x="40" y="4" rsrc="key"/>
  <image id="mask" x="68" y="4" rsrc="mask"/>
  <image id="clip" x="104" y="4" rsrc="bg:RECT(96,72,24,24)"/>
  <image id="anim" x="136" y="4" rsrc="anim"/>
  <static_frame id="box" x="4" y="40" width="52" height="44" style="frame9"/>
  <static_text id="見出し" x="8" y="48" width="44" height="16" text="左寄せ" style="text_left"/>
  <static_text id="center" x="58" y="40" width="50" height="16" text="中央" style="text_center"/>
  <static_text id="right" x="58" y="58" width="50" height="16" text="Right" style="text_right"/>
  <static_text id="spread" x="58" y="76" width="50" height="16" text="ABC" style="text_spread"/>
  <static_text id="vertical" x="110" y="40" width="16" height="60" text="縦書き" style="text_vertical"/>
  <progress_bar id="hbar" x="4" y="92" width="72" style="bar_h"><command><bar range="100" pos="50"/></command></progress_bar>
  <progress_bar id="vbar" x="146" y="40" width="56" style="bar_v"><command><bar range="4" pos="3"/></command></progress_bar>
  <object id="inner" x="84" y="96" style="sub"/>
</page>)~",
            R"~(<page id="sub" width="40" height="20">
  <image id="icon" x="0" y="2" rsrc="anim"/>
  <static_text id="label" x="18" y="2" width="22" height="16" text="子" style="text_left"/>
</page>)~",
            R"~(<window id="win_bg" bg="bg">
  <static_text id="title" x="4" y="4" width="100" height="16" text="ウィンドウ" style="text_left"/>
  <image id="keyed" x="120" y="80" rsrc="key"/>
</window>)~",
            R"~(<window id="win_rect" bg="bg:RECT(16,16,64,48)"/>)~",
            R"~(<window id="win_anim" bg="anim"/>)~",
            R"~(<window id="win_missing" bg="missing_bg"/>)~",
            R"~(<page id="recursive" width="32" height="32"><object id="self" style="recursive"/></page>)~",
            R"~(<page id="bomb" width="8" height="8"><object id="a" style="bomb"/><object id="b" style="bomb"/>)~"
            R"~(<object id="c" style="bomb"/><object id="d" style="bomb"/></page>)~",
            R"~(<page id="faults" width="64" height="64">
  <static_text id="no_style" style="missing_style" text="x"/>
  <image id="no_rsrc" rsrc="missing_image"/>
  <image id="bad_rect" rsrc="alpha:RECT(100,100,8,8)"/>
  <object id="no_page" style="missing_page"/>
  <static_frame id="no_image" style="frame_no_image"/>
  <static_frame id="no_pane" style="frame_no_pane"/>
  <progress_bar id="no_bar" style="bar_no_bar"/>
  <custom_widget id="custom"/>
  <image id="ok" x="8" y="8" rsrc="key"/>
</page>)~",
            // Buttons, a radio group, a check button mirrored into an image item, a list and the
            // scroll bars around it (the first before the list, so it drives nothing).
            R"~(<page id="controls" width="200" height="160">
  <button id="OK" style="push" x="4" y="4" text="OK" focus_se="SE_HOVER"><command><status_notification parameter="3"/></command></button>
  <button id="R1" style="radio" x="4" y="30" width="12" height="12" group="true"/>
  <button id="R2" style="radio" x="20" y="30" width="12" height="12" group="false"/>
  <button id="R3" style="radio" x="36" y="30" width="12" height="12" group="false"/>
  <image id="LAMP" rsrc="off" x="60" y="30"/>
  <button id="C" style="check" x="4" y="50" width="12" height="12" group="true"><command>
    <status_reflection target="LAMP"><normal image="off"/><focus image="anim"/><pushed image="on"/><pushed_focus image="on"/></status_reflection>
  </command></button>
  <scroll_bar id="L_VSB" style="scroll_v" x="150" y="4" width="64"/>
  <list_view id="L" style="list" x="90" y="4" width="60" height="64"/>
  <scroll_bar id="L_VSB" style="scroll_v" x="150" y="4" width="64"><command><bar range="5" pos="2"/></command></scroll_bar>
  <scroll_bar id="_VSB" style="scroll_v" x="170" y="4"/>
  <scroll_bar id="L_HSB" style="scroll_v" x="184" y="4"/>
</page>)~",
        },
    };
    return recipe;
}

}  // namespace sample_skin
