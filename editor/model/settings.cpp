/*
 * Moves the editor's settings between an EditorSettings object and a ProfileStore, and implements
 * the store that keeps its values in a map. One table ties each section and name to a member of
 * EditorSettings; Load and Save both walk it, so a new row is enough for a value to be read and
 * written. The type of the member pointer in a row picks the conversion: number, 0 or 1 flag, or
 * UTF-8 text. Load corrects out-of-range values after reading, while Save writes the members as
 * they stand.
 */
#include "editor/model/settings.h"

#include <algorithm>
#include <iterator>
#include <type_traits>
#include <variant>

#include "editor/model/text_convert.h"

namespace {

// Joins the two parts into one map key, such as "window/left_pane_width". Keys stay distinct only
// while sections and names hold no slash themselves: "a/b" with "c" would give the same key as "a"
// with "b/c".
std::string Key(const char* section, const char* name) { return std::string(section) + "/" + name; }

constexpr const char* kWindow = "window";
constexpr const char* kConfig = "config";

}  // namespace

int32_t MemoryProfileStore::GetProfileInt(const char* section, const char* name, int32_t defaultValue) {
    auto it = values.find(Key(section, name));
    if (it == values.end()) return defaultValue;
    try {
        // Base 0 lets the prefix choose the radix: "0x10" gives 16, "010" gives 8. Parsing stops
        // at the first character that does not fit, so "12abc" gives 12. Going through 64 bits
        // accepts unsigned 32-bit notation, with "0xFFFFFFFF" ending up as -1.
        return static_cast<int32_t>(std::stoll(it->second, nullptr, 0));
    } catch (...) {
        // Reached when the text has no leading number, as when it is empty, or exceeds 64 bits;
        // such a value counts as missing.
        return defaultValue;
    }
}

std::string MemoryProfileStore::GetProfileString(const char* section, const char* name,
                                                 const std::string& defaultValue) {
    auto it = values.find(Key(section, name));
    // A stored empty text is returned as it is; the default stands in only for an absent key.
    return it == values.end() ? defaultValue : it->second;
}

void MemoryProfileStore::WriteProfileInt(const char* section, const char* name, int32_t value) {
    values[Key(section, name)] = std::to_string(value);
    // Appended at every write, so writing a value twice lists it twice here while the map keeps
    // one entry.
    writeOrder.push_back(Key(section, name));
}

void MemoryProfileStore::WriteProfileString(const char* section, const char* name, const std::string& value) {
    values[Key(section, name)] = value;
    writeOrder.push_back(Key(section, name));
}

bool MemoryProfileStore::Has(const char* section, const char* name) const {
    return values.count(Key(section, name)) != 0;
}

