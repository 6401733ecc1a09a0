// Counts the process's heap allocations while armed: the malloc family is replaced by counting
// forwarders to the C library's allocator, so operator new (which calls malloc) is counted too.
// Builds with AddressSanitizer keep the sanitizer's allocator and count nothing.
#pragma once

#include <cstdint>

namespace allochook {

struct Counts {
    std::uint64_t calls = 0;  // malloc, calloc, realloc, the aligned forms and so operator new
    std::uint64_t bytes = 0;  // bytes asked for
};

// Whether this build counts allocations.
bool Available();
// Starts counting on every thread from zero.
void Arm();
// Stops counting; the counts stay readable.
void Disarm();
Counts Read();

}  // namespace allochook
