// Starts the desktop's web browser on a device's address.
#pragma once

#include <functional>
#include <string>

namespace shell {

// True for a plain "http://HOST:PORT" address: HOST a dotted IPv4 address or a host name of
// letters, digits, "-" and ".", PORT a decimal number from 1 to 65535; nothing else (no user
// part, path, query or other scheme).
bool IsPlainHttpAddress(const std::string& url);

// Starts `xdg-open URL` (no shell) and returns at once; the child is reaped in the background.
// A URL that is not a plain http address is refused: false, nothing started. Also false when
// the opener could not be started.
bool OpenBrowser(const std::string& url);

// Replaces the opener (tests record the URLs); an empty function restores xdg-open.
void SetOpenerForTests(std::function<bool(const std::string&)> opener);

}  // namespace shell
