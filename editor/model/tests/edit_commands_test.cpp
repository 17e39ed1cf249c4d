// The clipboard form of skin elements (private format and text, also text another program
// put there), the ids of pastes, the order of moved children, and the conversions of images.
#include "editor/model/edit_commands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "editor/model/clipboard_codec.h"
#include "editor/model/resources.h"
#include "editor/model/skin_document.h"
#include "editor/model/skin_manager.h"
#include "editor/model/tests/support/sample_skin.h"
#include "editor/model/tests/support/scripted_prompts.h"
#include "editor/model/text_convert.h"
#include "graphics/kot_library.h"
#include "graphics/zun_media_loader.h"
#include "platform/clipboard.h"
#include "stdlib/description.h"
#include "stdlib/stream_buffer.h"

namespace {

// Elements from UTF-8 XML text.
std::unique_ptr<EDescription> Parse(const std::string& xml) {
    // The root is only a container: the element written in the XML is its child 0, which is what
    // callers take. A parse error is recorded by the EXPECT but does not stop the test, so the
    // root is returned even then.
    auto root = std::make_unique<EDescription>();
    EStreamBuffer queue;
    queue.Write(xml.data(), xml.size());
    EXPECT_EQ(root->ReadDescription(queue, DESC_FORMAT_XML, DESC_ENCODING_UTF8), 0);
    return root;
}

// The whole element as one UTF-8 string, so that two trees can be compared with their attributes,
// children and text in a single check.
std::string Serialised(EDescription& element) {
    EMemoryFile file;
    file.Create(0);
    element.WriteDescription(&file, 0, DESC_FORMAT_XML, DESC_ENCODING_UTF8);
    return std::string(reinterpret_cast<const char*>(file.GetData()), size_t(file.GetLength()));
}

// Each test gets its own memory clipboard, installed as the platform's for the length of the test.
// It must be taken out in TearDown, before the member it points to is destroyed.
class EditCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        kotInitializeLibrary();
        platform::SetClipboard(&clipboard);
    }
    void TearDown() override { platform::SetClipboard(nullptr); }
    // Leaves the private format unset, so the text is all there is to read. The text is copied
    // into a content of its own before the clipboard is replaced, so the clipboard's present text
    // may be passed in.
    void PutText(const std::u16string& text) {
        platform::ClipboardContent content;
        content.hasText = true;
        content.text = text;
        clipboard.SetContentFromOutside(content);
    }
    // The children's ids in document order, which lets a move be checked against a plain list.
    std::vector<std::string> Ids(const EDescription& parent) {
        std::vector<std::string> ids;
        for (int i = 0; i < parent.GetContentCount(); ++i)
            ids.push_back(Utf8FromWide(parent.GetContentAt(i)->GetAttrString(u"id")));
        return ids;
    }
    platform::MemoryClipboard clipboard;
};

TEST_F(EditCommandsTest, EveryElementKindSurvivesACopyAndAPaste) {
    // The numbers are the SkinObjectKind values: 1 a style, 2 a page, 3 an item. A window counts
    // as a page.
    std::vector<std::pair<std::string, int32_t>> cases = {
        {"<style id=\"ID_S\" type=\"button\"><arrange type=\"button\"/><normal><font face=\"ＭＳ "
         "Ｐゴシック\"/></normal></style>",
         1},
        {"<page id=\"ID_P\" width=\"320\" height=\"240\"><button id=\"B\" style=\"S\" x=\"1\"/></page>", 2},
        {"<window id=\"ID_W\" bg=\"ID_BG\" title=\"題名\"/>", 2},
    };
    // One row for each tag in ItemTagNames, so a tag added there is tested without a change here.
    // The id is not ASCII and the text holds an escaped ampersand, to try both the encoding and
    // the escaping.
    for (const char16_t* tag : ItemTagNames) {
        cases.push_back({"<" + Utf8FromWide(EWideString(tag)) + " id=\"ID_項目\" x=\"3\" y=\"4\">テキスト&amp;</" +
                             Utf8FromWide(EWideString(tag)) + ">",
                         3});
    }
    for (const auto& [xml, kind] : cases) {
        std::unique_ptr<EDescription> root = Parse(xml);
        EDescription* element = root->GetContentAt(0);
        ASSERT_TRUE(WriteClipboardDescription(element)) << xml;
        // A Shift_JIS document, and the same document as text.
        std::vector<uint8_t> data;
        ASSERT_TRUE(clipboard.GetData(SKIN_CLIPBOARD_FORMAT, &data));
        // The literal is 19 characters long, hence the 19 bytes taken from the front of the data.
        EXPECT_EQ(std::string(data.begin(), data.begin() + 19), "<?xml version=\"1.0\"");
        EXPECT_TRUE(clipboard.Content().hasText);
        EDescription pasted;
        EXPECT_EQ(ClassifyClipboard(&pasted), kind) << xml;
        // Both sides are serialised the same way, so a lost attribute, child or text anywhere in
        // the element makes them differ.
        EXPECT_EQ(Serialised(pasted), Serialised(*element));
        // The text alone, as another program would hand it on.
        PutText(clipboard.Content().text);
        EDescription fromText;
        EXPECT_EQ(ClassifyClipboard(&fromText), kind) << xml;
        EXPECT_EQ(Serialised(fromText), Serialised(*element));
    }
}

