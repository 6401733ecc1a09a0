/*
 * Derives a camera's video type from fixed positions in its MAC text. The second group must be 37
 * for the last group's first character to count, so "02-37-58-00-00-90" gives MPEG4 through its 9.
 */
#include "tool/Module_MAC.h"

namespace tool {
namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::string GetVideoType(const std::string& mac) {
    // The second group of the maker's prefix "02-37".
    const bool maker = mac.size() >= 5 && IsDigit(mac[3]) && IsDigit(mac[4]) &&
                       (mac[3] - '0') * 10 + (mac[4] - '0') == 37;
    if (!maker) return kVideoMpeg4;
    if (mac.size() < 16) return "";
    char c = mac[15];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if ((c >= '0' && c <= '8') || c == 'A' || c == 'C' || c == 'D' || c == 'E' || c == 'F')
        return kVideoMjpeg;
    if (c == '9' || c == 'B') return kVideoMpeg4;
    return "";
}

}  // namespace tool
