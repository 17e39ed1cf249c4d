#pragma once
// Pop-up (context) menus: a list of items, each a text with a command id, greyed and checked
// flags, or a separator; shown at a screen point on behalf of a window. The chosen item's id
// reaches the owner window as WM_COMMAND (id in the low half of wParam, lParam 0), posted to its
// queue, or is handed back to the caller with TPM_RETURNCMD.
//
// Menus are shown by the current menu host: the Qt one (installed by the Qt window backend)
// opens a real menu and waits for the choice; the scripted one (tests, runs without a screen)
// answers with choices given in advance and records every menu it was asked to show.
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window_backend.h"

namespace platform {

// Item flags.
constexpr uint32_t MF_STRING = 0x0000;
constexpr uint32_t MF_GRAYED = 0x0001;
constexpr uint32_t MF_DISABLED = 0x0002;
constexpr uint32_t MF_CHECKED = 0x0008;
constexpr uint32_t MF_SEPARATOR = 0x0800;

// TrackPopupMenu flags.
constexpr uint32_t TPM_LEFTBUTTON = 0x0000;
constexpr uint32_t TPM_RIGHTBUTTON = 0x0002;
constexpr uint32_t TPM_NONOTIFY = 0x0080;
constexpr uint32_t TPM_RETURNCMD = 0x0100;

struct PopupMenuItem {
    uint32_t id = 0;
    std::u16string text;  // a tab separates the label from the shortcut shown at the right
    bool grayed = false;  // shown but cannot be chosen
    bool checked = false;
    bool separator = false;
};

class PopupMenu {
  public:
    // Flags are MF_*; the text is Unicode.
    void AppendItem(uint32_t flags, uint32_t id, std::u16string_view text);
    // The text in the system code page (CP932).
    void AppendItemCp932(uint32_t flags, uint32_t id, std::string_view text);
    void AppendSeparator();
    const std::vector<PopupMenuItem>& Items() const { return items_; }
    size_t Count() const { return items_.size(); }

  private:
    std::vector<PopupMenuItem> items_;
};

// Shows a menu and waits for the choice.
class PopupMenuHost {
  public:
    virtual ~PopupMenuHost() = default;
    // The id of the chosen item, or 0 when the menu was dismissed. A greyed item or a
    // separator is never chosen. owner may be null.
    virtual uint32_t Show(const PopupMenu& menu, Point screen, WindowHandle owner) = 0;
};

// Answers with the choices queued by the test, in order (0 when none is left: dismissed), and
// records what it was shown. A choice of a greyed item or of an id the menu lacks is refused (0),
// as a user cannot make it.
class ScriptedPopupMenuHost : public PopupMenuHost {
  public:
    struct Shown {
        std::vector<PopupMenuItem> items;
        Point screen;
        WindowHandle owner = nullptr;
    };
    uint32_t Show(const PopupMenu& menu, Point screen, WindowHandle owner) override;
    // The next menu shown is answered by choosing the item with this id (0: dismissed).
    void QueueChoice(uint32_t id);
    std::vector<Shown> ShownMenus();
    void Clear();

  private:
    std::mutex mutex_;
    std::deque<uint32_t> choices_;
    std::vector<Shown> shown_;
};

// Shows the menu at the screen point for owner. With TPM_RETURNCMD the chosen id is returned
// and nothing is posted; otherwise the choice is posted to owner as WM_COMMAND (unless
// TPM_NONOTIFY) and the result is whether an item was chosen (1) or not (0).
uint32_t TrackPopupMenu(const PopupMenu& menu, uint32_t flags, Point screen, WindowHandle owner);

// The menu host every menu is shown by: the one set last, or a scripted host made on first
// use (it dismisses every menu unless told otherwise).
PopupMenuHost& GetPopupMenuHost();
// Makes host the current one (null: back to the built-in scripted host). The caller keeps it
// alive while it is current.
void SetPopupMenuHost(PopupMenuHost* host);
// The built-in scripted host (what GetPopupMenuHost gives when none was set).
ScriptedPopupMenuHost& GetBuiltInPopupMenuHost();

}  // namespace platform
