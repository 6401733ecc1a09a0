// Timers of one window, keyed by id, delivered through a handler on the owning thread.
#pragma once

#include <functional>
#include <map>
#include <memory>

class QTimer;

namespace ui {

class TimerSet {
  public:
    using Handler = std::function<void(int id)>;
    static constexpr unsigned kMinimumPeriodMs = 10;

    explicit TimerSet(Handler handler);
    ~TimerSet();
    TimerSet(const TimerSet&) = delete;
    TimerSet& operator=(const TimerSet&) = delete;

    // Starts (or restarts with the new period) the timer with the id.
    void Set(int id, unsigned ms);
    // Stops it; false when no such timer runs.
    bool Kill(int id);
    void KillAll();
    bool IsRunning(int id) const;
    // Period of a running timer, -1 when it does not run.
    int Interval(int id) const;

    // Ticks are dropped while suspended (a window that is being closed).
    void Suspend(bool suspended) { suspended_ = suspended; }

  private:
    Handler handler_;
    // Stopped timers are kept, not deleted: a handler may kill its own timer during the tick.
    std::map<int, std::unique_ptr<QTimer>> timers_;
    bool suspended_ = false;
};

}  // namespace ui
