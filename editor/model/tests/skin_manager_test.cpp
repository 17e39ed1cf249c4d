// The skin manager: unique archive entry names, duplicate ids, reserved and unsafe names, the
// report gate and the sprite map.
#include "editor/model/skin_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "codec/archive_entry.h"
#include "codec/kirvo_archive.h"
#include "editor/model/resources.h"
#include "editor/model/skin_document.h"
#include "editor/model/tests/support/read_source.h"
#include "editor/model/tests/support/sample_skin.h"
#include "editor/model/text_convert.h"
#include "forms/sprite_interface.h"
#include "graphics/image_buffer.h"
#include "graphics/kot_library.h"
#include "graphics/zun_animation.h"
#include "platform/debug_output.h"
#include "stdlib/description.h"
#include "stdlib/memory_file.h"
#include "stdlib/stream_buffer.h"

namespace {

// Each test gets a new fixture, so the manager starts empty and the text passed to its error sink
// gathers in shown as UTF-8. Tests fill the table through Load, which reads one element against an
// archive built in memory, or through AddResource, then look at the names, bytes or messages left
// behind.
class SkinManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        kotInitializeLibrary();
        manager.SetErrorSink([this](const char* text) { shown.push_back(Utf8FromCp932(text)); });
    }

    // Loads the resource element (UTF-8 XML text of one element) from an archive of entries.
    int Load(const std::string& element, const std::vector<SampleEntry>& entries) {
        // The source and its archive live only until this call returns, so whatever a test looks
        // at afterwards has to be held by the manager's own resources.
        ReadSource source(SampleArchive(entries), element);
        return manager.LoadResource(source.Element(), &source.archive);
    }
    // Reads back the entry name the manager settled on, which may differ from the one asked for. A
    // null resource gives "(none)", so a failed lookup shows up as a text mismatch instead of a
    // crash.
    std::string SrcOf(const char16_t* id) {
        EResourceData* data = AsResourceData(manager.FindResource(id));
        return data ? Utf8FromCp932(data->src) : "(none)";
    }

    // Archive entry names and src values are CP932 bytes, while the literals in these tests are
    // UTF-8, so names outside ASCII go through here first.
    static std::string ShiftJisText(const std::string& utf8) {
        Bytes bytes = ShiftJis(utf8);
        return std::string(bytes.begin(), bytes.end());
    }

    ESkinManager manager;
    std::vector<std::string> shown;
};

TEST_F(SkinManagerTest, EntryNamesDifferingOnlyInCaseGetANumber) {
    Bytes image = SampleImageFile(4, 4, 1, 3);
    std::vector<SampleEntry> entries{{"a.veq", 0, image}, {"A.VEQ", 0, image}};
    // The archive finds names without regard to case, as the second element shows.
    EXPECT_EQ(Load("<image id=\"ID_A\" src=\"a.veq\"/>", entries), 0);
    // The entry is looked up by the name as written, so the load succeeds; only the name kept in
    // the table is changed afterwards.
    EXPECT_EQ(Load("<image id=\"ID_B\" src=\"A.VEQ\"/>", entries), 0);
    EXPECT_EQ(SrcOf(u"ID_A"), "a.veq");
    // The number goes before the extension and the letters keep the case they were given: A.VEQ
    // clashes with a.veq and becomes A1.VEQ.
    EXPECT_EQ(SrcOf(u"ID_B"), "A1.VEQ");
}

