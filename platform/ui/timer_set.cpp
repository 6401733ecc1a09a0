/*
 * Gives one window periodic ticks by integer id on top of QTimer. Set makes an id's timer on first
 * use and restarts the same one later, and its timeouts go to the handler unless ticks are
 * suspended. To Kill, IsRunning and Interval a stopped timer is the same as none.
 */
#include "platform/ui/timer_set.h"

#include <QTimer>
#include <algorithm>
#include <climits>

namespace ui {

TimerSet::TimerSet(Handler handler) : handler_(std::move(handler)) {}

TimerSet::~TimerSet() = default;

void TimerSet::Set(int id, unsigned ms) {
    std::unique_ptr<QTimer>& timer = timers_[id];
    if (!timer) {
        timer = std::make_unique<QTimer>();
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer.get(), &QTimer::timeout, [this, id] {
            if (!suspended_ && handler_) handler_(id);
        });
    }
    // Keeps the cast to int from going negative; Set(1, 3) runs at 10 ms.
    const unsigned period = std::clamp<unsigned>(ms, kMinimumPeriodMs, INT_MAX);
    timer->start(static_cast<int>(period));
}

bool TimerSet::Kill(int id) {
    auto it = timers_.find(id);
    if (it == timers_.end() || !it->second->isActive()) return false;
    it->second->stop();
    return true;
}

void TimerSet::KillAll() {
    for (auto& entry : timers_) entry.second->stop();
}

bool TimerSet::IsRunning(int id) const {
    auto it = timers_.find(id);
    return it != timers_.end() && it->second->isActive();
}

int TimerSet::Interval(int id) const {
    auto it = timers_.find(id);
    if (it == timers_.end() || !it->second->isActive()) return -1;
    return it->second->interval();
}

}  // namespace ui