TEST_F(EditCommandsTest, TextFromAnotherProgramIsReadWhateverItsDeclarationSays) {
    // The text starts with a byte order mark and declares Shift_JIS, yet it is UTF-16 and holds a
    // character Shift_JIS lacks. That character comes back whole below, which it could not if the
    // declaration were obeyed.
    PutText(u"\xFEFF<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n<static_text id=\"ID_見出し\" text=\"𠮷野家\"/>");
    EDescription element;
    ASSERT_EQ(ClassifyClipboard(&element), 3);
    EXPECT_EQ(Utf8FromWide(element.GetAttrString(u"id")), "ID_見出し");
    EXPECT_EQ(Utf8FromWide(element.GetAttrString(u"text")), "𠮷野家");
    PutText(u"<page id=\"P\"/>");
    EXPECT_EQ(ClassifyClipboard(nullptr), 2);
    PutText(u"ただの文章");
    EXPECT_EQ(ClassifyClipboard(nullptr), -1);
    PutText(u"<unknown/>");
    EXPECT_EQ(ClassifyClipboard(nullptr), -1);
    // A content with neither a format nor text: there is nothing to parse, and the answer is -1 as
    // for text that is no element.
    clipboard.SetContentFromOutside({});
    EXPECT_EQ(ClassifyClipboard(nullptr), -1);
    clipboard.SetFailReads(true);
    EXPECT_EQ(ClassifyClipboard(nullptr), -1);
}

TEST_F(EditCommandsTest, PrivateFormatEndsAtItsFirstNul) {
    std::string document = "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n<button id=\"B\"/>";
    std::vector<uint8_t> data(document.begin(), document.end());
    // The NUL ends the document; what follows stands for leftover bytes behind it. Were the style
    // in there read too, it would be preferred to the button and the kind would be 1, not 3.
    data.push_back(0);
    for (const char* junk : {"<style id=\"X\"/>", "\xFF\xFE garbage <<<"})
        data.insert(data.end(), junk, junk + std::strlen(junk));
    clipboard.SetData(SKIN_CLIPBOARD_FORMAT, data, u"");
    EDescription found;
    EXPECT_EQ(ClassifyClipboard(&found), 3);
    EXPECT_EQ(Utf8FromWide(found.GetAttrString(u"id")), "B");
}

TEST_F(EditCommandsTest, PastedPageIdsTakeTheFirstFreeNumber) {
    ESkinManager manager;
    std::unique_ptr<EDescription> pages = Parse("<p><page id=\"ID_P\"/></p>");
    // LoadPages is given the element that holds the pages, not the root Parse made around it.
    manager.LoadPages(pages->GetContentAt(0));
    // ID_P is taken, so the first number is appended and gives ID_P1; ID_Q is free and stays as it
    // is.
    EXPECT_EQ(Utf8FromWide(UniquePastedPageId(manager, EWideString(u"ID_P"))), "ID_P1");
    EXPECT_EQ(Utf8FromWide(UniquePastedPageId(manager, EWideString(u"ID_Q"))), "ID_Q");
}

