// Hostile skins under the budgets, with the default settings: one picture whose headers claim
// 8000 x 8000 named 64 and 256 times, read by the form resource manager, beside the same skin
// naming it only as often as the image budget admits (the decodes every open pays); and a page
// of 20 object items naming an 8000 x 8000 page, or a 1 x 1 page holding an 8000 x 8000 static
// text, or of 20 small check buttons whose style shows a 1400 x 1400 picture (a copy of it kept for
// every state), beside the page with as many items as the canvas budget builds. The difference is
// what the refused references cost.
#include <benchmark/benchmark.h>

#include <vector>

#include "forms/button_sprite.h"
#include "forms/sprite_interface.h"
#include "forms/tests/support/hostile_skin.h"
#include "forms/tests/support/skin_test_manager.h"
#include "graphics/image_buffer.h"

namespace {

int AdmittedReferences() { return int(FORM_DEFAULT_SKIN_IMAGE_BUDGET / ImageBufferCost(8000, 8000, 32)); }
int BuiltObjects() { return int(FORM_DEFAULT_CANVAS_BUDGET / ImageBufferCost(8000, 8000, 32)); }

void HostileImagesOpen(benchmark::State& state) {
    const std::vector<uint8_t> skin = sample_skin::RepeatedImageSkin(int(state.range(0)), 8000, 8000);
    for (auto _ : state) {
        RecordingFormManager m;
        if (m.LoadSkinBytes(skin) != 0) state.SkipWithError("open failed");
        benchmark::DoNotOptimize(m.GetImageBytesLoaded());
    }
    state.counters["peak_mb"] = double(sample_skin::PeakResidentBytes()) / 1e6;
}
BENCHMARK(HostileImagesOpen)->Name("HostileImagesOpen/runtime")->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(HostileImagesOpen)
    ->Name("HostileImagesOpen/admitted-only")
    ->Arg(AdmittedReferences())
    ->Unit(benchmark::kMillisecond);

// The page "ID_MAIN" of the skin built again and again.
void BuildMainPage(benchmark::State& state, const std::vector<uint8_t>& skin) {
    RecordingFormManager m;
    if (m.LoadSkinBytes(skin) != 0) state.SkipWithError("open failed");
    const EDescription* element = m.FindPage(u"ID_MAIN");
    for (auto _ : state) {
        ESpriteInterface page;
        if (m.LoadPageBackground(&page, element) == 0) m.LoadPageItems(&page, element);
        benchmark::DoNotOptimize(page.GetSpriteCount());
    }
    state.counters["peak_mb"] = double(sample_skin::PeakResidentBytes()) / 1e6;
}

void HostileObjectsBuild(benchmark::State& state) {
    BuildMainPage(state, sample_skin::ObjectCanvasSkin(int(state.range(0)), 8000, 8000));
}
BENCHMARK(HostileObjectsBuild)->Name("HostileObjectsBuild/runtime")->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(HostileObjectsBuild)
    ->Name("HostileObjectsBuild/built-only")
    ->Arg(BuiltObjects())
    ->Unit(benchmark::kMillisecond);

void HostileObjectTextsBuild(benchmark::State& state) {
    BuildMainPage(state, sample_skin::ObjectTextSkin(int(state.range(0)), 8000, 8000));
}
BENCHMARK(HostileObjectTextsBuild)->Name("HostileObjectTextsBuild/runtime")->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(HostileObjectTextsBuild)
    ->Name("HostileObjectTextsBuild/built-only")
    ->Arg(BuiltObjects())
    ->Unit(benchmark::kMillisecond);

// The buttons the canvas budget builds: each keeps a copy of the style's picture for every state.
int BuiltButtons() {
    return int(FORM_DEFAULT_CANVAS_BUDGET / (BUTTON_STATE_COUNT * ImageBufferCost(1400, 1400, 32)));
}

void HostileStyleButtonsBuild(benchmark::State& state) {
    BuildMainPage(state, sample_skin::LargeStyleButtonSkin(int(state.range(0)), 1400));
}
BENCHMARK(HostileStyleButtonsBuild)->Name("HostileStyleButtonsBuild/runtime")->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(HostileStyleButtonsBuild)
    ->Name("HostileStyleButtonsBuild/built-only")
    ->Arg(BuiltButtons())
    ->Unit(benchmark::kMillisecond);

}  // namespace