// The names taken follow the table: a renamed resource keeps its name, a removed one and the
// emptied tables give theirs back.
TEST_F(SkinManagerTest, EntryNamesFollowResourcesAddedRenamedAndRemoved) {
    // Adds a picture with a wanted src and returns the name it ended up with. The object is not
    // deleted here, since the table holds it from then on.
    auto add = [&](const char16_t* id, const char* src) {
        auto* image = new EImageResource();
        image->src = src;
        manager.AddResource(id, image->AsObject());
        return SrcOf(id);
    };
    auto& table = manager.GetResourceTable();
    EXPECT_EQ(add(u"ID_A", "a.veq"), "a.veq");
    EXPECT_EQ(add(u"ID_B", "A.VEQ"), "A1.VEQ");
    // Both a.veq and a1.veq are taken by now, the latter by A1.VEQ without regard to case, so the
    // next free number is 2.
    EXPECT_EQ(add(u"ID_C", "a.veq"), "a2.veq");

    // Renamed as the editor renames: the entry taken out, the object put in under the new id.
    int at = -1;
    ASSERT_TRUE(table.Search(u"ID_A", &at));
    VRAObject* renamed = table.GetAt(at)->object;
    // The entry must let go of the object before it is removed. Otherwise the removal would take
    // the object with it, and the insert below would put a dead pointer back into the table.
    table.GetAt(at)->object = nullptr;
    table.RemoveAt(at);
    ASSERT_TRUE(table.Insert(u"ID_Z", renamed));
    EXPECT_EQ(manager.FindResourceBySrc("A.veq"), AsResourceData(renamed));
    // The renamed resource still holds a.veq, and numbers 1 and 2 are in use, so this one gets 3.
    // Had the rename lost the name, the result would be a plain a.veq.
    EXPECT_EQ(add(u"ID_D", "a.veq"), "a3.veq");

    ASSERT_TRUE(table.Search(u"ID_Z", &at));
    // This time the object stays in its entry and goes away with it, which frees a.veq while the
    // numbered names remain taken.
    table.RemoveAt(at);
    EXPECT_EQ(manager.FindResourceBySrc("a.veq"), nullptr);
    EXPECT_EQ(manager.FindResourceBySrc("a3.VEQ"), AsResourceData(manager.FindResource(u"ID_D")));
    // The freed name is given out again without a number, although a2.veq, a3.veq and A1.VEQ are
    // still in the table.
    EXPECT_EQ(add(u"ID_E", "a.veq"), "a.veq");

    manager.DeleteContents();
    EXPECT_EQ(manager.FindResourceBySrc("a1.veq"), nullptr);
    // A1.VEQ was taken before the tables were emptied, so a name left behind would force a number
    // here.
    EXPECT_EQ(add(u"ID_F", "A1.veq"), "A1.veq");
}

// The trace sink is a plain function and can't carry a pointer to its target, so KeepTrace finds
// the list here. It is set only while ReadResources is loading; at other times it is null and
// traces are dropped.
std::vector<std::string>* g_traced = nullptr;
void KeepTrace(const char* text) {
    if (g_traced) g_traced->push_back(Utf8FromCp932(text));
}

// What reading a resource element left: every message in order (the gate armed again after
// each), the trace output, the progress told and the table with each resource's pixels.
struct ReadOutcome {
    std::vector<std::string> messages, traces, progress, table;
};

// Loads the whole resource element with a manager of its own and the given number of decode
// threads, then flattens the result into lists of strings. Two runs can then be compared with
// plain equality, order included.
ReadOutcome ReadResources(const Bytes& archiveBytes, const std::string& element, unsigned threads) {
    ReadOutcome out;
    ESkinManager manager;
    manager.SetDecodeThreads(threads);
    manager.SetErrorSink([&](const char* text) {
        out.messages.push_back(Utf8FromCp932(text));
        // The gate lets one message through and then closes. Arming it again from inside the sink
        // lets the next one through as well, so the full list is recorded.
        manager.ArmReportGate();
    });
    manager.SetLoadProgress([&](const EWideString& id, int done, int count) {
        out.progress.push_back(Utf8FromWide(id) + " " + std::to_string(done) + "/" + std::to_string(count));
    });
    ReadSource source(archiveBytes, element);
    // The list is set before the sink is installed, and the sink is removed before the list is
    // cleared. The pointer would otherwise outlive the local it points to.
    g_traced = &out.traces;
    platform::SetTraceOutputSink(KeepTrace);
    manager.LoadResources(source.Element(), &source.archive);
    platform::SetTraceOutputSink(nullptr);
    g_traced = nullptr;
    // The archive is closed before the table is read, so the pixels and sample counts below have
    // to come from the resources themselves.
    source.archive.Close();
    auto& table = manager.GetResourceTable();
    for (uint32_t i = 0; i < table.GetLength(); ++i) {
        auto* entry = table.GetAt(int(i));
        EResourceData* data = AsResourceData(entry->object);
        // A row starts with the id and the entry name. A picture adds its size and raw pixels, a
        // sound its sample count, so a result stored under the wrong id makes the rows differ.
        std::string row = Utf8FromWide(entry->tag) + " " + Utf8FromCp932(data->src);
        if (EImageResource* image = AsImageResource(entry->object)) {
            const ImageBuffer* frame = image->GetImage();
            row += " " + std::to_string(frame->width) + "x" + std::to_string(frame->height) + " ";
            for (int32_t y = 0; y < frame->height; ++y) {
                const uint8_t* line = ImageRow(*frame, y);
                row.append(reinterpret_cast<const char*>(line), size_t(frame->width) * frame->bitsPerPixel / 8);
            }
        } else if (ESoundResource* sound = AsSoundResource(entry->object)) {
            row += " " + std::to_string(sound->GetTotalSampleCount());
        }
        out.table.push_back(row);
    }
    return out;
}