TEST_F(EditCommandsTest, MovesPlaceACopyAtTheTarget) {
    struct Case {
        int index, direction;
        std::vector<std::string> order;
        bool moved;
    };
    // moved tells whether a copy is made, not whether the order changes. Moving the first child
    // earlier gives null, but moving the last one later, or to the end, still replaces it by a
    // copy in the same place. For index 1 and MOVE_LAST, B leaves A, B, C and ends behind C.
    const Case cases[] = {
        {0, MOVE_EARLIER, {"A", "B", "C"}, false}, {2, MOVE_LATER, {"A", "B", "C"}, true},
        {1, MOVE_LAST, {"A", "C", "B"}, true},     {2, MOVE_FIRST, {"C", "A", "B"}, true},
        {1, MOVE_LATER, {"A", "C", "B"}, true},    {1, MOVE_EARLIER, {"B", "A", "C"}, true},
        {2, MOVE_LAST, {"A", "B", "C"}, true},
    };
    for (const Case& c : cases) {
        std::unique_ptr<EDescription> root = Parse("<page><a id=\"A\"/><b id=\"B\"/><c id=\"C\"/></page>");
        EDescription& page = *root->GetContentAt(0);
        // Kept only to compare addresses: after the move this pointer must not be followed, since
        // the child at the target is a new object.
        EDescription* old = page.GetContentAt(c.index);
        // The target comes from the index, the number of children and the direction; MoveChild
        // then works from the two indexes alone.
        const int target = MoveTargetIndex(c.index, 3, c.direction);
        EDescription* copy = MoveChild(page, c.index, target);
        EXPECT_EQ(copy != nullptr, c.moved) << c.index << " " << c.direction;
        EXPECT_EQ(Ids(page), c.order) << c.index << " " << c.direction;
        if (copy) {
            // Whoever holds a pointer to the moved child has to go on with the one MoveChild
            // returns.
            EXPECT_NE(copy, old);
        }
    }
    // With no children the last place is 0, not -1.
    EXPECT_EQ(MoveTargetIndex(0, 0, MOVE_LAST), 0);
}

TEST_F(EditCommandsTest, ConversionToRgbaAndAlphaChannels) {
    std::string folder = TemporaryFolder("alpha");
    EImageResource image;
    EMemoryFile file;
    Bytes bytes = SampleImageFile(8, 6, 1, 5);
    file.Open(bytes.data(), bytes.size());
    // The qualified name calls the base's loader directly, whatever EImageResource may do under
    // the same name.
    ASSERT_EQ(image.ZUNAnimation::LoadFile(&file), 0);
    ASSERT_EQ(ConvertToRgba32(image), 0);
    EXPECT_EQ(image.GetImage()->format, IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA);
    EXPECT_TRUE(image.IsModified());
    // The conversion has set the flag. It is cleared so that the checks below show what
    // LoadAlphaChannel does to it: unchanged by a refused mask, set by an accepted one.
    image.SetModified(0);

    // The mask's name is one the system code page cannot hold, as a file dialog may give it.
    const std::string same = folder + "/masque-é🎭.veq";
    const std::string other = folder + "/other.veq";
    const std::string text = folder + "/mask.txt";
    ASSERT_TRUE(WriteBytes(same, SampleImageFile(8, 6, 1, 9)));
    ASSERT_TRUE(WriteBytes(other, SampleImageFile(9, 6, 1, 9)));
    ASSERT_TRUE(WriteBytes(text, Bytes{'n', 'o'}));
    // One pixel is remembered before the three refused loads and compared after them.
    const uint32_t before = GetImagePixel(image.GetImage(), 1, 1);
    // The result is the message to show, led by the path, and an empty string means success. This
    // mask is 9 pixels wide against the image's 8.
    EXPECT_EQ(LoadAlphaChannel(image, other, false), other + " は画像サイズが一致しません。");
    EXPECT_EQ(LoadAlphaChannel(image, text, false), text + " は対応していない画像ファイルです。");
    // A file that does not exist gets the same message as one that is no image.
    EXPECT_EQ(LoadAlphaChannel(image, folder + "/missing.png", false),
              folder + "/missing.png は対応していない画像ファイルです。");
    EXPECT_EQ(GetImagePixel(image.GetImage(), 1, 1), before);
    EXPECT_FALSE(image.IsModified());
    // The refused calls passed false here; with true the colours are held premultiplied, which the
    // loop below relies on.
    EXPECT_EQ(LoadAlphaChannel(image, same, true), "");
    EXPECT_TRUE(image.IsModified());
    EXPECT_EQ(image.GetImage()->format, IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA);
    // Premultiplied: no colour byte above the alpha.
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 8; ++x) {
            const uint32_t p = GetImagePixel(image.GetImage(), x, y);
            // Alpha is the top byte of the pixel. Where it is 0x40, for example, neither the
            // lowest byte nor the one at bits 16 to 23 may be above 0x40.
            const uint32_t a = p >> 24;
            EXPECT_LE(p & 0xFF, a);
            EXPECT_LE((p >> 16) & 0xFF, a);
        }
    }
    std::filesystem::remove_all(folder);
}

