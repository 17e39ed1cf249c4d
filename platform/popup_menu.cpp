/*
 * Builds lists of menu items, has the current host show them and turns the chosen id into a return
 * value or a WM_COMMAND for the owner. TrackPopupMenu looks the host up on each call, so a newly
 * set host serves the next menu. The scripted host keeps its queued answers and its record of
 * shown menus under one mutex; an answer must be queued before the menu it is for.
 */
#include "platform/popup_menu.h"

#include <atomic>

#include "platform/codepage.h"

namespace platform {

namespace {

// Null stands for the built-in scripted host. The pointer is not owned.
std::atomic<PopupMenuHost*> g_host{nullptr};

}  // namespace

void PopupMenu::AppendItem(uint32_t flags, uint32_t id, std::u16string_view text) {
    // The separator flag wins: id, text and the other flags are dropped.
    if (flags & MF_SEPARATOR) {
        AppendSeparator();
        return;
    }
    PopupMenuItem item;
    item.id = id;
    item.text = std::u16string(text);
    item.grayed = (flags & (MF_GRAYED | MF_DISABLED)) != 0;
    item.checked = (flags & MF_CHECKED) != 0;
    items_.push_back(std::move(item));
}

void PopupMenu::AppendItemCp932(uint32_t flags, uint32_t id, std::string_view text) {
    AppendItem(flags, id, Cp932ToUtf16(text));
}

void PopupMenu::AppendSeparator() {
    PopupMenuItem item;
    item.separator = true;
    items_.push_back(std::move(item));
}

uint32_t ScriptedPopupMenuHost::Show(const PopupMenu& menu, Point screen, WindowHandle owner) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Recorded before the answer is looked up, so dismissed and refused menus are in the record
    // too.
    shown_.push_back({menu.Items(), screen, owner});
    if (choices_.empty()) return 0;
    uint32_t id = choices_.front();
    // A refused choice is used up as well: with 5 and 7 queued, a menu lacking 5 returns 0 and the
    // next one is answered with 7.
    choices_.pop_front();
    for (const PopupMenuItem& item : menu.Items())
        if (!item.separator && !item.grayed && item.id == id) return id;
    return 0;
}

void ScriptedPopupMenuHost::QueueChoice(uint32_t id) {
    std::lock_guard<std::mutex> guard(mutex_);
    choices_.push_back(id);
}

std::vector<ScriptedPopupMenuHost::Shown> ScriptedPopupMenuHost::ShownMenus() {
    std::lock_guard<std::mutex> guard(mutex_);
    return shown_;
}

void ScriptedPopupMenuHost::Clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    choices_.clear();
    shown_.clear();
}

uint32_t TrackPopupMenu(const PopupMenu& menu, uint32_t flags, Point screen, WindowHandle owner) {
    uint32_t id = GetPopupMenuHost().Show(menu, screen, owner);
    if (flags & TPM_RETURNCMD) return id;
    if (id && owner && !(flags & TPM_NONOTIFY)) GetWindowBackend().PostMessage(owner, WM_COMMAND, MakeWParam(id, 0), 0);
    // Id 0 means dismissed, so an item with id 0 cannot be reported as chosen.
    return id ? 1 : 0;
}

PopupMenuHost& GetPopupMenuHost() {
    if (PopupMenuHost* host = g_host.load()) return *host;
    return GetBuiltInPopupMenuHost();
}

void SetPopupMenuHost(PopupMenuHost* host) { g_host.store(host); }

ScriptedPopupMenuHost& GetBuiltInPopupMenuHost() {
    static ScriptedPopupMenuHost host;
    return host;
}

}  // namespace platform