// Pictures decoded and sounds opened side by side give what one thread gives: the same table,
// the same messages and traces in the same order, the same progress.
TEST_F(SkinManagerTest, ResourcesReadSideBySideMatchOneThread) {
    std::vector<SampleEntry> entries;
    std::string element = "<resource>";
    for (int i = 0; i < 48; ++i) {
        const std::string n = std::to_string(i);
        // Numbers 5, 17, 29 and 41 name entries that are not in the archive, which gives four
        // pictures that can't be opened, spread among the good ones.
        if (i % 12 == 5) {
            element += "<image id=\"ID_SND" + n + "\" src=\"missing" + n + ".veq\"/>";
            continue;
        }
        // Numbers 3, 11, 19, 27, 35 and 43 are sounds. None of them falls under the rule above, so
        // each number yields exactly one element and the ids stay unique.
        if (i % 8 == 3) {
            Bytes sound = SampleSoundFile(400 + 10 * uint32_t(i));
            // One sound is cut to half its length, to have a damaged sound beside the missing
            // pictures.
            if (i == 11) sound.resize(sound.size() / 2);
            entries.push_back({"snd" + n + ".wuz", 0, sound});
            element += "<sound id=\"ID_SND" + n + "\" src=\"snd" + n + ".wuz\"/>";
            continue;
        }
        // Size, frame count and content change with i, so pictures that swapped places would show
        // in the table rows.
        Bytes image = SampleImageFile(8 + i, 6 + i % 7, 1 + uint32_t(i % 3), uint32_t(i));
        // Numbers 4, 13, 22, 31 and 40 lose the last third of their bytes. With the four missing
        // pictures and the cut sound, ten elements are faulty.
        if (i % 9 == 4) image.resize(image.size() * 2 / 3);
        entries.push_back({"img" + n + ".veq", 0, image});
        element += "<image id=\"ID_IMG" + n + "\" src=\"img" + n + ".veq\"/>";
    }
    element += "</resource>";
    const Bytes archive = SampleArchive(entries);
    const ReadOutcome one = ReadResources(archive, element, 1);
    const ReadOutcome many = ReadResources(archive, element, 8);
    // These checks on the single thread run keep the comparison below from passing on empty lists.
    // Elements that fail still count: 48 table rows and 48 progress calls for 48 elements.
    EXPECT_GE(one.messages.size(), 6u);
    EXPECT_FALSE(one.traces.empty());
    EXPECT_EQ(one.table.size(), 48u);  // the damaged sound too, kept as it was read
    EXPECT_EQ(one.progress.size(), 48u);
    EXPECT_EQ(many.messages, one.messages);
    EXPECT_EQ(many.traces, one.traces);
    EXPECT_EQ(many.progress, one.progress);
    EXPECT_EQ(many.table, one.table);
}

// A picture holding more frames than its headers claim is decoded within its claim side by
// side, then again in turn within what is left of the budget: it loads whole.
TEST_F(SkinManagerTest, APictureBeyondItsClaimLoadsWholeWithinTheBudget) {
    Bytes image = SampleImageFile(24, 16, 3, 5);
    // Every step of the sequence names frame 0: the headers then tell of one frame.
    const char id[] = "Sequence";
    // The search stops at id + 8 because the array holds a ninth byte, the closing zero, which is
    // not part of the name looked for.
    auto at = std::search(image.begin(), image.end(), id, id + 8);
    ASSERT_NE(at, image.end());
    // The steps begin 16 bytes after the start of the name: 8 for the name itself and 8 more. Each
    // step takes 8 bytes, of which the first 4 are the frame number, so the third step's number
    // lies at table + 16.
    const size_t table = size_t(at - image.begin()) + 16;
    for (size_t step = 0; step < 3; ++step) std::fill_n(image.begin() + ptrdiff_t(table + 8 * step), 4, uint8_t(0));
    EMemoryFile file;
    file.Open(image.data(), image.size());
    // The test means something only if the claim is below what the three frames need at 32 bits,
    // so this is checked before loading.
    ASSERT_LT(ZUNAnimation::ClaimFrameBytes(&file), 3 * ImageBufferCost(24, 16, 32));
    const std::string element =
        "<resource><image id=\"ID_A\" src=\"a.veq\"/><image id=\"ID_B\" src=\"b.veq\"/></resource>";
    const ReadOutcome many = ReadResources(SampleArchive({{"a.veq", 0, image}, {"b.veq", 0, image}}), element, 8);
    EXPECT_TRUE(many.messages.empty());
    // ReadOutcome doesn't record the number of frames, so the picture is loaded once more, with
    // the default thread setting, to count them.
    ESkinManager manager;
    ReadSource source(SampleArchive({{"a.veq", 0, image}}), "<resource><image id=\"ID_A\" src=\"a.veq\"/></resource>");
    manager.LoadResources(source.Element(), &source.archive);
    EImageResource* loaded = AsImageResource(manager.FindResource(u"ID_A"));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetFrameCount(), 3u);
}