// A conversion that one frame cannot take changes no frame; an alpha channel into an image with a
// frame that cannot become 32-bit colour leaves the image as it was.
TEST_F(EditCommandsTest, FailedConversionsLeaveTheImageAsItWas) {
    std::string folder = TemporaryFolder("alpha_failure");
    const std::string mask = folder + "/mask.veq";
    ASSERT_TRUE(WriteBytes(mask, SampleImageFile(8, 6, 1, 9)));
    // The first frame converts; 8-bit HLS pixels have no conversion to 32-bit colour.
    EImageResource image;
    // The frame that can be converted comes first on purpose: a conversion that replaced frames
    // one by one would already have changed it when the second one fails.
    ImageBuffer* colour = CreateImageBuffer(IMAGE_FORMAT_RGB, 8, 6, 24, 0);
    ImageBuffer* hls = CreateImageBuffer(IMAGE_FORMAT_HLS, 8, 6, 8, 0);
    image.frames.Add(colour);
    image.frames.Add(hls);
    image.AddSequenceStep(0);
    image.AddSequenceStep(1);
    ASSERT_EQ(image.SelectFrame(0), 0);
    // A failed conversion answers 1, where success is 0.
    EXPECT_EQ(ConvertToRgba32(image), 1);
    // The addresses are compared, so the frame must be the same buffer, not merely an equal one.
    EXPECT_EQ(image.GetFrame(0), colour);
    EXPECT_EQ(image.GetImage(), colour);
    EXPECT_EQ(colour->format, IMAGE_FORMAT_RGB);
    EXPECT_EQ(image.GetFrame(1), hls);
    EXPECT_FALSE(image.IsModified());
    // The shown frame converts, the other cannot: no alpha channel, no frame changed.
    EXPECT_EQ(LoadAlphaChannel(image, mask, false),
              "画像を32ビットのRGB形式に変換できないため、αチャネルを読み込めませんでした。");
    EXPECT_EQ(image.GetImage(), colour);
    EXPECT_EQ(colour->format, IMAGE_FORMAT_RGB);
    EXPECT_EQ(colour->bitsPerPixel, 24u);
    EXPECT_EQ(image.GetFrame(1), hls);
    EXPECT_FALSE(image.IsModified());

    // Here the only frame, which is also the one shown, cannot be converted, and the answer is the
    // same message.
    EImageResource single;
    ImageBuffer* only = CreateImageBuffer(IMAGE_FORMAT_HLS, 8, 6, 8, 0);
    single.frames.Add(only);
    single.AddSequenceStep(0);
    ASSERT_EQ(single.SelectFrame(0), 0);
    EXPECT_EQ(LoadAlphaChannel(single, mask, false),
              "画像を32ビットのRGB形式に変換できないため、αチャネルを読み込めませんでした。");
    EXPECT_EQ(single.GetImage(), only);
    EXPECT_EQ(only->format, IMAGE_FORMAT_HLS);
    EXPECT_FALSE(single.IsModified());
    std::filesystem::remove_all(folder);
}

