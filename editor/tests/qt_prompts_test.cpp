// The message boxes of the running editor: caption, text, icon and the Japanese button texts,
// and the answer of the button pressed; the file filters as Qt writes them; the library's own
// message boxes routed through the same prompts.
#include "editor/qt_prompts.h"

#include <QApplication>
#include <QFontDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>

#include "editor/skin_editor_app.h"
#include "platform/font_service.h"
#include "platform/message_box.h"

namespace {

struct SeenBox {
    QString caption;
    QString text;
    QStringList buttons;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Once the box is up (looked for every 10 ms for up to 10 s): records it and presses the
// button with the text.
void PressWhenShown(SeenBox* seen, const QString& press, int triesLeft = 1000) {
    QTimer::singleShot(triesLeft == 1000 ? 0 : 10, [seen, press, triesLeft]() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            if (triesLeft > 0) PressWhenShown(seen, press, triesLeft - 1);
            return;
        }
        seen->caption = box->windowTitle();
        seen->text = box->text();
        seen->icon = box->icon();
        // In the order the buttons were added; the layout may show them in the platform's order.
        for (QAbstractButton* button : box->findChildren<QPushButton*>()) seen->buttons << button->text();
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == press) button->click();
        }
    });
}

}  // namespace

class QtPromptsTest : public QObject {
    Q_OBJECT

  private slots:
    void theSaveQuestionOffersYesNoAndCancel() {
        QtPrompts prompts;
        SeenBox seen;
        PressWhenShown(&seen, QString::fromUtf8("いいえ(&N)"));
        PromptAnswer answer =
            prompts.Message("sample.zok への変更を保存しますか？", PromptButtons::YesNoCancel, PromptIcon::Warning);
        QVERIFY(answer == PromptAnswer::No);
        QCOMPARE(seen.caption, QString::fromUtf8("ゾクのスキンケア"));
        QCOMPARE(seen.text, QString::fromUtf8("sample.zok への変更を保存しますか？"));
        QCOMPARE(seen.buttons, (QStringList{QString::fromUtf8("はい(&Y)"), QString::fromUtf8("いいえ(&N)"),
                                            QString::fromUtf8("キャンセル")}));
        QCOMPARE(seen.icon, QMessageBox::Warning);
    }

    void errorsUseTheStopIconAndOk() {
        QtPrompts prompts;
        SeenBox seen;
        PressWhenShown(&seen, "OK");
        prompts.Error("x.zok を開けませんでした。");
        QCOMPARE(seen.buttons, QStringList{"OK"});
        QCOMPARE(seen.icon, QMessageBox::Critical);
        SeenBox question;
        PressWhenShown(&question, QString::fromUtf8("キャンセル"));
        QVERIFY(prompts.Message("ID_PAGE を削除してもよろしいですか？", PromptButtons::OkCancel, PromptIcon::Question) ==
                PromptAnswer::Cancel);
        QCOMPARE(question.buttons, (QStringList{"OK", QString::fromUtf8("キャンセル")}));
    }

    void libraryMessageBoxesComeThroughThePrompts() {
        QtPrompts prompts;
        SeenBox seen;
        PressWhenShown(&seen, QString::fromUtf8("はい(&Y)"));
        // CP932 text of the library: "保存" is 0x95 0xDB 0x91 0xB6.
        auto answer = platform::ShowMessageBox("caption", "\x95\xdb\x91\xb6", platform::MessageBoxButtons::YesNo,
                                               platform::MessageBoxIcon::Question);
        QVERIFY(answer == platform::MessageBoxAnswer::Yes);
        QCOMPARE(seen.text, QString::fromUtf8("保存"));
        QCOMPARE(seen.caption, QString::fromUtf8("ゾクのスキンケア"));
    }

    void aLibraryBoxFromAnotherThreadIsShownOnTheGuiThread() {
        QtPrompts prompts;
        SeenBox seen;
        PressWhenShown(&seen, "OK");
        platform::MessageBoxAnswer answer = platform::MessageBoxAnswer::Cancel;
        QThread* worker = QThread::create([&]() {
            answer = platform::ShowMessageBox("c", "worker", platform::MessageBoxButtons::Ok, platform::MessageBoxIcon::Stop);
        });
        worker->start();
        QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 10000);
        delete worker;
        QVERIFY(answer == platform::MessageBoxAnswer::Ok);
        QCOMPARE(seen.text, QString("worker"));
    }

    // The font chooser opens on the font given: the face as the installed family that draws
    // it (one the chooser lists), the pixel height as points at 96 per inch, weight and slant;
    // what it gives back keeps the weight (a medium face stays 500).
    void theFontChooserOpensOnTheFontGiven() {
        const std::string family = platform::ResolveFontFamily("ＭＳ 明朝");
        QVERIFY(!family.empty());
        QFont start = FontDialogStart(PromptFont{"ＭＳ 明朝", 20, 500, true});
        QCOMPARE(start.family(), QString::fromStdString(family));
        QCOMPARE(start.pointSizeF(), 15.0);
        QCOMPARE(start.weight(), QFont::Medium);
        QVERIFY(start.italic());
        QCOMPARE(FontDialogStart(PromptFont{"IPAGothic", 16, 0, false}).weight(), QFont::Normal);
        QFontDialog dialog(start);
        QCOMPARE(dialog.currentFont().family(), start.family());
        PromptFont back = ChosenFont(start);
        QCOMPARE(back.face, family);
        QCOMPARE(back.height, 20);
        QCOMPARE(back.weight, 500);
        QVERIFY(back.italic);
    }

    // A description gets its patterns in parentheses once: not again when it ends with them.
    void filtersBecomeQtNameFilters_data() {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("nameFilters");
        QTest::newRow("descriptions showing their patterns") << "ZOK skin file (*.zok)|*.zok|All files (*.*)|*.*||"
                                                             << "ZOK skin file (*.zok);;All files (*.*)";
        QTest::newRow("descriptions without them") << "Quarn media files|*.veq;*.wuz;*.jov|All files|*.*||"
                                                   << "Quarn media files (*.veq *.wuz *.jov);;All files (*.*)";
        QTest::newRow("several patterns shown, written as Qt reads them")
            << "Quarn media files (*.veq *.wuz;*.jov)|*.veq;*.wuz;*.jov||"
            << "Quarn media files (*.veq *.wuz *.jov)";
        QTest::newRow("parentheses naming other patterns")
            << "Quarn image files (*.veq)|*.veq;*.jov|Generic image files (*.bmp)|*.png||"
            << "Quarn image files (*.veq) (*.veq *.jov);;Generic image files (*.bmp) (*.png)";
        QTest::newRow("parentheses not at the end") << "Skins (*.zok) of the editor|*.zok||"
                                                    << "Skins (*.zok) of the editor (*.zok)";
        QTest::newRow("without the closing bars") << "ZOK skin file (*.zok)|*.zok"
                                                  << "ZOK skin file (*.zok)";
    }
    void filtersBecomeQtNameFilters() {
        QFETCH(QString, filter);
        QFETCH(QString, nameFilters);
        QCOMPARE(QtFileFilter(filter.toStdString()), nameFilters);
    }
};

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    EditorFontSetup();
    QtPromptsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "qt_prompts_test.moc"
