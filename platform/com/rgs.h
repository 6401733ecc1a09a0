// Registry scripts: HKCR { key = s 'text' { val Name = s 'text'  subkey ... } } with the
// NoRemove and ForceRemove flags and %NAME% replacements (such as %MODULE%).
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/com/registry.h"

namespace com {

using RgsVariables = std::map<std::string, std::string>;

// Applies the script to root: registering creates keys and values (a ForceRemove key is
// replaced whole); unregistering removes what the script names, except NoRemove keys (a
// ForceRemove key goes whole, a plain key when no subkey is left in it). A malformed script
// changes nothing and gives DISP_E_EXCEPTION with a message naming the line.
HRESULT ApplyRegistryScript(std::string_view script, const RgsVariables& variables,
                            bool registering, RegKey& root, std::string* error);

}  // namespace com
