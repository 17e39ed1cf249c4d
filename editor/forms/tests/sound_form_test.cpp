// The sound form on the null output device and the manual clock: what it shows, play, pause,
// stop and the end of playing, the volume, and closing the form while the sound plays.
#include "editor/forms/sound_form.h"

#include <QElapsedTimer>
#include <QGroupBox>
#include <QIcon>
#include <QImage>
#include <QPushButton>
#include <QSlider>

#include "editor/forms/tests/form_fixture.h"
#include "editor/model/resources.h"
#include "platform/thread_queue.h"
#include "platform/wave_out_clock.h"
#include "platform/wave_out_null.h"

namespace {

class SoundFormTest : public FormFixture {
  protected:
    void SetUp() override {
        platform::UseManualClock(true, 0);
        platform::SetWaveOutDriver(&driver);
        FormFixture::SetUp();
    }
    void TearDown() override {
        FormFixture::TearDown();
        platform::SetWaveOutDriver(nullptr);
        platform::UseManualClock(false);
    }
    SoundFormDlg* OpenSound() {
        return Open<SoundFormDlg>("SoundFormDlg", SKIN_OBJECT_RESOURCE, u"ID_SE", Manager().FindResource(u"ID_SE"));
    }
    // Plays on for ms of the manual clock, as a running clock would, and lets queued
    // notifications reach the form.
    void PlayFor(SoundFormDlg* f, uint32_t ms) {
        for (uint32_t t = 0; t < ms; t += 5) {
            platform::AdvanceManualClock(5);
            ASSERT_TRUE(platform::WaitForThreadIdle(f->Mixer().GetThreadId(), 5000));
        }
        QApplication::processEvents();
    }
    // Waits (at most a few seconds) until the form has heard the end of playing.
    bool WaitForPlayEnabled(SoundFormDlg* f) {
        QElapsedTimer clock;
        clock.start();
        while (!f->Control(1010)->isEnabled() && clock.elapsed() < 5000) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return f->Control(1010)->isEnabled();
    }

    platform::NullWaveOutDriver driver;
};

TEST(SoundTimeText, MinutesAndSecondsOfTwoDigits) {
    struct Case {
        uint32_t position, total, rate;
        const char* text;
    } cases[] = {
        {0, 83 * 44100, 44100, "TIME  00:00/01:23"},     {65 * 44100 + 10, 83 * 44100, 44100, "TIME  01:05/01:23"},
        {0, 125 * 60 * 8000, 8000, "TIME  00:00/25:00"}, {4000, 4000, 8000, "TIME  00:00/00:00"},
        {123456, 999999, 0, "TIME  00:00/00:00"},
    };
    for (const Case& c : cases) EXPECT_EQ(SoundTimeText(c.position, c.total, c.rate), c.text);
}

// A sound kept as it was read, because its file was missing or unreadable, shows but cannot play.
TEST_F(SoundFormTest, ASoundThatCouldNotBeReadCannotPlay) {
    ASSERT_EQ(Manager().AddResource(u"ID_MUTE", (new ESoundResource())->AsObject()), 0);
    SoundFormDlg* f =
        Open<SoundFormDlg>("SoundFormDlg", SKIN_OBJECT_RESOURCE, u"ID_MUTE", Manager().FindResource(u"ID_MUTE"));
    ASSERT_TRUE(f && f->Resource());
    EXPECT_EQ(TextOf(1003), "ID_MUTE");
    for (int id : {1010, 1011, 1012}) EXPECT_FALSE(f->Control(id)->isEnabled()) << id;
}

TEST_F(SoundFormTest, ShowsTheSoundAndItsButtons) {
    SoundFormDlg* f = OpenSound();
    ASSERT_TRUE(f && f->Resource());
    EXPECT_EQ(LabelOf(1003), "リソース識別子");
    EXPECT_EQ(TextOf(1003), "ID_SE");
    EXPECT_EQ(TextOf(1014), "チャネル数：1\nビット深度：16\nサンプリング周波数：8000");
    EXPECT_EQ(TextOf(1013), "TIME  00:00/00:00");
    auto* info = f->findChild<QGroupBox*>();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->title().toStdString(), "音声情報");
    EXPECT_TRUE(f->Control(1010)->isEnabled());
    EXPECT_FALSE(f->Control(1011)->isEnabled());
    EXPECT_FALSE(f->Control(1012)->isEnabled());
    EXPECT_EQ(f->ControlAs<QSlider>(1016)->value(), 65535 - 0x8000);
    EXPECT_EQ(f->Resource()->GetDevice(), &f->Mixer());
    // A disabled button looks it: its icon is drawn far fainter than the enabled one.
    auto opacity = [](const QIcon& icon, QIcon::Mode mode) {
        QImage image = icon.pixmap(QSize(16, 16), mode).toImage().convertToFormat(QImage::Format_ARGB32);
        int64_t sum = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) sum += qAlpha(image.pixel(x, y));
        return sum;
    };
    for (int id : {1010, 1011, 1012}) {
        QIcon icon = f->ControlAs<QPushButton>(id)->icon();
        EXPECT_LT(opacity(icon, QIcon::Disabled) * 2, opacity(icon, QIcon::Normal)) << id;
    }
}

