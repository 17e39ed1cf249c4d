// The editor's document and tree: opening and saving skins of 500 to 8,000 resources beside plain
// reading and writing (with fsync) of the same bytes, and building the
// skin tree of 12,000 nodes beside filling a bare QTreeWidget with the same labels.
// Form commits on a skin of about 3,200 items: the page table marked stale and copied once at
// the next lookup, beside copying every page at each commit.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QTreeWidget>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "codec/archive_entry.h"
#include "editor/model/parallel_in_order.h"
#include "editor/model/resources.h"
#include "editor/model/skin_document.h"
#include "editor/model/tests/support/large_skin.h"
#include "editor/model/tests/support/memory_tree_sink.h"
#include "editor/model/tests/support/sample_skin.h"
#include "editor/model/tests/support/scripted_prompts.h"
#include "editor/skin_editor_app.h"
#include "editor/skin_tree_view.h"
#include "graphics/kot_library.h"
#include "stdlib/description.h"

namespace {

struct LargeSkin {
    std::string folder;
    std::string path;
    size_t bytes = 0;
};

const std::string& BenchFolder() {
    static std::string folder = TemporaryFolder("bench");
    return folder;
}

// A skin of the given number of resources, written once per run: for every 11 resources 10
// images of 64 x 48 and 1 sound, and 4 pages of 8 items (550 resources: 500 images, 50 sounds,
// 200 pages).
const LargeSkin& Large(int resources = 550) {
    static std::map<int, LargeSkin> made;
    auto found = made.find(resources);
    if (found != made.end()) return found->second;
    LargeSkin s;
    s.folder = BenchFolder();
    s.path = s.folder + "/large" + std::to_string(resources) + ".zok";
    const int sounds = resources / 11;
    const int images = resources - sounds;
    const int pages = resources * 4 / 11;
    std::string text = "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n<skin>\r\n<resource>\r\n";
    std::vector<SampleEntry> entries;
    entries.push_back({"system.inf", ARCHIVE_ENCODE_COMPRESSED, {}});
    Bytes image = SampleImageFile(64, 48, 1, 7);
    Bytes sound = SampleSoundFile(8000);
    for (int i = 0; i < images; ++i) {
        std::string n = std::to_string(i);
        text += "<image id=\"ID_IMG" + n + "\" src=\"img" + n + ".veq\"/>\r\n";
        entries.push_back({"img" + n + ".veq", 0, image});
    }
    for (int i = 0; i < sounds; ++i) {
        std::string n = std::to_string(i);
        text += "<sound id=\"ID_SND" + n + "\" src=\"snd" + n + ".wuz\"/>\r\n";
        entries.push_back({"snd" + n + ".wuz", 0, sound});
    }
    text += "</resource>\r\n<declare_style>\r\n<style id=\"ID_TEXT\" type=\"static_text\"/>\r\n</declare_style>\r\n";
    for (int p = 0; p < pages; ++p) {
        text += "<page id=\"ID_PAGE" + std::to_string(p) + "\" width=\"640\" height=\"480\">\r\n";
        for (int k = 0; k < 8; ++k) {
            text += "<static_text id=\"ID_T" + std::to_string(k) + "\" style=\"ID_TEXT\" x=\"" +
                    std::to_string(k * 10) + "\" y=\"4\" width=\"60\" height=\"20\">テキスト</static_text>\r\n";
        }
        text += "</page>\r\n";
    }
    text += "</skin>\r\n";
    entries[0].data = ShiftJis(text);
    Bytes archive = SampleArchive(entries);
    WriteBytes(s.path, archive);
    s.bytes = archive.size();
    return made.emplace(resources, s).first->second;
}

// Time per resource as a counter, so that the sizes of one run compare directly: the inverted
// rate of resources is the (real) time per resource, printed in seconds with its prefix.
void CountResources(benchmark::State& state, int resources, size_t bytes) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.counters["resources"] = resources;
    state.counters["time_per_resource"] = benchmark::Counter(double(state.iterations()) * resources,
                                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void SkinOpenOurs(benchmark::State& state) {
    const int resources = int(state.range(0));
    const LargeSkin& skin = Large(resources);
    ScriptedPrompts prompts;
    for (auto _ : state) {
        auto document = std::make_unique<CZokskinDoc>();
        document->SetPrompts(&prompts);
        if (!document->OnOpenDocument(skin.path)) state.SkipWithError("open failed");
        benchmark::DoNotOptimize(document->GetSkinManager().GetResourceTable().GetLength());
        // The open alone is timed, not the document's end.
        state.PauseTiming();
        document.reset();
        state.ResumeTiming();
    }
    CountResources(state, resources, skin.bytes);
}

void SkinOpenPlainRead(benchmark::State& state) {
    const int resources = int(state.range(0));
    const LargeSkin& skin = Large(resources);
    std::vector<uint8_t> buffer(skin.bytes);
    for (auto _ : state) {
        int fd = ::open(skin.path.c_str(), O_RDONLY);
        size_t done = 0;
        while (done < buffer.size()) {
            ssize_t got = ::read(fd, buffer.data() + done, buffer.size() - done);
            if (got <= 0) break;
            done += size_t(got);
        }
        ::close(fd);
        benchmark::DoNotOptimize(buffer.data());
    }
    CountResources(state, resources, skin.bytes);
}

void SkinSaveOurs(benchmark::State& state) {
    const int resources = int(state.range(0));
    const LargeSkin& skin = Large(resources);
    ScriptedPrompts prompts;
    CZokskinDoc document;
    document.SetPrompts(&prompts);
    document.OnOpenDocument(skin.path);
    std::string target = skin.folder + "/saved.zok";
    for (auto _ : state) {
        if (!document.OnSaveDocument(target)) state.SkipWithError("save failed");
    }
    CountResources(state, resources, size_t(std::filesystem::file_size(target)));
}

void SkinSavePlainWriteFsync(benchmark::State& state) {
    const int resources = int(state.range(0));
    const LargeSkin& skin = Large(resources);
    Bytes bytes = ReadBytes(skin.path);
    std::string target = skin.folder + "/plain.zok";
    for (auto _ : state) {
        int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (put <= 0) break;
            done += size_t(put);
        }
        ::fsync(fd);
        ::close(fd);
    }
    CountResources(state, resources, bytes.size());
}

// The skin of 800 pictures from 64 x 64 up to 1024 x 768 (with 200 sounds, 60 styles and 40
// pages), opened with its pictures decoded on one thread and on one per processor.
const std::string& PicturesSkin() {
    static std::string path = [] {
        std::string p = BenchFolder() + "/pictures.zok";
        WriteBytes(p, LargeSkinArchive(LargeSkinShape()));
        return p;
    }();
    return path;
}

void SkinOpenPictures(benchmark::State& state) {
    const unsigned threads = state.range(0) > 0 ? unsigned(state.range(0)) : ProcessorCount();
    const std::string& path = PicturesSkin();
    ScriptedPrompts prompts;
    for (auto _ : state) {
        auto document = std::make_unique<CZokskinDoc>();
        document->SetPrompts(&prompts);
        document->GetSkinManager().SetDecodeThreads(threads);
        if (!document->OnOpenDocument(path)) state.SkipWithError("open failed");
        benchmark::DoNotOptimize(document->GetSkinManager().GetResourceTable().GetLength());
        // The open alone is timed, not the document's end.
        state.PauseTiming();
        document.reset();
        state.ResumeTiming();
    }
    state.counters["threads"] = threads;
    state.counters["pictures"] = LargeSkinShape().images;
}

// A document whose tree has about 12,000 nodes: 3 roots, 500 resources, 1 style, 200 pages of
// 56 items.
struct TreeSkin {
    ScriptedPrompts prompts;
    MemoryProfileStore store;
    std::unique_ptr<CSkinEditorApp> app;
    size_t nodes = 0;
};

TreeSkin& Tree() {
    static TreeSkin skin = [] {
        TreeSkin s;
        s.app = std::make_unique<CSkinEditorApp>(s.store, s.prompts);
        ESkinManager& manager = s.app->Document().GetSkinManager();
        for (int i = 0; i < 500; ++i) {
            manager.AddResource(WideFromUtf8("ID_IMG" + std::to_string(i)).GetText(),
                                (new EImageResource())->AsObject());
        }
        EDescription style;
        style.SetTag(u"style");
        style.SetAttrString(u"id", u"ID_TEXT");
        style.SetAttrString(u"type", u"static_text");
        manager.AddStyle(&style);
        for (int p = 0; p < 200; ++p) {
            auto* page = new EDescription();
            page->SetTag(u"page");
            page->SetAttrString(u"id", WideFromUtf8("ID_PAGE" + std::to_string(p)).GetText());
            for (int k = 0; k < 56; ++k) {
                auto* item = new EDescription();
                item->SetTag(u"static_text");
                item->SetAttrString(u"id", WideFromUtf8("ID_T" + std::to_string(k)).GetText());
                page->AddContent(item);
            }
            manager.GetPageList().AddContent(page);
        }
        MemoryTreeSink sink;
        RebuildTree(s.app->Document(), sink, nullptr);
        std::function<size_t(const MemoryTreeSink::MemoryNode&)> count = [&](const MemoryTreeSink::MemoryNode& n) {
            size_t total = n.children.size();
            for (auto& child : n.children) total += count(*child);
            return total;
        };
        s.nodes = count(sink.top);
        return s;
    }();
    return skin;
}

void TreeBuildOurs(benchmark::State& state) {
    TreeSkin& skin = Tree();
    CSkinTreeView view(*skin.app);
    for (auto _ : state) view.Rebuild(nullptr);
    state.counters["nodes"] = double(skin.nodes);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(skin.nodes));
}

