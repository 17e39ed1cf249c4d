// The form resource manager reading small skin archives made here with the archive, animation
// and sound writers: the three tables, the failure texts of LoadSkin, damaged resources reported
// one by one while loading goes on, the choice of sound mode, and the order rules of the tables.
#include "forms/form_resource_manager.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <utility>
#include <vector>

#include "codec/codec_library.h"
#include "codec/kirvo_archive.h"
#include "codec/tests/support/wuz_streams.h"
#include "codec/veq_animation_writer.h"
#include "graphics/kot_library.h"
#include "graphics/tests/support/image_buffer_refusal.h"
#include "graphics/zun_animation.h"
#include "platform/codepage.h"
#include "platform/debug_output.h"
#include "sound/wuz_sound_stream.h"
#include "stdlib/description.h"
#include "stdlib/memory_file.h"
#include "stdlib/raw_file.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Error messages and trace lines arrive in code page 932. Converting them to UTF-8 lets the tests
// compare them with the Japanese literals of this source. A null text becomes an empty string.
std::string Utf8(const char* cp932) {
    std::string out;
    platform::Cp932ToUtf8(cp932 ? cp932 : "", out);
    return out;
}

// A manager that keeps every message it is given, as UTF-8.
class RecordingManager : public EFormResourceManager {
  public:
    void OutputError(const char* message) override { errors.push_back(Utf8(message)); }
    std::vector<std::string> errors;
};

// A 6 x 4 animation of two frames as a VEQ file.
Bytes ImageFile() {
    ZUNAnimation a;
    // At 32 bits a pixel, 6 pixels take 24 bytes, which is why the inner loop below runs to 24 and
    // not to 6.
    ImageBuffer* frame = a.Create(IMAGE_FORMAT_RGB, 6, 4, 32, 0);
    for (int32_t y = 0; y < 4; ++y) {
        // The largest value is 23 * 7 + 3 * 31 = 254, so the pattern fits a byte without wrapping.
        // Neighbouring bytes and rows differ.
        for (int32_t x = 0; x < 24; ++x) ImageRow(*frame, y)[x] = static_cast<uint8_t>(x * 7 + y * 31);
    }
    EMemoryFile file;
    file.Create(0);
    // EXPECT and not ASSERT: a fatal gtest assertion returns without a value, which does not
    // compile in a function that returns bytes. The other builders here do the same.
    EXPECT_EQ(a.SaveFile(&file, 0, 0, nullptr), 0);
    // The bytes are copied out because the memory file goes away at the return.
    return Bytes(file.GetData(), file.GetData() + file.GetLength());
}

// A mono 16-bit lossless sound of the given length as a VEQ file.
Bytes SoundFile(uint32_t samples) {
    SoundInfoHeader info = LosslessSoundHeader(1, 16, 8000, samples);
    EMemoryFile file;
    file.Create(0);
    VEQAnimationWriter writer;
    EXPECT_EQ(writer.Open(&file, WRITER_FILE_SOUND), 0);
    // The writer is driven in nested steps: the file header is begun, the sound info goes inside
    // it, the header is ended, and only then does the stream begin. The bytes are taken after both
    // EndStream and Close, so the file is complete by then.
    EXPECT_EQ(writer.BeginFileHeader(0, 3, 1), 0);
    EXPECT_EQ(writer.WriteSoundInfo(&info), 0);
    EXPECT_EQ(writer.EndFileHeader(), 0);
    EXPECT_EQ(writer.BeginStream(), 0);
    std::vector<int16_t> signal(samples);
    // A sawtooth between -1000 and 999. The arithmetic is unsigned, so for i = 0 the subtraction
    // wraps to 4294966296; its low 16 bits are 64536, which as an int16_t is -1000 again. For i =
    // 1 the result is -963.
    for (uint32_t i = 0; i < samples; ++i) signal[i] = static_cast<int16_t>((i * 37) % 2000 - 1000);
    constexpr uint32_t kBlock = 50000;
    // The signal goes out in blocks of at most 50000 samples, and the last one takes what is left:
    // 120000 samples would make blocks of 50000, 50000 and 20000. A length of 0 writes no block at
    // all.
    for (uint32_t at = 0; at < samples; at += kBlock) {
        EXPECT_EQ(writer.WriteSoundData(signal.data() + at, std::min(kBlock, samples - at)), 0);
    }
    EXPECT_EQ(writer.EndStream(0), 0);
    EXPECT_EQ(writer.Close(), 0);
    return Bytes(file.GetData(), file.GetData() + file.GetLength());
}

