/*
 * Forwards malloc and its kin to glibc's internal allocator functions after noting the size asked
 * for. While the armed flag is set, the sizes go into two process-wide atomic counters, so
 * requests of all threads share one total. A measurement calls Arm, runs the code, calls Disarm
 * and then Read. The function free is not replaced, so the figures tell what was requested, not
 * what is still held.
 */
#include "bench/engine/alloc_hook.h"

#include <errno.h>

#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define VANTREL_ALLOC_HOOK 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANTREL_ALLOC_HOOK 0
#endif
#endif
#ifndef VANTREL_ALLOC_HOOK
#define VANTREL_ALLOC_HOOK 1
#endif

namespace {

std::atomic<bool> g_armed{false};
std::atomic<std::uint64_t> g_calls{0};
std::atomic<std::uint64_t> g_bytes{0};

// Runs inside malloc, so it must not allocate itself or it would recurse without end.
[[maybe_unused]] inline void Note(std::size_t size) {
    if (!g_armed.load(std::memory_order_relaxed)) return;
    g_calls.fetch_add(1, std::memory_order_relaxed);
    g_bytes.fetch_add(size, std::memory_order_relaxed);
}

}  // namespace

namespace allochook {

bool Available() {
    return VANTREL_ALLOC_HOOK != 0;
}

// Clears the counters before setting the flag; the other way round, an allocation already noted
// could be wiped.
void Arm() {
    g_calls.store(0);
    g_bytes.store(0);
    g_armed.store(true);
}

void Disarm() {
    g_armed.store(false);
}

Counts Read() {
    return {g_calls.load(), g_bytes.load()};
}

}  // namespace allochook

#if VANTREL_ALLOC_HOOK

// glibc's own entry points; an executable that defines malloc and its kin replaces them for
// the whole process, shared libraries included.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);

void* malloc(std::size_t size) noexcept {
    Note(size);
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) noexcept {
    Note(count * size);
    return __libc_calloc(count, size);
}

void* realloc(void* p, std::size_t size) noexcept {
    // With a block and size 0, glibc's realloc frees, which is not a request. Growing a block from
    // 100 to 200 bytes adds the full 200.
    if (size != 0) Note(size);
    return __libc_realloc(p, size);
}

void* memalign(std::size_t alignment, std::size_t size) noexcept {
    Note(size);
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    Note(size);
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
    // Reports errors by return value, as POSIX asks. An alignment of 24 is refused because 24 & 23
    // is 16, not 0.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    Note(size);
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr && size != 0) return ENOMEM;
    *out = p;
    return 0;
}

void* valloc(std::size_t size) noexcept {
    Note(size);
    return __libc_valloc(size);
}

void* pvalloc(std::size_t size) noexcept {
    Note(size);
    return __libc_pvalloc(size);
}
}

#endif
