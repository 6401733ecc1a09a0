// The video type of a camera by its MAC text.
#pragma once

#include <string>

namespace tool {

inline constexpr char kVideoMjpeg[] = "MJPEG";
inline constexpr char kVideoMpeg4[] = "MPEG4";

// "MJPEG", "MPEG4" or "" from a MAC text "xx-xx-xx-xx-xx-xx" (characters counted from 1):
// characters 4-5 other than the decimal 37 give "MPEG4" (also when they are no decimal number
// or missing); otherwise character 16, upper-cased, decides: 0-8, A, C, D, E, F "MJPEG"; 9, B
// "MPEG4"; anything else, or none, "".
std::string GetVideoType(const std::string& mac);

}  // namespace tool