// One file to be put into a test archive: the name it is looked up by, how the archive stores it,
// and its contents before that encoding.
struct Entry {
    std::string name;
    uint32_t encodeType;
    Bytes data;
};

// Takes the characters without a terminating zero, so the entry is exactly as long as the text.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Builds an archive in two passes over the same list. The first collects all the names and encode
// types, because Open is given the whole entry list; the second descends into each entry by name
// and writes its data. The bytes are copied only after Close.
Bytes Archive(const std::vector<Entry>& entries) {
    ArchiveEntryList root;
    for (const Entry& e : entries) root.AddFileEntry(e.name.c_str(), 0, e.encodeType, nullptr);
    EMemoryFile file;
    file.Create(0);
    KIRVOArchive a;
    EXPECT_EQ(a.Open(&file, &root), 0);
    for (const Entry& e : entries) {
        EXPECT_EQ(a.DescendFile(e.name.c_str(), nullptr, 0), 0);
        // Write answers the number of bytes it took, so this also catches a short write. The entry
        // is left again before the next one is entered.
        EXPECT_EQ(a.Write(e.data.data(), e.data.size()), e.data.size());
        EXPECT_EQ(a.AscendFile(), 0);
    }
    EXPECT_EQ(a.Close(), 0);
    return Bytes(file.GetData(), file.GetData() + file.GetLength());
}

// A skin whose "system.inf" is the text, with the resource entries beside it.
Bytes Skin(const std::string& system, std::vector<Entry> resources = {}) {
    // The list is a parameter taken by value, so putting "system.inf" at its front does not change
    // the caller's list.
    resources.insert(resources.begin(), Entry{"system.inf", ARCHIVE_ENCODE_COMPRESSED, Text(system)});
    return Archive(resources);
}

// Each system.inf text below starts with this declaration. What follows it is ASCII, so the source
// literals can be used as Shift_JIS bytes unchanged.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n";

// The memory file lives only for this call, while the document belongs to the caller. Whatever a
// test looks up in the manager afterwards is therefore read after the skin file has gone. The
// result is 0 on success, otherwise the address of a failure text.
ResultCode Load(EFormResourceManager& m, const Bytes& bytes, EDescription& document) {
    EMemoryFile view;
    view.Open(bytes.data(), bytes.size());
    return m.LoadSkin(&view, &document);
}

// Keeps the trace output's lines while it lives.
struct TraceCapture {
    // The target is set before the sink is installed, and the destructor goes the other way round,
    // so a line traced while the sink is in place finds an object to go to.
    TraceCapture() {
        active = this;
        platform::SetTraceOutputSink(Keep);
    }
    ~TraceCapture() {
        platform::SetTraceOutputSink(nullptr);
        active = nullptr;
    }
    // The sink is a plain function without a context argument, so it has to be static and reach
    // the object through the pointer below.
    static void Keep(const char* text) {
        if (active) active->lines.push_back(Utf8(text));
    }
    // Shared by the whole program, so only one capture may live at a time: a second would take
    // over the lines, and the end of either would remove the sink for both.
    static inline TraceCapture* active = nullptr;
    std::vector<std::string> lines;
};

// A derived manager whose resource or style loading fails after the base has loaded them.
class FailingManager : public RecordingManager {
  public:
    // True makes the resource step fail, false the style step, so one of the two fails in each
    // manager.
    explicit FailingManager(bool resources) : failResources(resources) {}
    int LoadResources(const EDescription* element, KIRVOArchive* archive) override {
        // The base does its work first and its own result is dropped. The table is thus already
        // filled when the failure is answered, which lets the test see what stays behind.
        EFormResourceManager::LoadResources(element, archive);
        return failResources ? 1 : 0;
    }
    int LoadStyles(const EDescription* element) override {
        EFormResourceManager::LoadStyles(element);
        return failResources ? 0 : 1;
    }
    bool failResources;
};

