/*
 * Wraps pthread mutexes in heap- or pool-backed objects and reports failures as Status codes. A
 * Lock is a thin owner of one Mutex: LockCreate builds both from the same memory source,
 * LockAcquire and LockRelease forward to the inner mutex, and LockDestroy tears the mutex down
 * before the wrapper. Both objects record whether they came from a pool, because pool memory goes
 * back only when the whole pool is released.
 */
#include "netlib/mutex.h"

#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace netlib {

struct Mutex {
    pthread_mutex_t handle;
    MutexType type;
    bool fromPool;
    char name[32];
};

struct Lock {
    Mutex* mutex;
    bool fromPool;
};

Status MutexCreate(Pool* pool, const char* name, MutexType type, Mutex** out) {
    if (out == nullptr) return kInvalidArgument;
    void* mem = pool != nullptr ? PoolAlloc(pool, sizeof(Mutex))
                                : ::operator new(sizeof(Mutex), std::nothrow);
    if (mem == nullptr) return SystemStatus(ENOMEM);
    // Value-initialization zeroes name, so copying at most 31 characters below leaves a
    // terminator, and a null name reads as "".
    auto* m = new (mem) Mutex{};
    m->type = type;
    m->fromPool = pool != nullptr;
    if (name != nullptr) std::strncpy(m->name, name, sizeof m->name - 1);

    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(
        &attr, type == MutexType::kRecursive ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_NORMAL);
    int rc = pthread_mutex_init(&m->handle, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) {
        // Pool memory can't be given back singly, so after a failed init it stays in the pool
        // until the pool is released.
        if (!m->fromPool) ::operator delete(m);
        return SystemStatus(rc);
    }
    *out = m;
    return kSuccess;
}

Status MutexLock(Mutex* mutex) {
    if (mutex == nullptr) return kInvalidArgument;
    int rc = pthread_mutex_lock(&mutex->handle);
    return rc == 0 ? kSuccess : SystemStatus(rc);
}

Status MutexUnlock(Mutex* mutex) {
    if (mutex == nullptr) return kInvalidArgument;
    int rc = pthread_mutex_unlock(&mutex->handle);
    return rc == 0 ? kSuccess : SystemStatus(rc);
}

Status MutexTryLock(Mutex* mutex) {
    if (mutex == nullptr) return kInvalidArgument;
    int rc = pthread_mutex_trylock(&mutex->handle);
    // Contention gets its own code so callers can tell it from a real error. A simple mutex
    // already held by the calling thread ends up here too.
    if (rc == EBUSY) return kBusy;
    return rc == 0 ? kSuccess : SystemStatus(rc);
}

Status MutexDestroy(Mutex* mutex) {
    if (mutex == nullptr) return kInvalidArgument;
    int rc = pthread_mutex_destroy(&mutex->handle);
    // On failure the memory is kept, so the caller's pointer stays valid.
    if (rc != 0) return SystemStatus(rc);
    if (!mutex->fromPool) ::operator delete(mutex);
    return kSuccess;
}

const char* MutexName(const Mutex* mutex) {
    return mutex != nullptr ? mutex->name : "";
}

namespace {

Status LockCreate(Pool* pool, const char* name, MutexType type, Lock** out) {
    if (out == nullptr) return kInvalidArgument;
    void* mem = pool != nullptr ? PoolAlloc(pool, sizeof(Lock))
                                : ::operator new(sizeof(Lock), std::nothrow);
    if (mem == nullptr) return SystemStatus(ENOMEM);
    auto* lock = new (mem) Lock{nullptr, pool != nullptr};
    Status st = MutexCreate(pool, name, type, &lock->mutex);
    if (st != kSuccess) {
        // No inner mutex exists at this point, so the wrapper is all there is to undo.
        if (!lock->fromPool) ::operator delete(lock);
        return st;
    }
    *out = lock;
    return kSuccess;
}

}  // namespace

Status LockCreateRecursiveMutex(Pool* pool, const char* name, Lock** out) {
    return LockCreate(pool, name, MutexType::kRecursive, out);
}

Status LockCreateSimpleMutex(Pool* pool, const char* name, Lock** out) {
    return LockCreate(pool, name, MutexType::kSimple, out);
}

Status LockAcquire(Lock* lock) {
    return lock != nullptr ? MutexLock(lock->mutex) : kInvalidArgument;
}

Status LockRelease(Lock* lock) {
    return lock != nullptr ? MutexUnlock(lock->mutex) : kInvalidArgument;
}

Status LockDestroy(Lock* lock) {
    if (lock == nullptr) return kInvalidArgument;
    Status st = MutexDestroy(lock->mutex);
    // The wrapper must outlive a failed destroy, or the still existing mutex would have no owner.
    if (st != kSuccess) return st;
    if (!lock->fromPool) ::operator delete(lock);
    return kSuccess;
}

}  // namespace netlib
