/*
 * Plays a sound resource through a mixer owned by the form and shows its progress. The constructor
 * swaps that mixer in as the sound's device and names the relay as its notification target, and
 * the destructor undoes both. End messages travel from the relay thread through an atomic counter
 * to the form's timer, which resets the buttons and refreshes the time text on the GUI thread. The
 * volume lives in the application settings, so constructor, load and slider all read or write the
 * same value.
 */
#include "editor/forms/sound_form.h"

#include <QIcon>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <atomic>
#include <cstdio>

#include "editor/boundary.h"
#include "editor/model/resources.h"
#include "editor/model/text_convert.h"
#include "editor/pane_registry.h"
#include "editor/skin_editor_app.h"
#include "platform/thread_queue.h"

// Receives the end message of the sound on a thread of its own (the message comes from the
// mixer's thread, which must not wait for the GUI); the form's timer takes it on the GUI thread.
class SoundEndRelay {
  public:
    SoundEndRelay() {
        thread = platform::Thread::Start(&SoundEndRelay::Run, this);
        // Binding needs the id of a running thread, so it follows the start. If the start fails,
        // Handle() stays null and no end message arrives here.
        if (thread) platform::BindWindowToThread(Handle(), thread->GetId());
    }
    ~SoundEndRelay() {
        if (!thread) return;
        platform::UnbindWindow(Handle());
        // WM_QUIT makes GetMessage return false, which ends the loop in Run; the wait then keeps
        // this object alive while the thread may still touch the counter.
        platform::PostThreadMessage(thread->GetId(), platform::WM_QUIT, 0, 0);
        thread->Wait(3000);
    }
    // The window the sound names as its notification target: this relay.
    platform::WindowHandle Handle() { return thread ? static_cast<void*>(this) : nullptr; }
    // True once for every end message received since the last call.
    bool TakeEnd() { return ends.exchange(0) != 0; }

  private:
    static int Run(void* self) {
        auto* relay = static_cast<SoundEndRelay*>(self);
        platform::ThreadMessage message;
        while (platform::GetMessage(&message)) {
            if (message.message == WM_SOUND_FINISHED) relay->ends.fetch_add(1);
        }
        return 0;
    }

    // Raised on the relay thread and emptied on the GUI thread. Several ends between two timer
    // ticks count as one, because TakeEnd swaps the whole count for 0.
    std::atomic<uint32_t> ends{0};
    std::unique_ptr<platform::Thread> thread;
};

namespace {

// The constructor dereferences the buttons and the slider by these ids without a null check, so a
// changed id or kind here must be matched there.
const FormTable& SoundFormTable() {
    static const FormTable table = {
        {.id = 1003, .label = "リソース識別子"},
        {.id = 1010, .kind = FormControl::Button, .group = ""},
        {.id = 1011, .kind = FormControl::Button, .group = "", .sameRow = true},
        {.id = 1012, .kind = FormControl::Button, .group = "", .sameRow = true},
        {.id = 1013, .kind = FormControl::Static, .caption = "TIME  ##:## / ##:##", .group = "", .sameRow = true},
        {.id = 1016, .kind = FormControl::Slider, .group = "", .sameRow = true},
        {.id = 1014,
         .kind = FormControl::Static,
         .caption = "チャネル数：\nビット深度：\nサンプリング周波数：",
         .group = "音声情報"},
    };
    return table;
}

// The style's media icon with a faint copy for the disabled state: the style's own greying of
// these dark icons looks all but enabled, so that stop and pause seemed usable before anything
// played.
QIcon MediaIcon(QStyle* style, QStyle::StandardPixmap which) {
    const QIcon standard = style->standardIcon(which);
    QList<QSize> sizes = standard.availableSizes();
    if (sizes.isEmpty()) sizes = {QSize(16, 16), QSize(32, 32)};
    QIcon icon;
    for (const QSize& size : sizes) {
        const QPixmap normal = standard.pixmap(size);
        QPixmap faint(normal.size());
        // The copy has the same pixel size, so it needs the same ratio for the drawing at 0,0 to
        // cover it exactly on a scaled display.
        faint.setDevicePixelRatio(normal.devicePixelRatio());
        faint.fill(Qt::transparent);
        QPainter painter(&faint);
        painter.setOpacity(0.3);
        painter.drawPixmap(0, 0, normal);
        painter.end();
        icon.addPixmap(normal, QIcon::Normal);
        icon.addPixmap(faint, QIcon::Disabled);
    }
    return icon;
}

std::string TwoDigits(uint32_t value) {
    char text[4];
    // The remainder keeps the text at two digits plus the terminator, within the four bytes: 7
    // gives "07", 123 gives "23".
    std::snprintf(text, sizeof text, "%02u", value % 100);
    return text;
}

}  // namespace

// Whole seconds are cut, not rounded. At rate 44100, position 3307500 is 75 s and total 8820000 is
// 200 s, giving "TIME  01:15/03:20".
std::string SoundTimeText(uint32_t position, uint32_t total, uint32_t rate) {
    uint32_t t = rate ? total / rate : 0;
    uint32_t c = rate ? position / rate : 0;
    return "TIME  " + TwoDigits(c / 60) + ":" + TwoDigits(c % 60) + "/" + TwoDigits(t / 60) + ":" + TwoDigits(t % 60);
}