class FormResourceManagerTest : public ::testing::Test {
  protected:
    // Runs once before the first test of the suite. The tests here share the initialized
    // libraries, and nothing shuts them down between tests.
    static void SetUpTestSuite() {
        kotInitializeLibrary();
        InitializeCodecLibrary();
    }
};

// One good skin is followed from the archive into the resource, style and page tables, then the
// tables are emptied.
TEST_F(FormResourceManagerTest, SkinLoadsIntoTheThreeTables) {
    // The document mixes what belongs in a table with what does not: a comment between the styles,
    // and an element "other" that is neither a page nor a window.
    const std::string system = kDeclaration +
                               "<skin>\r\n"
                               " <resource>\r\n"
                               "  <image id=\"bg\" src=\"bg.veq\"/>\r\n"
                               "  <sound id=\"click\" src=\"click.veq\"/>\r\n"
                               " </resource>\r\n"
                               " <declare_style>\r\n"
                               "  <style id=\"btn\" type=\"button\"><normal image=\"bg\"/></style>\r\n"
                               "  <!-- a comment is no style -->\r\n"
                               "  <style id=\"frame\" type=\"frame\"/>\r\n"
                               " </declare_style>\r\n"
                               " <page id=\"main\" width=\"200\"/>\r\n"
                               " <window id=\"dlg\" bg=\"bg\"/>\r\n"
                               " <other id=\"x\"/>\r\n"
                               "</skin>\r\n";
    Bytes skin =
        Skin(system, {{"bg.veq", ARCHIVE_ENCODE_RAW, ImageFile()}, {"click.veq", ARCHIVE_ENCODE_RAW, SoundFile(3000)}});
    RecordingManager m;
    EDescription document;
    ASSERT_EQ(Load(m, skin, document), 0);
    EXPECT_TRUE(m.errors.empty());

    // FindResource answers the common base type. The cast gives null for an object of another
    // class, so the check below covers the type as well as the presence.
    auto* image = SafeDynamicCast<ZUNAnimation>(m.FindResource(u"bg"));
    ASSERT_NE(image, nullptr);
    ASSERT_NE(image->GetImage(), nullptr);
    EXPECT_EQ(image->GetImage()->width, 6);
    EXPECT_EQ(image->GetImage()->height, 4);
    auto* sound = SafeDynamicCast<WUZSoundStream>(m.FindResource(u"click"));
    ASSERT_NE(sound, nullptr);
    // The element has no "way" attribute, so the length decides, and 3000 samples are few enough
    // for a static sound.
    EXPECT_EQ(sound->GetMode(), SOUND_STREAM_STATIC);
    EXPECT_EQ(sound->GetTotalSampleCount(), 3000u);
    EXPECT_EQ(m.GetResourceTable().GetLength(), 2u);

    EXPECT_EQ(m.GetStyleTable().GetLength(), 2u);
    ASSERT_NE(m.FindStyle(u"btn"), nullptr);
    EXPECT_EQ(m.FindStyle(u"btn")->GetAttrString(u"type").Compare(u"button"), 0);
    EXPECT_NE(m.FindStyle(u"btn")->GetContentTag(0, u"normal"), nullptr);
    EXPECT_NE(m.FindStyle(u"frame"), nullptr);

    ASSERT_NE(m.FindPage(u"main"), nullptr);
    EXPECT_EQ(m.FindPage(u"main")->GetAttrInteger(u"width"), 200);
    ASSERT_NE(m.FindPage(u"dlg"), nullptr);
    // Pages and windows share one table. The element keeps its tag, which is how the two can still
    // be told apart.
    EXPECT_EQ(m.FindPage(u"dlg")->GetTag().Compare(u"window"), 0);
    EXPECT_EQ(m.FindPage(u"x"), nullptr);

    // The caller keeps the parsed document; the tables hold copies of its elements.
    EDescription* root = document.GetContentTag(0, u"skin");
    ASSERT_NE(root, nullptr);
    EXPECT_NE(root->GetContentTag(0, u"page"), m.FindPage(u"main"));
    // The manager resolves image references of the style parsers.
    EXPECT_EQ(m.GetReferencedImage(u"bg", nullptr), image->GetImage());

    m.DeleteContents();
    EXPECT_EQ(m.GetResourceTable().GetLength(), 0u);
    EXPECT_EQ(m.GetStyleTable().GetLength(), 0u);
    EXPECT_EQ(m.FindPage(u"main"), nullptr);
}

