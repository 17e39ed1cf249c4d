// One screenshot of the main window per property form, with the sample skin open, taken on a
// real X display (Xvfb) so that the Japanese labels go through the fonts a user sees. The test
// starts itself again under xvfb-run; it is skipped where xvfb-run is not installed.
// KOT_UPDATE_SCREENSHOTS=1 editor_forms_screenshot_test renews editor/forms/tests/screenshots.
#include <unistd.h>

#include <QPixmap>
#include <QProcess>
#include <QStandardPaths>
#include <cstdlib>
#include <filesystem>

#include "editor/forms/item_command_dialog.h"
#include "editor/forms/tests/form_fixture.h"
#include "editor/main_frame.h"
#include "editor/skin_tree_view.h"
#include "platform/wave_out_null.h"

namespace {

// This variable tells the two runs of the test apart. Without it the test starts its own program
// again under xvfb-run and then checks that the pictures exist. With it the test is the inner run,
// opens the skin and writes the pictures to the folder the variable names. If the outer run did
// not set it, each run would start another one.
constexpr const char* kChildVariable = "KOT_FORM_SCREENSHOTS";

// This file's folder. The build names sources relative to the build folder, which holds the
// folder of this program.
std::filesystem::path SourceFolder() {
    std::filesystem::path file(__FILE__);
    // With the program at /w/build/bin/prog and a source named ../editor/a.cpp, two steps up from
    // the program give /w/build. The joined path is then reduced to /w/editor/a.cpp, whose folder
    // is /w/editor.
    if (file.is_relative()) file = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / file;
    return file.lexically_normal().parent_path();
}

// The pictures kept with the sources are made again when KOT_UPDATE_SCREENSHOTS is set; an
// ordinary run writes them to a temporary folder.
std::string ScreenshotFolder() {
    // Kept as a static so that the folder is chosen once: the outer run creates it, hands it to
    // the inner run and looks for the pictures in it.
    static const std::string folder = std::getenv("KOT_UPDATE_SCREENSHOTS") ? (SourceFolder() / "screenshots").string()
                                                                            : TemporaryFolder("form-screenshots");
    return folder;
}

// Styles for the forms to show, added to the sample skin by the inner run. Their images and button
// styles refer to ids of that skin. The raw strings need the delimiter x, because a reference such
// as RECT(0,0,8,4) followed by a quote would end a plain raw string.
const char* const kExtraStyles[] = {
    R"x(<style id="ID_FRAME" type="static_frame"><image upper_left="ID_ICON" upper="ID_BG:RECT(0,0,8,4)" upper_right="ID_ICON" left="ID_BG" pane="ID_BG" right="ID_BG" under_left="ID_ICON" under="ID_BG" under_right="ID_ICON"/></style>)x",
    R"x(<style id="ID_BAR" type="progress_bar"><arrange type="horz" bar_x="2" bar_y="2"/><frame left="ID_ICON" right="ID_ICON" way="ID_BG"/><bar left="ID_ICON" right="ID_ICON" way="ID_BG"/></style>)x",
    R"x(<style id="ID_SCROLL" type="scroll_bar"><arrange type="vert" bar_offset="0"/><up_button style="ID_BTN"/><down_button style="ID_BTN"/><normal bar="ID_ICON" column="ID_BG"/><focus bar="ID_ICON" column="ID_BG"/><tracking bar="ID_ICON" column="ID_BG"/><disabled bar="ID_ICON" column="ID_BG"/></style>)x",
    R"x(<style id="ID_EDIT" type="edit_text"><arrange type="single"/><frame left_image="ID_ICON" right_image="ID_ICON" text_way_image="ID_BG"/><caret width="2" height="14" interval="500" color="0FF000000H"/><font face="ＭＳ Ｐゴシック" size="14" bold="false" italic="false"/><edit top="2" bottom="14" color="00202020H" sel_color="000000FFH"/></style>)x",
    R"x(<style id="ID_LIST" type="list_view"><arrange type="sel_single" line_height="18"/><normal back_color="-16777216"><arrange align="left" line_height="16"/><font face="ＭＳ Ｐゴシック" size="14" bold="false" italic="false"/><text color="00FFFFFFH" transparency="0"/><shadow x="1" y="1" color="00000000H" transparency="64"/></normal><focus back_color="-2147450880"><text color="00FFFF00H" transparency="0"/></focus></style>)x",
    R"x(<style id="ID_BTN_FULL" type="button"><arrange type="button"/><normal image="ID_BG"><arrange align="center" left="0" top="0" width="40" height="30" line_height="16"/><font face="ＭＳ Ｐゴシック" size="14" bold="true" italic="false"/><text color="00FFFFFFH" transparency="0"/><shadow x="1" y="1" color="00000000H" transparency="64"/></normal><pushed image="ID_ICON"><arrange align="center" left="1" top="1" width="40" height="30" line_height="16"/><text color="00FF8000H" transparency="0"/><shadow x="1" y="1" color="00000000H" transparency="64"/></pushed></style>)x",
};

// Runs inside the X server: opens the sample skin in the editor and saves one picture per form.
TEST(Screenshots, EveryForm) {
    const char* folder = std::getenv(kChildVariable);
    if (!folder) {
        QString xvfb = QStandardPaths::findExecutable("xvfb-run");
        if (xvfb.isEmpty()) GTEST_SKIP() << "xvfb-run is not installed";
        // The folder must exist before the inner run starts, because saving a picture does not
        // create folders.
        std::filesystem::create_directories(ScreenshotFolder());
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(kChildVariable, QString::fromStdString(ScreenshotFolder()));
        // Set outright, so that a platform such as offscreen inherited from the outer run does not
        // keep the window off the X server.
        environment.insert("QT_QPA_PLATFORM", "xcb");
        child.setProcessEnvironment(environment);
        // The inner run's output goes straight to this one's, so its failures can be read in the
        // test log.
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        // The -a option picks a free display number, so parallel runs do not collide. The program
        // link is resolved here, because /proc/self/exe would mean another program once xvfb-run
        // reads it. The filter limits the inner run to this test.
        child.start(xvfb, {"-a", "-s", "-screen 0 1280x1024x24",
                           QString::fromLocal8Bit(std::filesystem::read_symlink("/proc/self/exe").c_str()),
                           "--gtest_filter=Screenshots.EveryForm"});
        // The limit is 300000 ms, five minutes for all the pictures.
        ASSERT_TRUE(child.waitForFinished(300000));
        EXPECT_EQ(child.exitCode(), 0);
        // These names must match the table of shots below, plus the command dialog that is saved
        // after it. A new shot needs its name here too, or a missing picture goes unnoticed.
        for (const char* name : {"image_form", "sound_form", "text_style_form", "button_style_form", "edit_style_form",
                                 "list_style_form", "frame_style_form", "progress_style_form", "scroll_style_form",
                                 "page_form", "item_form", "item_command_dialog"})
            EXPECT_TRUE(std::filesystem::exists(ScreenshotFolder() + "/" + name + ".png")) << name;
        // The outer run ends here; the rest runs only inside the X server.
        return;
    }

    platform::NullWaveOutDriver driver;
    platform::SetWaveOutDriver(&driver);
    MemoryProfileStore store;
    ScriptedPrompts prompts;
    CSkinEditorApp app(store, prompts);
    std::string path = TemporaryFolder("screenshots") + "/sample.zok";
    ASSERT_TRUE(WriteBytes(path, SampleSkin()));
    ASSERT_TRUE(app.InitInstance({QString::fromStdString(path)}, false));
    ESkinManager& manager = app.Document().GetSkinManager();
    for (const char* xml : kExtraStyles) {
        std::unique_ptr<EDescription> style(ParseXml(xml));
        manager.AddStyle(style.get());
    }
    // The tree was filled when the skin was opened, before the extra styles were added, so it is
    // built again for FindItem to find them. The hook may be unset.
    if (app.Document().Hooks().rebuildTree) app.Document().Hooks().rebuildTree();
    CMainFrame* frame = app.Frame();
    // A fixed size that fits the 1280 by 1024 screen keeps the pictures alike from run to run.
    frame->resize(1100, 820);
    frame->show();
    QApplication::processEvents();

    EDescription* main = manager.GetPageList().GetContentAt(0);
    struct Shot {
        const char* name;
        int32_t kind;
        const char16_t* id;
        EDescription* element;
    } shots[] = {
        {"image_form", SKIN_OBJECT_RESOURCE, u"ID_BG", nullptr},
        {"sound_form", SKIN_OBJECT_RESOURCE, u"ID_SE", nullptr},
        {"text_style_form", SKIN_OBJECT_STYLE, u"ID_TEXT", nullptr},
        {"button_style_form", SKIN_OBJECT_STYLE, u"ID_BTN_FULL", nullptr},
        {"edit_style_form", SKIN_OBJECT_STYLE, u"ID_EDIT", nullptr},
        {"list_style_form", SKIN_OBJECT_STYLE, u"ID_LIST", nullptr},
        {"frame_style_form", SKIN_OBJECT_STYLE, u"ID_FRAME", nullptr},
        {"progress_style_form", SKIN_OBJECT_STYLE, u"ID_BAR", nullptr},
        {"scroll_style_form", SKIN_OBJECT_STYLE, u"ID_SCROLL", nullptr},
        {"page_form", SKIN_OBJECT_PAGE, u"ID_MAIN", main},
        {"item_form", SKIN_OBJECT_ITEM, u"ID_OK", main->GetContentAt(2)},
    };
    for (const Shot& shot : shots) {
        SCOPED_TRACE(shot.name);
        ASSERT_EQ(frame->SelectItem(shot.kind, shot.id, shot.element), 0);
        if (CSkinTreeView* tree = frame->GetTreeView()) {
            // Only an item needs its page named as well, since its id alone is not unique.
            EWideString pageId = shot.kind == SKIN_OBJECT_ITEM ? EWideString(u"ID_MAIN") : EWideString();
            if (QTreeWidgetItem* item = tree->FindItem(shot.kind, shot.id, shot.element, pageId))
                tree->SelectQuietly(item);
        }
        // Layout and painting can queue further events, so they are handled in five rounds with 20
        // ms between them, about 100 ms in all, before the picture is taken.
        for (int i = 0; i < 5; i++) {
            QApplication::processEvents();
            usleep(20000);
        }
        QPixmap picture = frame->grab();
        EXPECT_TRUE(picture.save(QString::fromUtf8(folder) + "/" + shot.name + ".png", "PNG"));
    }
    // The command dialog of the button item, with two commands.
    EDescription* button = main->GetContentAt(2);
    std::unique_ptr<EDescription> command(
        ParseXml("<command><status_reflection target=\"ID_DUP\"/><option max=\"16\">入力欄</option></command>"));
    // The button takes over the command, hence the release. It is added after the loop, so the
    // picture of the item form is taken without it, and before the dialog is built, because the
    // dialog reads the commands when it is constructed.
    button->AddContent(command.release());
    CItemCommandDlg dialog(app, button, frame);
    // Shown without a modal loop, so the test goes on and can take the picture itself.
    dialog.show();
    for (int i = 0; i < 5; i++) {
        QApplication::processEvents();
        usleep(20000);
    }
    EXPECT_TRUE(dialog.grab().save(QString::fromUtf8(folder) + "/item_command_dialog.png", "PNG"));
    dialog.hide();
    frame->hide();
    platform::SetWaveOutDriver(nullptr);
}

}  // namespace
