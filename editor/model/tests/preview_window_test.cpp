// The preview of a page run headless: the page with its base page and the checkerboard in a
// window sized to the page and centred, a number of frames with a PNG dump of what the window
// shows, a button's sound played through the preview's own mixer and captured by the null
// device, and the close that stops the preview's sounds (and only those).
#include "editor/model/preview_window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "editor/model/resources.h"
#include "editor/model/skin_document.h"
#include "editor/model/tests/support/sample_skin.h"
#include "editor/model/text_convert.h"
#include "forms/text_edit_sprite.h"
#include "forms/tests/support/pixel_golden.h"
#include "graphics/image_buffer.h"
#include "graphics/kot_library.h"
#include "platform/manual_clock.h"
#include "platform/wave_out_clock.h"
#include "platform/wave_out_null.h"
#include "platform/window_backend_headless.h"
#include "stdlib/description.h"

namespace {

// Runs a real preview against a headless window backend, a hand-driven clock and a null sound
// driver, so that time, input and output move only when a test says so. The helpers add sounds,
// styles and pages straight to the opened document, and a test then hands such a page to
// EPagePreviewWnd. Locals of a test body, the preview among them, are destroyed before TearDown
// takes the backend and driver away.
class PreviewWindowTest : public ::testing::Test {
  protected:
    // The backend, clock and driver are installed before the document opens, so that everything a
    // test creates afterwards finds them in place. A failed ASSERT here skips the test body, but
    // TearDown still runs.
    void SetUp() override {
        kotInitializeLibrary();
        platform::SetWindowBackend(&backend);
        platform::UseManualClock(true, 0);
        platform::SetWaveOutDriver(&driver);
        folder = TemporaryFolder("preview");
        std::string skin = folder + "/sample.zok";
        ASSERT_TRUE(WriteBytes(skin, SampleSkin()));
        ASSERT_TRUE(document.OnOpenDocument(skin));
    }
    void TearDown() override {
        platform::SetWaveOutDriver(nullptr);
        platform::UseManualClock(false);
        platform::SetWindowBackend(nullptr);
    }