TEST_F(FormResourceManagerTest, LoadSkinFailuresAnswerTheirTexts) {
    Bytes noSystem = Archive({{"a.veq", ARCHIVE_ENCODE_RAW, Text("0123")}});
    // The tag has to match as a whole: "skins" is not "skin". The page inside gives the test
    // something that would be found if the wrong element were read.
    Bytes noSkin = Skin(kDeclaration + "<skins><page id=\"p\"/></skins>");
    Bytes notArchive = Text("this is no archive at all, only some text bytes to read");
    struct Case {
        const char* what;
        const Bytes* bytes;  // null: a file that could not be opened
        const char* text;
    } cases[] = {
        {"missing file", nullptr, "ZOK 書庫ファイルを開けませんでした"},
        {"not an archive", &notArchive, "ZOK 書庫ファイルを開けませんでした"},
        {"no system.inf", &noSystem, "system.inf を開けませんでした"},
        {"no skin element", &noSkin, "<skin> タグが見つかりません"},
    };
    // One capture serves all the cases, so its lines are cleared at the end of each round;
    // otherwise a case that traced nothing could pass on the line of the one before.
    TraceCapture trace;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingManager m;
        EDescription document;
        ResultCode result;
        if (c.bytes) {
            result = Load(m, *c.bytes, document);
        } else {
            ERawFile missing;
            // The open has to fail here, and the file is then handed to LoadSkin all the same,
            // which must answer with a text.
            EXPECT_NE(missing.Open("/nonexistent/dir/skin.zok", FILE_OPEN_READ), 0);
            result = m.LoadSkin(&missing, &document);
        }
        // A result can be a small number or the address of a text. Only a value above 0xFFFF is
        // taken for an address, so this has to stop the test before the next line reads it as a
        // string.
        ASSERT_GT(static_cast<uintptr_t>(result), 0xFFFFu);
        EXPECT_EQ(Utf8(reinterpret_cast<const char*>(result)), c.text);
        // The file layers may trace their own lines first; the last one is the skin's.
        ASSERT_FALSE(trace.lines.empty());
        // The traced line is the returned text with a full stop and a line end added.
        EXPECT_EQ(trace.lines.back(), std::string(c.text) + "。\n");
        trace.lines.clear();
        EXPECT_TRUE(m.errors.empty());  // nothing of this level goes to OutputError
        EXPECT_EQ(m.FindPage(u"p"), nullptr);
    }
}

TEST_F(FormResourceManagerTest, FailedResourceOrStyleLoadingStopsBeforeThePages) {
    // The skin itself is good, so a failure can only come from the derived manager.
    Bytes skin = Skin(kDeclaration + "<skin><resource><image id=\"i\" src=\"i.veq\"/></resource>" +
                          "<declare_style><style id=\"s\"/></declare_style><page id=\"p\"/></skin>",
                      {{"i.veq", ARCHIVE_ENCODE_RAW, ImageFile()}});
    for (bool resources : {true, false}) {
        FailingManager m(resources);
        EDescription document;
        ResultCode result = Load(m, skin, document);
        ASSERT_GT(static_cast<uintptr_t>(result), 0xFFFFu);
        EXPECT_EQ(Utf8(reinterpret_cast<const char*>(result)),
                  resources ? "リソースの読み込みに失敗しました" : "スタイルの読み込みに失敗しました");
        // What was loaded before the failure stays; the pages are not read.
        EXPECT_NE(m.FindResource(u"i"), nullptr);
        // When the resources fail, the style step is never reached and "s" is missing. When the
        // styles fail, the base has already added it.
        EXPECT_EQ(m.FindStyle(u"s") != nullptr, !resources);
        EXPECT_EQ(m.FindPage(u"p"), nullptr);
        EXPECT_TRUE(m.errors.empty());
    }
}

