// The settings read from and written to the profile: defaults, order, flags and the bounds
// that keep a damaged profile from breaking the views.
#include "editor/model/settings.h"

#include <gtest/gtest.h>

#include "editor/model/text_convert.h"

// The store is empty, so each value checked here is the fallback that Load supplies for a missing
// key.
TEST(Settings, MissingValuesGiveTheDefaults) {
    MemoryProfileStore store;
    EditorSettings s;
    s.Load(store);
    EXPECT_EQ(s.left_pane_width, 320);
    EXPECT_EQ(s.top_pane_width, 480);
    EXPECT_EQ(s.force_convert_rgba, 1);
    EXPECT_EQ(s.multiply_with_alpha, 0);
    EXPECT_EQ(s.veq_format_type, 2);
    EXPECT_EQ(s.wuz_parameter, 4);
    EXPECT_EQ(s.back_color2, 0xC4C4C4);
    EXPECT_EQ(s.guide_line, 0x40004080);
    EXPECT_EQ(s.wave_dev_vol, 0x8000);
    EXPECT_EQ(Utf8FromWide(s.def_font_face), "ＭＳ Ｐゴシック");
    EXPECT_EQ(s.def_shadow_transparency, 64);
    EXPECT_EQ(s.def_page_height, 128);
}

// Load treats a flag as zero or nonzero, so a stored 7 reads back as 1, while numeric settings are
// moved to the nearest bound.
TEST(Settings, FlagsBecomeOneAndOutOfRangeValuesAreHeldToTheirBounds) {
    MemoryProfileStore store;
    store.WriteProfileInt("config", "make_rgba32", 7);
    store.WriteProfileInt("config", "view_animation", 0);
    store.WriteProfileInt("config", "grid_width", 0);
    store.WriteProfileInt("config", "magnifying", 0);
    // Both a negative width and a small positive one lie below the minimum of 128, so -5 and 12
    // each load as 128.
    store.WriteProfileInt("window", "left_pane_width", -5);
    store.WriteProfileInt("window", "top_pane_width", 12);
    // Held to the top of the range, not cut to 16 bits: masking 0x12345 would give 0x2345 instead
    // of 0xFFFF.
    store.WriteProfileInt("config", "wave_dev_vol", 0x12345);
    store.WriteProfileInt("config", "veq_format_type", 7);
    EditorSettings s;
    s.Load(store);
    EXPECT_EQ(s.make_rgba32, 1);
    EXPECT_EQ(s.view_animation, 0);
    EXPECT_EQ(s.grid_width, 1);
    EXPECT_EQ(s.magnifying, 1);
    EXPECT_EQ(s.left_pane_width, 128);
    EXPECT_EQ(s.top_pane_width, 128);
    EXPECT_EQ(s.wave_dev_vol, 0xFFFF);
    // Kept as read: the settings dialog shows no selection for it.
    EXPECT_EQ(s.veq_format_type, 7);

    // The low bound of magnifying was met above with 0 giving 1; 99 now meets the high one, 16.
    store.values.clear();
    store.WriteProfileInt("config", "magnifying", 99);
    s.Load(store);
    EXPECT_EQ(s.magnifying, 16);
}

TEST(Settings, WrittenInProfileOrderWithTheAudioRowBeforeTheImageCoding) {
    MemoryProfileStore store;
    EditorSettings s;
    s.def_font_face = WideFromUtf8("IPAゴシック");
    s.Save(store);
    // Stops the test on a short list, since the checks below index up to entry 21.
    ASSERT_EQ(store.writeOrder.size(), 22u);
    EXPECT_EQ(store.writeOrder[0], "window/left_pane_width");
    EXPECT_EQ(store.writeOrder[5], "config/wuz_parameter");
    EXPECT_EQ(store.writeOrder[6], "config/veq_format_type");
    EXPECT_EQ(store.writeOrder[21], "config/def_page_height");
    // The field holds wide text but the store holds UTF-8, so the name is converted on Save and
    // back again on Load.
    EXPECT_EQ(store.values["config/def_font_face"], "IPAゴシック");
    EditorSettings back;
    back.Load(store);
    EXPECT_EQ(Utf8FromWide(back.def_font_face), "IPAゴシック");
}
