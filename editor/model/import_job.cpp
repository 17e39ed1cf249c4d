/*
 * Converts the listed files on a worker thread, one at a time, and adds each result to the
 * document's resource table. The extension picks the conversion, the file name gives both the id
 * and the src, and the dialog carries progress, errors and the cancel request. A file that cannot
 * be converted gets a message and is skipped, while running out of memory ends the loop. Every way
 * out of the loop leads to the call that ends the dialog.
 */
#include "editor/model/import_job.h"

#include <memory>
#include <new>

#include "codec/image_info.h"
#include "editor/model/resources.h"
#include "editor/model/skin_document.h"
#include "editor/model/text_convert.h"
#include "graphics/kot_library.h"
#include "platform/event.h"
#include "stdlib/file_object.h"
#include "stdlib/raw_file.h"
#include "stdlib/result_code.h"

namespace {

// Folds only A to Z, so other bytes have to match exactly. Both strings must end together: WAV
// equals wav, but wavx fails the final test.
bool EqualsAsciiNoCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return i == a.size() && b[i] == 0;
}

std::string FileNameOf(const std::string& path) {
    // Only a forward slash separates folders here.
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The target pixel form of imported pictures, from the settings.
void PictureTarget(const ImportOptions& options, ImageFormat* format, uint32_t* bits) {
    // force_convert_rgba is tested first and wins when both settings are on, as they are by
    // default. With neither, format and bits are both 0.
    if (options.force_convert_rgba) {
        *format = IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA;
        *bits = 32;
    } else if (options.make_rgba32) {
        *format = IMAGE_FLAG_ALPHA;
        *bits = 0;
    } else {
        *format = 0;
        *bits = 0;
    }
}

void ShowError(ProcessingDialog* dialog, const std::string& text, const char* caption) {
    dialog->MessageBoxFromAnyThread(text, caption, PromptButtons::Ok, PromptIcon::Stop);
}

// One path converted into a resource, or null after its message was shown; memory that runs out
// on the way leaves nothing behind. ext is the archive extension the resource's src gets.
std::unique_ptr<EResourceData> ImportOne(ResourceImportJob* job, const std::string& path, std::string* ext) {
    const std::string extension = ImportExtensionOf(path);
    ProcessingDialog* dialog = job->dialog;
    if (EqualsAsciiNoCase(extension, "wav")) {
        auto sound = std::make_unique<ESoundResource>();
        ResultCode result = sound->ImportWave(path, job->options.wuz_parameter);
        if (result != 0) {
            // The half-made sound is freed before the box, which holds this thread until the user
            // answers.
            sound.reset();
            ShowError(dialog, Utf8FromCp932(GetErrorMessage(result)), IMPORT_WUZ_COMPRESS_CAPTION);
            return nullptr;
        }
        *ext = ".wuz";
        return sound;
    }
    if (EqualsAsciiNoCase(extension, "wuz")) {
        ERawFile file;
        if (file.OpenUtf8(path, FILE_OPEN_READ | FILE_OPEN_SHARE_READ) != 0) {
            ShowError(dialog, path + IMPORT_CANNOT_OPEN, IMPORT_WUZ_READ_CAPTION);
            return nullptr;
        }
        auto sound = std::make_unique<ESoundResource>();
        bool ok = sound->AssignFrom(&file, file.GetLength()) == 0;
        file.Close();
        // Two tests: the bytes must be taken over, and the result must then open as a stream.
        if (!ok || sound->OpenStream() != 0) {
            sound.reset();
            ShowError(dialog, path + IMPORT_BAD_WUZ, IMPORT_WUZ_READ_CAPTION);
            return nullptr;
        }
        *ext = ".wuz";
        return sound;
    }
    // Whatever is neither wav nor wuz is tried as a picture, including files without an extension.
    ImageFormat format = 0;
    uint32_t bits = 0;
    PictureTarget(job->options, &format, &bits);
    auto image = std::make_unique<EImageResource>();
    bool loaded = image->LoadMediaFileUtf8(path, format, bits, 0, 0) == 0 && image->GetImage() != nullptr;
    if (!loaded) {
        image.reset();
        ShowError(dialog, path + IMPORT_BAD_IMAGE, IMPORT_IMAGE_CAPTION);
        return nullptr;
    }
    // Encoded at the next save.
    image->SetModified(1);
    *ext = ".veq";
    return image;
}

}  // namespace

