// Named mutexes and the lock object a timer heap can own.
#pragma once

#include "netlib/pool.h"
#include "netlib/status.h"

namespace netlib {

enum class MutexType {
    kSimple,     // a second lock from the owning thread deadlocks
    kRecursive,  // the owner may lock again; it is free after as many unlocks
};

struct Mutex;

// Creates a mutex. With a pool its memory comes from the pool (MutexDestroy must still be called
// before the pool is released); without one, from the heap. The name may be null; it is kept
// cut to 31 characters.
Status MutexCreate(Pool* pool, const char* name, MutexType type, Mutex** out);
inline Status MutexCreateRecursive(Pool* pool, const char* name, Mutex** out) {
    return MutexCreate(pool, name, MutexType::kRecursive, out);
}
inline Status MutexCreateSimple(Pool* pool, const char* name, Mutex** out) {
    return MutexCreate(pool, name, MutexType::kSimple, out);
}
Status MutexLock(Mutex* mutex);
Status MutexUnlock(Mutex* mutex);
// kSuccess when taken, kBusy when another thread holds it.
Status MutexTryLock(Mutex* mutex);
Status MutexDestroy(Mutex* mutex);
const char* MutexName(const Mutex* mutex);  // "" when created without a name

// Scoped MutexLock/MutexUnlock.
class MutexGuard {
  public:
    explicit MutexGuard(Mutex* mutex) : mutex_(mutex) { MutexLock(mutex_); }
    ~MutexGuard() { MutexUnlock(mutex_); }
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

  private:
    Mutex* mutex_;
};

// A lock object wrapping a mutex; a timer heap can take one and delete it with itself.
struct Lock;

Status LockCreateRecursiveMutex(Pool* pool, const char* name, Lock** out);
Status LockCreateSimpleMutex(Pool* pool, const char* name, Lock** out);
Status LockAcquire(Lock* lock);
Status LockRelease(Lock* lock);
Status LockDestroy(Lock* lock);

}  // namespace netlib
