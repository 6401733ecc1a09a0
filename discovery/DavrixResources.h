// The library's own data: resource ids, the string table, the search dialog's template, the
// version values and the toolbox picture.
#pragma once

#include <array>
#include <string>

#include "platform/ui/dialog.h"

inline constexpr int IDS_PROJNAME = 100;
inline constexpr int IDB_DAVRIXCTRL = 102;       // toolbox picture
inline constexpr int IDR_DAVRIXCTRL = 103;       // registry script
inline constexpr int IDD_SEARCH_DIALOG = 103;    // search progress dialog
inline constexpr int IDC_SEARCH_PROGRESS = 203;  // its progress bar
inline constexpr int IDR_TYPELIB = 1;

// The string table entry, or "" when there is none.
std::string LoadDavrixString(int id);

// Template 103: a tool window without system menu, filled by one smooth bordered bar.
ui::DialogTemplate SearchDialogTemplate();

struct DavrixVersionInfo {
    std::array<int, 4> fileVersion;
    std::array<int, 4> productVersion;
    const char* fileDescription;
    const char* productName;
    const char* internalName;
    const char* originalFilename;
    bool selfRegister;
};
const DavrixVersionInfo& DavrixVersion();

// The toolbox picture, 16 by 15 pixels, one text row per line: '.' background, '#' ink,
// 'o' accent.
inline constexpr int kToolboxBitmapWidth = 16;
inline constexpr int kToolboxBitmapHeight = 15;
const std::array<const char*, kToolboxBitmapHeight>& DavrixToolboxBitmap();
