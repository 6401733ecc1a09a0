/*
 * Runs named pthreads and tracks the calling thread's descriptor in the thread-local t_current.
 * ThreadCreate passes a descriptor to Trampoline, which sets t_current, runs proc and stores its
 * result for whoever joins. Threads started elsewhere get a descriptor through ThreadRegister,
 * built in caller storage and marked foreign, so they are never joined or freed here.
 * ThreadRegistration ties such a registration to a scope.
 */
#include "netlib/thread.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

namespace netlib {

struct Thread {
    pthread_t handle;
    char name[kThreadNameMax + 1];
    ThreadProc proc;
    void* arg;
    int exitCode;
    bool foreign;  // registered, not started by the library
    // Set after a successful join; it prevents a second pthread_join on the same handle and tells
    // ThreadExitCode the result is final.
    bool joined;
    bool fromPool;
};

// ThreadRegister constructs a Thread inside the caller's storage, so a Thread that outgrows it
// must stop the build.
static_assert(sizeof(Thread) <= sizeof(ThreadDesc::storage), "ThreadDesc too small");
static_assert(alignof(Thread) <= alignof(ThreadDesc), "ThreadDesc under-aligned");

namespace {

thread_local Thread* t_current = nullptr;

void CopyName(char* dst, const char* name) {
    // Clearing all 16 bytes first guarantees a terminator after at most 15 copied characters.
    std::memset(dst, 0, kThreadNameMax + 1);
    if (name != nullptr) std::strncpy(dst, name, kThreadNameMax);
}

void* Trampoline(void* p) {
    auto* t = static_cast<Thread*>(p);
    t_current = t;
    // Uses pthread_self because the creator may not have stored t->handle yet when this thread
    // starts running.
    if (t->name[0] != '\0') pthread_setname_np(pthread_self(), t->name);
    int code = t->proc(t->arg);
    t->exitCode = code;
    t_current = nullptr;
    return nullptr;
}

std::size_t RoundStack(std::size_t size) {
    long page = sysconf(_SC_PAGESIZE);
    long minimum = sysconf(_SC_THREAD_STACK_MIN);
    if (page <= 0) page = 4096;
    if (minimum > 0 && size < static_cast<std::size_t>(minimum)) {
        size = static_cast<std::size_t>(minimum);
    }
    std::size_t p = static_cast<std::size_t>(page);
    // Rounds up to whole pages: with 4096-byte pages, 20000 gives 24095 / 4096 = 5 pages, or
    // 20480.
    return (size + p - 1) / p * p;
}

}  // namespace

Status ThreadCreate(Pool* pool, const char* name, ThreadProc proc, void* arg, std::size_t stackSize,
                    Thread** out) {
    if (proc == nullptr || out == nullptr) return kInvalidArgument;
    void* mem = pool != nullptr ? PoolAlloc(pool, sizeof(Thread))
                                : ::operator new(sizeof(Thread), std::nothrow);
    if (mem == nullptr) return SystemStatus(ENOMEM);
    auto* t = new (mem) Thread{};
    CopyName(t->name, name);
    t->proc = proc;
    t->arg = arg;
    t->fromPool = pool != nullptr;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = 0;
    if (stackSize != 0) rc = pthread_attr_setstacksize(&attr, RoundStack(stackSize));
    // proc may run before ThreadCreate returns, so every field Trampoline reads is filled in
    // above.
    if (rc == 0) rc = pthread_create(&t->handle, &attr, Trampoline, t);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // No thread was started, so nothing else refers to the descriptor.
        if (!t->fromPool) ::operator delete(t);
        return SystemStatus(rc);
    }
    // Named here as well, so the name shows as soon as the call returns.
    if (t->name[0] != '\0') pthread_setname_np(t->handle, t->name);
    *out = t;
    return kSuccess;
}

Status ThreadJoin(Thread* thread) {
    // A thread waiting for itself would never finish, and a foreign thread's lifetime belongs to
    // whoever started it.
    if (thread == nullptr || thread->foreign || thread == t_current) return kInvalidArgument;
    if (thread->joined) return kSuccess;
    int rc = pthread_join(thread->handle, nullptr);
    if (rc != 0) return SystemStatus(rc);
    thread->joined = true;
    return kSuccess;
}

Status ThreadDestroy(Thread* thread) {
    if (thread == nullptr) return kInvalidArgument;
    if (thread->foreign) {
        if (thread == t_current) t_current = nullptr;
        // The storage belongs to the caller, so nothing is freed.
        thread->foreign = false;
        thread->proc = nullptr;
        return kSuccess;
    }
    if (thread == t_current) return kInvalidArgument;
    // Joining first matters because the running thread still uses the descriptor; if the join
    // fails, the descriptor is kept.
    Status st = ThreadJoin(thread);
    if (st != kSuccess) return st;
    if (!thread->fromPool) ::operator delete(thread);
    return kSuccess;
}

int ThreadExitCode(const Thread* thread) {
    // The join check keeps callers from reading exitCode while the thread may still write it.
    return thread != nullptr && thread->joined ? thread->exitCode : 0;
}

const char* ThreadGetName(const Thread* thread) {
    return thread != nullptr ? thread->name : "";
}

Status ThreadRegister(const char* name, ThreadDesc* desc, Thread** out) {
    if (desc == nullptr || out == nullptr) return kInvalidArgument;
    // Also refuses threads started by ThreadCreate, since Trampoline has set t_current for them.
    if (t_current != nullptr) return kBusy;
    auto* t = new (desc->storage) Thread{};
    t->handle = pthread_self();
    CopyName(t->name, name);
    t->foreign = true;
    t_current = t;
    *out = t;
    return kSuccess;
}

void ThreadUnregister() {
    // A thread started by the library keeps its descriptor; only a foreign registration is
    // dropped.
    if (t_current != nullptr && t_current->foreign) t_current = nullptr;
}

bool IsThreadRegistered() {
    return t_current != nullptr;
}

Thread* ThreadThis() {
    return t_current;
}

ThreadRegistration::ThreadRegistration(const char* name) {
    if (IsThreadRegistered()) {
        // Already registered counts as success, but registered_ stays false so the destructor
        // leaves the earlier registration in place.
        status_ = kSuccess;
        return;
    }
    Thread* t = nullptr;
    status_ = ThreadRegister(name, &desc_, &t);
    registered_ = status_ == kSuccess;
}

ThreadRegistration::~ThreadRegistration() {
    // t_current is per thread, so the object must be destroyed on the thread that created it.
    if (registered_) ThreadUnregister();
}

Status ThreadSleep(unsigned milliseconds) {
    // Splits into seconds and nanoseconds: 1500 ms gives 1 s and 500000000 ns.
    timespec req{static_cast<time_t>(milliseconds / 1000),
                 static_cast<long>(milliseconds % 1000) * 1000000L};
    // When a signal interrupts the sleep, nanosleep writes the remaining time into req, so the
    // next round sleeps only the rest.
    while (nanosleep(&req, &req) != 0) {
        if (errno != EINTR) return LastSystemStatus();
    }
    return kSuccess;
}

}  // namespace netlib
