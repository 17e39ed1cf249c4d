#pragma once
// The editor's settings and the profile store they are kept in. The product keeps them in an
// INI file through QSettings (the shell's store); tests use the memory store. Sections and
// value names are those of the profile: "window" and "config".
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "stdlib/estring.h"

// A store of integer and text values under (section, name). Texts are UTF-8.
class ProfileStore {
  public:
    virtual ~ProfileStore() = default;
    virtual int32_t GetProfileInt(const char* section, const char* name, int32_t defaultValue) = 0;
    virtual std::string GetProfileString(const char* section, const char* name, const std::string& defaultValue) = 0;
    virtual void WriteProfileInt(const char* section, const char* name, int32_t value) = 0;
    virtual void WriteProfileString(const char* section, const char* name, const std::string& value) = 0;
};

// Values held in memory; what tests read and write.
class MemoryProfileStore : public ProfileStore {
  public:
    int32_t GetProfileInt(const char* section, const char* name, int32_t defaultValue) override;
    std::string GetProfileString(const char* section, const char* name, const std::string& defaultValue) override;
    void WriteProfileInt(const char* section, const char* name, int32_t value) override;
    void WriteProfileString(const char* section, const char* name, const std::string& value) override;

    bool Has(const char* section, const char* name) const;
    // Every (section/name, value) written, integers as decimal text, in key order.
    std::map<std::string, std::string> values;
    // The order in which values were written, as "section/name".
    std::vector<std::string> writeOrder;
};

// Lower and upper bounds the settings are held to when they are loaded, so that a damaged or
// hand-edited profile cannot make a later division by zero or an unusable window.
constexpr int32_t SETTINGS_MIN_PANE = 128;
constexpr int32_t SETTINGS_MIN_GRID = 1;
constexpr int32_t SETTINGS_MAX_ZOOM = 16;
constexpr int32_t SETTINGS_MAX_VOLUME = 0xFFFF;

struct EditorSettings {
    int32_t left_pane_width = 320;
    int32_t top_pane_width = 480;
    uint8_t force_convert_rgba = 1;
    uint8_t make_rgba32 = 1;
    uint8_t multiply_with_alpha = 0;
    int32_t veq_format_type = 2;
    int32_t wuz_parameter = 4;
    int32_t back_color1 = 0xFFFFFF;
    int32_t back_color2 = 0xC4C4C4;
    int32_t guide_line = 0x40004080;
    int32_t grid_width = 4;
    int32_t magnifying = 1;
    uint8_t view_animation = 1;
    int32_t wave_dev_vol = 0x8000;
    EWideString def_font_face{u"ＭＳ Ｐゴシック"};
    int32_t def_font_height = 14;
    int32_t def_text_color = 0xFFFFFF;
    int32_t def_text_transparency = 0;
    int32_t def_shadow_color = 0;
    int32_t def_shadow_transparency = 64;
    int32_t def_page_width = 128;
    int32_t def_page_height = 128;

    // Reads every value in the order of the profile; missing values keep their defaults,
    // flags become 0 or 1, and the pane sizes, grid, zoom and volume are held to their bounds.
    void Load(ProfileStore& store);
    // Writes every value in the same order, wuz_parameter before veq_format_type.
    void Save(ProfileStore& store) const;
};
