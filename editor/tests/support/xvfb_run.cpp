/*
 * Restarts the running test program under xvfb-run and waits for its exit code, and gives the
 * inner run what it needs there: a folder for pictures, a screen grab and a stored window
 * position. The two runs share no memory; they meet only through the environment, the exit code
 * and files.
 */
#include "editor/tests/support/xvfb_run.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QStandardPaths>

#include "editor/model/settings.h"

namespace {
QString Runner() { return QStandardPaths::findExecutable("xvfb-run"); }
}  // namespace

bool XvfbRunAvailable() { return !Runner().isEmpty(); }

int RunSelfOnXServer(const char* innerFlag, int timeoutMs, bool forwardOutput) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(innerFlag, "1");
    environment.insert("QT_QPA_PLATFORM", "xcb");
    process.setProcessEnvironment(environment);
    if (forwardOutput) process.setProcessChannelMode(QProcess::ForwardedChannels);
    // -a lets xvfb-run pick a free server number, so runs side by side do not collide.
    process.start(Runner(), {"-a", "-s", "-screen 0 1024x700x24", QCoreApplication::applicationFilePath()});
    // Also false when the process could not be started, so a missing xvfb-run gives -1 too.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    // After a crash the exit code means nothing, hence -1.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QString ScreenshotFolder(const char* variable, const QString& fallback) {
    QString folder = qEnvironmentVariable(variable);
    if (folder.isEmpty()) folder = fallback;
    QDir().mkpath(folder);
    return folder;
}

bool SaveScreenArea(const QString& path, const QRect& area) {
    // Window 0 is the whole screen, so menus and dialogs above the main window are in the picture.
    return QApplication::primaryScreen()->grabWindow(0).toImage().copy(area).save(path, "PNG");
}

void PlaceMainFrame(ProfileStore& store, int width, int height) {
    store.WriteProfileInt("MainFrame", "left", 0);
    store.WriteProfileInt("MainFrame", "top", 0);
    store.WriteProfileInt("MainFrame", "width", width);
    store.WriteProfileInt("MainFrame", "height", height);
}
