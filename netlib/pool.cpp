/*
 * Implements bump allocation from a chain of malloc'd blocks, with an optional factory that
 * recycles blocks between pools. PoolAlloc carves space from the first block and puts a new one in
 * front when it runs out; PoolRelease hands the whole chain back through GiveBlock, and TakeBlock
 * later picks from what was kept. The factory's mutex guards its kept list, byte count and list of
 * live pools, while a pool's own fields have no lock.
 */
#include "netlib/pool.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace netlib {

namespace {

constexpr std::size_t kAlign = alignof(std::max_align_t);

// Rounds up to a multiple of kAlign; the mask works because an alignment is a power of two. With
// kAlign 16, 20 becomes (20 + 15) & ~15 = 32. A size near the maximum wraps to a small result,
// which PoolAlloc checks for.
constexpr std::size_t AlignUp(std::size_t n) {
    return (n + kAlign - 1) & ~(kAlign - 1);
}

// Header at the start of every block; the usable bytes follow it.
struct Block {
    Block* next;
    std::size_t size;  // usable bytes
    std::size_t used;
};

// The header is padded so that the bytes after it start on a kAlign boundary, as malloc's result
// does.
constexpr std::size_t kBlockHeader = AlignUp(sizeof(Block));

unsigned char* BlockData(Block* b) {
    return reinterpret_cast<unsigned char*>(b) + kBlockHeader;
}

}  // namespace

struct CachingPool {
    std::mutex mutex;
    std::size_t maxCapacity = 0;
    // Sum of size over the kept list; headers are not counted.
    std::size_t keptBytes = 0;
    Block* kept = nullptr;  // released blocks, for reuse
    Pool* live = nullptr;   // pools made from the factory and not released
};

struct Pool {
    char name[32];
    CachingPool* factory;
    std::size_t increment;
    // Only the head serves allocations; the older blocks behind it stay until release.
    Block* blocks;  // current block first
    Pool* prevLive;
    Pool* nextLive;
};

namespace {

// Takes a kept block of at least size usable bytes (smallest fitting one), or allocates one.
Block* TakeBlock(CachingPool* factory, std::size_t size) {
    if (factory != nullptr) {
        // Takes the factory mutex itself, so a caller must not already hold it: std::mutex is not
        // recursive.
        std::lock_guard<std::mutex> guard(factory->mutex);
        // Points at the link leading to the best block rather than at the block, so unlinking
        // works alike for the head and the middle of the list. With 4096, 1024 and 2048 kept, a
        // request for 1500 picks 2048.
        Block** best = nullptr;
        for (Block** p = &factory->kept; *p != nullptr; p = &(*p)->next) {
            if ((*p)->size >= size && (best == nullptr || (*p)->size < (*best)->size)) best = p;
        }
        if (best != nullptr) {
            Block* b = *best;
            *best = b->next;
            factory->keptBytes -= b->size;
            b->next = nullptr;
            // Old contents are not cleared; resetting used is enough to make the whole block
            // available again.
            b->used = 0;
            return b;
        }
    }
    void* mem = std::malloc(kBlockHeader + size);
    if (mem == nullptr) return nullptr;
    Block* b = static_cast<Block*>(mem);
    b->next = nullptr;
    b->size = size;
    b->used = 0;
    return b;
}

// Keeps the block for reuse while the factory's cap allows, else frees it.
void GiveBlock(CachingPool* factory, Block* b) {
    // Reads and changes the kept list without locking, so with a factory the caller must hold its
    // mutex, as PoolRelease does.
    if (factory != nullptr && factory->keptBytes + b->size <= factory->maxCapacity) {
        b->next = factory->kept;
        factory->kept = b;
        factory->keptBytes += b->size;
        return;
    }
    std::free(b);
}

void FreeBlocks(CachingPool* factory, Block* b) {
    while (b != nullptr) {
        // Read next first, since GiveBlock either relinks the block or frees it.
        Block* next = b->next;
        GiveBlock(factory, b);
        b = next;
    }
}

}  // namespace

Status CachingPoolCreate(std::size_t maxCapacity, CachingPool** out) {
    if (out == nullptr) return kInvalidArgument;
    auto* factory = new (std::nothrow) CachingPool;
    if (factory == nullptr) return SystemStatus(ENOMEM);
    factory->maxCapacity = maxCapacity;
    *out = factory;
    return kSuccess;
}