void TreeBuildBareQTreeWidget(benchmark::State& state) {
    TreeSkin& skin = Tree();
    MemoryTreeSink sink;
    RebuildTree(skin.app->Document(), sink, nullptr);
    QTreeWidget tree;
    std::function<void(QTreeWidgetItem*, const MemoryTreeSink::MemoryNode&)> fill =
        [&](QTreeWidgetItem* parent, const MemoryTreeSink::MemoryNode& node) {
            for (auto& child : node.children) {
                auto* item = new QTreeWidgetItem();
                item->setText(0, QString::fromStdString(child->label));
                if (parent) {
                    parent->addChild(item);
                } else {
                    tree.addTopLevelItem(item);
                }
                fill(item, *child);
                item->setExpanded(child->expanded);
            }
        };
    for (auto _ : state) {
        tree.clear();
        fill(nullptr, sink.top);
    }
    state.counters["nodes"] = double(skin.nodes);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(skin.nodes));
}

// The document of a skin of 40 pages of 10 up to 150 items (about 3,200 items), few images.
struct PagesSkin {
    ScriptedPrompts prompts;
    CZokskinDoc document;
    size_t items = 0;
};

PagesSkin& Pages() {
    static PagesSkin skin;
    static bool made = [] {
        LargeSkinShape shape;
        shape.images = 40;
        shape.sounds = 0;
        std::string path = BenchFolder() + "/pages.zok";
        WriteBytes(path, LargeSkinArchive(shape));
        skin.document.SetPrompts(&skin.prompts);
        skin.document.OnOpenDocument(path);
        EDescription& pages = skin.document.GetSkinManager().GetPageList();
        for (int i = 0; i < pages.GetContentCount(); ++i)
            skin.items += size_t(pages.GetContentAt(i)->GetContentCount());
        return true;
    }();
    (void)made;
    return skin;
}