TEST_F(FormResourceManagerTest, DamagedResourcesAreReportedAndLoadingGoesOn) {
    Bytes damagedImage = ImageFile();
    // The entry exists and can be opened, but its contents end halfway. It must be reported as
    // unreadable, not as missing.
    damagedImage.resize(damagedImage.size() / 2);
    Bytes damagedSound = SoundFile(2000);
    // An exclusive or with a value other than zero changes every byte it touches, so none of the
    // first 40 bytes stays as it was.
    for (size_t i = 0; i < 40; ++i) damagedSound[i] ^= 0x5A;  // the container header goes
    // The faults come first and a good image last, so finding "good" shows that loading ran
    // through all of them. The damaged sound is named twice, once with the mode left open and once
    // as static, to cover both ways.
    const std::string system = kDeclaration +
                               "<skin><resource>"
                               "<image id=\"none\" src=\"\"/>"
                               "<image id=\"cut\" src=\"cut.veq\"/>"
                               "<sound id=\"lost\" src=\"..\\..\\etc\\passwd\"/>"
                               "<sound id=\"bad\" src=\"bad.veq\"/>"
                               "<sound id=\"bad2\" src=\"bad.veq\" way=\"static\"/>"
                               "<music id=\"m\" src=\"good.veq\"/>"
                               "<image id=\"good\" src=\"good.veq\"/>"
                               "</resource>"
                               "<page id=\"p\"/></skin>";
    Bytes skin = Skin(system, {{"cut.veq", ARCHIVE_ENCODE_RAW, damagedImage},
                               {"bad.veq", ARCHIVE_ENCODE_RAW, damagedSound},
                               {"good.veq", ARCHIVE_ENCODE_RAW, ImageFile()}});
    RecordingManager m;
    EDescription document;
    ASSERT_EQ(Load(m, skin, document), 0);
    // The messages keep the order of the document. An entry that is not in the archive and one
    // that cannot be read have different texts; the empty name leaves two spaces in the first
    // line.
    const std::vector<std::string> expected = {
        "image タグ :  を開けませんでした。",
        "image タグ : cut.veq を読み込めませんでした。",
        "sound タグ : ..\\..\\etc\\passwd を開けませんでした。",
        "sound タグ : bad.veq を読み込めませんでした。",
        "sound タグ : bad.veq を読み込めませんでした。",
    };
    EXPECT_EQ(m.errors, expected);
    // Failed images leave 16 x 16 placeholders; failed sounds leave nothing.
    for (const char16_t* id : {u"none", u"cut"}) {
        auto* placeholder = SafeDynamicCast<ZUNAnimation>(m.FindResource(id));
        ASSERT_NE(placeholder, nullptr);
        ASSERT_NE(placeholder->GetImage(), nullptr);
        EXPECT_EQ(placeholder->GetImage()->width, 16);
        EXPECT_EQ(placeholder->GetImage()->height, 16);
        EXPECT_EQ(placeholder->GetImage()->bitsPerPixel, 32u);
    }
    EXPECT_EQ(m.FindResource(u"lost"), nullptr);
    EXPECT_EQ(m.FindResource(u"bad"), nullptr);
    EXPECT_EQ(m.FindResource(u"bad2"), nullptr);
    // An element with an unknown tag adds nothing and, as the list above shows, is not reported
    // either, although its src names a good file.
    EXPECT_EQ(m.FindResource(u"m"), nullptr);
    auto* good = SafeDynamicCast<ZUNAnimation>(m.FindResource(u"good"));
    ASSERT_NE(good, nullptr);
    EXPECT_EQ(good->GetImage()->width, 6);
    EXPECT_NE(m.FindPage(u"p"), nullptr);
}