// An alpha channel loaded with the second frame of a two-frame 8-bit picture (palette or gray)
// shown makes every frame 32-bit colour with alpha, so the skin is still written: reopened, the
// shown frame holds the mask as its alpha and the other frame keeps its colours, opaque.
TEST_F(EditCommandsTest, AlphaChannelIntoOneFrameConvertsEveryFrameAndTheSkinStillSaves) {
    std::string folder = TemporaryFolder("alpha_frames");
    const int32_t width = 40, height = 30;  // the sample skin's ID_BG
    const std::string mask = folder + "/mask.veq";
    ASSERT_TRUE(WriteBytes(mask, SampleImageFile(width, height, 1, 9)));
    // The mask is also read on its own as 8-bit gray, to give the alpha expected at each pixel
    // after the skin is reopened.
    ZUNMediaLoader gray;
    ASSERT_EQ(gray.LoadMediaFileUtf8(mask, IMAGE_FORMAT_GRAY, 8, 0, 0), 0);
    // The pixel value held at a point of a frame, kept within 8 bits. Frame 1 at x 39, y 29 gives
    // 195 + 87 + 70 = 352, which wraps to 96. The 70 per frame makes the two frames differ at
    // every point, so mixing them up would show.
    auto index = [](uint32_t frame, int32_t x, int32_t y) { return uint32_t(x * 5 + y * 3 + frame * 70) & 0xFF; };
    struct Case {
        ImageFormat format;
        uint32_t (*colour)(uint32_t);  // of a pixel value, as 32-bit colour
    };
    // The palette entry for 2 is 0x060A0E. From 85 on the product needs more than 24 bits, so it
    // is cut: the top byte has to stay clear because the expected alpha is put there later. Gray
    // simply repeats the value, so 0x13 becomes 0x131313.
    const Case cases[] = {
        {IMAGE_FORMAT_RGB | IMAGE_FLAG_PALETTE, [](uint32_t i) { return (i * 0x030507u) & 0xFFFFFFu; }},
        {IMAGE_FORMAT_GRAY, [](uint32_t i) { return i * 0x010101u; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const std::string skin = folder + "/skin.zok";
        ASSERT_TRUE(WriteBytes(skin, SampleSkin()));
        ScriptedPrompts prompts;
        {
            // This document lives only inside the block, so it is gone before the file is opened
            // again and what is checked then comes from the saved skin.
            CZokskinDoc document;
            document.SetPrompts(&prompts);
            ASSERT_TRUE(document.OnOpenDocument(skin));
            auto* image = dynamic_cast<EImageResource*>(document.GetSkinManager().FindResource(u"ID_BG"));
            ASSERT_NE(image, nullptr);
            // Drops what was loaded from the sample skin, so that the two pictures added below are
            // frames 0 and 1.
            image->Release();
            for (uint32_t f = 0; f < 2; ++f) {
                ImageBuffer* frame = CreateImageBuffer(c.format, width, height, 8, 0);
                ASSERT_NE(frame, nullptr);
                ReverseImageLines(frame);  // held bottom-up, as loaded frames are
                // The gray format needs no table; only the palette format has its 256 entries
                // filled in.
                if (c.format & IMAGE_FLAG_PALETTE)
                    for (uint32_t i = 0; i < 256; ++i) frame->palette[i] = c.colour(i);
                for (int32_t y = 0; y < height; ++y)
                    for (int32_t x = 0; x < width; ++x) SetImagePixel(frame, x, y, index(f, x, y));
                image->frames.Add(frame);
                image->AddSequenceStep(f);
            }
            // The mask goes into the shown frame, so this choice decides that frame 1 gets it and
            // frame 0 does not.
            ASSERT_EQ(image->SelectFrame(1), 0);
            // With false the colours are not scaled by the alpha: the check after reopening
            // expects frame 1 to have its plain colours under the mask's alpha.
            EXPECT_EQ(LoadAlphaChannel(*image, mask, false), "");
            // Both frames have to be converted, although the mask went into just one of them.
            for (uint32_t f = 0; f < 2; ++f) {
                EXPECT_EQ(image->GetFrame(f)->bitsPerPixel, 32u) << f;
                EXPECT_EQ(image->GetFrame(f)->format, IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA) << f;
            }
            // The image was changed directly and not through a command of the document, so the
            // document is marked as modified by hand.
            document.SetModifiedFlag();
            EXPECT_TRUE(document.OnSaveDocument(skin));
        }
        // The text after the check is evaluated only when the check fails, and then there is at
        // least one prompt, so the index 0 is in range.
        EXPECT_TRUE(prompts.shown.empty()) << prompts.shown[0].text;

        CZokskinDoc reopened;
        reopened.SetPrompts(&prompts);
        ASSERT_TRUE(reopened.OnOpenDocument(skin));
        auto* image = dynamic_cast<EImageResource*>(reopened.GetSkinManager().FindResource(u"ID_BG"));
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(image->GetFrameCount(), 2u);
        for (uint32_t f = 0; f < 2; ++f) {
            const ImageBuffer* frame = image->GetFrame(f);
            ASSERT_EQ(frame->bitsPerPixel, 32u) << f;
            for (int32_t y = 0; y < height; ++y) {
                for (int32_t x = 0; x < width; ++x) {
                    // Frame 1 takes its alpha from the mask; frame 0 had no mask loaded and must
                    // be opaque.
                    const uint32_t alpha = f == 1 ? GetImagePixel(gray.GetImage(), x, y) : 0xFF;
                    // The shift binds before the OR, so alpha lands in the top byte. Gray frame 0
                    // at x 2, y 3 has the value 10 + 9 = 19, or 0x13, and is expected as
                    // 0xFF131313. ASSERT stops at the first wrong pixel instead of reporting up to
                    // 1200 of them.
                    ASSERT_EQ(GetImagePixel(frame, x, y), c.colour(index(f, x, y)) | alpha << 24)
                        << f << " " << x << "," << y;
                }
            }
        }
    }
    std::filesystem::remove_all(folder);
}

// Save-resource writes the file image as it stands; a resource holding no bytes (a sound whose
// entry the skin lacked) is refused with its name, as is one too large for a resource, and
// nothing is written.
TEST_F(EditCommandsTest, SavingAResourceWritesItsBytesAndRefusesOneThatHasNone) {
    std::string folder = TemporaryFolder("save_resource");
    const Bytes bytes = ShiftJis("the bytes of a sound entry");
    ESoundResource held;
    // src is the name the messages use for a resource; the file written is named by the path
    // alone.
    held.src = "se.wuz";
    ASSERT_EQ(held.AssignBytes(bytes.data(), bytes.size()), 0);
    EXPECT_EQ(SaveResourceFile(held, folder + "/se.wuz"), "");
    EXPECT_EQ(ReadBytes(folder + "/se.wuz"), bytes);

    // Has a name but is never given bytes, which is what makes the save refuse it.
    ESoundResource missing;
    missing.src = "missing.wuz";
    const std::string existing = folder + "/old.wuz";
    const Bytes old = ShiftJis("an older file");
    ASSERT_TRUE(WriteBytes(existing, old));
    // Both paths are tried because a refusal must neither overwrite a file that is there nor
    // create one that is not.
    for (const std::string& path : {existing, folder + "/new.wuz"}) {
        EXPECT_EQ(SaveResourceFile(missing, path), "missing.wuz はスキン内にデータがないため保存できません。");
    }
    // An image too large for a resource is told with the limit.
    EImageResource image;
    image.src = "big.veq";
    image.frames.Add(CreateImageBuffer(IMAGE_FORMAT_RGB, 64, 64, 24, 0));
    image.AddSequenceStep(0);
    ASSERT_EQ(image.SelectFrame(0), 0);
    image.SetModified(1);
    // The limit is lowered so that a 64 by 64 picture already exceeds it and no huge image is
    // needed. The message still names 256 MB, as its wording does not follow the limit set here.
    image.SetMaxFileImage(100);
    EXPECT_EQ(SaveResourceFile(image, existing),
              "big.veq は 256 MB（1 つのリソースの上限）を超えるため書き出せません。");
    // Checked once at the end, as this file was the target of both refusals: the resource without
    // bytes and the image that is too large.
    EXPECT_EQ(ReadBytes(existing), old);
    EXPECT_FALSE(std::filesystem::exists(folder + "/new.wuz"));
    std::filesystem::remove_all(folder);
}

}  // namespace
