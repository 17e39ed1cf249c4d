/*
 * Builds the settings form, fills it from the application's settings and writes it back when the
 * user accepts. Until then edits live in the controls and in the colours array, so rejecting the
 * dialog needs no undo. The array is in the colour chooser's byte order while the settings have
 * red and blue exchanged, hence a swap on loading and another on storing. ChooseColour changes an
 * array entry and PaintSwatch shows it.
 */
#include "editor/settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "editor/boundary.h"
#include "editor/model/editor_state.h"
#include "editor/model/prompts.h"
#include "editor/skin_editor_app.h"

// Creates all controls first and loads the values last, since the combo rows must exist before one
// can be selected and the swatches before they can be painted.
CSettingsDlg::CSettingsDlg(CSkinEditorApp& owner, QWidget* parent) : QDialog(parent), app(owner) {
    setWindowTitle(QStringLiteral("設定"));
    setObjectName("CSettingsDlg");
    auto* layout = new QVBoxLayout(this);

    forceRgba = new QCheckBox(QStringLiteral("強制的に RGBA-32 形式に変換する"), this);
    makeRgba32 = new QCheckBox(QStringLiteral("RGB-32 形式を自動的にRGBA-32 形式に変換する"), this);
    multiplyAlpha = new QCheckBox(QStringLiteral("αチャネル合成時、αチャネルで乗算する"), this);
    // The object names carry the control ids, by which findChild can reach the controls.
    forceRgba->setObjectName("1142");
    makeRgba32->setObjectName("1143");
    multiplyAlpha->setObjectName("1144");
    layout->addWidget(forceRgba);
    layout->addWidget(makeRgba32);
    layout->addWidget(multiplyAlpha);

    auto* form = new QFormLayout();
    veqFormat = new QComboBox(this);
    veqFormat->setObjectName("1145");
    // The row number is the stored setting, so reordering or inserting rows would change what
    // saved settings mean.
    veqFormat->addItems({QStringLiteral("VEQ （互換フォーマット）"), QStringLiteral("TORMA （拡張フォーマット）"),
                         QStringLiteral("KIRVO （第5水準フォーマット）")});
    form->addRow(QStringLiteral("VEQ フォーマット種類"), veqFormat);
    wuzRate = new QComboBox(this);
    wuzRate->setObjectName("1146");
    // Here too the row number is what is stored; the order of the rates must stay.
    for (const char* rate : {"VBR 235 kbps", "VBR 176 kbps", "VBR 156 kbps", "VBR 141 kbps", "VBR 128 kbps",
                             "VBR 117 kbps", "VBR 94 kbps", "VBR 78 kbps", "VBR 70 kbps"}) {
        wuzRate->addItem(QString::fromUtf8(rate));
    }
    form->addRow(QStringLiteral("WUZ 圧縮率"), wuzRate);
    layout->addLayout(form);

    auto* colourGrid = new QGridLayout();
    const char* labels[3] = {"背景色１", "背景色２", "ガイド線 RGB"};
    const char* swatchIds[3] = {"1149", "1150", "1151"};
    const char* buttonIds[3] = {"1147", "1148", "1152"};
    // One index serves labels, swatches, buttons and colours: 0 and 1 are the background colours,
    // 2 is the guide line.
    for (int i = 0; i < 3; ++i) {
        colourGrid->addWidget(new QLabel(QString::fromUtf8(labels[i]), this), i, 0);
        swatch[i] = new QFrame(this);
        swatch[i]->setObjectName(swatchIds[i]);
        swatch[i]->setFrameShape(QFrame::Box);
        swatch[i]->setMinimumSize(64, 20);
        // Without this the frame would not paint the palette's Window colour that PaintSwatch
        // sets.
        swatch[i]->setAutoFillBackground(true);
        colourGrid->addWidget(swatch[i], i, 1);
        browse[i] = new QPushButton(QStringLiteral("参照"), this);
        browse[i]->setObjectName(buttonIds[i]);
        // The index is captured by value because the loop variable is gone when the button is
        // clicked.
        Connect(browse[i], &QPushButton::clicked, this, [this, i]() { ChooseColour(i); });
        colourGrid->addWidget(browse[i], i, 2);
    }
    colourGrid->addWidget(new QLabel(QStringLiteral("ガイド線 Alpha"), this), 3, 0);
    guideAlpha = new QLineEdit(this);
    guideAlpha->setObjectName("1153");
    colourGrid->addWidget(guideAlpha, 3, 1);
    layout->addLayout(colourGrid);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    okButton = new QPushButton(QStringLiteral("OK"), this);
    okButton->setObjectName("1");
    okButton->setDefault(true);
    cancelButton = new QPushButton(QStringLiteral("キャンセル"), this);
    cancelButton->setObjectName("2");
    // The call is virtual and so runs the checks of this class's accept.
    Connect(okButton, &QPushButton::clicked, this, [this]() { accept(); });
    Connect(cancelButton, &QPushButton::clicked, this, [this]() { reject(); });
    buttons->addWidget(okButton);
    buttons->addWidget(cancelButton);
    layout->addLayout(buttons);

    const EditorSettings& settings = app.Settings();
    colours[0] = SwapRedBlue(static_cast<uint32_t>(settings.back_color1));
    colours[1] = SwapRedBlue(static_cast<uint32_t>(settings.back_color2));
    // The top byte of guide_line is its alpha, edited separately below, so it is masked off before
    // the swap.
    colours[2] = SwapRedBlue(static_cast<uint32_t>(settings.guide_line) & 0xFFFFFF);
    forceRgba->setChecked(settings.force_convert_rgba != 0);
    makeRgba32->setChecked(settings.make_rgba32 != 0);
    multiplyAlpha->setChecked(settings.multiply_with_alpha != 0);
    // A row outside the list leaves the box without a selection.
    veqFormat->setCurrentIndex(settings.veq_format_type >= 0 && settings.veq_format_type < veqFormat->count()
                                   ? settings.veq_format_type
                                   : -1);
    wuzRate->setCurrentIndex(settings.wuz_parameter >= 0 && settings.wuz_parameter < wuzRate->count()
                                 ? settings.wuz_parameter
                                 : -1);
    // The cast to unsigned makes the shift bring in zeros: 0x80FF0000 shows 128, where a signed
    // shift would give a negative number.
    guideAlpha->setText(QString::number(static_cast<uint32_t>(settings.guide_line) >> 24));
    for (int i = 0; i < 3; ++i) PaintSwatch(i);
}

