// Hostile skins opened by the editor under the default budgets: one picture whose headers claim
// 8000 x 8000 named 64 and 256 times, beside the same skin naming it only as often as the image
// budget admits (the decodes every open pays); and the canvas building a page of 20 object items
// naming an 8000 x 8000 page, beside the page with as many objects as the canvas budget builds;
// and 64 image and 64 sound elements naming one 64 MiB entry that compresses to a few KB, beside
// one image and one sound naming it (the one decompression every open of it pays); and an
// 8000 x 8000 page on an 8000 x 8000 base page, both holding object items naming an 8000 x 8000
// page, built and composed on the canvas, beside the page alone (its canvas and checkerboard).
#include <benchmark/benchmark.h>

#include <string>

#include "editor/model/editor_state.h"
#include "editor/model/page_canvas.h"
#include "editor/model/skin_document.h"
#include "editor/model/tests/support/sample_skin.h"
#include "editor/model/tests/support/scripted_prompts.h"
#include "editor/model/tests/support/shared_entry_skin.h"
#include "forms/tests/support/hostile_skin.h"
#include "graphics/image_buffer.h"

namespace {

std::string HostileFile(const std::string& name, const Bytes& bytes) {
    static const std::string folder = TemporaryFolder("budget-bench");
    const std::string path = folder + "/" + name + ".zok";
    WriteBytes(path, bytes);
    return path;
}

int AdmittedReferences() { return int(FORM_DEFAULT_SKIN_IMAGE_BUDGET / ImageBufferCost(8000, 8000, 32)); }
int BuiltObjects() { return int(FORM_DEFAULT_CANVAS_BUDGET / ImageBufferCost(8000, 8000, 32)); }

void HostileImagesOpen(benchmark::State& state) {
    const int references = int(state.range(0));
    const std::string path =
        HostileFile("images" + std::to_string(references), sample_skin::RepeatedImageSkin(references, 8000, 8000));
    ScriptedPrompts prompts;
    for (auto _ : state) {
        CZokskinDoc document;
        document.SetPrompts(&prompts);
        if (!document.OnOpenDocument(path)) state.SkipWithError("open failed");
        benchmark::DoNotOptimize(document.GetSkinManager().GetImageBytesLoaded());
    }
    state.counters["peak_mb"] = double(sample_skin::PeakResidentBytes()) / 1e6;
}
BENCHMARK(HostileImagesOpen)->Name("HostileImagesOpen/editor")->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(HostileImagesOpen)
    ->Name("HostileImagesOpen/admitted-only")
    ->Arg(AdmittedReferences())
    ->Unit(benchmark::kMillisecond);

void HostileSharedEntryOpen(benchmark::State& state) {
    const int references = int(state.range(0));
    const std::string path =
        HostileFile("shared-entry" + std::to_string(references), SharedEntrySkin(references, size_t(64) << 20));
    ScriptedPrompts prompts;
    for (auto _ : state) {
        CZokskinDoc document;
        document.SetPrompts(&prompts);
        if (!document.OnOpenDocument(path)) state.SkipWithError("open failed");
        benchmark::DoNotOptimize(document.GetSkinManager().GetResourceTable().GetLength());
    }
    state.counters["peak_mb"] = double(sample_skin::PeakResidentBytes()) / 1e6;
}
BENCHMARK(HostileSharedEntryOpen)->Name("HostileSharedEntryOpen/editor")->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(HostileSharedEntryOpen)->Name("HostileSharedEntryOpen/one-reference")->Arg(1)->Unit(benchmark::kMillisecond);

void HostileObjectsBuild(benchmark::State& state) {
    const int objects = int(state.range(0));
    const std::string path =
        HostileFile("objects" + std::to_string(objects), sample_skin::ObjectCanvasSkin(objects, 8000, 8000));
    ScriptedPrompts prompts;
    CZokskinDoc document;
    document.SetPrompts(&prompts);
    if (!document.OnOpenDocument(path)) state.SkipWithError("open failed");
    PageCanvas canvas(document.GetSkinManager().GetPageList().GetContentAt(0));
    for (auto _ : state) {
        canvas.Build(document.GetSkinManager(), nullptr);
        benchmark::DoNotOptimize(canvas.View().GetSpriteCount());
    }
    state.counters["peak_mb"] = double(sample_skin::PeakResidentBytes()) / 1e6;
}
BENCHMARK(HostileObjectsBuild)->Name("HostileObjectsBuild/canvas")->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(HostileObjectsBuild)
    ->Name("HostileObjectsBuild/built-only")
    ->Arg(BuiltObjects())
    ->Unit(benchmark::kMillisecond);

void HostileBasePageShown(benchmark::State& state) {
    const bool alone = state.range(0) == 0;
    const std::string path =
        HostileFile(alone ? "page-alone" : "base-page-objects",
                    alone ? sample_skin::ObjectCanvasSkin(0, 8000, 8000) : sample_skin::BasePageObjectSkin(8000));
    ScriptedPrompts prompts;
    CZokskinDoc document;
    document.SetPrompts(&prompts);
    if (!document.OnOpenDocument(path)) state.SkipWithError("open failed");
    // The page alone: the blank 8000 x 8000 page ID_BIG of the object skin.
    EDescription& pages = document.GetSkinManager().GetPageList();
    PageCanvas canvas(pages.GetContentAt(alone ? pages.GetContentCount() - 1 : 0));
    for (auto _ : state) {
        canvas.Build(document.GetSkinManager(),
                     [](ImageBuffer* image) { DrawCheckerboard(image, 0xFFFFFF, 0xC4C4C4); });
        canvas.View().UpdateImage();
        benchmark::DoNotOptimize(canvas.View().GetImage());
    }
    state.counters["peak_mb"] = double(sample_skin::PeakResidentBytes()) / 1e6;
}
BENCHMARK(HostileBasePageShown)->Name("HostileBasePageShown/canvas")->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(HostileBasePageShown)->Name("HostileBasePageShown/page-alone")->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
