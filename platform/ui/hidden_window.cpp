/*
 * Forwards timer ticks to the handler given at construction; without a handler, the default
 * OnTimer ignores them, so a subclass can override it instead.
 */
#include "platform/ui/hidden_window.h"

namespace ui {

HiddenWindow::HiddenWindow(TimerHandler onTimer)
    : handler_(std::move(onTimer)), timers_([this](int id) { OnTimer(id); }) {}

HiddenWindow::~HiddenWindow() {
    timers_.KillAll();
}

bool HiddenWindow::SetTimer(int id, unsigned ms) {
    timers_.Set(id, ms);
    return true;
}

bool HiddenWindow::KillTimer(int id) {
    return timers_.Kill(id);
}

void HiddenWindow::OnTimer(int id) {
    if (handler_) handler_(id);
}

}  // namespace ui