    ESkinManager& Manager() { return document.GetSkinManager(); }
    EDescription* Page(const char16_t* id) {
        EDescription& pages = Manager().GetPageList();
        for (int i = 0; i < pages.GetContentCount(); ++i)
            if (pages.GetContentAt(i)->GetAttrString(u"id").Compare(id) == 0) return pages.GetContentAt(i);
        return nullptr;
    }
    // The checks are EXPECT and not ASSERT because a fatal assertion can only stand in a function
    // that returns void. The stream is opened before the sound is registered under its id.
    ESoundResource* AddSound(const char16_t* id, uint32_t samples) {
        auto* sound = new ESoundResource();
        Bytes bytes = SampleSoundFile(samples);
        EXPECT_EQ(sound->AssignBytes(bytes.data(), bytes.size()), 0);
        EXPECT_EQ(sound->OpenStream(), 0);
        Manager().AddResource(id, sound->AsObject());
        return sound;
    }
    // A null base leaves the attribute off altogether, which differs from a base that names no
    // page. The returned pointer is the element in the page list, so the caller can go on adding
    // items to it.
    EDescription* AddPage(const char16_t* id, int32_t width, int32_t height, const char16_t* base) {
        auto* page = new EDescription();
        page->SetTag(u"page");
        page->SetAttrString(u"id", id);
        page->SetAttrInteger(u"width", width);
        page->SetAttrInteger(u"height", height);
        if (base) page->SetAttrString(u"base", base);
        Manager().GetPageList().AddContent(page);
        return page;
    }
    // The page ID_PLAY (320 x 240, base ID_SUB): the sample's picture item and a button ID_OK at
    // (20, 40) of a style showing the 16 x 16 icon.
    EDescription* AddButtonPage() {
        EDescription style;
        style.SetTag(u"style");
        style.SetAttrString(u"id", u"ID_PUSH");
        style.SetAttrString(u"type", u"button");
        style.GetOrCreateContentTag(0, u"normal")->SetAttrString(u"image", u"ID_ICON");
        Manager().AddStyle(&style);
        EDescription* page = AddPage(u"ID_PLAY", 320, 240, u"ID_SUB");
        auto* picture = new EDescription();
        picture->SetTag(u"image");
        picture->SetAttrString(u"id", u"ID_PICTURE");
        picture->SetAttrString(u"rsrc", u"ID_BG");
        page->AddContent(picture);
        auto* button = new EDescription();
        button->SetTag(u"button");
        button->SetAttrString(u"id", u"ID_OK");
        button->SetAttrString(u"style", u"ID_PUSH");
        button->SetAttrInteger(u"x", 20);
        button->SetAttrInteger(u"y", 40);
        // The button covers x 20 to 79 and y 40 to 59. The tests' click at (25, 45) falls 5 pixels
        // inside its top left corner, and on the 16 x 16 icon too.
        button->SetAttrInteger(u"width", 60);
        button->SetAttrInteger(u"height", 20);
        page->AddContent(button);
        return page;
    }
    // Each frame moves the manual clock and the backend's time by the same 16 ms, so the two stay
    // in step, and then handles what has fallen due. Frames(30) is therefore 480 ms.
    void Frames(int count) {
        for (int i = 0; i < count; ++i) {
            platform::AdvanceManualClock(16);
            backend.AdvanceTime(16);
            backend.DispatchPending();
        }
    }
    // Takes client coordinates, while the backend's input takes screen points, hence the
    // conversion. The move comes first, so the pointer is over the target before the button goes
    // down.
    void Click(platform::WindowHandle window, int32_t x, int32_t y) {
        platform::Point point{x, y};
        backend.ClientToScreen(window, &point);
        backend.InputMouseMove(point);
        backend.InputMouseButton(platform::WM_LBUTTONDOWN, point);
        backend.InputMouseButton(platform::WM_LBUTTONUP, point);
        backend.DispatchPending();
    }
    // Forces a repaint of the whole client area before reading, so the dump shows the present
    // state. The top byte of each pixel is masked off, which lets tests compare with plain
    // 0xRRGGBB values.
    PixelDump Surface(platform::WindowHandle window) {
        backend.InvalidateRect(window, nullptr, false);
        backend.UpdateWindow(window);
        backend.DispatchPending();
        PixelDump dump;
        const platform::MemoryDeviceContext* surface = backend.GetWindowSurface(window);
        dump.width = surface->Width();
        dump.height = surface->Height();
        for (int32_t y = 0; y < dump.height; ++y)
            for (int32_t x = 0; x < dump.width; ++x) dump.pixels.push_back(surface->GetPixel(x, y) & 0xFFFFFF);
        return dump;
    }

