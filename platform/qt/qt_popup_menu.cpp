#include "platform/qt/qt_popup_menu.h"

#include <QtGui/QAction>
#include <QtWidgets/QMenu>

#include "platform/qt/qt_window_backend.h"

namespace platform {

uint32_t QtPopupMenuHost::Show(const PopupMenu& menu, Point screen, WindowHandle owner) {
    QWidget* parent = backend_ && owner ? backend_->WidgetOf(owner) : nullptr;
    QMenu qmenu(parent);
    for (const PopupMenuItem& item : menu.Items()) {
        if (item.separator) {
            qmenu.addSeparator();
            continue;
        }
        // A tab parts the label from the shortcut, which QMenu shows in its own column; "&"
        // marks the mnemonic in both worlds.
        QAction* action = qmenu.addAction(QString::fromUtf16(item.text.data(), qsizetype(item.text.size())));
        action->setData(uint(item.id));
        action->setEnabled(!item.grayed);
        if (item.checked) {
            action->setCheckable(true);
            action->setChecked(true);
        }
    }
    QAction* chosen = qmenu.exec(QPoint(screen.x, screen.y));
    if (!chosen || !chosen->isEnabled()) return 0;
    return uint32_t(chosen->data().toUInt());
}

}  // namespace platform
