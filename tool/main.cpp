// Vantrel: finds the network cameras and NVRs of the LAN and keeps their settings.
#include <QApplication>

#include "platform/com/loader.h"
#include "platform/forms/runtime.h"
#include "tool/form_main.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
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