TEST_F(SoundFormTest, PlayPauseStopAndTheEndOfPlaying) {
    SoundFormDlg* f = OpenSound();
    Click(1010);
    EXPECT_TRUE(f->Resource()->IsPlaying());
    EXPECT_FALSE(f->Control(1010)->isEnabled());
    EXPECT_TRUE(f->Control(1011)->isEnabled());
    EXPECT_TRUE(f->Control(1012)->isEnabled());
    f->OnPlay();  // already playing: nothing
    EXPECT_TRUE(f->Resource()->IsPlaying());
    Click(1012);
    EXPECT_TRUE(f->IsPaused());
    Click(1012);
    EXPECT_FALSE(f->IsPaused());
    PlayFor(f, 200);
    f->UpdateTimeDisplay();
    Click(1011);
    EXPECT_FALSE(f->Resource()->IsPlaying());
    EXPECT_TRUE(WaitForPlayEnabled(f));
    EXPECT_FALSE(f->Control(1011)->isEnabled());
    // Pause while stopped does nothing.
    Click(1012);
    EXPECT_FALSE(f->IsPaused());

    // Played to its end, the sound gives the buttons back by itself.
    Click(1010);
    PlayFor(f, 1500);
    EXPECT_TRUE(WaitForPlayEnabled(f));
    EXPECT_FALSE(f->Resource()->IsPlaying());
}

TEST_F(SoundFormTest, TheVolumeIsASettingSharedByEverySoundForm) {
    SoundFormDlg* f = OpenSound();
    f->ControlAs<QSlider>(1016)->setValue(0);
    EXPECT_EQ(app->Settings().wave_dev_vol, 65535);
    f->ControlAs<QSlider>(1016)->setValue(65535);
    EXPECT_EQ(app->Settings().wave_dev_vol, 0);
    f->ControlAs<QSlider>(1016)->setValue(100);
    f = OpenSound();
    EXPECT_EQ(f->ControlAs<QSlider>(1016)->value(), 100);
    EXPECT_EQ(app->Settings().wave_dev_vol, 65435);
}

TEST_F(SoundFormTest, ClosingWhilePlayingGivesTheStreamBack) {
    SoundFormDlg* f = OpenSound();
    ESoundResource* sound = f->Resource();
    Click(1010);
    PlayFor(f, 50);
    form.reset();
    EXPECT_FALSE(sound->IsPlaying());
    EXPECT_EQ(sound->GetDevice(), nullptr);
    EXPECT_EQ(sound->NotifyWindow, nullptr);
    // A new form plays the same sound again on its own mixer.
    f = OpenSound();
    Click(1010);
    EXPECT_TRUE(f->Resource()->IsPlaying());
    PlayFor(f, 20);
    // Closing the document with the form open and playing.
    form.reset();
    app->Document().DeleteContents();
}

TEST_F(SoundFormTest, WithoutAnOutputTheSoundIsShownButNotPlayed) {
    driver.SetFailures(platform::NullWaveOutDriver::FAIL_OPEN);
    SoundFormDlg* f = OpenSound();
    EXPECT_EQ(TextOf(1014), "チャネル数：1\nビット深度：16\nサンプリング周波数：8000");
    EXPECT_FALSE(f->Control(1010)->isEnabled());
    f->OnPlay();
    EXPECT_FALSE(f->Resource()->IsPlaying());
    EXPECT_EQ(f->Resource()->GetDevice(), nullptr);
    form.reset();
}

TEST_F(SoundFormTest, RenamingThroughTheIdField) {
    SoundFormDlg* f = OpenSound();
    Type(1003, "ID_BG");
    EXPECT_EQ(f->OnCommit(), 0);
    EXPECT_EQ(prompts.Texts(), std::vector<std::string>{"ID_BG リソース識別子が重複しています。"});
    Type(1003, "ID_SOUND");
    EXPECT_EQ(f->OnCommit(), 0);
    EXPECT_TRUE(Manager().FindResource(u"ID_SOUND"));
}

}  // namespace
