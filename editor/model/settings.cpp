#include "editor/model/settings.h"

#include <algorithm>

#include "editor/model/text_convert.h"

namespace {

std::string Key(const char* section, const char* name) { return std::string(section) + "/" + name; }

constexpr const char* kWindow = "window";
constexpr const char* kConfig = "config";

}  // namespace

int32_t MemoryProfileStore::GetProfileInt(const char* section, const char* name, int32_t defaultValue) {
    auto it = values.find(Key(section, name));
    if (it == values.end()) return defaultValue;
    try {
        return static_cast<int32_t>(std::stoll(it->second, nullptr, 0));
    } catch (...) {
        return defaultValue;
    }
}

std::string MemoryProfileStore::GetProfileString(const char* section, const char* name,
                                                 const std::string& defaultValue) {
    auto it = values.find(Key(section, name));
    return it == values.end() ? defaultValue : it->second;
}

void MemoryProfileStore::WriteProfileInt(const char* section, const char* name, int32_t value) {
    values[Key(section, name)] = std::to_string(value);
    writeOrder.push_back(Key(section, name));
}

void MemoryProfileStore::WriteProfileString(const char* section, const char* name, const std::string& value) {
    values[Key(section, name)] = value;
    writeOrder.push_back(Key(section, name));
}

bool MemoryProfileStore::Has(const char* section, const char* name) const {
    return values.count(Key(section, name)) != 0;
}

void EditorSettings::Load(ProfileStore& store) {
    auto flag = [&](const char* name, uint8_t& field) { field = store.GetProfileInt(kConfig, name, field) != 0; };
    auto number = [&](const char* section, const char* name, int32_t& field) {
        field = store.GetProfileInt(section, name, field);
    };
    number(kWindow, "left_pane_width", left_pane_width);
    number(kWindow, "top_pane_width", top_pane_width);
    flag("force_convert_rgba", force_convert_rgba);
    flag("make_rgba32", make_rgba32);
    flag("multiply_with_alpha", multiply_with_alpha);
    number(kConfig, "veq_format_type", veq_format_type);
    number(kConfig, "wuz_parameter", wuz_parameter);
    number(kConfig, "back_color1", back_color1);
    number(kConfig, "back_color2", back_color2);
    number(kConfig, "guide_line", guide_line);
    number(kConfig, "grid_width", grid_width);
    number(kConfig, "magnifying", magnifying);
    flag("view_animation", view_animation);
    number(kConfig, "wave_dev_vol", wave_dev_vol);
    def_font_face = WideFromUtf8(store.GetProfileString(kConfig, "def_font_face", Utf8FromWide(def_font_face)));
    number(kConfig, "def_font_height", def_font_height);
    number(kConfig, "def_text_color", def_text_color);
    number(kConfig, "def_text_transparency", def_text_transparency);
    number(kConfig, "def_shadow_color", def_shadow_color);
    number(kConfig, "def_shadow_transparency", def_shadow_transparency);
    number(kConfig, "def_page_width", def_page_width);
    number(kConfig, "def_page_height", def_page_height);

    left_pane_width = std::max(left_pane_width, SETTINGS_MIN_PANE);
    top_pane_width = std::max(top_pane_width, SETTINGS_MIN_PANE);
    grid_width = std::max(grid_width, SETTINGS_MIN_GRID);
    magnifying = std::clamp(magnifying, 1, SETTINGS_MAX_ZOOM);
    wave_dev_vol = std::clamp(wave_dev_vol, 0, SETTINGS_MAX_VOLUME);
}

void EditorSettings::Save(ProfileStore& store) const {
    store.WriteProfileInt(kWindow, "left_pane_width", left_pane_width);
    store.WriteProfileInt(kWindow, "top_pane_width", top_pane_width);
    store.WriteProfileInt(kConfig, "force_convert_rgba", force_convert_rgba);
    store.WriteProfileInt(kConfig, "make_rgba32", make_rgba32);
    store.WriteProfileInt(kConfig, "multiply_with_alpha", multiply_with_alpha);
    store.WriteProfileInt(kConfig, "wuz_parameter", wuz_parameter);
    store.WriteProfileInt(kConfig, "veq_format_type", veq_format_type);
    store.WriteProfileInt(kConfig, "back_color1", back_color1);
    store.WriteProfileInt(kConfig, "back_color2", back_color2);
    store.WriteProfileInt(kConfig, "guide_line", guide_line);
    store.WriteProfileInt(kConfig, "grid_width", grid_width);
    store.WriteProfileInt(kConfig, "magnifying", magnifying);
    store.WriteProfileInt(kConfig, "view_animation", view_animation);
    store.WriteProfileInt(kConfig, "wave_dev_vol", wave_dev_vol);
    store.WriteProfileString(kConfig, "def_font_face", Utf8FromWide(def_font_face));
    store.WriteProfileInt(kConfig, "def_font_height", def_font_height);
    store.WriteProfileInt(kConfig, "def_text_color", def_text_color);
    store.WriteProfileInt(kConfig, "def_text_transparency", def_text_transparency);
    store.WriteProfileInt(kConfig, "def_shadow_color", def_shadow_color);
    store.WriteProfileInt(kConfig, "def_shadow_transparency", def_shadow_transparency);
    store.WriteProfileInt(kConfig, "def_page_width", def_page_width);
    store.WriteProfileInt(kConfig, "def_page_height", def_page_height);
}
