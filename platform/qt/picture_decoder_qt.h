#pragma once
// The platform's picture decoder over Qt's image readers: every still or animated picture format
// Qt reads, opened from the named local file only.
#include <memory>

#include "platform/picture_decoder.h"

namespace platform {

std::unique_ptr<PictureDecoder> CreateQtPictureDecoder();
// Makes the Qt decoder the one the picture decoder's first start-up makes.
void InstallQtPictureDecoder();

}  // namespace platform