// The image resources of one manager share a budget: a picture named again and again is refused
// once the budget is spent, reported, and left as a placeholder; everything else still loads.
TEST_F(FormResourceManagerTest, ImagesBeyondTheBudgetAreRefusedOneByOne) {
    const Bytes image = ImageFile();
    int64_t one = 0;
    {
        // A first manager measures what one picture costs, so the test does not depend on how the
        // bytes are counted.
        RecordingManager probe;
        EDescription document;
        ASSERT_EQ(Load(probe,
                       Skin(kDeclaration + "<skin><resource><image id=\"a\" src=\"a.veq\"/></resource></skin>",
                            {{"a.veq", ARCHIVE_ENCODE_RAW, image}}),
                       document),
                  0);
        one = probe.GetImageBytesLoaded();
        ASSERT_GT(one, 0);
    }
    const std::string system = kDeclaration +
                               "<skin><resource>"
                               "<image id=\"i1\" src=\"a.veq\"/><image id=\"i2\" src=\"a.veq\"/>"
                               "<image id=\"i3\" src=\"a.veq\"/><sound id=\"s\" src=\"s.veq\"/>"
                               "<image id=\"i4\" src=\"a.veq\"/>"
                               "</resource><page id=\"p\"/></skin>";
    const Bytes skin =
        Skin(system, {{"a.veq", ARCHIVE_ENCODE_RAW, image}, {"s.veq", ARCHIVE_ENCODE_RAW, SoundFile(2000)}});
    RecordingManager m;
    // Room for two and a half pictures. If one cost 100, the budget would be 250: i1 brings the
    // sum to 100 and i2 to 200, while i3 would make it 300 and is refused. i4 is refused for the
    // same reason.
    m.SetImageBudget(2 * one + one / 2);
    EDescription document;
    ASSERT_EQ(Load(m, skin, document), 0);
    const std::vector<std::string> expected = {
        "image タグ : a.veq は画像の合計が上限を超えるため読み込みませんでした。",
        "image タグ : a.veq は画像の合計が上限を超えるため読み込みませんでした。",
    };
    EXPECT_EQ(m.errors, expected);
    // Neither the refused pictures nor their placeholders count towards the sum.
    EXPECT_EQ(m.GetImageBytesLoaded(), 2 * one);
    for (const char16_t* id : {u"i1", u"i2"})
        EXPECT_EQ(SafeDynamicCast<ZUNAnimation>(m.FindResource(id))->GetImage()->width, 6);
    for (const char16_t* id : {u"i3", u"i4"})
        EXPECT_EQ(SafeDynamicCast<ZUNAnimation>(m.FindResource(id))->GetImage()->width, 16);
    // The sound stands between the two refused images, so a refusal does not end the loading.
    EXPECT_NE(m.FindResource(u"s"), nullptr);
    EXPECT_NE(m.FindPage(u"p"), nullptr);
    // Emptied tables start the budget again.
    m.DeleteContents();
    EXPECT_EQ(m.GetImageBytesLoaded(), 0);
}

// A manager whose image loader a test calls on an archive of its own.
class ImageLoadingManager : public RecordingManager {
  public:
    using EFormResourceManager::LoadImageResource;
};

// An image whose load throws (its frame buffer cannot be had) leaves the archive's entry and
// leaves nothing behind: no resource, no placeholder, no holder of the picture. The archive goes on
// reading: the same image loads from it again.
TEST_F(FormResourceManagerTest, AnImageLoadThatThrowsLeavesTheEntryAndNothingBehind) {
    const Bytes skin = Skin(kDeclaration + "<skin><resource><image id=\"a\" src=\"a.veq\"/></resource></skin>",
                            {{"a.veq", ARCHIVE_ENCODE_RAW, ImageFile()}});
    ImageLoadingManager m;
    EDescription document;
    // This ordinary load shows that the image is good and yields the parsed element used below.
    // The tables are then emptied, so that a resource found later can only come from the direct
    // calls.
    ASSERT_EQ(Load(m, skin, document), 0);
    m.DeleteContents();
    // The element belongs to the document, not to the manager, so it outlives DeleteContents.
    const EDescription* image = document.GetContentTag(0, u"skin")->GetContentTag(0, u"resource")->GetContentAt(0);
    ASSERT_NE(image, nullptr);
    EMemoryFile view;
    view.Open(skin.data(), skin.size());
    KIRVOArchive archive;
    // Without an entry list the archive is opened for reading; the builder above passes one to
    // write.
    ASSERT_EQ(archive.Open(&view, nullptr), 0);
    // Both counts are taken after the archive is open, so that its own blocks are in them and only
    // what the failed load leaves behind could make a difference.
    const size_t objects = vraHeapCountBlocks(nullptr);
    const size_t buffers = vraHeapCountBlocks(LibraryHeap);
    bool threw = false;
    {
        // The refusal lasts only for this block, so the second load further down gets its buffer.
        ImageBufferRefusal refusal(1);
        try {
            m.LoadImageResource(image, &archive);
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        // Shows that the exception came from the refused buffer and not from some other
        // allocation.
        EXPECT_TRUE(refusal.Refused());
    }
    EXPECT_TRUE(threw);
    EXPECT_EQ(archive.GetCurrentEntry(), nullptr);
    EXPECT_EQ(m.FindResource(u"a"), nullptr);
    EXPECT_TRUE(m.errors.empty());
    // Compared before anything is loaded again, since a successful load would add blocks of its
    // own.
    EXPECT_EQ(vraHeapCountBlocks(nullptr), objects);
    EXPECT_EQ(vraHeapCountBlocks(LibraryHeap), buffers);
    ASSERT_EQ(m.LoadImageResource(image, &archive), 0);
    auto* loaded = SafeDynamicCast<ZUNAnimation>(m.FindResource(u"a"));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetImage()->width, 6);
    EXPECT_EQ(archive.GetCurrentEntry(), nullptr);
    m.DeleteContents();
    EXPECT_EQ(archive.Close(), 0);
}

