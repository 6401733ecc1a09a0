#pragma once

// The user's settings file, $XDG_CONFIG_HOME/vantrel/settings.ini (default ~/.config): an INI
// file of [section] and key=value lines. A missing file or key gives the default; a malformed
// file is reported once on standard error and gives the defaults.

#include <string>

namespace vantrel {

// Path of the settings file.
std::string SettingsPath();
// The value of `key` in `section`, or `defaultValue`. The file is read at each call, so a
// changed file takes effect at the next use.
std::string ReadSetting(const std::string& section, const std::string& key,
                        const std::string& defaultValue);

}  // namespace vantrel
