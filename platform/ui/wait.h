// Waiting helpers: the wait cursor and a fixed wait that holds the calling thread.
#pragma once

#include <functional>

namespace ui {

// Shows the wait cursor over the application while it lives.
class WaitCursor {
  public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

  private:
    bool shown_;
};

// Holds the calling thread for ms milliseconds without processing any event: timers, sockets
// and input wait until it returns.
void HoldThread(int ms);

// Tests: the hook is called in place of the wait (with the period); empty restores the wait.
void SetHoldThreadHook(std::function<void(int ms)> hook);

}  // namespace ui
