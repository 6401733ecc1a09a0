// Vantrel: finds the network cameras and NVRs of the LAN and keeps their settings.
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "platform/com/loader.h"
#include "platform/forms/runtime.h"
#include "platform/ui/display.h"
#include "tool/form_main.h"

namespace {

// Qt ends the process with abort() when its platform cannot start (an unreachable display):
// during start-up that ends the program with the message and exit status 1 instead.
void StartupMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "Vantrel: needs a display to show its window\n");
        std::_Exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (!ui::DisplayAvailable()) {
        std::fprintf(stderr,
                     "Vantrel: needs a display to show its window (DISPLAY or WAYLAND_DISPLAY is "
                     "not set)\n");
        return 1;
    }
    const QtMessageHandler previous = qInstallMessageHandler(StartupMessage);
    QApplication app(argc, argv);
    qInstallMessageHandler(previous);
    forms::SetProgramTitle("Vantrel");
    CoInitialize(nullptr);
    int status = 0;
    {
        tool::form_main form;
        status = forms::Run(form);
    }
    CoUninitialize();
    return status;
}