std::string ImportTitleOf(const std::string& path) {
    std::string name = FileNameOf(path);
    // Cuts at the last dot: a/b.tar.gz gives the title b.tar and the extension gz, and a file
    // named just .wav gives an empty title.
    size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string ImportExtensionOf(const std::string& path) {
    std::string name = FileNameOf(path);
    size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

EWideString MakeImportId(ESkinManager& manager, const std::string& title) {
    std::u16string id = u"ID_";
    EWideString wide = WideFromUtf8(title);
    for (uint32_t i = 0; i < uint32_t(wide.GetLength()); ++i) {
        // Only a to z are raised; other letters pass through unchanged. The title "my pic" becomes
        // ID_MY_PIC.
        char16_t c = wide.GetText()[i];
        if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
        if (c <= 32) c = u'_';
        id.push_back(c);
    }
    EWideString base(id.c_str(), int(id.size()));
    if (!manager.FindResource(base.GetText())) return base;
    for (uint64_t n = 1;; ++n) {
        // Each try starts again from the plain id, so the digits do not pile up: ID_A, ID_A1,
        // ID_A2. Files imported earlier in the same run count as well, as they are already in the
        // manager.
        std::u16string numbered = id;
        for (char c : std::to_string(n)) numbered.push_back(char16_t(c));
        if (!manager.FindResource(numbered.c_str())) return EWideString(numbered.c_str(), int(numbered.size()));
    }
}

namespace {

// The file's failure told with the caption of its kind; a box that cannot be shown is left out.
void TellFailure(ProcessingDialog* dialog, const std::string& path, const char* what) noexcept {
    // Building the text allocates and may throw again, most likely when memory has just run out.
    // The function is noexcept, so an exception that got past the catch would end the program.
    try {
        const std::string extension = ImportExtensionOf(path);
        const char* caption = EqualsAsciiNoCase(extension, "wav")   ? IMPORT_WUZ_COMPRESS_CAPTION
                              : EqualsAsciiNoCase(extension, "wuz") ? IMPORT_WUZ_READ_CAPTION
                                                                    : IMPORT_IMAGE_CAPTION;
        ShowError(dialog, path + what, caption);
    } catch (...) {
    }
}

}  // namespace

std::string ImportCaption(size_t t, size_t n) {
    return "リソース挿入中です… [" + std::to_string(t + 1) + "/" + std::to_string(n) + "]";
}

int InsertResourcesThread(ResourceImportJob* job) {
    kotInitializeTask();
    ProcessingDialog* dialog = job->dialog;
    // The dialog must be set up before its caption, text or progress is touched.
    dialog->WaitReady(platform::INFINITE_WAIT);
    ESkinManager& manager = job->document->GetSkinManager();
    const size_t n = job->paths.size();
    for (size_t t = 0; t < n; ++t) {
        const std::string& path = job->paths[t];
        try {
            dialog->SetCaption(ImportCaption(t, n));
            dialog->SetStatusText(path);
            // Counts the file being started as done: with three files the bar shows 85, 170 and
            // 256. The 64-bit product keeps a long list from overflowing.
            dialog->SetProgress(int(uint64_t(PROCESSING_PROGRESS_MAX) * (t + 1) / n));
            // A cancel is noticed only between files; a conversion under way runs to its end, and
            // files already added stay.
            if (dialog->IsCancelled()) break;
            std::string ext;
            std::unique_ptr<EResourceData> resource = ImportOne(job, path, &ext);
            if (!resource) continue;
            const std::string title = ImportTitleOf(path);
            const EWideString id = MakeImportId(manager, title);
            // The src takes the extension of the converted form, so pic.png is stored as pic.veq.
            resource->src = Cp932FromWide(WideFromUtf8(title + ext));
            // The table takes the resource, also when it throws (it is deleted then).
            manager.AddResource(id.GetText(), resource.release()->AsObject());
            job->added.push_back(id);
        } catch (const std::bad_alloc&) {
            // Memory that cannot be had stops the import at this file, as a cancel would: what
            // was added before it stays.
            TellFailure(dialog, path, IMPORT_OUT_OF_MEMORY);
            break;
        } catch (...) {
            // Any other failure of one file (a table that can hold no more) leaves it out, and
            // the import goes on.
            TellFailure(dialog, path, IMPORT_FAILED);
        }
    }
    // Reached after a finished run, a cancel and a memory failure alike; without it the GUI thread
    // would stay in the modal loop.
    dialog->EndFromAnyThread(1);
    kotCloseTask();
    return 0;
}
