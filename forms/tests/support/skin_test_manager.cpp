/*
 * Captures the manager's messages as UTF-8, feeds it skins from memory, and measures the image
 * memory one item takes.
 */
#include "forms/tests/support/skin_test_manager.h"

#include <utility>

#include "forms/sprite_interface.h"
#include "forms/tests/support/sample_skin.h"
#include "graphics/image_allowance.h"
#include "platform/codepage.h"
#include "stdlib/memory_file.h"

std::string SystemTextToUtf8(const char* text) {
    std::string out;
    platform::Cp932ToUtf8(text ? text : "", out);
    return out;
}

void RecordingFormManager::OutputError(const char* message) { messages.push_back(SystemTextToUtf8(message)); }

// Moves the list out and leaves an empty one, so a second call returns only newer messages.
std::vector<std::string> RecordingFormManager::TakeMessages() { return std::exchange(messages, {}); }

ResultCode RecordingFormManager::LoadSkinBytes(const std::vector<uint8_t>& bytes) {
    EMemoryFile view;
    view.Open(bytes.data(), bytes.size());
    // The description lands in the member document, which outlives this call, unlike the view.
    return LoadSkin(&view, &document);
}

ResultCode RecordingFormManager::LoadRecipe(const sample_skin::SkinRecipe& recipe) {
    return LoadSkinBytes(sample_skin::BuildZok(recipe));
}

int64_t RecordingFormManager::ItemImageBytes(const EDescription* item) {
    // Metered by an allowance outside the item's own build, which takes from it as well.
    const int64_t plenty = int64_t(1) << 40;
    ImageBufferAllowance meter(plenty);
    ESpriteInterface host;
    // The item is deleted while its host still exists; a null result would be harmless to delete.
    delete CreateItem(&host, item);
    return plenty - meter.Left();
}
