/*
 * Sends each message box to one process-wide handler and returns its answer. The handler pointer
 * is atomic, so it may be replaced while another thread shows a box, and it is never null, since
 * Decline stands in.
 */
#include "platform/message_box.h"

#include <atomic>

namespace platform {

namespace {

MessageBoxAnswer Decline(const char*, const char*, MessageBoxButtons buttons, MessageBoxIcon) {
    switch (buttons) {
        case MessageBoxButtons::Ok:
            return MessageBoxAnswer::Ok;
        case MessageBoxButtons::OkCancel:
            return MessageBoxAnswer::Cancel;
        case MessageBoxButtons::YesNo:
        case MessageBoxButtons::YesNoCancel:
            break;
    }
    // Both Yes/No forms end here, so YesNoCancel gives No rather than Cancel.
    return MessageBoxAnswer::No;
}

std::atomic<MessageBoxHandler> g_handler{Decline};

}  // namespace

void SetMessageBoxHandler(MessageBoxHandler handler) { g_handler.store(handler ? handler : Decline); }

MessageBoxAnswer ShowMessageBox(const char* caption, const char* text, MessageBoxButtons buttons, MessageBoxIcon icon) {
    // Null texts become empty strings, so handlers need no null check for them.
    return g_handler.load()(caption ? caption : "", text ? text : "", buttons, icon);
}

}  // namespace platform