TEST_F(FormResourceManagerTest, SoundModeFollowsWayAndLength) {
    // The two lengths lie on either side of the limit: one sample below it is still static, the
    // limit itself is already dynamic.
    Bytes shortSound = SoundFile(FORM_SOUND_STATIC_SAMPLE_LIMIT - 1);
    Bytes longSound = SoundFile(FORM_SOUND_STATIC_SAMPLE_LIMIT);
    // "c" and "d" ask for the mode their length would not give, so the attribute has to win. "e"
    // spells the value with a capital: it is not recognised, the length decides, and the long
    // sound becomes dynamic.
    const std::string system = kDeclaration +
                               "<skin><resource>"
                               "<sound id=\"a\" src=\"short.veq\" way=\"auto\"/>"
                               "<sound id=\"b\" src=\"long.veq\"/>"
                               "<sound id=\"c\" src=\"short.veq\" way=\"dynamic\"/>"
                               "<sound id=\"d\" src=\"long.veq\" way=\"static\"/>"
                               "<sound id=\"e\" src=\"long.veq\" way=\"Static\"/>"
                               "</resource></skin>";
    Bytes skin =
        Skin(system, {{"short.veq", ARCHIVE_ENCODE_RAW, shortSound}, {"long.veq", ARCHIVE_ENCODE_RAW, longSound}});
    RecordingManager m;
    EDescription document;
    ASSERT_EQ(Load(m, skin, document), 0);
    EXPECT_TRUE(m.errors.empty());
    const std::pair<const char16_t*, SoundStreamMode> modes[] = {
        {u"a", SOUND_STREAM_STATIC}, {u"b", SOUND_STREAM_DYNAMIC}, {u"c", SOUND_STREAM_DYNAMIC},
        {u"d", SOUND_STREAM_STATIC}, {u"e", SOUND_STREAM_DYNAMIC},
    };
    for (const auto& [id, mode] : modes) {
        auto* sound = SafeDynamicCast<WUZSoundStream>(m.FindResource(id));
        ASSERT_NE(sound, nullptr);
        EXPECT_EQ(sound->GetMode(), mode);
    }
}

