#pragma once
// EWndSpriteCmd: one notification queued by a window-bound form root in queue mode, for a
// thread that takes the commands under the root's lock.
#include <cstdint>

#include "stdlib/estring.h"
#include "stdlib/vra_object.h"

class EWndSpriteCmd : public VRAObject {
    VRA_DECLARE_CLASS(EWndSpriteCmd, VRAObject)

  public:
    EWndSpriteCmd(const char16_t* senderName, int32_t notifyCode, int32_t notifyParameter)
        : sender(senderName ? senderName : u""), code(notifyCode), parameter(notifyParameter) {}

    EWideString sender;  // name of the control that notified
    int32_t code;
    int32_t parameter;
};
