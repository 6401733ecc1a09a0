/*
 * Supplies the library's resource data from values compiled into the code, with no loading at run
 * time. The dialog template is built afresh on each call and belongs to the caller, while the
 * version values and the picture are static objects made on first use and shared by reference.
 */
#include "discovery/DavrixResources.h"

namespace {

constexpr char kProjectName[] = "Davrix";
constexpr char kSearchDialogCaption[] = "Network Communication";
constexpr char kProgressText[] = "Progress1";

}  // namespace

std::string LoadDavrixString(int id) {
    return id == IDS_PROJNAME ? kProjectName : "";
}

ui::DialogTemplate SearchDialogTemplate() {
    ui::DialogTemplate t;
    t.caption = kSearchDialogCaption;
    t.x = 0;
    t.y = 0;
    t.cx = 167;
    t.cy = 12;
    t.fontFamily = "Verdana";
    t.fontPointSize = 8;
    t.titleBar = true;
    t.systemMenu = false;
    t.toolWindow = true;
    t.modalFrame = false;
    t.visible = true;
    t.centred = false;
    // The bar has the dialog's own size, 167 by 12 at 0,0, so resize both together or a gap or a
    // cut edge appears.
    t.controls.push_back(ui::ControlTemplate::ProgressBar(IDC_SEARCH_PROGRESS, 0, 0, 167, 12,
                                                          /*border=*/true, /*smooth=*/true,
                                                          kProgressText));
    return t;
}

const DavrixVersionInfo& DavrixVersion() {
    static const DavrixVersionInfo info{
        {1, 0, 2, 9}, {1, 0, 2, 9}, "Davrix Module", "Davrix Module", "Davrix", "Davrix.DLL", true};
    return info;
}

// The array type fixes 15 rows, but the compiler does not check that a row has 16 characters.
const std::array<const char*, kToolboxBitmapHeight>& DavrixToolboxBitmap() {
    // A magnifier over three network dots.
    static const std::array<const char*, kToolboxBitmapHeight> rows{
        "................", "....#####.......", "...#.....#......", "..#..o.o..#.....",
        "..#.......#.....", "..#..o.o..#.....", "...#.....#......", "....#####.#.....",
        "...........#....", "............#...", ".............#..", "..............#.",
        "................", ".o....o....o....", "................"};
    return rows;
}