// Elements naming one entry share its bytes; a resource whose file image changes (encoded at a
// save, written to, or given new bytes) takes a copy of its own and the others keep the entry's.
TEST_F(SkinManagerTest, ResourcesNamingOneEntryShareItsBytesUntilOneChanges) {
    const Bytes picture = SampleImageFile(12, 10, 1, 4);
    const std::string element =
        "<resource><image id=\"ID_A\" src=\"pic.veq\"/><image id=\"ID_B\" src=\"PIC.VEQ\"/>"
        "<sound id=\"ID_C\" src=\"pic.veq\"/><image id=\"ID_D\" src=\"pic.veq\"/></resource>";
    // The entry is stored compressed, so the bytes the resources share are the unpacked ones, as
    // the comparison with picture further down shows.
    ReadSource source(SampleArchive({{"pic.veq", ARCHIVE_ENCODE_COMPRESSED, picture}}), element);
    manager.LoadResources(source.Element(), &source.archive);
    const char16_t* ids[] = {u"ID_A", u"ID_B", u"ID_C", u"ID_D"};
    std::vector<EResourceData*> data;
    for (const char16_t* id : ids) {
        data.push_back(AsResourceData(manager.FindResource(id)));
        ASSERT_NE(data.back(), nullptr);
        // The addresses are compared, not the contents: equal copies would fail here. ID_B finds
        // the same entry despite its case, and ID_C shares it although a picture is no sound.
        EXPECT_EQ(data.back()->GetData(), data.front()->GetData());
        EXPECT_TRUE(data.back()->IsFileImageShared());
    }
    auto bytesOf = [](EResourceData* resource) {
        return Bytes(resource->GetData(), resource->GetData() + resource->GetLength());
    };
    EImageResource* a = AsImageResource(data[0]->AsObject());
    ASSERT_EQ(a->ConvertEveryFrame(IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, 32), 0);
    a->SetModified(1);
    ASSERT_EQ(a->PrepareSave(), 0);
    EXPECT_NE(bytesOf(a), picture);
    // Moving to the end first makes the write append. The position returned is the length of the
    // untouched picture, which also shows that the change to ID_A did not reach ID_B.
    ASSERT_EQ(data[1]->Seek(0, SEEK_FROM_END), int64_t(picture.size()));
    ASSERT_EQ(data[1]->Write("tail", 4), 4u);
    Bytes longer = picture;
    longer.insert(longer.end(), {'t', 'a', 'i', 'l'});
    EXPECT_EQ(bytesOf(data[1]), longer);
    const uint8_t fresh[] = {1, 2, 3};
    ASSERT_EQ(data[2]->AssignBytes(fresh, 3), 0);
    EXPECT_EQ(bytesOf(data[2]), Bytes(fresh, fresh + 3));
    EXPECT_EQ(bytesOf(data[3]), picture);
    // The last resource still counts as sharing even though the other three have moved to bytes of
    // their own.
    EXPECT_TRUE(data[3]->IsFileImageShared());
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(data[size_t(i)]->IsFileImageShared()) << i;
}

TEST_F(SkinManagerTest, ResourcesWithoutSrcAreNamedAfterTheirId) {
    auto* first = new ESoundResource();
    EXPECT_EQ(manager.AddResource(u"ID_SE", first->AsObject()), 0);
    // With no src set, the name is the id plus the extension of the resource's kind, .wuz for a
    // sound and .veq for a picture.
    EXPECT_EQ(SrcOf(u"ID_SE"), "ID_SE.wuz");
    auto* second = new ESoundResource();
    second->src = "ID_SE.wuz";
    manager.AddResource(u"ID_OTHER", second->AsObject());
    // A name made from an id is taken like any other, so a src that asks for it later gets a
    // number.
    EXPECT_EQ(SrcOf(u"ID_OTHER"), "ID_SE1.wuz");
    auto* image = new EImageResource();
    manager.AddResource(u"ID_PIC", image->AsObject());
    EXPECT_EQ(SrcOf(u"ID_PIC"), "ID_PIC.veq");
}

