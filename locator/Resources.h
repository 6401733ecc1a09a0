// The locator library's resources as data: string table, exchange dialog template, version
// block and toolbox picture.
#pragma once

#include <array>
#include <string>

#include "platform/ui/dialog.h"

enum LocatorResourceId : int {
    IDS_PROJNAME = 100,
    IDB_TESMARSEARCHDEVICECTRL = 102,
    IDR_TESMARSEARCHDEVICECTRL = 103,  // the registry script
    IDS_SOCKET_OPEN_FAILED = 104,
    IDS_RECEIVE_FAILED = 110,
    IDD_EXCHANGE = 136,
    IDC_EXCHANGE_PROGRESS = 1008,
};

// The text of a string resource; "" for an id the table does not hold.
std::string LoadLocatorString(int id);

// Caption of the library's message boxes.
inline constexpr const char* kLocatorMessageCaption = "OrvaneSearchDevice";

// Dialog 136: the exchange's progress window.
ui::DialogTemplate ExchangeDialogTemplate();

struct LocatorVersionInfo {
    unsigned short fileVersion[4];
    unsigned short productVersion[4];
    const char* language;  // "040904b0": English (United States), Unicode
    const char* fileVersionText;
    const char* productVersionText;
    const char* fileDescription;
    const char* internalName;
    const char* originalFilename;
    const char* productName;
    bool selfRegister;  // OLESelfRegister
};
const LocatorVersionInfo& LocatorVersion();

// Bitmap 102: 16 by 16 pixels, 16 colours. pixels[y][x] is an index into the palette (RGB).
struct LocatorToolboxBitmap {
    static constexpr int kSize = 16;
    std::array<unsigned, 16> palette;
    std::array<const char*, kSize> rows;  // one hex digit (palette index) per pixel

    int PixelIndex(int x, int y) const;
};
const LocatorToolboxBitmap& ToolboxBitmap();
