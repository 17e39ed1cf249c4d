// Import of 100 PNG pictures through the resource import's worker (a thread, the media loader,
// conversion to 32-bit RGBA, ids and entry names, the skin manager) beside a plain QImageReader
// loop over the same files converted to the same pixel form. The pictures are made once with
// Qt's PNG writer: 256 x 192, a gradient with noise, so that the coder has real work.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QImageReader>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "editor/model/import_job.h"
#include "editor/model/skin_document.h"
#include "editor/model/tests/support/sample_skin.h"
#include "graphics/zun_media_loader.h"
#include "platform/event.h"
#include "platform/qt/picture_decoder_qt.h"

namespace {

// Both benchmarks read one static set of generated files, made before their timed loops and
// deleted when the program ends. The import side starts a worker thread for each pass, waits for
// the dialog's end event and checks the job's result; the other side decodes on the calling
// thread. Both report through SetCounters, so their rates share one basis.
constexpr int kPictures = 100;
constexpr int kWidth = 256;
constexpr int kHeight = 192;

struct PictureSet {
    std::string folder;
    std::vector<std::string> paths;
    ~PictureSet() {
        if (!folder.empty()) std::filesystem::remove_all(folder);
    }
};

const PictureSet& Pictures() {
    static PictureSet set = [] {
        PictureSet made;
        made.folder = TemporaryFolder("import-bench");
        // The fixed seed gives the same noise, and so the same pixels, in every run.
        std::mt19937 random(7);
        for (int i = 0; i < kPictures; ++i) {
            QImage image(kWidth, kHeight, QImage::Format_ARGB32);
            for (int y = 0; y < kHeight; ++y) {
                auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
                // Picture 3 at x = 255 has red 258 & 0xFF = 2. Blue is noise from 96 to 159, and
                // alpha runs from 255 down to 192 every 64 columns, so premultiplying changes
                // colours.
                for (int x = 0; x < kWidth; ++x)
                    row[x] = qRgba((x + i) & 0xFF, (y * 2) & 0xFF, int(random() % 64) + 96, 255 - (x & 0x3F));
            }
            std::string path = made.folder + "/picture" + std::to_string(i) + ".png";
            image.save(QString::fromStdString(path), "PNG");
            made.paths.push_back(path);
        }
        return made;
    }();
    return set;
}

// The progress dialog of a run nobody watches.
class SilentDialog : public ProcessingDialog {
  public:
    bool WaitReady(uint32_t) override { return true; }
    void SetCaption(const std::string&) override {}
    void SetStatusText(const std::string&) override {}
    void SetProgress(int) override {}
    bool IsCancelled() const override { return false; }
    // Answers at once, so the worker never waits for a user; the count lets the benchmark treat a
    // box as a failed import.
    PromptAnswer MessageBoxFromAnyThread(const std::string&, const std::string&, PromptButtons, PromptIcon) override {
        ++boxes;
        return PromptAnswer::Ok;
    }
    void EndFromAnyThread(int) override { ended.Set(); }
    platform::Event ended{true, false};
    int boxes = 0;
};

void SetCounters(benchmark::State& state) {
    state.SetItemsProcessed(int64_t(state.iterations()) * kPictures);
    // Bytes are decoded pixels, not file sizes: 256 * 192 * 4 = 196,608 a picture.
    state.SetBytesProcessed(int64_t(state.iterations()) * kPictures * kWidth * kHeight * 4);
}

void ImportPicturesOurs(benchmark::State& state) {
    const PictureSet& set = Pictures();
    platform::InstallQtPictureDecoder();
    ZUNMediaLoader::InitializeGdiplus();
    for (auto _ : state) {
        // A new document for each pass keeps earlier imports out of the count. The job points to
        // the document and the dialog, so it is declared after them and destroyed first.
        CZokskinDoc document;
        SilentDialog dialog;
        ResourceImportJob job;
        job.dialog = &dialog;
        job.paths = set.paths;
        job.document = &document;
        std::thread worker([&job]() { InsertResourcesThread(&job); });
        dialog.ended.Wait();
        // The event can be set before the thread function has returned; the join must come before
        // the job and the box count are read or destroyed.
        worker.join();
        if (job.added.size() != size_t(kPictures) || dialog.boxes != 0) state.SkipWithError("import failed");
        benchmark::DoNotOptimize(document.GetSkinManager().GetResourceTable().GetLength());
    }
    ZUNMediaLoader::UninitializeGdiplus();
    SetCounters(state);
}

void ImportPicturesQImageReader(benchmark::State& state) {
    const PictureSet& set = Pictures();
    for (auto _ : state) {
        std::vector<QImage> images;
        images.reserve(set.paths.size());
        for (const std::string& path : set.paths) {
            QImageReader reader(QString::fromStdString(path));
            // A failed read gives a null image, which stays null through the conversion, so the
            // one check below covers both steps.
            QImage image = reader.read().convertToFormat(QImage::Format_ARGB32_Premultiplied);
            if (image.isNull()) state.SkipWithError("read failed");
            images.push_back(std::move(image));
        }
        benchmark::DoNotOptimize(images.data());
    }
    SetCounters(state);
}

}  // namespace

// The work runs on another thread while this one waits, so its own CPU time would miss most of it;
// wall time is used for both.
BENCHMARK(ImportPicturesOurs)->Name("ImportPictures/ours/100")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ImportPicturesQImageReader)
    ->Name("ImportPictures/qimagereader/100")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
