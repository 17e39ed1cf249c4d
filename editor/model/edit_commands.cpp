/*
 * Carries out editing commands on description trees and image resources without any widget. A move
 * takes two steps: MoveTargetIndex picks an insertion place, and MoveChild inserts a copy there
 * and removes the old element. The image and file commands report failure by a code or a message,
 * where an empty string means success.
 */
#include "editor/model/edit_commands.h"

#include "editor/model/insertion.h"
#include "editor/model/resources.h"
#include "editor/model/skin_manager.h"
#include "editor/model/text_convert.h"
#include "forms/form_resource_manager.h"
#include "graphics/alpha_channel.h"
#include "graphics/zun_media_loader.h"
#include "platform/safe_file.h"
#include "stdlib/description.h"
#include "stdlib/result_code.h"

namespace {

constexpr const char* kNoColourFrame = "画像を32ビットのRGB形式に変換できないため、αチャネルを読み込めませんでした。";

}  // namespace

EWideString UniquePastedPageId(ESkinManager& manager, const EWideString& id) {
    return MakeUniqueId(
        id, [&manager](const EWideString& candidate) { return manager.FindPage(candidate.GetText()) != nullptr; });
}

int MoveTargetIndex(int index, int count, int direction) {
    int target = index;
    switch (direction) {
        case MOVE_EARLIER:
            target = index - 1;
            break;
        case MOVE_FIRST:
            target = 0;
            break;
        case MOVE_LATER:
            // The target counts places while the old element is still there, so moving one step
            // later needs + 2: element 1 of 4 gets target 3 and ends at index 2 once the old one
            // is removed.
            target = index + 2;
            break;
        case MOVE_LAST:
            target = count;
            break;
        default:
            break;
    }
    if (target < 0) target = 0;
    // For the last element, a move later is cut back to count. That still differs from its index,
    // so MoveChild replaces it with a copy in the same position.
    if (target > count) target = count;
    return target;
}

EDescription* MoveChild(EDescription& parent, int index, int target) {
    if (index < 0 || index >= parent.GetContentCount() || target == index) return nullptr;
    EDescription* old = parent.GetContentAt(index);
    if (!old) return nullptr;
    auto* copy = new EDescription(*old);
    parent.InsertContent(target, copy);
    // Inserting at or before the old element shifts it by one: moving 2 to 0 leaves the old one at
    // 3. Callers must go on with the returned copy, since pointers to the old element no longer
    // hold.
    parent.RemoveContentAt(index >= target ? index + 1 : index);
    return copy;
}

int ConvertToRgba32(EImageResource& image) {
    if (image.ConvertEveryFrame(IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, 32) != 0) return 1;
    image.SetModified(1);
    return 0;
}

std::string Rgba32Failure(const EWideString& id) {
    return Utf8FromWide(id) +
           " をRGBA32形式に変換できませんでした（変換できない形式か、大きすぎるフレームがあります）。";
}

std::string LoadAlphaChannel(EImageResource& image, const std::string& path, bool premultiply) {
    ZUNMediaLoader gray;
    if (gray.LoadMediaFileUtf8(path, IMAGE_FORMAT_GRAY, 8, 0, 0) != 0 || !gray.GetImage()) {
        return path + " は対応していない画像ファイルです。";
    }
    const ImageBuffer* mask = gray.GetImage();
    const ImageBuffer* current = image.GetImage();
    if (!current || mask->width != current->width || mask->height != current->height) {
        return path + " は画像サイズが一致しません。";
    }
    // The merge goes into a 32-bit copy of the current frame. Every other frame becomes 32-bit
    // colour too, opaque, since the image is saved with one pixel form for all its frames; nothing
    // changes unless the copy, the merge and every frame's conversion succeed.
    int index = -1;
    // Finds the current frame's index by pointer. If it is not among the frames, index stays -1
    // and the function ends with an error before anything changes.
    for (uint32_t i = 0; i < image.GetFrameCount() && index < 0; ++i)
        if (image.GetFrame(i) == current) index = int(i);
    ImageBuffer* colour = index < 0 ? nullptr : ZUNMediaLoader::ConvertedFrame(current, IMAGE_FORMAT_RGB, 32);
    if (!colour) return kNoColourFrame;
    if (MergeAlphaChannel(colour, colour, mask, premultiply ? ALPHA_MERGE_PREMULTIPLY : 0, 0, 0) != 0) {
        ReleaseImageBuffer(colour);
        return path + " は対応していない画像ファイルです。";
    }
    // The first step that touches the image itself, taken only once the merged copy is ready. A
    // failure up to here releases that copy.
    if (image.ConvertEveryFrame(IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, 32) != 0) {
        ReleaseImageBuffer(colour);
        return kNoColourFrame;
    }
    // Replaces the converted frame, which lacks the new alpha channel, with the merged one. The
    // index is used because it holds whatever the conversion did to the frames.
    image.ReplaceFrame(uint32_t(index), colour);
    image.SetModified(1);
    return std::string();
}

std::string SaveResourceFile(EResourceData& resource, const std::string& path) {
    // Must run before the length and data are read, as it brings the bytes to be written up to
    // date. A non-zero code means failure.
    if (ResultCode prepared = resource.PrepareSave()) {
        if (prepared == ResourceTooLarge()) return ResourceTooLargeMessage(Utf8FromCp932(resource.src));
        return Utf8FromCp932(GetErrorMessage(prepared));
    }
    if (resource.GetLength() == 0) {
        return Utf8FromCp932(resource.src) + " はスキン内にデータがないため保存できません。";
    }
    // The old file stays whole until the new one is complete.
    platform::SafeReplaceError error;
    if (platform::ReplaceFileContents(path, resource.GetData(), size_t(resource.GetLength()), &error)) {
        return std::string();
    }
    // Failing to create the temporary file is reported as a file that could not be opened; a
    // failure at another step is reported as a failed write.
    const bool opened = error.step != platform::SafeReplaceError::Step::CreateTemporary;
    return path + (opened ? " への書き出しに失敗しました。" : " を開けませんでした。");
}
