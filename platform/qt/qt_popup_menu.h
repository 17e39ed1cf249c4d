#pragma once
// Pop-up menus through Qt: a QMenu at the screen point, over the owner window's widget, that
// waits (in a nested Qt event loop) for the choice.
#include "platform/popup_menu.h"

namespace platform {

class QtWindowBackend;

class QtPopupMenuHost : public PopupMenuHost {
  public:
    // The backend finds the owner's widget; null shows menus without a parent widget.
    explicit QtPopupMenuHost(QtWindowBackend* backend = nullptr) : backend_(backend) {}
    uint32_t Show(const PopupMenu& menu, Point screen, WindowHandle owner) override;

  private:
    QtWindowBackend* backend_;
};

}  // namespace platform