// Only the low 24 bits of the colour are used, with red lowest.
void CSettingsDlg::PaintSwatch(int i) {
    QPalette palette = swatch[i]->palette();
    uint32_t c = colours[i];
    palette.setColor(QPalette::Window, QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF));
    swatch[i]->setPalette(palette);
    swatch[i]->update();
}

// The chooser works on a copy, so a cancel leaves both colour and swatch alone.
void CSettingsDlg::ChooseColour(int i) {
    uint32_t colour = colours[i];
    if (!app.GetPrompts().ChooseColor(colour)) return;
    // The top byte is kept zero because accept puts the alpha there.
    colours[i] = colour & 0xFFFFFF;
    PaintSwatch(i);
}

// The alpha is checked before anything is stored, so a refused value leaves all settings as they
// were and the dialog open.
void CSettingsDlg::accept() {
    Guarded([&]() {
        bool ok = false;
        // Empty, negative or non-numeric text fails the conversion; 256 and above convert but are
        // refused by the range test.
        uint alpha = guideAlpha->text().trimmed().toUInt(&ok, 10);
        if (!ok || alpha >= 256) {
            app.GetPrompts().Error("ガイド線 Alpha には 0～255 の範囲の数値を指定してください。");
            return;
        }
        EditorSettings& settings = app.Settings();
        settings.force_convert_rgba = forceRgba->isChecked() ? 1 : 0;
        settings.make_rgba32 = makeRgba32->isChecked() ? 1 : 0;
        settings.multiply_with_alpha = multiplyAlpha->isChecked() ? 1 : 0;
        settings.veq_format_type = veqFormat->currentIndex();
        settings.wuz_parameter = wuzRate->currentIndex();
        settings.back_color1 = static_cast<int32_t>(SwapRedBlue(colours[0]));
        settings.back_color2 = static_cast<int32_t>(SwapRedBlue(colours[1]));
        // Red is 0x0000FF in the array and 0xFF0000 after the swap; with alpha 128 the stored
        // value is 0x80FF0000.
        settings.guide_line = static_cast<int32_t>(SwapRedBlue(colours[2]) | (alpha << 24));
        // The skin manager has to be told of a new coding separately, as LoadSettings does at
        // start-up.
        app.Document().GetSkinManager().SetImageCoding(settings.veq_format_type);
        // The base version closes the dialog; an unqualified call would enter this method again.
        QDialog::accept();
    });
}
