// Resource import on its worker thread: pictures, WAVE sounds (PCM and compressed) and WUZ files
// become resources with ids and entry names made from their file names; a cancel stops before
// the next file and keeps what was done; each failing file shows one message box with its
// caption and the others are imported. The worker talks to a dialog of its own that stands in
// for the progress dialog, from its own thread.
#include "editor/model/import_job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

#include "codec/tests/support/allocation_sweep.h"
#include "editor/model/resources.h"
#include "editor/model/skin_document.h"
#include "editor/model/tests/support/document_pictures.h"
#include "editor/model/tests/support/import_files.h"
#include "editor/model/tests/support/sample_skin.h"
#include "editor/model/tests/support/scripted_prompts.h"
#include "editor/model/text_convert.h"
#include "graphics/image_buffer.h"
#include "graphics/kot_library.h"
#include "platform/audio_converter.h"
#include "platform/device_context.h"
#include "platform/event.h"
#include "platform/picture_decoder.h"

#ifdef KOT_HAVE_PLATFORM_QT
#include "platform/qt/picture_decoder_qt.h"
#endif

namespace {

// The progress dialog as the worker sees it; the test thread plays the GUI thread.
class FakeDialog : public ProcessingDialog {
  public:
    struct Box {
        std::string text;
        std::string caption;
        PromptIcon icon;
    };

    bool WaitReady(uint32_t timeoutMs) override { return ready.Wait(timeoutMs); }
    void SetCaption(const std::string& text) override {
        std::lock_guard<std::mutex> guard(mutex);
        captions.push_back(text);
    }
    // Memory runs out as file failStatusAt (from 1) is announced, or a table is full there.
    void SetStatusText(const std::string& text) override {
        std::lock_guard<std::mutex> guard(mutex);
        if (++announced == failStatusAt) {
            if (tableFull) throw std::length_error("the table holds no more");
            throw std::bad_alloc();
        }
        statusTexts.push_back(text);
    }
    void SetProgress(int position) override {
        std::lock_guard<std::mutex> guard(mutex);
        progress.push_back(position);
    }
    // Pressing cancel while file cancelDuring (from 1) is read: its check still passes.
    bool IsCancelled() const override {
        int checks = ++checked;
        if (cancelDuring > 0 && checks == cancelDuring) cancelled = true;
        return cancelled && checks > cancelDuring;
    }
    PromptAnswer MessageBoxFromAnyThread(const std::string& text, const std::string& caption, PromptButtons,
                                         PromptIcon icon) override {
        std::lock_guard<std::mutex> guard(mutex);
        boxes.push_back({text, caption, icon});
        return PromptAnswer::Ok;
    }
    void EndFromAnyThread(int result) override {
        endResult = result;
        ended.Set();
    }

    platform::Event ready{true, false};
    platform::Event ended{true, false};
    std::atomic<int> endResult{0};
    int cancelDuring = 0;
    int failStatusAt = 0;
    bool tableFull = false;
    int announced = 0;
    mutable std::atomic<int> checked{0};
    mutable std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::vector<std::string> captions, statusTexts;
    std::vector<int> progress;
    std::vector<Box> boxes;
};

// Runs the worker over the paths into the document on a thread of its own, as the import command
// does (the job is the caller's when given), and waits for it; false when the dialog was never
// ended.
bool RunImport(CZokskinDoc& into, FakeDialog& progress, const std::vector<std::string>& paths,
               ResourceImportJob* given = nullptr) {
    ResourceImportJob own;
    ResourceImportJob& work = given ? *given : own;
    work.dialog = &progress;
    work.paths = paths;
    work.document = &into;
    std::thread worker([&work]() { InsertResourcesThread(&work); });
    progress.ready.Set();
    const bool ended = progress.ended.Wait(60000);
    worker.join();
    return ended;
}

class ImportJobTest : public ::testing::Test {
  protected:
    void SetUp() override {
        kotInitializeLibrary();
        folder = TemporaryFolder("import-job");
    }

    std::string Write(const std::string& name, const Bytes& bytes) {
        std::string path = folder + "/" + name;
        EXPECT_TRUE(WriteBytes(path, bytes));
        return path;
    }

    // Runs the worker on a thread of its own, as the import command does, and waits for it.
    void Run(const std::vector<std::string>& paths, int cancelDuring = 0) {
        dialog.cancelDuring = cancelDuring;
        EXPECT_TRUE(RunImport(document, dialog, paths, &job));
        EXPECT_EQ(dialog.endResult, 1);
    }