TEST_F(SkinManagerTest, ADuplicateIdIsRefusedAndTheTableStaysAsItWas) {
    auto* first = new EImageResource();
    manager.AddResource(u"ID_X", first->AsObject());
    auto* second = new EImageResource();
    // The result is 0 here too, so a caller can't tell a refused id from an accepted one by it;
    // the table has to be asked.
    EXPECT_EQ(manager.AddResource(u"ID_X", second->AsObject()), 0);
    EXPECT_EQ(manager.GetResourceTable().GetLength(), 1u);
    EXPECT_EQ(manager.FindResource(u"ID_X"), first->AsObject());
}

// A picture dropped for its id holds nothing of the image budget: a budget that holds two of the
// pictures loads both of those kept, read side by side, in turn or one element at a time.
TEST_F(SkinManagerTest, APictureRefusedForItsIdGivesBackItsShareOfTheBudget) {
    const Bytes picture = SampleImageFile(32, 24, 2, 7);
    // Each picture has two frames, counted at 32 bits a pixel.
    const int64_t cost = 2 * ImageBufferCost(32, 24, 32);
    const std::vector<SampleEntry> entries{{"a.veq", 0, picture}, {"b.veq", 0, picture}};
    const char* elements[] = {"<image id=\"ID_A\" src=\"a.veq\"/>", "<image id=\"ID_A\" src=\"b.veq\"/>",
                              "<image id=\"ID_B\" src=\"b.veq\"/>"};
    // Zero is not a thread count here: it picks the branch that loads one element per call. One
    // and eight go through LoadResources, in turn and side by side.
    for (unsigned threads : {0u, 1u, 8u}) {
        SCOPED_TRACE(threads);
        ESkinManager reader;
        std::vector<std::string> messages;
        reader.SetErrorSink([&](const char* text) {
            messages.push_back(Utf8FromCp932(text));
            reader.ArmReportGate();
        });
        // The budget is two and a half pictures. If the second ID_A kept its share after being
        // refused, only half a picture's worth would be left and ID_B would not fit.
        reader.SetImageBudget(2 * cost + cost / 2);
        if (threads == 0) {
            for (const char* element : elements) {
                ReadSource source(SampleArchive(entries), element);
                reader.LoadResource(source.Element(), &source.archive);
            }
        } else {
            reader.SetDecodeThreads(threads);
            std::string element = "<resource>";
            for (const char* one : elements) element += one;
            ReadSource source(SampleArchive(entries), element + "</resource>");
            reader.LoadResources(source.Element(), &source.archive);
        }
        // The streamed part is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(messages.empty()) << messages.front();
        EXPECT_EQ(reader.GetResourceTable().GetLength(), 2u);
        EXPECT_EQ(reader.GetImageBytesLoaded(), 2 * cost);
        EImageResource* b = AsImageResource(reader.FindResource(u"ID_B"));
        ASSERT_NE(b, nullptr);
        // A failed picture would leave a placeholder 16 pixels wide, so a width of 32 shows that
        // the real one was loaded.
        EXPECT_EQ(b->GetImage()->width, 32);
    }
}

TEST_F(SkinManagerTest, ReservedAndUnsafeEntryNamesAreMadeSafe) {
    struct Case {
        const char* src;
        const char* expected;
    } cases[] = {
        {"system.inf", "_system.inf"},   {"SYSTEM.INF", "_SYSTEM.INF"}, {"dir/pic.veq", "dir_pic.veq"},
        {"dir\\pic.veq", "dir_pic.veq"}, {"c:pic.veq", "c_pic.veq"},    {"tab\tname.veq", "tab_name.veq"},
    };
    // The reserved name gets an underscore in front, in either case, while separators, the colon
    // and the tab are each replaced by one.
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8FromCp932(SanitizeEntryName(c.src)), c.expected) << c.src;
    }
    // A trail byte 0x5C is part of its character ("ソ" is 0x83 0x5C in CP932).
    EXPECT_EQ(Utf8FromCp932(SanitizeEntryName(Cp932FromWide(WideFromUtf8("ソ.veq")))), "ソ.veq");

    auto* image = new EImageResource();
    image->src = "system.inf";
    manager.AddResource(u"ID_S", image->AsObject());
    // AddResource applies the same rule to a src it is given and, below, to a name made from an
    // id. The id itself is left alone: ID/SLASH is still found with its slash.
    EXPECT_EQ(SrcOf(u"ID_S"), "_system.inf");
    auto* slashed = new EImageResource();
    manager.AddResource(u"ID/SLASH", slashed->AsObject());
    EXPECT_EQ(SrcOf(u"ID/SLASH"), "ID_SLASH.veq");
}

