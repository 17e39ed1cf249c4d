#pragma once
// SoundFormDlg: the property form of a sound resource: its id and format, and play, stop and
// pause with a time display and a volume slider. The sound plays on a mixer of the form's own,
// opened while the form exists; the end of playing comes back as a message from the mixer's
// thread to a small relay thread of the form, which the form's 50 ms timer asks.
#include <QTimer>
#include <memory>

#include "editor/forms/property_form.h"
#include "sound/wave_mixing_server.h"

class ESoundResource;
class SoundEndRelay;

// The message a finished sound posts to the form.
constexpr uint32_t WM_SOUND_FINISHED = 957;

// "TIME  mm:ss/mm:ss" for a position and a length in samples at a rate; each number keeps its
// last two digits. A rate of 0 shows both times as 00:00.
std::string SoundTimeText(uint32_t position, uint32_t total, uint32_t rate);

class SoundFormDlg : public PropertyForm {
    Q_OBJECT

  public:
    SoundFormDlg(CSkinEditorApp& app, QWidget* parent = nullptr);
    // Stops the sound and takes the form's mixer and window back from the stream before the
    // mixer closes, so that nothing is left pointing at them.
    ~SoundFormDlg() override;
    const char* PaneClassName() const override { return "SoundFormDlg"; }

    void OnInitialUpdate() override;
    void OnUpdate() override;
    void LoadFromDescription() override;
    int StoreToDescription() override;

    void OnPlay();
    void OnStop();
    void OnPause();
    // The slider moved to a position (0 at the top end, full volume).
    void OnVolume(int position);
    // Shows the position of the sound when it changed.
    void UpdateTimeDisplay();
    // The sound ended (also after a stop): play is enabled, stop and pause disabled.
    void OnSoundFinished();

    ESoundResource* Resource() const { return resource; }
    EWaveMixingServer& Mixer() { return mixer; }
    bool IsPaused() const { return paused; }

  protected:
    void OnButton(int id) override;

  private:
    void SetButtons(bool play, bool stop, bool pause);

    ESoundResource* resource = nullptr;
    EWaveMixingServer mixer;
    EWaveOutDevice* previousDevice = nullptr;
    bool paused = false;
    bool playable = false;  // a sound whose output is open
    int64_t lastPosition = -1;
    QTimer timer;
    std::unique_ptr<SoundEndRelay> relay;
};
