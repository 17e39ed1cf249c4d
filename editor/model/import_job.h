#pragma once
// Resource import: pictures, animations and sounds named by paths are converted one by one on
// a worker thread and added to the document's skin manager under ids made from their file
// names. The worker reports its progress, its errors and learns of a cancel through the
// progress dialog alone (the ProcessingDialog below); while it runs, the GUI thread sits in the
// dialog's modal loop and leaves the document alone.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "editor/model/prompts.h"
#include "stdlib/estring.h"

class CZokskinDoc;
class ESkinManager;

// Caption and control texts of the progress dialog.
inline constexpr const char* PROCESSING_CAPTION = "処理中です";
inline constexpr const char* PROCESSING_CANCEL_TEXT = "ｷｬﾝｾﾙ";
// Range of the progress bar.
constexpr int PROCESSING_PROGRESS_MAX = 256;

// What the worker sees of the progress dialog. Every call but the dialog's own answers may come
// from any thread; texts are UTF-8.
class ProcessingDialog {
  public:
    virtual ~ProcessingDialog() = default;
    // Waits until the dialog has been set up (INFINITE_WAIT: for ever); false when the time ran
    // out first.
    virtual bool WaitReady(uint32_t timeoutMs) = 0;
    virtual void SetCaption(const std::string& text) = 0;
    virtual void SetStatusText(const std::string& text) = 0;
    // 0 to PROCESSING_PROGRESS_MAX.
    virtual void SetProgress(int position) = 0;
    // The user asked to stop (set by the dialog's cancel button).
    virtual bool IsCancelled() const = 0;
    // Shows a message box owned by the dialog on the dialog's thread; another thread waits for
    // the answer.
    virtual PromptAnswer MessageBoxFromAnyThread(const std::string& text, const std::string& caption,
                                                 PromptButtons buttons, PromptIcon icon) = 0;
    // Ends the dialog with the result (at once on its own thread, by a posted request otherwise).
    virtual void EndFromAnyThread(int result) = 0;
};

// The settings an import reads, copied when the job is made.
struct ImportOptions {
    bool force_convert_rgba = true;
    bool make_rgba32 = true;
    int32_t wuz_parameter = 4;
};

// What the worker is handed.
struct ResourceImportJob {
    ProcessingDialog* dialog = nullptr;
    std::vector<std::string> paths;  // UTF-8, in the order they were chosen or dropped
    CZokskinDoc* document = nullptr;
    ImportOptions options;
    // Filled by the worker: the ids it added, in order.
    std::vector<EWideString> added;
};

// Texts of the import's message boxes (UTF-8).
inline constexpr const char* IMPORT_WUZ_COMPRESS_CAPTION = "WUZ 圧縮エラー";
inline constexpr const char* IMPORT_WUZ_READ_CAPTION = "WUZ 読み込みエラー";
inline constexpr const char* IMPORT_IMAGE_CAPTION = "画像読み込みエラー";
inline constexpr const char* IMPORT_CANNOT_OPEN = "を開けませんでした。";
inline constexpr const char* IMPORT_BAD_WUZ = "は不正な WUZ ファイルです。";
inline constexpr const char* IMPORT_BAD_IMAGE = "は認識できない画像ファイルです。";
// A file whose import ran out of memory; the import stops there.
inline constexpr const char* IMPORT_OUT_OF_MEMORY = " を挿入できませんでした。メモリが不足しています。";
// A file whose import failed otherwise (a table that can hold no more); the import goes on.
inline constexpr const char* IMPORT_FAILED = " を挿入できませんでした。";

// The filter of the import's file dialog.
inline constexpr const char* IMPORT_FILE_FILTER =
    "Quarn media files|*.veq;*.jov;*.wuz|Generic media files|*.bmp;*.jpg;*.png;*.wav;*.avi|All files|*.*||";

// The worker: starts its task, waits for the dialog, imports every path until the dialog is
// cancelled, ends the dialog with 1 and closes its task. Returns 0.
int InsertResourcesThread(ResourceImportJob* job);

// The file name of a UTF-8 path without folder and extension, and its extension (without the
// dot, empty when there is none).
std::string ImportTitleOf(const std::string& path);
std::string ImportExtensionOf(const std::string& path);
// "ID_" + the title with a to z made upper case and every character of code 32 or below made
// "_", with 1, 2, ... appended while the manager has a resource under it.
EWideString MakeImportId(ESkinManager& manager, const std::string& title);
// The caption the worker shows for file t (from 0) of n: "リソース挿入中です… [t+1/n]".
std::string ImportCaption(size_t t, size_t n);