SoundFormDlg::SoundFormDlg(CSkinEditorApp& app, QWidget* parent) : PropertyForm(app, parent, SoundFormTable()) {
    resource = AsSoundResource(app.Selection().sel_node);
    ControlAs<QPushButton>(1010)->setIcon(MediaIcon(style(), QStyle::SP_MediaPlay));
    ControlAs<QPushButton>(1011)->setIcon(MediaIcon(style(), QStyle::SP_MediaStop));
    ControlAs<QPushButton>(1012)->setIcon(MediaIcon(style(), QStyle::SP_MediaPause));
    auto* slider = ControlAs<QSlider>(1016);
    slider->setRange(0, 65535);
    slider->setInvertedAppearance(true);  // position 0, full volume, at the top
    Connect(slider, &QSlider::valueChanged, this, [this](int position) { OnVolume(position); });
    WatchControls();
    // Without an output, or without a sound (one kept as it was read because it could not be
    // read), the form shows the sound but cannot play it.
    playable = resource && resource->GetChannelCount() > 0 && mixer.Open(1000, 33, 44100, 2, 16) == 0;
    if (playable) {
        previousDevice = resource->GetDevice();
        resource->SetDevice(&mixer);
        playable = resource->GetDevice() == &mixer;  // a sound still playing elsewhere stays there
        // The stored volume must be set here, since the load moves the slider with its signals
        // blocked and so never reaches OnVolume.
        uint32_t levels[2] = {uint32_t(app.Settings().wave_dev_vol), uint32_t(app.Settings().wave_dev_vol)};
        mixer.SetVolume(levels);
        relay = std::make_unique<SoundEndRelay>();
        resource->NotifyWindow = relay->Handle();
        resource->NotifyMessage = WM_SOUND_FINISHED;
        resource->NotifyParam = 0;
    }
    Connect(&timer, &QTimer::timeout, this, [this]() {
        if (relay && relay->TakeEnd()) OnSoundFinished();
        UpdateTimeDisplay();
    });
    timer.start(50);
}

SoundFormDlg::~SoundFormDlg() {
    timer.stop();
    if (playable) {
        // The sound is stopped before its device is changed. Window and device are put back only
        // if they are still the form's own, so a later owner's values survive.
        resource->Stop();
        if (resource->NotifyWindow == relay->Handle()) resource->NotifyWindow = nullptr;
        if (resource->GetDevice() == &mixer) resource->SetDevice(previousDevice);
    }
    mixer.Close();
    // The relay goes after the mixer has closed, because the mixer's thread posts to it.
    relay.reset();
}

void SoundFormDlg::SetButtons(bool play, bool stop, bool pause) {
    EnableControl(1010, play);
    EnableControl(1011, stop);
    EnableControl(1012, pause);
}

void SoundFormDlg::OnInitialUpdate() { OnUpdate(); }

void SoundFormDlg::OnUpdate() {
    // The load only decides about play, so all three start disabled; without a playable sound they
    // stay that way.
    SetButtons(false, false, false);
    ReloadQuietly();
}

void SoundFormDlg::LoadFromDescription() {
    SetText(1003, App().Selection().sel_id);
    if (!resource) return;
    EnableControl(1010, playable);
    WUZDynamicPlayer& player = resource->GetPlayer();
    SetText(1014, WideFromUtf8("チャネル数：" + std::to_string(player.GetChannelCount()) + "\nビット深度：" +
                               std::to_string(player.GetBitsPerSample()) + "\nサンプリング周波数：" +
                               std::to_string(player.GetFrequency())));
    auto* slider = ControlAs<QSlider>(1016);
    // Without the blocker, setting the value would run OnVolume and write the setting back.
    QSignalBlocker blocker(slider);
    slider->setValue(65535 - App().Settings().wave_dev_vol);
    // No unsigned position equals -1, so the next call redraws the time even if the sound has not
    // moved.
    lastPosition = -1;
    UpdateTimeDisplay();
}

// Only the id is stored here; the volume is already in the settings. A refused id still returns 0,
// so the commit goes on to load again.
int SoundFormDlg::StoreToDescription() {
    RenameFromIdField();
    return 0;
}

void SoundFormDlg::UpdateTimeDisplay() {
    if (!resource) return;
    uint32_t position = mixer.GetPosition(resource);
    // The timer calls this every 50 ms; an unchanged position leaves the label alone.
    if (int64_t(position) == lastPosition) return;
    WUZDynamicPlayer& player = resource->GetPlayer();
    SetText(1013, WideFromUtf8(SoundTimeText(position, player.GetTotalSampleCount(), player.GetFrequency())));
    lastPosition = position;
}

// Clears the pause state as well, since a sound stopped while paused leaves it set.
void SoundFormDlg::OnPlay() {
    if (!playable || resource->IsPlaying()) return;
    resource->Play(0, nullptr);
    resource->Restart();
    paused = false;
    SetButtons(false, true, true);
}

// The buttons are left as they are: the stop brings an end message, and the timer then calls
// OnSoundFinished.
void SoundFormDlg::OnStop() {
    if (playable) resource->Stop();
}

// One button toggles pause and resume. Resuming relies on IsPlaying still being true for a paused
// sound.
void SoundFormDlg::OnPause() {
    if (!playable || !resource->IsPlaying()) return;
    if (paused) {
        resource->Restart();
        paused = false;
    } else {
        resource->Pause();
        paused = true;
    }
}

void SoundFormDlg::OnVolume(int position) {
    // The slider runs opposite to the volume: position 0 gives 65535, position 16383 gives 49152,
    // and 65535 gives silence. Both channels get the same level.
    int32_t volume = 65535 - std::clamp(position, 0, 65535);
    App().Settings().wave_dev_vol = volume;
    uint32_t levels[2] = {uint32_t(volume), uint32_t(volume)};
    mixer.SetVolume(levels);
}

void SoundFormDlg::OnSoundFinished() { SetButtons(true, false, false); }

// Replaces the base handling entirely, so no colour or font chooser opens from this form.
void SoundFormDlg::OnButton(int id) {
    if (id == 1010) OnPlay();
    if (id == 1011) OnStop();
    if (id == 1012) OnPause();
}

ZOK_REGISTER_PANE(SoundFormDlg);
