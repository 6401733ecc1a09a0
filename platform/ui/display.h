// Whether this process has a display for its windows, asked before QApplication is made (Qt
// aborts the process when its platform cannot start).
#pragma once

namespace ui {

// True when QT_QPA_PLATFORM names a platform (the caller's choice, "offscreen" included) or
// DISPLAY or WAYLAND_DISPLAY is set.
bool DisplayAvailable();

}  // namespace ui
