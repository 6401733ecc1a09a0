// The program's pictures, drawn at the sizes the window uses.
#pragma once

#include <QCursor>
#include <QIcon>
#include <QImage>

namespace tool {

QImage ProgramIconImage();   // 30 by 33, 256 colours
QImage LogoImage();          // 190 by 80
QImage SearchButtonImage();  // the picture on the "Search" button, 48 by 48
QCursor HandCursor();        // 32 by 32, hot spot at the fingertip (12, 1)
QImage HandCursorImage();
// Product pictures of the image lists: `index` 0 to 6, square of `size` pixels.
QImage ProductImage(int index, int size);
inline constexpr int kProductImageCount = 7;

}  // namespace tool
