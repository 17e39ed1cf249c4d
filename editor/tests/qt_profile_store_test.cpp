// The settings file of the product: values through QSettings in INI form, read back as the
// settings read them.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

#include "editor/model/settings.h"
#include "editor/model/text_convert.h"
#include "editor/qt_profile_store.h"

class QtProfileStoreTest : public QObject {
    Q_OBJECT

  private slots:
    void valuesSurviveTheFileAndBadOnesGiveTheDefault() {
        QTemporaryDir folder;
        QString path = folder.filePath("settings.ini");
        {
            // The first store ends with this block, so the reads below cannot be answered by
            // anything it still holds; the second store has to get the values through the path.
            QtProfileStore store(path);
            EditorSettings settings;
            settings.grid_width = 8;
            settings.def_font_face = WideFromUtf8("ＭＳ 明朝");
            settings.Save(store);
            // Written after Save, so the text stays in place of whatever number Save may put
            // there.
            store.WriteProfileString("config", "magnifying", "zwei");
        }
        QtProfileStore store(path);
        EditorSettings settings;
        settings.Load(store);
        QCOMPARE(settings.grid_width, 8);
        QCOMPARE(Utf8FromWide(settings.def_font_face), std::string("ＭＳ 明朝"));
        // guide_line was not set above, so this is its default after a save and a load.
        QCOMPARE(uint32_t(settings.guide_line), 0x40004080u);
        // Not a number: the default.
        QCOMPARE(settings.magnifying, 1);
        QCOMPARE(store.GetProfileInt("nothing", "here", 77), 77);
        // A 0x prefix is read as hexadecimal; the default of 0 would show a failed parse.
        store.WriteProfileString("config", "back_color1", "0xFF8000");
        QCOMPARE(store.GetProfileInt("config", "back_color1", 0), 0xFF8000);
    }
};

QTEST_GUILESS_MAIN(QtProfileStoreTest)

#include "qt_profile_store_test.moc"