void CachingPoolDestroy(CachingPool* factory) {
    if (factory == nullptr) return;
    {
        std::lock_guard<std::mutex> guard(factory->mutex);
        // Blocks of live pools are freed directly instead of being kept, as the kept list is
        // emptied right after.
        while (factory->live != nullptr) {
            Pool* pool = factory->live;
            factory->live = pool->nextLive;
            Block* blocks = pool->blocks;
            while (blocks != nullptr) {
                Block* next = blocks->next;
                std::free(blocks);
                blocks = next;
            }
            std::free(pool);
        }
        while (factory->kept != nullptr) {
            Block* next = factory->kept->next;
            std::free(factory->kept);
            factory->kept = next;
        }
        factory->keptBytes = 0;
    }
    // The inner scope has ended, so the mutex is unlocked before it is destroyed with the factory.
    delete factory;
}

std::size_t CachingPoolKeptBytes(const CachingPool* factory) {
    if (factory == nullptr) return 0;
    auto* f = const_cast<CachingPool*>(factory);
    std::lock_guard<std::mutex> guard(f->mutex);
    return f->keptBytes;
}

Pool* PoolCreate(CachingPool* factory, const char* name, std::size_t initialSize,
                 std::size_t increment) {
    if (initialSize == 0) return nullptr;
    // calloc leaves the name terminated and both live links null.
    auto* pool = static_cast<Pool*>(std::calloc(1, sizeof(Pool)));
    if (pool == nullptr) return nullptr;
    if (name != nullptr) std::strncpy(pool->name, name, sizeof pool->name - 1);
    pool->factory = factory;
    pool->increment = increment;
    pool->blocks = TakeBlock(factory, AlignUp(initialSize));
    if (pool->blocks == nullptr) {
        std::free(pool);
        return nullptr;
    }
    // TakeBlock has released the mutex by now, so it can be taken again to put the pool at the
    // head of the live list.
    if (factory != nullptr) {
        std::lock_guard<std::mutex> guard(factory->mutex);
        pool->nextLive = factory->live;
        if (factory->live != nullptr) factory->live->prevLive = pool;
        factory->live = pool;
    }
    return pool;
}

void* PoolAlloc(Pool* pool, std::size_t size) {
    if (pool == nullptr) return nullptr;
    // A zero size still consumes one alignment unit, so it gets an address of its own.
    std::size_t need = AlignUp(size == 0 ? 1 : size);
    if (need < size) return nullptr;  // overflow
    Block* b = pool->blocks;
    // Only the current block is tried. Whatever is left in it goes unused once a fresh block takes
    // its place at the head.
    if (b->size - b->used < need) {
        if (pool->increment == 0) return nullptr;
        std::size_t blockSize = AlignUp(pool->increment);
        // An oversized request gets a block of its own size: with increment 1024 and kAlign 16, a
        // request for 3000 needs a block of at least 3008.
        if (blockSize < need) blockSize = need;
        Block* fresh = TakeBlock(pool->factory, blockSize);
        if (fresh == nullptr) return nullptr;
        fresh->next = pool->blocks;
        pool->blocks = fresh;
        b = fresh;
    }
    void* p = BlockData(b) + b->used;
    b->used += need;
    return p;
}

void* PoolCalloc(Pool* pool, std::size_t count, std::size_t elementSize) {
    // Dividing avoids the overflow that multiplying first would hide; the zero test guards the
    // division.
    if (elementSize != 0 && count > SIZE_MAX / elementSize) return nullptr;
    std::size_t size = count * elementSize;
    void* p = PoolAlloc(pool, size);
    if (p != nullptr) std::memset(p, 0, size);
    return p;
}

void PoolRelease(Pool* pool) {
    if (pool == nullptr) return;
    CachingPool* factory = pool->factory;
    if (factory == nullptr) {
        FreeBlocks(nullptr, pool->blocks);
    } else {
        // One lock covers both unlinking from the live list and handing over the blocks.
        std::lock_guard<std::mutex> guard(factory->mutex);
        if (pool->prevLive != nullptr) {
            pool->prevLive->nextLive = pool->nextLive;
        } else {
            factory->live = pool->nextLive;
        }
        if (pool->nextLive != nullptr) pool->nextLive->prevLive = pool->prevLive;
        FreeBlocks(factory, pool->blocks);
    }
    std::free(pool);
}

const char* PoolName(const Pool* pool) {
    return pool != nullptr ? pool->name : "";
}

std::size_t PoolCapacity(const Pool* pool) {
    std::size_t total = 0;
    if (pool == nullptr) return 0;
    // A recycled block counts with its full size, so capacity can exceed what was asked for.
    for (const Block* b = pool->blocks; b != nullptr; b = b->next) total += b->size;
    return total;
}

std::size_t PoolUsedSize(const Pool* pool) {
    std::size_t total = 0;
    if (pool == nullptr) return 0;
    // Counts rounded sizes, so 20 bytes requested add 32 when kAlign is 16.
    for (const Block* b = pool->blocks; b != nullptr; b = b->next) total += b->used;
    return total;
}

}  // namespace netlib
