// Checks and texts for the addresses of a camera stream, made before anything is sent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace video {

// A dotted IPv4 address, or a host name of letters, digits, "-" and "." (a text of digits and
// dots only must be a dotted address). No blanks.
bool ValidHost(std::string_view host);
// A port 1 to 65535 in decimal, blanks around it allowed.
std::optional<int> ParsePort(std::string_view text);
// A document path of an HTTP address: begins with "/", no blank, control character or "#".
bool ValidPath(std::string_view path);

}  // namespace video
