#pragma once
// A form resource manager for tests: it keeps every message it is given as UTF-8 and loads a
// skin archive from bytes, such as the sample skin's.
#include <cstdint>
#include <string>
#include <vector>

#include "forms/form_resource_manager.h"
#include "stdlib/description.h"

namespace sample_skin {
struct SkinRecipe;
}

class RecordingFormManager : public EFormResourceManager {
  public:
    void OutputError(const char* message) override;
    // The messages so far, and forgets them.
    std::vector<std::string> TakeMessages();

    // Reads the archive's bytes as a skin; LoadSkin's answer.
    ResultCode LoadSkinBytes(const std::vector<uint8_t>& bytes);
    // Builds the recipe's archive and reads it.
    ResultCode LoadRecipe(const sample_skin::SkinRecipe& recipe);
    // The bytes of the image buffers the item makes, made on its own (and deleted again).
    int64_t ItemImageBytes(const EDescription* item);

    std::vector<std::string> messages;
    EDescription document;
};

// The text of a system-code-page string as UTF-8.
std::string SystemTextToUtf8(const char* text);
