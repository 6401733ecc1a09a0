// Checks shared by the discovery fuzz targets.
#pragma once

#include <cstddef>
#include <cstring>

namespace fuzzcheck {

// The text ends inside its field.
inline bool Terminated(const char* field, std::size_t size) {
    return strnlen(field, size) < size;
}

// Stops the run when a property does not hold.
inline void Check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace fuzzcheck