// ア is 0x83 0x41 and ヂ is 0x83 0x61: one name to a reader that folds the case of every byte.
TEST_F(SkinManagerTest, EntryNamesAreMadeUniqueAlsoWhereOnlyATrailByteDiffersInCase) {
    Bytes image = SampleImageFile(4, 4, 1, 3);
    std::vector<SampleEntry> entries{{ShiftJisText("ア.veq"), 0, image}, {ShiftJisText("ヂ.veq"), 0, image}};
    EXPECT_EQ(Load("<image id=\"ID_A\" src=\"ア.veq\"/>", entries), 0);
    EXPECT_EQ(Load("<image id=\"ID_B\" src=\"ヂ.veq\"/>", entries), 0);
    EXPECT_EQ(SrcOf(u"ID_A"), "ア.veq");
    // Folding each byte turns 0x61 into 0x41, so both names become the same bytes and the second
    // one needs a number.
    EXPECT_EQ(SrcOf(u"ID_B"), "ヂ1.veq");
    // Finding a resource by its name stays as it is: ヂ.veq is not ア.veq.
    EXPECT_EQ(manager.FindResourceBySrc(ShiftJisText("ヂ.veq").c_str()), nullptr);
    // The case of the ASCII extension is still ignored in a lookup, while the trail byte of a
    // character is not folded.
    EXPECT_NE(manager.FindResourceBySrc(ShiftJisText("ア.VEQ").c_str()), nullptr);
    // Names made from ids follow the same rule.
    manager.AddResource(u"ID_ア", (new EImageResource())->AsObject());
    manager.AddResource(u"id_ヂ", (new EImageResource())->AsObject());
    EXPECT_EQ(SrcOf(u"ID_ア"), "ID_ア.veq");
    EXPECT_EQ(SrcOf(u"id_ヂ"), "id_ヂ1.veq");
}

TEST_F(SkinManagerTest, FailedImagesLeaveAPlaceholderAndFailedSoundsStayAsRead) {
    std::vector<SampleEntry> entries{{"junk.veq", 0, ShiftJis("junk")}, {"junk.wuz", 0, ShiftJis("junk")}};
    manager.ArmReportGate();
    // A result of 1 reports the failure, yet the resource is still put in the table, so the id
    // stays usable and a later save has something under it.
    EXPECT_EQ(Load("<image id=\"ID_MISSING\" src=\"nothing.veq\"/>", entries), 1);
    EXPECT_EQ(Load("<image id=\"ID_JUNK\" src=\"junk.veq\"/>", entries), 1);
    EXPECT_EQ(Load("<sound id=\"ID_SND\" src=\"junk.wuz\"/>", entries), 1);
    EXPECT_EQ(Load("<sound id=\"ID_SND2\" src=\"none.wuz\"/>", entries), 1);
    // One message box for the lot: the first error.
    EXPECT_EQ(shown, (std::vector<std::string>{"image タグ : nothing.veq を開けませんでした。"}));
    EImageResource* missing = AsImageResource(manager.FindResource(u"ID_MISSING"));
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->GetImage()->width, 16);
    // Nothing to keep: the placeholder is what a save writes.
    EXPECT_TRUE(missing->IsModified());
    EImageResource* junk = AsImageResource(manager.FindResource(u"ID_JUNK"));
    ASSERT_NE(junk, nullptr);
    // This entry was found and only failed to decode, so unlike the missing picture it is not
    // marked as modified.
    EXPECT_FALSE(junk->IsModified());
    // A sound keeps what its entry held, or nothing when there was no entry; neither plays.
    ESoundResource* junkSound = AsSoundResource(manager.FindResource(u"ID_SND"));
    ASSERT_NE(junkSound, nullptr);
    // The four bytes are the text "junk". The call names the base class to get the length of the
    // file image held there.
    EXPECT_EQ(junkSound->EResourceData::GetLength(), 4u);
    EXPECT_NE(junkSound->Play(-1, 0, nullptr, 0, 0), 0);
    ESoundResource* absent = AsSoundResource(manager.FindResource(u"ID_SND2"));
    ASSERT_NE(absent, nullptr);
    EXPECT_EQ(absent->EResourceData::GetLength(), 0u);
    EXPECT_EQ(SrcOf(u"ID_SND2"), "none.wuz");
}