    ESkinManager& Manager() { return document.GetSkinManager(); }
    std::string SrcOf(const char16_t* id) {
        EResourceData* data = AsResourceData(Manager().FindResource(id));
        return data ? Utf8FromCp932(data->src) : std::string("(none)");
    }
    std::vector<std::string> Ids() {
        std::vector<std::string> ids;
        auto& table = Manager().GetResourceTable();
        for (uint32_t i = 0; i < table.GetLength(); ++i) ids.push_back(Utf8FromWide(table.GetAt(i)->tag));
        return ids;
    }

    std::string folder;
    CZokskinDoc document;
    FakeDialog dialog;
    ResourceImportJob job;
};

// The files of the full import: five pictures, three WAVE sounds and a WUZ file.
std::vector<std::string> MakeMixedFiles(const std::function<std::string(const std::string&, const Bytes&)>& write) {
    return {
        write("one.bmp", PatternBitmap(20, 10, 24, 1)),
        write("two.bmp", PatternBitmap(7, 5, 32, 2)),
        write("three.veq", SampleImageFile(16, 12, 1, 3)),
        write("four.veq", SampleImageFile(8, 8, 3, 4)),
        write("five.BMP", PatternBitmap(33, 1, 24, 5)),
        write("mono16.wav", ToneWavePcm(22050, 1, 16, 30000)),
        write("stereo8.wav", ToneWavePcm(48000, 2, 8, 70000)),
        write("mulaw.wav", ToneWaveMuLaw(8000, 2, 9000)),
        write("se.wuz", SampleSoundFile(4000)),
    };
}

TEST_F(ImportJobTest, PicturesWavesAndWuzBecomeResources) {
    if (!platform::AudioConverterAvailable()) GTEST_SKIP() << "no audio converter in this build";
    auto write = [this](const std::string& name, const Bytes& bytes) { return Write(name, bytes); };
    std::vector<std::string> paths = MakeMixedFiles(write);
    Run(paths);
    EXPECT_TRUE(dialog.boxes.empty()) << dialog.boxes[0].text;
    EXPECT_EQ(Ids(), (std::vector<std::string>{"ID_FIVE", "ID_FOUR", "ID_MONO16", "ID_MULAW", "ID_ONE", "ID_SE",
                                               "ID_STEREO8", "ID_THREE", "ID_TWO"}));
    EXPECT_EQ(SrcOf(u"ID_FIVE"), "five.veq");
    EXPECT_EQ(SrcOf(u"ID_MONO16"), "mono16.wuz");
    EXPECT_EQ(SrcOf(u"ID_SE"), "se.wuz");

    // Pictures: decoded, converted to 32-bit RGBA (the default settings) and marked for encoding.
    EImageResource* one = AsImageResource(Manager().FindResource(u"ID_ONE"));
    ASSERT_NE(one, nullptr);
    ASSERT_NE(one->GetImage(), nullptr);
    EXPECT_EQ(one->GetImage()->width, 20);
    EXPECT_EQ(one->GetImage()->format, IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA);
    EXPECT_EQ(one->GetImage()->bitsPerPixel, 32u);
    EXPECT_TRUE(one->IsModified());
    EImageResource* four = AsImageResource(Manager().FindResource(u"ID_FOUR"));
    ASSERT_NE(four, nullptr);
    EXPECT_EQ(four->GetFrameCount(), 3u);

    // Sounds: 16 bits, the source's channels and rate, every frame encoded.
    struct Expected {
        const char16_t* id;
        uint32_t channels, rate, frames;
    };
    for (const Expected& e : {Expected{u"ID_MONO16", 1, 22050, 30000}, Expected{u"ID_STEREO8", 2, 48000, 70000},
                              Expected{u"ID_MULAW", 2, 8000, 9000}, Expected{u"ID_SE", 1, 8000, 4000}}) {
        ESoundResource* sound = AsSoundResource(Manager().FindResource(e.id));
        ASSERT_NE(sound, nullptr) << Utf8FromWide(e.id, std::char_traits<char16_t>::length(e.id));
        EXPECT_EQ(sound->GetChannelCount(), e.channels);
        EXPECT_EQ(sound->GetFrequency(), e.rate);
        EXPECT_EQ(sound->GetBitsPerSample(), 16u);
        EXPECT_EQ(sound->GetTotalSampleCount(), e.frames);
        EXPECT_GT(sound->GetLength(), 64u);
    }

    // One caption, status text and progress step per file.
    ASSERT_EQ(dialog.captions.size(), 9u);
    EXPECT_EQ(dialog.captions[0], "リソース挿入中です… [1/9]");
    EXPECT_EQ(dialog.captions[8], "リソース挿入中です… [9/9]");
    EXPECT_EQ(dialog.statusTexts[2], paths[2]);
    EXPECT_EQ(dialog.progress, (std::vector<int>{28, 56, 85, 113, 142, 170, 199, 227, 256}));
}

TEST_F(ImportJobTest, TheQualityPresetOfTheSettingsSteersTheEncoder) {
    std::string wave = Write("voice.wav", ToneWavePcm(44100, 2, 16, 44100));
    auto encodedLength = [&](int32_t row) {
        ESoundResource sound;
        EXPECT_EQ(sound.ImportWave(wave, row), 0);
        return sound.EResourceData::GetLength();
    };
    // Row 0 is the best quality, row 8 the smallest file.
    EXPECT_GT(encodedLength(0), encodedLength(8));
}

TEST_F(ImportJobTest, CancelDuringAFileKeepsItAndWhatCameBefore) {
    if (!platform::AudioConverterAvailable()) GTEST_SKIP() << "no audio converter in this build";
    auto write = [this](const std::string& name, const Bytes& bytes) { return Write(name, bytes); };
    std::vector<std::string> paths = MakeMixedFiles(write);
    paths.pop_back();
    // Cancel pressed while the sixth file (the first sound) is read.
    Run(paths, 6);
    EXPECT_EQ(Ids(), (std::vector<std::string>{"ID_FIVE", "ID_FOUR", "ID_MONO16", "ID_ONE", "ID_THREE", "ID_TWO"}));
    EXPECT_EQ(dialog.captions.size(), 7u);  // the seventh file is announced, then the worker stops
    EXPECT_TRUE(dialog.boxes.empty());
}

TEST_F(ImportJobTest, FailingFilesShowOneBoxEachAndTheOthersGoOn) {
    std::string good = Write("good.bmp", PatternBitmap(4, 4, 24, 9));
    std::string badPicture = Write("skin.zok", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'});
    std::string badWave = Write("noise.wav", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0});
    std::string badWuz = Write("broken.wuz", Bytes{1, 2, 3, 4, 5, 6, 7, 8});
    std::string missingWuz = folder + "/missing.wuz";
    std::string missingPicture = folder + "/missing.png";
    Run({badPicture, badWave, good, badWuz, missingWuz, missingPicture});
    EXPECT_EQ(Ids(), (std::vector<std::string>{"ID_GOOD"}));
    ASSERT_EQ(dialog.boxes.size(), 5u);
    struct Expected {
        std::string text;
        const char* caption;
    };
    std::vector<Expected> expected = {
        {badPicture + "は認識できない画像ファイルです。", "画像読み込みエラー"},
        {"WAVE ファイルを開けませんでした。", "WUZ 圧縮エラー"},
        {badWuz + "は不正な WUZ ファイルです。", "WUZ 読み込みエラー"},
        {missingWuz + "を開けませんでした。", "WUZ 読み込みエラー"},
        {missingPicture + "は認識できない画像ファイルです。", "画像読み込みエラー"},
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(dialog.boxes[i].text, expected[i].text);
        EXPECT_EQ(dialog.boxes[i].caption, expected[i].caption);
        EXPECT_EQ(dialog.boxes[i].icon, PromptIcon::Stop);
    }
}

// Memory that runs out during a file stops the import there, as a cancel would: the files before
// it stay, the file is told, and the dialog is ended.
TEST_F(ImportJobTest, MemoryThatRunsOutStopsTheImportAtTheFileAndKeepsWhatCameBefore) {
    std::string first = Write("first.bmp", PatternBitmap(4, 4, 24, 1));
    std::string second = Write("second.bmp", PatternBitmap(4, 4, 24, 2));
    std::string third = Write("third.wav", ToneWavePcm(8000, 1, 16, 800));
    dialog.failStatusAt = 2;
    Run({first, second, third});
    EXPECT_EQ(Ids(), (std::vector<std::string>{"ID_FIRST"}));
    EXPECT_EQ(job.added.size(), 1u);
    ASSERT_EQ(dialog.boxes.size(), 1u);
    EXPECT_EQ(dialog.boxes[0].text, second + " を挿入できませんでした。メモリが不足しています。");
    EXPECT_EQ(dialog.boxes[0].caption, "画像読み込みエラー");
    EXPECT_EQ(dialog.boxes[0].icon, PromptIcon::Stop);
}

// Any other failure of one file is told with the file's name, and the import goes on after it.
TEST_F(ImportJobTest, AFileThatFailsOtherwiseIsToldAndTheImportGoesOn) {
    std::string first = Write("first.bmp", PatternBitmap(4, 4, 24, 1));
    std::string second = Write("second.wuz", SampleSoundFile(400));
    std::string third = Write("third.bmp", PatternBitmap(4, 4, 24, 3));
    dialog.failStatusAt = 2;
    dialog.tableFull = true;
    Run({first, second, third});
    EXPECT_EQ(Ids(), (std::vector<std::string>{"ID_FIRST", "ID_THIRD"}));
    ASSERT_EQ(dialog.boxes.size(), 1u);
    EXPECT_EQ(dialog.boxes[0].text, second + " を挿入できませんでした。");
    EXPECT_EQ(dialog.boxes[0].caption, "WUZ 読み込みエラー");
    EXPECT_EQ(dialog.boxes[0].icon, PromptIcon::Stop);
}

// A 24-bit picture and an animation imported into 32-bit RGBA (the default settings) while
// memory runs out, at one request or from one on, on the worker's thread or the test's: each
// picture is imported whole and converted as the settings ask, or left out, with the failure
// told in one box; the import ends, and what it took is given back with the document.
TEST_F(ImportJobTest, APictureImportedWhileMemoryRunsOutIsConvertedWholeOrLeftOutAndTold) {
    const std::vector<std::string> paths{Write("wide.bmp", PatternBitmap(40, 30, 24, 7)),
                                         Write("frames.veq", SampleImageFile(8, 8, 3, 4))};
    DocumentPictures whole;
    {
        CZokskinDoc warm;
        FakeDialog progress;
        ASSERT_TRUE(RunImport(warm, progress, paths));
        whole = PicturesOf(warm);
        ASSERT_EQ(whole.size(), 2u);
    }
    SweepEveryKindAndMode(
        [&](const MemoryKind& kind, bool failOn, int64_t n) {
            const int64_t live = kind.live();
            bool failed = false;
            {
                auto into = std::make_unique<CZokskinDoc>();
                auto progress = std::make_unique<FakeDialog>();
                bool ended = false;
                const bool threw =
                    ThrowsWithFailingRequests(kind, n, [&]() { ended = RunImport(*into, *progress, paths); });
                failed = Failed(kind);
                EXPECT_TRUE(ended || threw);
                const auto pictures = PicturesOf(*into);
                for (const auto& picture : pictures) {
                    const auto found = std::find_if(whole.begin(), whole.end(),
                                                    [&](const auto& w) { return w.first == picture.first; });
                    EXPECT_TRUE(found != whole.end() && found->second == picture.second) << picture.first;
                }
                if (!failed) {
                    EXPECT_EQ(pictures.size(), whole.size());
                } else if (pictures.size() < whole.size() && ended && !failOn) {
                    EXPECT_EQ(progress->boxes.size(), 1u);
                }
            }
            EXPECT_EQ(kind.live(), live);
            return failed;
        },
        120);
}

TEST_F(ImportJobTest, IdsAndEntryNamesComeFromTheFileNames) {
    // A resource ID_TITLE exists already.
    auto* existing = new EImageResource();
    static_cast<ZUNMediaLoader*>(existing)->Create(IMAGE_FORMAT_RGB, 2, 2, 32, 0);
    Manager().AddResource(u"ID_TITLE", existing->AsObject());
    Bytes picture = PatternBitmap(3, 3, 24, 1);
    std::string sub = folder + "/sub";
    std::filesystem::create_directories(sub);
    Run({Write("title.bmp", picture), Write("sub/title.bmp", picture), Write("my image.bmp", picture),
         Write("A.bmp", picture), Write("a.bmp", picture), Write("tab\there.bmp", picture)});
    EXPECT_EQ(SrcOf(u"ID_TITLE1"), "title.veq");
    EXPECT_EQ(SrcOf(u"ID_TITLE2"), "title1.veq");
    EXPECT_EQ(SrcOf(u"ID_MY_IMAGE"), "my image.veq");
    EXPECT_EQ(SrcOf(u"ID_A"), "A.veq");
    EXPECT_EQ(SrcOf(u"ID_A1"), "a1.veq");
    EXPECT_EQ(SrcOf(u"ID_TAB_HERE"), "tab_here.veq");
    EXPECT_EQ(ImportTitleOf("/x/y.z/name.tar.gz"), "name.tar");
    EXPECT_EQ(ImportExtensionOf("/x/y.z/name"), "");
    EXPECT_EQ(Utf8FromWide(MakeImportId(Manager(), "日本語 abc")), "ID_日本語_ABC");
}

// Files whose names the system code page cannot hold import like any other: a PNG through the
// picture decoder, PCM and compressed WAVE files, each under an id and an entry name made from
// its name; a name the code page holds imports beside them.
TEST_F(ImportJobTest, NamesOutsideTheSystemCodePageImport) {
#ifndef KOT_HAVE_PLATFORM_QT
    GTEST_SKIP() << "built without the Qt picture decoder";
#else
    if (!platform::AudioConverterAvailable()) GTEST_SKIP() << "no audio converter in this build";
    platform::InstallQtPictureDecoder();
    ZUNMediaLoader::InitializeGdiplus();
    platform::MemoryDeviceContext picture(6, 3);
    for (int32_t x = 0; x < 6; ++x) picture.SetPixel(x, 1, 0x20C040);
    const std::string png = folder + "/café.png";
    ASSERT_TRUE(picture.WritePng(png.c_str()));
    Run({png, Write("音🎵.wav", ToneWavePcm(22050, 1, 16, 3000)), Write("한글.WAV", ToneWaveMuLaw(8000, 2, 2000)),
         Write("画像.bmp", PatternBitmap(4, 4, 24, 2))});
    ZUNMediaLoader::UninitializeGdiplus();
    platform::SetPictureDecoderFactory(nullptr);

    EXPECT_TRUE(dialog.boxes.empty()) << dialog.boxes[0].text;
    EImageResource* cafe = AsImageResource(Manager().FindResource(u"ID_CAFé"));
    ASSERT_NE(cafe, nullptr);
    ASSERT_NE(cafe->GetImage(), nullptr);
    EXPECT_EQ(cafe->GetImage()->width, 6);
    EXPECT_EQ(GetImagePixel(cafe->GetImage(), 2, 1) & 0xFFFFFF, 0x20C040u);
    // The entry name keeps what CP932 can hold of the name.
    EXPECT_EQ(SrcOf(u"ID_CAFé"), "caf?.veq");
    ESoundResource* tone = AsSoundResource(Manager().FindResource(u"ID_音🎵"));
    ASSERT_NE(tone, nullptr);
    EXPECT_EQ(tone->GetTotalSampleCount(), 3000u);
    ESoundResource* hangul = AsSoundResource(Manager().FindResource(u"ID_한글"));
    ASSERT_NE(hangul, nullptr);
    EXPECT_EQ(hangul->GetChannelCount(), 2u);
    EXPECT_EQ(hangul->GetTotalSampleCount(), 2000u);
    EXPECT_EQ(SrcOf(u"ID_画像"), "画像.veq");

    // A skin named outside CP932 saves and opens again with every resource under its id.
    ScriptedPrompts prompts;
    document.SetPrompts(&prompts);
    const std::string skin = folder + "/スキン-é🎵.zok";
    ASSERT_TRUE(document.OnSaveDocument(skin));
    CZokskinDoc again;
    again.SetPrompts(&prompts);
    ASSERT_TRUE(again.OnOpenDocument(skin));
    EImageResource* reopened = AsImageResource(again.GetSkinManager().FindResource(u"ID_CAFé"));
    ASSERT_NE(reopened, nullptr);
    ASSERT_NE(reopened->GetImage(), nullptr);
    EXPECT_EQ(GetImagePixel(reopened->GetImage(), 2, 1) & 0xFFFFFF, 0x20C040u);
    EXPECT_NE(AsSoundResource(again.GetSkinManager().FindResource(u"ID_音🎵")), nullptr);
    EXPECT_NE(AsSoundResource(again.GetSkinManager().FindResource(u"ID_한글")), nullptr);
    EXPECT_TRUE(prompts.shown.empty());
#endif
}

TEST_F(ImportJobTest, PathsLongerThan1024BytesAreNotCut) {
    std::string deep = folder;
    while (deep.size() < 1100) deep += "/a_rather_long_folder_name_to_go_deep";
    std::filesystem::create_directories(deep);
    std::string path = deep + "/deep picture.bmp";
    ASSERT_TRUE(WriteBytes(path, PatternBitmap(5, 5, 24, 3)));
    Run({path});
    EXPECT_TRUE(dialog.boxes.empty());
    EXPECT_EQ(SrcOf(u"ID_DEEP_PICTURE"), "deep picture.veq");
    EXPECT_EQ(dialog.statusTexts.at(0), path);
}

}  // namespace
