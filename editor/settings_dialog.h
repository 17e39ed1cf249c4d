#pragma once
// CSettingsDlg: the modal dialog of the command "設定(&C)". It edits the import conversion
// options, the image coding of saved images, the audio quality of WAV import, the two
// checkerboard colours and the guide line colour with its alpha. OK stores them in the
// application's settings (written to the profile at exit); Cancel stores nothing.
#include <QDialog>

class CSkinEditorApp;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QFrame;

class CSettingsDlg : public QDialog {
    Q_OBJECT

  public:
    CSettingsDlg(CSkinEditorApp& app, QWidget* parent = nullptr);

    // Checks the alpha and stores the values; the dialog stays open after the message when the
    // alpha is not a number from 0 to 255.
    void accept() override;

    // Controls, by the ids of the dialog: 1142-1144 check boxes, 1145 and 1146 combo boxes,
    // 1149-1151 swatches, 1147, 1148 and 1152 their buttons, 1153 the alpha.
    QCheckBox* forceRgba = nullptr;
    QCheckBox* makeRgba32 = nullptr;
    QCheckBox* multiplyAlpha = nullptr;
    QComboBox* veqFormat = nullptr;
    QComboBox* wuzRate = nullptr;
    QFrame* swatch[3] = {nullptr, nullptr, nullptr};  // 背景色１, 背景色２, ガイド線 RGB
    QPushButton* browse[3] = {nullptr, nullptr, nullptr};
    QLineEdit* guideAlpha = nullptr;
    QPushButton* okButton = nullptr;
    QPushButton* cancelButton = nullptr;
    // The swatch colours in the platform's order (red in the low byte).
    uint32_t colours[3] = {0, 0, 0};

    // Lets the user pick the colour of swatch i (the "参照" buttons).
    void ChooseColour(int i);

  private:
    void PaintSwatch(int i);

    CSkinEditorApp& app;
};
