#pragma once
// The Qt application of the harnesses that read through Qt (picture decoder, settings file),
// made once per process on the offscreen platform.
#include <QtGui/QGuiApplication>
#include <cstdlib>

inline void FuzzStartQt() {
    static QGuiApplication* application = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "fuzz";
        static char* argv[] = {name, nullptr};
        return new QGuiApplication(argc, argv);
    }();
    (void)application;
}