TEST_F(FormResourceManagerTest, TableOrderDuplicatesAndReplacement) {
    RecordingManager m;
    // Resources and styles of the same id are all kept, in the order they came.
    auto* first = new ZUNAnimation();
    auto* second = new ZUNAnimation();
    // The objects are handed over to the manager; the test never deletes them. They are added out
    // of order, and the table sorts them by id to B, a, b, b, with the two equal ids in the order
    // they came.
    EXPECT_EQ(m.AddResource(u"b", first), 0);
    EXPECT_EQ(m.AddResource(u"a", new ZUNAnimation()), 0);
    EXPECT_EQ(m.AddResource(u"b", second), 0);
    EXPECT_EQ(m.AddResource(u"B", new ZUNAnimation()), 0);  // sorts before "a": ids are case-sensitive
    auto& resources = m.GetResourceTable();
    ASSERT_EQ(resources.GetLength(), 4u);
    EXPECT_EQ(resources.GetAt(0)->tag.Compare(u"B"), 0);
    EXPECT_EQ(resources.GetAt(1)->tag.Compare(u"a"), 0);
    EXPECT_EQ(resources.GetAt(2)->object, first);
    EXPECT_EQ(resources.GetAt(3)->object, second);
    // With equal ids the lookup may answer either object, so the test accepts both and callers
    // must not count on the first.
    VRAObject* found = m.FindResource(u"b");
    EXPECT_TRUE(found == first || found == second);
    EXPECT_EQ(m.FindResource(u"c"), nullptr);

    EDescription style;
    style.SetTag(u"style");
    style.SetAttrString(u"id", u"s");
    style.SetAttrString(u"n", u"1");
    // The same description is changed and added a second time. Each entry keeps its own "n" below,
    // so AddStyle stores a copy and the caller may go on using its object.
    EXPECT_EQ(m.AddStyle(&style), 0);
    style.SetAttrString(u"n", u"2");
    EXPECT_EQ(m.AddStyle(&style), 0);
    ASSERT_EQ(m.GetStyleTable().GetLength(), 2u);
    EXPECT_EQ(m.GetStyleTable().GetAt(0)->object->GetAttrInteger(u"n"), 1);
    EXPECT_EQ(m.GetStyleTable().GetAt(1)->object->GetAttrInteger(u"n"), 2);

    // A later page of the same id replaces the earlier one; ClearPages empties only pages.
    EDescription skin;
    // Two pages with the same id and different "n", so the test can tell which of them stays.
    for (int n : {1, 2}) {
        auto* page = new EDescription();
        page->SetTag(u"page");
        page->SetAttrString(u"id", u"p");
        page->SetAttrInteger(u"n", n);
        skin.AddContent(page);
    }
    auto* window = new EDescription();
    window->SetTag(u"Window");  // page tags compare exactly
    window->SetAttrString(u"id", u"w");
    skin.AddContent(window);
    EXPECT_EQ(m.LoadPages(&skin), 0);
    ASSERT_NE(m.FindPage(u"p"), nullptr);
    EXPECT_EQ(m.FindPage(u"p")->GetAttrInteger(u"n"), 2);
    EXPECT_EQ(m.FindPage(u"w"), nullptr);
    m.ClearPages();
    EXPECT_EQ(m.FindPage(u"p"), nullptr);
    EXPECT_EQ(m.GetObjectNestingDepth(), 0);
    // Emptying the pages leaves both styles in place.
    EXPECT_EQ(m.GetStyleTable().GetLength(), 2u);
}

TEST_F(FormResourceManagerTest, SecondSkinAddsResourcesAndReplacesPages) {
    // The two skins differ only in the id of their page, so their resource and style ids collide
    // while their page ids do not.
    auto skinText = [](const char* page) {
        return kDeclaration + "<skin><resource><image id=\"i\" src=\"i.veq\"/></resource>" +
               "<declare_style><style id=\"s\"/></declare_style><page id=\"" + page + "\"/></skin>";
    };
    Bytes one = Skin(skinText("p1"), {{"i.veq", ARCHIVE_ENCODE_RAW, ImageFile()}});
    Bytes two = Skin(skinText("p2"), {{"i.veq", ARCHIVE_ENCODE_RAW, ImageFile()}});
    RecordingManager m;
    EDescription document;
    ASSERT_EQ(Load(m, one, document), 0);
    ASSERT_EQ(Load(m, two, document), 0);
    // The image "i" is there twice, once from each skin; the second load adds to the table and
    // does not replace.
    EXPECT_EQ(m.GetResourceTable().GetLength(), 2u);
    EXPECT_EQ(m.GetStyleTable().GetLength(), 2u);
    // The page "p1" is gone although the second skin has no page of that id: a load replaces the
    // whole set of pages and does not merge it id by id.
    EXPECT_EQ(m.FindPage(u"p1"), nullptr);
    EXPECT_NE(m.FindPage(u"p2"), nullptr);
    EXPECT_TRUE(m.errors.empty());
}

}  // namespace
