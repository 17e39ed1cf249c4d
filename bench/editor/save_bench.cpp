// The save of a hostile skin: 16 image and 16 sound elements naming one 64 MiB entry that
// compresses to a few KB, opened under a 64 MB image budget and saved as 32 entries of their
// own (2 GiB), beside a plain write of as many bytes from one buffer to a new file beside the
// last one, flushed to the disk and renamed over it: what the disk itself takes for a safe save.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "editor/model/skin_document.h"
#include "editor/model/tests/support/sample_skin.h"
#include "editor/model/tests/support/scripted_prompts.h"
#include "editor/model/tests/support/shared_entry_skin.h"
#include "forms/tests/support/hostile_skin.h"

namespace {

constexpr size_t kEntryLength = size_t(64) << 20;

void HostileSharedEntrySave(benchmark::State& state) {
    const int elements = int(state.range(0));
    const std::string folder = TemporaryFolder("save-bench");
    const std::string source = folder + "/shared-entry.zok";
    const std::string target = folder + "/saved.zok";
    WriteBytes(source, SharedEntrySkin(elements / 2, kEntryLength));
    ScriptedPrompts prompts;
    CZokskinDoc document;
    document.SetPrompts(&prompts);
    document.GetSkinManager().SetImageBudget(int64_t(64) << 20);
    if (!document.OnOpenDocument(source)) state.SkipWithError("open failed");
    for (auto _ : state) {
        if (!document.OnSaveDocument(target)) state.SkipWithError("save failed");
    }
    const uint64_t bytes = std::filesystem::file_size(target);
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
    state.counters["peak_mb"] = double(sample_skin::PeakResidentBytes()) / 1e6;
    std::filesystem::remove_all(folder);
}
BENCHMARK(HostileSharedEntrySave)
    ->Name("HostileSharedEntrySave/editor")
    ->Arg(32)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void PlainWriteFlushed(benchmark::State& state) {
    const int elements = int(state.range(0));
    const std::string folder = TemporaryFolder("save-bench-plain");
    const std::string target = folder + "/plain.bin";
    const std::string temporary = target + ".tmp";
    const std::vector<uint8_t> entry(kEntryLength, 1);
    for (auto _ : state) {
        int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        bool whole = fd >= 0;
        for (int i = 0; i < elements && whole; ++i) {
            for (size_t done = 0; done < entry.size() && whole;) {
                ssize_t n = ::write(fd, entry.data() + done, entry.size() - done);
                whole = n > 0;
                done += whole ? size_t(n) : 0;
            }
        }
        whole = whole && ::fsync(fd) == 0;
        if (fd >= 0) ::close(fd);
        whole = whole && ::rename(temporary.c_str(), target.c_str()) == 0;
        if (!whole) state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * elements * int64_t(kEntryLength));
    std::filesystem::remove_all(folder);
}
BENCHMARK(PlainWriteFlushed)
    ->Name("HostileSharedEntrySave/write+fsync+rename")
    ->Arg(32)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
