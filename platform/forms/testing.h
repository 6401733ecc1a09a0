// Helpers for tests that drive forms as a user would: each one sends the mouse or key events
// that the user's action produces, so disabled or locked controls refuse them as they would.
#pragma once

#include <string>

#include "platform/forms/controls.h"
#include "platform/forms/form.h"

namespace forms::test {

// A left-button click (press and release) in the middle of the control.
void Click(Control& control);
void DblClick(Control& control);
// Presses and releases `button` (vbLeftButton, vbRightButton) on the control.
void MouseClick(Control& control, int button);
// Types `text` key by key into a text box.
void Type(TextBox& box, const std::string& text);
// Clicks a cell of a grid row (row >= 1) with `button`.
void ClickGridCell(Grid& grid, int row, int col = 0, int button = vbLeftButton);
// Clicks the tab strip on `tab`.
void ClickTab(TabControl& tabs, int tab);
// Clicks a tree node.
void ClickNode(TreeView& tree, Node& node);
// The next pop-up menu picks the item named `item` ("" picks none) instead of showing; the
// name of the menu that was popped up is written to *poppedMenu when given.
void PickNextPopupItem(const std::string& item, std::string* poppedMenu = nullptr);
// Writes a picture of the form's window to a PNG file; false when it cannot be written.
bool SaveScreenshot(Form& form, const std::string& path);
// The share of pixels (0 to 1) that differ between two pictures; 1 when they differ in size or
// one cannot be read.
double PictureDifference(const std::string& pathA, const std::string& pathB);

}  // namespace forms::test
