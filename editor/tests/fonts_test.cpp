// The Japanese Windows face names of skins and forms are drawn with the installed Japanese
// fonts, and the user interface takes a Japanese face.
#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QTest>

#include "editor/skin_editor_app.h"
#include "platform/font_service.h"

class FontsTest : public QObject {
    Q_OBJECT

  private slots:
    void windowsFaceNamesResolveToInstalledFamilies() {
        EditorFontSetup();
        for (const char* face : {"ＭＳ Ｐゴシック", "ＭＳ ゴシック", "ＭＳ 明朝"}) {
            std::string family = platform::ResolveFontFamily(face);
            if (family.empty()) QSKIP("no Japanese font is installed");
            QFont font(QString::fromUtf8(face));
            QCOMPARE(QFontInfo(font).family(), QString::fromStdString(family));
        }
        QCOMPARE(QApplication::font().family(), QString::fromStdString(platform::ResolveFontFamily("ＭＳ Ｐゴシック")));
    }

    void japaneseTextHasGlyphsInTheInterfaceFont() {
        EditorFontSetup();
        QFontMetrics metrics(QApplication::font());
        for (char16_t c : std::u16string(u"ゾクのスキンケア設定ﾚﾃﾞｨ")) QVERIFY(metrics.inFont(QChar(c)));
    }
};

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    FontsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "fonts_test.moc"
