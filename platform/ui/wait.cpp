/*
 * Lets a scope show the wait cursor and a caller block its own thread, or run a hook in place of
 * blocking.
 */
#include "platform/ui/wait.h"

#include <QApplication>
#include <QCursor>
#include <chrono>
#include <thread>

namespace ui {
namespace {

std::function<void(int)> g_holdHook;

bool HaveGuiApplication() {
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

}  // namespace

// A program without a QApplication has no cursor to change; shown_ keeps that answer for the
// destructor.
WaitCursor::WaitCursor() : shown_(HaveGuiApplication()) {
    if (shown_) QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

WaitCursor::~WaitCursor() {
    if (shown_) QApplication::restoreOverrideCursor();
}

void HoldThread(int ms) {
    if (g_holdHook) {
        g_holdHook(ms);
        return;
    }
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void SetHoldThreadHook(std::function<void(int ms)> hook) {
    g_holdHook = std::move(hook);
}

}  // namespace ui
