/*
 * Builds the library's resources in code, so that no resource section has to be read at run time.
 * Strings and the dialog template are made afresh for each call, while the version block and the
 * toolbox picture are static objects handed out by reference, which stay valid after the call.
 */
#include "locator/Resources.h"

#include <cstring>

std::string LoadLocatorString(int id) {
    switch (id) {
        case IDS_PROJNAME:
            return "TesmarSearchDevice";
        case IDS_SOCKET_OPEN_FAILED:
            return "The network port for the device search cannot be opened. Another program "
                   "may be using it.";
        case IDS_RECEIVE_FAILED:
            return "RECEIVE FAILED";
        default:
            return {};
    }
}

ui::DialogTemplate ExchangeDialogTemplate() {
    ui::DialogTemplate t;
    t.caption = "Network Communication";
    t.cx = 187;
    t.cy = 47;
    t.fontFamily = "MS Sans Serif";
    t.fontPointSize = 10;
    t.titleBar = true;
    t.systemMenu = true;
    t.modalFrame = true;
    // The button takes the id IDCANCEL, so pressing it cancels the dialog. It spans 68 to 118 of
    // the 187 units of width and the bar below spans 14 to 174, which leaves both about centred.
    t.controls.push_back(
        ui::ControlTemplate::PushButton(ui::IDCANCEL, "Stop", 68, 26, 50, 14, true));
    t.controls.push_back(
        ui::ControlTemplate::ProgressBar(IDC_EXCHANGE_PROGRESS, 14, 7, 160, 11, true, false));
    return t;
}

const LocatorVersionInfo& LocatorVersion() {
    static const LocatorVersionInfo info{{1, 0, 0, 6},
                                         {1, 0, 0, 6},
                                         "040904b0",
                                         "1, 0, 0, 6",
                                         "1, 0, 0, 6",
                                         "Orvane Vantrel",
                                         "OrvaneSearchDevice",
                                         "OrvaneSearchDevice.DLL",
                                         "OrvaneSearchDevice Module",
                                         true};
    return info;
}

// Gives the palette index of a pixel, or -1 outside the picture. The row is chosen by y and the
// character in it by x: (7, 6) reads 'c', which gives 12, the palette's 0x0000ff.
int LocatorToolboxBitmap::PixelIndex(int x, int y) const {
    if (x < 0 || y < 0 || x >= kSize || y >= kSize) return -1;
    const char c = rows[static_cast<std::size_t>(y)][x];
    // Digits sort before letters in ASCII, so one comparison tells them apart. The rows must use
    // lowercase hex digits, since letters are counted from 'a'.
    return c <= '9' ? c - '0' : c - 'a' + 10;
}

// A magnifying glass over a small camera.
const LocatorToolboxBitmap& ToolboxBitmap() {
    static const LocatorToolboxBitmap bitmap{
        {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xc0c0c0, 0x808080,
         0xff0000, 0x00ff00, 0xffff00, 0x0000ff, 0xff00ff, 0x00ffff, 0xffffff},
        {"ffffffffffffffff",  //
         "ffffff0000ffffff",  //
         "ffff00eeee00ffff",  //
         "fff0eeeeeeee0fff",  //
         "fff0ee8888ee0fff",  //
         "ff0ee800008ee0ff",  //
         "ff0ee80cc08ee0ff",  //
         "ff0ee80cc08ee0ff",  //
         "ff0ee800008ee0ff",  //
         "fff0ee8888ee0fff",  //
         "fff0eeeeeeee0fff",  //
         "ffff00eeee000fff",  //
         "ffffff0000f000ff",  //
         "fffffffffff0000f",  //
         "ffffffffffff000f",  //
         "fffffffffffff0ff"}};
    return bitmap;
}
