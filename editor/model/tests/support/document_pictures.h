#pragma once
// The pictures of a document, for tests that compare one read or import with another: each
// image resource's id with, for every frame, its format, depth, size and colours.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "editor/model/resources.h"
#include "editor/model/skin_document.h"
#include "editor/model/text_convert.h"
#include "forms/tests/support/pixel_golden.h"
#include "graphics/image_buffer.h"

using DocumentPictures = std::vector<std::pair<std::string, std::vector<uint32_t>>>;

inline DocumentPictures PicturesOf(CZokskinDoc& document) {
    DocumentPictures pictures;
    auto& table = document.GetSkinManager().GetResourceTable();
    for (uint32_t i = 0; i < table.GetLength(); ++i) {
        const auto* entry = table.GetAt(int(i));
        EImageResource* image = AsImageResource(entry->object);
        if (!image) continue;
        std::vector<uint32_t> frames;
        for (uint32_t f = 0; f < image->GetFrameCount(); ++f) {
            const ImageBuffer* frame = image->GetFrame(f);
            const PixelDump dump = DumpImage(frame);
            frames.insert(frames.end(), {uint32_t(frame->format), frame->bitsPerPixel, uint32_t(dump.width),
                                         uint32_t(dump.height)});
            frames.insert(frames.end(), dump.pixels.begin(), dump.pixels.end());
        }
        pictures.emplace_back(Utf8FromWide(entry->tag.GetText(), entry->tag.GetLength()), std::move(frames));
    }
    return pictures;
}
