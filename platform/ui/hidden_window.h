// A window that is never shown, owned by a control that needs window timers.
//
//   ui::HiddenWindow window([this](int id) { OnTimer(id); });
//   window.SetTimer(1, 1000);   // OnTimer(1) every second on this thread's event loop
//   window.KillTimer(1);
//
// Ticks arrive through whatever event loop runs on the owning thread (the host's main loop or
// a modal dialog's). Subclasses may override OnTimer instead of passing a handler.
#pragma once

#include <functional>

#include "platform/ui/timer_set.h"

namespace ui {

class HiddenWindow {
  public:
    using TimerHandler = std::function<void(int id)>;

    explicit HiddenWindow(TimerHandler onTimer = {});
    virtual ~HiddenWindow();
    HiddenWindow(const HiddenWindow&) = delete;
    HiddenWindow& operator=(const HiddenWindow&) = delete;

    // Starts or restarts the timer; periods below 10 ms are raised to 10 ms.
    bool SetTimer(int id, unsigned ms);
    // False when no such timer runs.
    bool KillTimer(int id);

    // Test support.
    void DeliverTimer(int id) { OnTimer(id); }
    bool IsTimerRunning(int id) const { return timers_.IsRunning(id); }
    int TimerInterval(int id) const { return timers_.Interval(id); }

  protected:
    // Default: calls the handler given at construction.
    virtual void OnTimer(int id);

  private:
    TimerHandler handler_;
    TimerSet timers_;
};

}  // namespace ui
