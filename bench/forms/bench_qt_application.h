#pragma once
// The one Qt application of the form benchmarks, on the offscreen platform: every benchmark file
// of the binary asks for it here, so that whichever runs first makes it and the others reuse it.
#include <QApplication>

inline QApplication& BenchQtApplication() {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
    static int argc = 1;
    static char name[] = "forms_bench";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}