namespace {

// One value of the profile and the field it is kept in.
struct SettingsField {
    const char* section;
    const char* name;
    // The alternative held here decides the conversion in ReadField and WriteField, so changing a
    // member's type in EditorSettings changes how it is stored.
    std::variant<int32_t EditorSettings::*, uint8_t EditorSettings::*, EWideString EditorSettings::*> field;
    // Written after the next value rather than before it.
    bool writtenAfterNext = false;
};

// Every value in the profile's order, which is also the order of reading.
const SettingsField kSettingsFields[] = {
    {kWindow, "left_pane_width", &EditorSettings::left_pane_width},
    {kWindow, "top_pane_width", &EditorSettings::top_pane_width},
    {kConfig, "force_convert_rgba", &EditorSettings::force_convert_rgba},
    {kConfig, "make_rgba32", &EditorSettings::make_rgba32},
    {kConfig, "multiply_with_alpha", &EditorSettings::multiply_with_alpha},
    {kConfig, "veq_format_type", &EditorSettings::veq_format_type, true},
    {kConfig, "wuz_parameter", &EditorSettings::wuz_parameter},
    {kConfig, "back_color1", &EditorSettings::back_color1},
    {kConfig, "back_color2", &EditorSettings::back_color2},
    {kConfig, "guide_line", &EditorSettings::guide_line},
    {kConfig, "grid_width", &EditorSettings::grid_width},
    {kConfig, "magnifying", &EditorSettings::magnifying},
    {kConfig, "view_animation", &EditorSettings::view_animation},
    {kConfig, "wave_dev_vol", &EditorSettings::wave_dev_vol},
    {kConfig, "def_font_face", &EditorSettings::def_font_face},
    {kConfig, "def_font_height", &EditorSettings::def_font_height},
    {kConfig, "def_text_color", &EditorSettings::def_text_color},
    {kConfig, "def_text_transparency", &EditorSettings::def_text_transparency},
    {kConfig, "def_shadow_color", &EditorSettings::def_shadow_color},
    {kConfig, "def_shadow_transparency", &EditorSettings::def_shadow_transparency},
    {kConfig, "def_page_width", &EditorSettings::def_page_width},
    {kConfig, "def_page_height", &EditorSettings::def_page_height},
};

void ReadField(ProfileStore& store, const SettingsField& f, EditorSettings& s) {
    std::visit(
        [&](auto member) {
            // A reference to the member itself: its present value is passed as the default below,
            // so a value the profile lacks keeps what the object held before the call.
            auto& value = s.*member;
            using T = std::remove_reference_t<decltype(value)>;
            if constexpr (std::is_same_v<T, EWideString>)
                value = WideFromUtf8(store.GetProfileString(f.section, f.name, Utf8FromWide(value)));
            else if constexpr (std::is_same_v<T, uint8_t>)  // a flag is one byte: any nonzero value becomes 1
                value = store.GetProfileInt(f.section, f.name, value) != 0;
            else
                value = store.GetProfileInt(f.section, f.name, value);
        },
        f.field);
}

void WriteField(ProfileStore& store, const SettingsField& f, const EditorSettings& s) {
    std::visit(
        [&](auto member) {
            const auto& value = s.*member;
            // The test must be made at compile time, since the lambda is instantiated for each
            // member type and neither call would compile for the other kind. Flags take the
            // integer branch and widen to int32_t.
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, EWideString>)
                store.WriteProfileString(f.section, f.name, Utf8FromWide(value));
            else
                store.WriteProfileInt(f.section, f.name, value);
        },
        f.field);
}

}  // namespace

void EditorSettings::Load(ProfileStore& store) {
    for (const SettingsField& f : kSettingsFields) ReadField(store, f, *this);

    // Runs after the reads because the stored numbers are taken unchecked. Panes and grid have a
    // lower bound only: a width of 50 becomes 128, one of 5000 stays.
    left_pane_width = std::max(left_pane_width, SETTINGS_MIN_PANE);
    top_pane_width = std::max(top_pane_width, SETTINGS_MIN_PANE);
    grid_width = std::max(grid_width, SETTINGS_MIN_GRID);
    // A stored 0 becomes 1 and 40 becomes 16.
    magnifying = std::clamp(magnifying, 1, SETTINGS_MAX_ZOOM);
    wave_dev_vol = std::clamp(wave_dev_vol, 0, SETTINGS_MAX_VOLUME);
}

void EditorSettings::Save(ProfileStore& store) const {
    const size_t count = std::size(kSettingsFields);
    for (size_t i = 0; i < count; ++i) {
        // Swaps a flagged row with its successor: at veq_format_type (index 5), row 6 is written,
        // then row 5, and the extra increment moves on to row 7 so that nothing is written twice.
        // A flagged last row has no successor and is written in its own place.
        if (kSettingsFields[i].writtenAfterNext && i + 1 < count) {
            WriteField(store, kSettingsFields[i + 1], *this);
            WriteField(store, kSettingsFields[i], *this);
            ++i;
        } else {
            WriteField(store, kSettingsFields[i], *this);
        }
    }
}
