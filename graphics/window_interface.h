#pragma once
// The message-handling side of a window object, attached to at most one window at a time.
#include <cstdint>

#include "platform/window_backend.h"
#include "stdlib/vra_object.h"

class EWindow;

class EWindowInterface : public VRAObject {
  public:
    EWindowInterface() = default;
    // Leaves the window it is attached to without an interface.
    ~EWindowInterface() override;
    EWindowInterface(const EWindowInterface&) = delete;
    EWindowInterface& operator=(const EWindowInterface&) = delete;

    VRA_DECLARE_CLASS(EWindowInterface, VRAObject)

  public:
    virtual void Attach(EWindow* window);
    // Forgets the window when it is the one attached.
    virtual void Detach(EWindow* window);
    virtual EWindow* GetWindow();
    // Handling of one message; by default the window's default handling.
    virtual platform::LRESULT WindowProc(EWindow* window, uint32_t message, platform::WPARAM wParam,
                                         platform::LPARAM lParam);
    // Nonzero: the message was handled here and goes no further.
    virtual int PreTranslateMessage(platform::Message* message);

  protected:
    EWindow* m_window = nullptr;
};
