// The fonts the designs name, on the faces installed here.
#pragma once

#include <QFont>
#include <string>

namespace ui {

// A font by family, point size and weight. Arial and MS Sans Serif are drawn with Liberation Sans
// (Arial's metrics, scripts/setup installs it) and Verdana with DejaVu Sans (Verdana's proportions);
// each falls back to the other face when one is missing. The font keeps the family it was asked
// for; QFontInfo names the face that draws it. A family with no substitute that is not installed
// is replaced by the system's sans-serif face, which the font then names.
QFont DesignFont(const std::string& family, double pointSize, bool bold = false);

}  // namespace ui