// What a form's commit costs the page table, then a lookup of a page: ours marks the table
// stale and copies it once at the lookup; beside it, copying every page at each commit.
void PageCommitsOurs(benchmark::State& state) {
    PagesSkin& skin = Pages();
    for (auto _ : state) {
        for (int commit = 0; commit < 10; ++commit) skin.document.RebuildPageTable();
        benchmark::DoNotOptimize(skin.document.GetSkinManager().FindPage(u"ID_PAGE39"));
    }
    state.counters["items"] = double(skin.items);
}

void PageCommitsCopyEveryTime(benchmark::State& state) {
    PagesSkin& skin = Pages();
    ESkinManager& manager = skin.document.GetSkinManager();
    for (auto _ : state) {
        for (int commit = 0; commit < 10; ++commit) {
            manager.ClearPages();
            manager.LoadPages(&manager.GetPageList());
        }
        benchmark::DoNotOptimize(manager.EFormResourceManager::FindPage(u"ID_PAGE39"));
    }
    state.counters["items"] = double(skin.items);
}

}  // namespace

// Skins of 500 to 8,000 resources, each size opened and saved beside a plain read and a plain
// write with fsync of the same bytes.
void ResourceCounts(benchmark::internal::Benchmark* b) {
    for (int n : {500, 1000, 2000, 4000, 8000}) b->Arg(n);
}
BENCHMARK(SkinOpenOurs)->Name("SkinOpen/ours")->Apply(ResourceCounts)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SkinOpenPlainRead)
    ->Name("SkinOpen/plain_read")
    ->Apply(ResourceCounts)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(SkinSaveOurs)->Name("SkinSave/ours")->Apply(ResourceCounts)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SkinSavePlainWriteFsync)
    ->Name("SkinSave/plain_write_fsync")
    ->Apply(ResourceCounts)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
// 800 pictures on 1, 2, 4 and 8 threads, and on one per processor (beyond the default's cap).
BENCHMARK(SkinOpenPictures)
    ->Name("SkinOpenPictures/ours")
    ->ArgName("threads")
    ->Args({1})
    ->Args({2})
    ->Args({4})
    ->Args({8})
    ->Args({0})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(TreeBuildOurs)->Name("TreeBuild/ours/12000")->Unit(benchmark::kMillisecond);
BENCHMARK(TreeBuildBareQTreeWidget)->Name("TreeBuild/bare_qtreewidget/12000")->Unit(benchmark::kMillisecond);
BENCHMARK(PageCommitsOurs)->Name("PageCommits/ours/10x3200")->Unit(benchmark::kMillisecond);
BENCHMARK(PageCommitsCopyEveryTime)->Name("PageCommits/copy_every_time/10x3200")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    kotInitializeLibrary();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(BenchFolder());
    return 0;
}
