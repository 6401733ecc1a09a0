/*
 * Looks up one value in the user's INI file by running the inih parser over it with a callback
 * that picks out the wanted entry. The wanted names and the answer travel through the parser's
 * user pointer, so calls share only the flag that limits the damage report to one per process.
 */
#include "common/settings.h"

#include <ini.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace vantrel {

namespace {

// The two views refer to ReadSetting's arguments, which outlive the parse.
struct Lookup {
    std::string_view section;
    std::string_view key;
    std::string value;
    bool found = false;
};

// The first match wins, so a key repeated later is ignored. Returning 1 tells inih to go on; 0
// would mark the line as an error.
int OnEntry(void* user, const char* section, const char* name, const char* value) {
    auto* lookup = static_cast<Lookup*>(user);
    if (!lookup->found && lookup->section == section && lookup->key == name) {
        lookup->value = value;
        lookup->found = true;
    }
    return 1;
}

std::atomic<bool> reportedMalformed{false};

}  // namespace

std::string SettingsPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    // A relative or empty XDG_CONFIG_HOME counts as unset.
    if (config != nullptr && config[0] == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home != nullptr ? home : "") + "/.config";
    }
    return base + "/vantrel/settings.ini";
}

std::string ReadSetting(const std::string& section, const std::string& key,
                        const std::string& defaultValue) {
    const std::string path = SettingsPath();
    Lookup lookup{section, key, {}, false};
    const int result = ini_parse(path.c_str(), OnEntry, &lookup);
    if (result == -1) return defaultValue;  // no file
    if (result != 0) {
        // A value read before the damaged line could come from a broken file: use the default.
        if (!reportedMalformed.exchange(true)) {
            std::fprintf(stderr, "vantrel: %s: malformed line %d; using the default settings\n",
                         path.c_str(), result);
        }
        return defaultValue;
    }
    return lookup.found ? lookup.value : defaultValue;
}

}  // namespace vantrel