TEST_F(SkinManagerTest, PrepareSaveOfAPlaceholderWritesA16x16RgbaImage) {
    manager.SetImageCoding(2);
    // The archive has no entries, so the picture can't be opened and a placeholder takes its
    // place.
    Load("<image id=\"ID_P\" src=\"none.veq\"/>", {});
    EImageResource* image = AsImageResource(manager.FindResource(u"ID_P"));
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->PrepareSave(), 0);
    EXPECT_FALSE(image->IsModified());
    ASSERT_GT(image->EResourceData::GetLength(), 0u);
    ZUNAnimation back;
    EMemoryFile view;
    view.Open(image->GetData(), image->EResourceData::GetLength());
    // Decoding the encoded bytes again proves that they form a complete picture file, not merely
    // that something was written.
    ASSERT_EQ(back.LoadFile(&view), 0);
    EXPECT_EQ(back.GetImage()->width, 16);
    EXPECT_EQ(back.GetImage()->height, 16);
    EXPECT_EQ(back.GetImage()->format, IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA);
}

TEST_F(SkinManagerTest, DuplicateStylesAreRefused) {
    EDescription style;
    style.SetTag(u"style");
    style.SetAttrString(u"id", u"ID_S");
    style.SetAttrString(u"type", u"button");
    EXPECT_EQ(manager.AddStyle(&style), 0);
    style.SetAttrString(u"type", u"static_text");
    // Unlike AddResource with a used id, adding a style under a used id returns 1.
    EXPECT_EQ(manager.AddStyle(&style), 1);
    EXPECT_EQ(manager.GetStyleTable().GetLength(), 1u);
    // The same style object was changed to static_text after the first call, and the table still
    // says button. So the table holds a copy, and later edits to the caller's object don't reach
    // it.
    EXPECT_EQ(manager.FindStyle(u"ID_S")->GetAttrString(u"type").Compare(u"button"), 0);
}

TEST_F(SkinManagerTest, TheReportGateShowsOnlyTheFirstMessageOfABuild) {
    manager.ArmReportGate();
    manager.OutputError("first");
    // Swallowed, because the first message closed the gate. Arming it again lets exactly one more
    // through.
    manager.OutputError("second");
    manager.ArmReportGate();
    manager.OutputError("third");
    EXPECT_EQ(shown, (std::vector<std::string>{"first", "third"}));
}

TEST_F(SkinManagerTest, TheSpriteMapFindsTheElementOfEachSprite) {
    EDescription a, b;
    ESpriteInterface spriteA, spriteB, other;
    manager.AddSpriteTag(&spriteA, &a);
    manager.AddSpriteTag(&spriteB, &b);
    // The map goes by the sprite's address and returns the very element passed in, so the answer
    // can be compared by pointer.
    EXPECT_EQ(manager.FindElementOfSprite(&spriteB), &b);
    EXPECT_EQ(manager.FindElementOfSprite(&other), nullptr);
    manager.ClearSpriteTags();
    EXPECT_EQ(manager.FindElementOfSprite(&spriteA), nullptr);
}

}  // namespace

