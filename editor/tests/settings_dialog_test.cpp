// The settings dialog: what it shows of the settings, the alpha check and what OK and Cancel
// store.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "editor/model/tests/support/scripted_prompts.h"
#include "editor/settings_dialog.h"
#include "editor/skin_editor_app.h"

class SettingsDialogTest : public QObject {
    Q_OBJECT

  private:
    MemoryProfileStore store;
    ScriptedPrompts prompts;
    // Declared after store and prompts, which it is built on, so it is also destroyed before them.
    std::unique_ptr<CSkinEditorApp> app;

  private slots:
    // Qt Test runs this before each test function and cleanup after it. The prompts are replaced
    // while no app exists, then a new app is built on them; the store object stays the same for
    // all tests.
    void init() {
        prompts = ScriptedPrompts();
        app = std::make_unique<CSkinEditorApp>(store, prompts);
    }
    void cleanup() { app.reset(); }

    void showsTheSettingsWithTheirTexts() {
        CSettingsDlg dialog(*app);
        QCOMPARE(dialog.windowTitle(), QString::fromUtf8("設定"));
        QCOMPARE(dialog.forceRgba->text(), QString::fromUtf8("強制的に RGBA-32 形式に変換する"));
        QCOMPARE(dialog.makeRgba32->text(), QString::fromUtf8("RGB-32 形式を自動的にRGBA-32 形式に変換する"));
        QCOMPARE(dialog.multiplyAlpha->text(), QString::fromUtf8("αチャネル合成時、αチャネルで乗算する"));
        QCOMPARE(dialog.veqFormat->count(), 3);
        QCOMPARE(dialog.veqFormat->itemText(2), QString::fromUtf8("KIRVO （第5水準フォーマット）"));
        QCOMPARE(dialog.wuzRate->count(), 9);
        QCOMPARE(dialog.wuzRate->itemText(0), QString("VBR 235 kbps"));
        QCOMPARE(dialog.wuzRate->itemText(8), QString("VBR 70 kbps"));
        QCOMPARE(dialog.browse[0]->text(), QString::fromUtf8("参照"));
        QCOMPARE(dialog.cancelButton->text(), QString::fromUtf8("キャンセル"));
        QVERIFY(dialog.forceRgba->isChecked());
        QVERIFY(!dialog.multiplyAlpha->isChecked());
        QCOMPARE(dialog.veqFormat->currentIndex(), 2);
        QCOMPARE(dialog.wuzRate->currentIndex(), 4);
        // guide_line 0x40004080: alpha 64; red 0x00, green 0x40, blue 0x80.
        QCOMPARE(dialog.guideAlpha->text(), QString("64"));
        // The dialog holds colours with blue in the high byte, the settings with red there:
        // 0x004080 from guide_line becomes 0x804000, while the swatch shows the real colour.
        QCOMPARE(dialog.colours[2], 0x804000u);
        QCOMPARE(dialog.swatch[2]->palette().color(QPalette::Window), QColor(0x00, 0x40, 0x80));
        // A grey has three equal bytes and so reads the same in both orders.
        QCOMPARE(dialog.colours[1], 0xC4C4C4u);
    }

    void anAlphaOutsideTheByteIsRefusedAndTheDialogStaysOpen() {
        // One above the largest byte, one below zero, a text that is no number and an empty one.
        for (const char* text : {"256", "-1", "abc", ""}) {
            prompts.shown.clear();
            CSettingsDlg dialog(*app);
            dialog.show();
            dialog.guideAlpha->setText(text);
            // This box starts checked, so the last check of the loop shows that a refused alpha
            // keeps the other values from being stored too.
            dialog.forceRgba->setChecked(false);
            dialog.okButton->click();
            QVERIFY2(dialog.isVisible(), text);
            QCOMPARE(prompts.shown.size(), size_t(1));
            QCOMPARE(QString::fromStdString(prompts.shown[0].text),
                     QString::fromUtf8("ガイド線 Alpha には 0～255 の範囲の数値を指定してください。"));
            QVERIFY(prompts.shown[0].icon == PromptIcon::Stop);
            QCOMPARE(int(app->Settings().force_convert_rgba), 1);
        }
    }

    void okStoresEveryValue() {
        CSettingsDlg dialog(*app);
        dialog.show();
        dialog.guideAlpha->setText("255");
        dialog.multiplyAlpha->setChecked(true);
        dialog.veqFormat->setCurrentIndex(0);
        dialog.wuzRate->setCurrentIndex(8);
        // The answer the scripted colour chooser will give. The dialog turns it round when
        // storing, so back_color1 is expected as 0xFF0000.
        prompts.colours = {0x0000FFu};  // red in the platform's order
        dialog.browse[0]->click();
        // The chooser was offered the colour in force before the click, here white.
        QCOMPARE(prompts.offeredColours.back(), 0xFFFFFFu);
        dialog.okButton->click();
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        const EditorSettings& s = app->Settings();
        QCOMPARE(int(s.multiply_with_alpha), 1);
        QCOMPARE(s.veq_format_type, 0);
        QCOMPARE(s.wuz_parameter, 8);
        QCOMPARE(s.back_color1, 0xFF0000);
        // Only the top byte changes: alpha 255 gives 0xFF, and the colour part 0x004080 of the
        // default stays as it was.
        QCOMPARE(uint32_t(s.guide_line), 0xFF004080u);
        QVERIFY(prompts.shown.empty());
    }

    void anImageCodingOutsideTheListShowsNoSelectionAndStoresMinusOne() {
        // The list has three entries, 0 to 2, so 7 matches none. OK stores the current index as it
        // stands, which makes the setting -1 and does not keep the 7.
        app->Settings().veq_format_type = 7;
        CSettingsDlg dialog(*app);
        QCOMPARE(dialog.veqFormat->currentIndex(), -1);
        // The dialog was never shown; click() works on a hidden button as well.
        dialog.okButton->click();
        QCOMPARE(app->Settings().veq_format_type, -1);
    }

    void cancelStoresNothing() {
        CSettingsDlg dialog(*app);
        dialog.show();
        // A valid alpha, so it is the cancel button and not the range check that keeps the values
        // out of the settings.
        dialog.guideAlpha->setText("1");
        dialog.forceRgba->setChecked(false);
        dialog.cancelButton->click();
        QCOMPARE(int(app->Settings().force_convert_rgba), 1);
        QCOMPARE(uint32_t(app->Settings().guide_line), 0x40004080u);
    }
};

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    // Needs the application object, and has to come before the dialogs so that they are built with
    // these fonts.
    EditorFontSetup();
    SettingsDialogTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "settings_dialog_test.moc"
