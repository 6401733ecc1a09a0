// Memory pools: many small allocations, freed together in one step.
#pragma once

#include <cstddef>

#include "netlib/status.h"

namespace netlib {

struct Pool;

// Factory of pools that keeps released blocks for reuse, up to a cap on the bytes it keeps.
// A cap of 0 keeps nothing: every block goes back to the heap when its pool is released.
// The factory itself is safe to use from several threads; a single pool is not.
struct CachingPool;

Status CachingPoolCreate(std::size_t maxCapacity, CachingPool** out);
// Frees the kept blocks and every pool still made from the factory; such pools become invalid.
void CachingPoolDestroy(CachingPool* factory);
// Bytes of released blocks the factory keeps for reuse right now (never above the cap).
std::size_t CachingPoolKeptBytes(const CachingPool* factory);

// Creates a pool. Its first block holds initialSize bytes; each further block holds increment
// bytes, or more when one allocation needs it. The factory may be null (blocks from the heap).
// Returns null when initialSize is 0 or memory runs out. The name is kept (cut to 31 chars).
Pool* PoolCreate(CachingPool* factory, const char* name, std::size_t initialSize,
                 std::size_t increment);
// Returns a block of size bytes aligned for any type, or null when increment is 0 and the
// current block is full, or memory runs out. Allocations are never freed on their own.
void* PoolAlloc(Pool* pool, std::size_t size);
// As PoolAlloc for count elements of elementSize bytes, zero-filled.
void* PoolCalloc(Pool* pool, std::size_t count, std::size_t elementSize);
// Frees everything allocated from the pool, and the pool itself, in one step.
void PoolRelease(Pool* pool);

const char* PoolName(const Pool* pool);
// Bytes of all blocks of the pool, and bytes handed out from them.
std::size_t PoolCapacity(const Pool* pool);
std::size_t PoolUsedSize(const Pool* pool);

// Typed helper: count zero-filled objects of a trivially constructible type.
template <typename T>
T* PoolCallocOf(Pool* pool, std::size_t count = 1) {
    return static_cast<T*>(PoolCalloc(pool, count, sizeof(T)));
}

}  // namespace netlib
