// UUIDs on libuuid.
#pragma once

#include <string>

#include "platform/com/guid.h"

using UUID = GUID;

namespace net {

enum : int {
    UUID_S_OK = 0,
    UUID_S_OUT_OF_MEMORY = 14,
    UUID_S_INVALID_ARG = 87,
};

// A new random UUID; returns UUID_S_OK or a status.
int UuidCreate(UUID* out);
// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", 36 lower-case hex characters; returns a status.
int UuidToString(const UUID& id, std::string& out);

}  // namespace net
