// Entries from Qt that go round the guard, one of each kind the check must find. Never built.
#include "editor/boundary.h"

void Wire(QObject* sender, QMenu* menu, QTimer* timer, QWidget* window) {
    QObject::connect (sender, &QObject::destroyed, sender, []() {});
    timer->callOnTimeout([]() {});
    menu->addAction(QStringLiteral("開く"), window, [window]() { window->close(); });
    menu->addAction(QStringLiteral("閉じる"), window, &QWidget::close);
    new QShortcut(QKeySequence::Close, window, [window]() { window->close(); });
    // Wrapped in the guard, these are fine.
    menu->addAction(QStringLiteral("保存"), window, Guard([window]() { window->close(); }));
    new QShortcut(QKeySequence::Save, window, Guard([]() {}));
    menu->addAction(menu->menuAction());
    menu->addAction(window->actions()[0]);
}

struct Window : QWidget {
    void closeEvent(QCloseEvent* event) override { /* asks first */ event->ignore(); }
    void showEvent(QShowEvent* event) override {
        /* guarded */ GuardEvent(event, []() {});
    }
};
