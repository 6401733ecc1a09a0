// The class registry (HKEY_CLASSES_ROOT): a per-user tree of keys kept in a readable text
// file, $XDG_CONFIG_HOME/vantrel/registry (default ~/.config/vantrel/registry). Changes are
// made under an exclusive file lock and written atomically (temporary file, then rename).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/com/hresult.h"

namespace com {

struct NoCaseLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};

// A key: an optional default value, named string values and subkeys; names ignore case.
struct RegKey {
    std::optional<std::string> defaultValue;
    std::map<std::string, std::string, NoCaseLess> values;
    std::map<std::string, RegKey, NoCaseLess> subkeys;

    // Path of names joined by backslashes; "" is this key.
    const RegKey* Find(std::string_view path) const;
    RegKey* Find(std::string_view path);
    RegKey& Create(std::string_view path);  // with missing parents
    bool Remove(std::string_view path);     // the key and all below it
    bool operator==(const RegKey&) const = default;
};

// The registry as it is before anything is registered: the root keys CLSID, Interface, TypeLib.
RegKey StandardRegistry();

std::string RegistryFilePath();
std::string FormatRegistry(const RegKey& root);
// Reads the text form; a line that cannot be read is an error naming it.
HRESULT ParseRegistry(std::string_view text, RegKey* root, std::string* error);

// The current registry (the standard one while no file exists). A damaged file gives
// REGDB_E_DAMAGED and a message; it is never replaced.
HRESULT ReadRegistry(RegKey* root, std::string* error = nullptr);
// Reads, lets edit change the tree, and writes it back when edit succeeds; all under the
// exclusive lock, so concurrent updates from several processes all take effect.
HRESULT UpdateRegistry(const std::function<HRESULT(RegKey& root)>& edit,
                       std::string* error = nullptr);

// Convenience reads for the loader: the default value of a key, if the key has one.
std::optional<std::string> RegistryDefaultValue(const RegKey& root, std::string_view path);

}  // namespace com