    platform::HeadlessWindowBackend backend;
    platform::NullWaveOutDriver driver;
    CZokskinDoc document;
    std::string folder;
};

TEST_F(PreviewWindowTest, PageRunsWithItsBaseCheckerboardAndSounds) {
    // Neither the button nor its style names a sound: this resource id alone ties the sound to the
    // press.
    ESoundResource* pushed = AddSound(u"IDSE_BUTTON_PUSHED", 4000);
    // A focus sound that names an image plays nothing.
    auto* notSound = new EImageResource();
    static_cast<ZUNMediaLoader*>(notSound)->Create(IMAGE_FORMAT_RGB, 2, 2, 32, 0);
    Manager().AddResource(u"IDSE_BUTTON_FOCUS", notSound->AsObject());
    // A sound playing through another output (a sound form's) is left alone by the close.
    ESoundResource* elsewhere = AddSound(u"ID_ELSEWHERE", 80000);
    // Declared outside the preview's block, so this mixer is still open when the checks after the
    // close look at it.
    EWaveMixingServer other;
    ASSERT_EQ(other.Open(1000, 33, 44100, 2, 16), 0);
    elsewhere->SetDevice(&other);
    ASSERT_EQ(elsewhere->Play(0, nullptr), 0);

    std::string capture = folder + "/preview.wav";
    // The path is set before the preview exists, so it is in place when the preview opens its
    // mixer.
    driver.SetCapturePath(capture);
    {
        EPagePreviewWnd preview(Manager(), 0xFFFFFF, 0xC4C4C4);
        ASSERT_EQ(preview.CreatePreview(AddButtonPage()), 0);
        platform::WindowHandle window = preview.GetHandle();
        EXPECT_EQ(backend.GetWindowText(window), "ID_PLAY");
        EXPECT_EQ(backend.GetClassNameOf(window), PREVIEW_WINDOW_CLASS);
        platform::Rect client, outer;
        backend.GetClientRect(window, &client);
        backend.GetWindowRect(window, &outer);
        EXPECT_EQ(client.Width(), 320);
        EXPECT_EQ(client.Height(), 240);
        // Centring goes by the outer rectangle, frame included, on a 1920 x 1080 screen: an outer
        // width of 330 would give a left edge of 795.
        EXPECT_EQ(outer.left, (1920 - outer.Width()) / 2);
        EXPECT_EQ(outer.top, (1080 - outer.Height()) / 2);
        EXPECT_TRUE(preview.GetSpriteView().IsSoundOpen());
        backend.ShowWindow(window, platform::SW_SHOW);
        Frames(30);
        Click(window, 25, 45);
        // 40 frames give the mixer 640 ms to play the button's sound into the capture.
        Frames(40);
        EXPECT_EQ(pushed->GetDevice(), &preview.GetSpriteView().GetMixer());

        PixelDump shown = Surface(window);
        ASSERT_EQ(shown.width, 320);
        // The dump is tried in every run, but a failed write fails the test only where
        // GoldensAvailable() is true.
        EXPECT_TRUE(WritePngFile(folder + "/preview.png", shown) || !GoldensAvailable());
        // Checkerboard cells where the page shows nothing: (9, 6) odd, (8, 6) even.
        EXPECT_EQ(shown.At(300, 200), 0xFFFFFFu);
        // Cells are 32 pixels wide: 270 / 32 = 8 and 200 / 32 = 6 add up to 14, even, so the
        // second colour shows. At x = 300 the sum is 9 + 6 = 15, odd, and the first colour shows.
        EXPECT_EQ(shown.At(270, 200), 0xC4C4C4u);
        // The base page stands between the page's items and the checkerboard.
        int32_t baseIndex = -1;
        for (int32_t i = 0; i < preview.GetSpriteView().GetSpriteCount(); ++i)
            if (preview.GetSpriteView().GetSpriteAt(i)->GetPriority() == VIEW_PRIORITY_BASE_PAGE) baseIndex = i;
        EXPECT_GE(baseIndex, 0);

        // The close box ends the loop and stops the preview's sounds.
        backend.PostMessage(window, platform::WM_CLOSE, 0, 0);
        // The loop blocks this thread until the window closes, so the close message has to be in
        // the queue beforehand.
        preview.RunModalLoop();
        EXPECT_TRUE(preview.HasEnded());
        EXPECT_FALSE(preview.GetSpriteView().IsSoundOpen());
        EXPECT_FALSE(pushed->IsPlaying());
        // Checked while the preview still exists: the close itself detaches the sound, which must
        // not keep a pointer to a mixer about to be destroyed.
        EXPECT_EQ(pushed->GetDevice(), nullptr);
    }
    EXPECT_EQ(elsewhere->GetDevice(), &other);
    EXPECT_TRUE(elsewhere->IsPlaying());
    elsewhere->Stop();
    // The document's sound outlives this local mixer, so it is stopped and detached before the
    // mixer closes.
    elsewhere->SetDevice(nullptr);
    other.Close();

    // The captured output holds the button's sound: not all silence.
    Bytes wave = ReadBytes(capture);
    // A plain WAV header takes 44 bytes, so a longer file holds samples.
    ASSERT_GT(wave.size(), 44u);
    bool sound = false;
    // Joins each pair of bytes into a 16-bit sample, low byte first, and stops at the first that
    // is not zero: bytes 00 01 give 256.
    for (size_t i = 44; i + 1 < wave.size() && !sound; i += 2) sound = (wave[i] | wave[i + 1] << 8) != 0;
    EXPECT_TRUE(sound);
}

TEST_F(PreviewWindowTest, MissingBaseLargePageAndNoSoundDevice) {
    // The screen is made smaller than the 1000 x 700 page, so the window is cut to 800 x 600 and
    // starts at (0, 0).
    backend.SetScreenSize(800, 600);
    driver.SetFailures(platform::NullWaveOutDriver::FAIL_OPEN);
    EPagePreviewWnd preview(Manager(), 0xFFFFFF, 0xC4C4C4);
    // Neither the unknown base nor the sound output that fails to open is an error: creation still
    // returns 0.
    ASSERT_EQ(preview.CreatePreview(AddPage(u"ID_BIG", 1000, 700, u"ID_NOWHERE")), 0);
    platform::Rect outer;
    backend.GetWindowRect(preview.GetHandle(), &outer);
    EXPECT_EQ(outer.left, 0);
    EXPECT_EQ(outer.top, 0);
    EXPECT_EQ(outer.Width(), 800);
    EXPECT_EQ(outer.Height(), 600);
    EXPECT_FALSE(preview.GetSpriteView().IsSoundOpen());
    // No base page: the page's own canvas and the checkerboard only.
    for (int32_t i = 0; i < preview.GetSpriteView().GetSpriteCount(); ++i)
        EXPECT_NE(preview.GetSpriteView().GetSpriteAt(i)->GetPriority(), VIEW_PRIORITY_BASE_PAGE);
    Frames(3);
    backend.PostMessage(preview.GetHandle(), platform::WM_CLOSE, 0, 0);
    preview.RunModalLoop();
    EXPECT_TRUE(preview.HasEnded());
}

// A double click in the preview reaches the page's controls as one: a text edit selects its line.
TEST_F(PreviewWindowTest, DoubleClickReachesThePageControls) {
    EDescription style;
    style.SetTag(u"style");
    style.SetAttrString(u"id", u"ID_FIELD");
    style.SetAttrString(u"type", u"edit_text");
    // Called for its effect alone: it leaves the style with an empty frame element.
    style.GetOrCreateContentTag(0, u"frame");
    Manager().AddStyle(&style);
    EDescription* page = AddPage(u"ID_FORM", 160, 60, nullptr);
    auto* field = new EDescription();
    field->SetTag(u"edit_text");
    field->SetAttrString(u"id", u"ID_NAME");
    field->SetAttrString(u"style", u"ID_FIELD");
    field->SetAttrString(u"text", u"two words");
    field->SetAttrInteger(u"x", 10);
    field->SetAttrInteger(u"y", 10);
    field->SetAttrInteger(u"width", 120);
    field->SetAttrInteger(u"height", 20);
    page->AddContent(field);

    EPagePreviewWnd preview(Manager(), 0xFFFFFF, 0xC4C4C4);
    ASSERT_EQ(preview.CreatePreview(page), 0);
    platform::WindowHandle window = preview.GetHandle();
    backend.ShowWindow(window, platform::SW_SHOW);
    Frames(2);
    auto* edit = dynamic_cast<ETextEditSprite*>(preview.GetSpriteView().FindChild(u"ID_NAME", 1));
    ASSERT_NE(edit, nullptr);
    Click(window, 14, 20);
    platform::Point point{14, 20};
    backend.ClientToScreen(window, &point);
    // The earlier click gave the first press and release; this message stands in for the second
    // press, followed by its own release. The point (14, 20) lies inside the field, which covers x
    // 10 to 129 and y 10 to 29.
    backend.InputMouseButton(platform::WM_LBUTTONDBLCLK, point);
    backend.InputMouseButton(platform::WM_LBUTTONUP, point);
    backend.DispatchPending();
    EXPECT_EQ(edit->GetSelectionStart(), 0);
    // "two words" has 9 characters, so 0 to 9 is the whole line; the first word alone would end at
    // 3.
    EXPECT_EQ(edit->GetSelectionEnd(), 9);

    backend.PostMessage(window, platform::WM_CLOSE, 0, 0);
    preview.RunModalLoop();
}

}  // namespace