namespace {

// Opens a sample skin from disk through the document, so the manager under test is filled the way
// an opened file fills it. The tests then build pages with LoadPageBackground followed by
// LoadPageItems and look at the sprites, the sprite map or the messages collected in shown.
class PageBuildTest : public ::testing::Test {
  protected:
    void SetUp() override {
        kotInitializeLibrary();
        // The folder carries the name of the running test, so tests of this fixture don't write to
        // the same files.
        folder = TemporaryFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_TRUE(WriteBytes(folder + "/s.zok", SampleSkin()));
        ASSERT_TRUE(document.OnOpenDocument(folder + "/s.zok"));
        // The sink is set after the document is open, so messages from the opening itself are not
        // counted in shown.
        document.GetSkinManager().SetErrorSink([this](const char* t) { shown.push_back(Utf8FromCp932(t)); });
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::string folder;
    CZokskinDoc document;
    std::vector<std::string> shown;
};

TEST_F(PageBuildTest, EachItemSpriteLeadsBackToItsElement) {
    ESkinManager& manager = document.GetSkinManager();
    EDescription* main = manager.GetPageList().GetContentAt(0);
    ESpriteInterface page;
    ASSERT_EQ(manager.LoadPageBackground(&page, main), 0);
    // Clearing the map between background and items leaves only the item sprites of this build in
    // it, with no addresses left from earlier sprites.
    manager.ClearSpriteTags();
    manager.LoadPageItems(&page, main);
    int found = 0;
    for (int32_t i = 0; i < page.GetSpriteCount(); ++i) {
        auto* child = SafeDynamicCast<ESpriteInterface>(page.GetSpriteAt(i));
        if (!child) continue;
        EDescription* element = manager.FindElementOfSprite(child);
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(element->GetParent(), main);
        ++found;
    }
    // Without a minimum, a page that built no item sprites would pass, since the checks in the
    // loop would not run.
    EXPECT_GE(found, 2);
}

// An object item shows the page it names as the page list holds it after the last edit, and a
// lookup finds pages by the ids they have now.
TEST_F(PageBuildTest, ObjectItemsAndLookupsSeeThePagesAsLastEdited) {
    ESkinManager& manager = document.GetSkinManager();
    EDescription* main = manager.GetPageList().GetContentAt(0);
    EDescription* sub = manager.GetPageList().GetContentAt(1);
    auto* object = new EDescription();
    object->SetTag(u"object");
    object->SetAttrString(u"id", u"ID_OBJ");
    // The style attribute of an object item holds the id of the page to show, here the second page
    // of the list.
    object->SetAttrString(u"style", u"ID_SUB");
    main->AddContent(object);
    document.RebuildPageTable();
    // Builds the first page from scratch and returns how many child sprites the object item has.
    // It gives -1 when no sprite leads back to the object, which is a different answer from an
    // item with no children.
    auto itemsOfObject = [&]() {
        ESpriteInterface page;
        manager.LoadPageBackground(&page, main);
        manager.ClearSpriteTags();
        manager.LoadPageItems(&page, main);
        for (int32_t i = 0; i < page.GetSpriteCount(); ++i) {
            auto* child = SafeDynamicCast<ESpriteInterface>(page.GetSpriteAt(i));
            if (child && manager.FindElementOfSprite(child) == object) return int(child->GetSpriteCount());
        }
        return -1;
    };
    int before = itemsOfObject();
    ASSERT_GE(before, 1);
    // A copy of an existing item under a new id adds one item that is known to build, so the count
    // must grow by exactly one.
    auto* added = new EDescription(*sub->GetContentAt(0));
    added->SetAttrString(u"id", u"ID_ADDED");
    sub->AddContent(added);
    document.RebuildPageTable();
    EXPECT_EQ(itemsOfObject(), before + 1);
    // AddContent put the copy last, so removing the last item brings the page back to what it was.
    sub->RemoveContentAt(sub->GetContentCount() - 1);
    document.RebuildPageTable();
    EXPECT_EQ(itemsOfObject(), before);

    // Only the page changes its id; the object item's style still says ID_SUB. After the rebuild
    // the old id must find nothing, and the item gets no sprite.
    sub->SetAttrString(u"id", u"ID_RENAMED");
    document.RebuildPageTable();
    EXPECT_EQ(manager.FindPage(u"ID_SUB"), nullptr);
    ASSERT_NE(manager.FindPage(u"ID_RENAMED"), nullptr);
    EXPECT_EQ(manager.FindPage(u"ID_RENAMED")->GetContentCount(), sub->GetContentCount());
    EXPECT_EQ(itemsOfObject(), -1);  // the object item names a page that is gone
}

TEST_F(PageBuildTest, APageBuildShowsOnlyItsFirstError) {
    ESkinManager& manager = document.GetSkinManager();
    auto* page = new EDescription();
    page->SetTag(u"page");
    page->SetAttrString(u"id", u"ID_BAD");
    // Three items name styles that don't exist, so a single build has more than one error to
    // report.
    for (const char16_t* style : {u"ID_NONE1", u"ID_NONE2", u"ID_NONE3"}) {
        auto* item = new EDescription();
        item->SetTag(u"static_text");
        item->SetAttrString(u"style", style);
        page->AddContent(item);
    }
    manager.GetPageList().AddContent(page);
    ESpriteInterface built;
    manager.LoadPageBackground(&built, page);
    manager.LoadPageItems(&built, page);
    EXPECT_EQ(shown.size(), 1u);
    // The test never arms the gate itself. A second message can appear only because building the
    // items arms it anew, so each build reports its first error.
    manager.LoadPageItems(&built, page);
    EXPECT_EQ(shown.size(), 2u);
}

}  // namespace
