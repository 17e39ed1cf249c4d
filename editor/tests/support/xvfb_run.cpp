#include "editor/tests/support/xvfb_run.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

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
    process.start(Runner(), {"-a", "-s", "-screen 0 1024x700x24", QCoreApplication::applicationFilePath()});
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}
