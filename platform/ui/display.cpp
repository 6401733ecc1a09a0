/*
 * Judges from environment variables alone, without trying to connect; a variable set to nothing
 * counts as unset.
 */
#include "platform/ui/display.h"

#include <cstdlib>

namespace ui {

namespace {
bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}
}  // namespace

bool DisplayAvailable() {
    return Set("QT_QPA_PLATFORM") || Set("DISPLAY") || Set("WAYLAND_DISPLAY");
}

}  // namespace ui
