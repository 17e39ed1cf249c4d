// zokskin: the skin editor.
#include <QFont>
#include <QIcon>
#include <csignal>

#include "editor/editor_application.h"
#include "editor/main_frame.h"
#include "editor/qt_profile_store.h"
#include "editor/qt_prompts.h"
#include "editor/skin_editor_app.h"
#include "platform/qt/picture_decoder_qt.h"
#include "platform/qt/qt_window_backend.h"
#include "platform/window_backend.h"

int main(int argc, char** argv) {
    // A file-size limit makes a write fail with an error rather than end the program; the save
    // then reports it and the old file stays.
    std::signal(SIGXFSZ, SIG_IGN);
    EditorApplication application(argc, argv);
    QApplication::setOrganizationName(QString::fromUtf8(APP_ORGANIZATION));
    QApplication::setApplicationName(QString::fromUtf8(APP_TITLE));
    QApplication::setWindowIcon(EditorAppIcon());
    InstallQtJapaneseTranslation();

    // Start-up order: the window backend, the library and the picture decoder (the
    // application object), then the settings, the font substitutions and the frame
    // (InitInstance).
    platform::QtWindowBackend backend;
    platform::SetWindowBackend(&backend);
    platform::InstallQtPictureDecoder();

    QtProfileStore store;
    QtPrompts prompts;
    int result = 0;
    {
        CSkinEditorApp app(store, prompts);
        QStringList arguments = QApplication::arguments();
        arguments.removeFirst();
        if (app.InitInstance(arguments)) {
            prompts.SetParentWindow(app.Frame());
            result = QApplication::exec();
            app.SaveSettings();
        } else {
            result = 1;
        }
    }
    platform::SetWindowBackend(nullptr);
    return result;
}
