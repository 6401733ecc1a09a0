// Named threads, and registration of threads the library did not start.
#pragma once

#include <cstddef>

#include "netlib/pool.h"
#include "netlib/status.h"

namespace netlib {

struct Thread;
using ThreadProc = int (*)(void* arg);

// Longest name the system shows for a thread (/proc/<pid>/task/<tid>/comm); longer names are cut.
inline constexpr std::size_t kThreadNameMax = 15;

// Starts a thread at once running proc(arg). The system sees it under name (cut to 15
// characters). stackSize 0 takes the system default; other sizes are raised to the system's
// minimum and rounded up to whole pages. The descriptor comes from the pool when one is given
// (ThreadDestroy must still be called), else from the heap. The new thread is registered.
Status ThreadCreate(Pool* pool, const char* name, ThreadProc proc, void* arg, std::size_t stackSize,
                    Thread** out);
// Waits for a started thread to end. kInvalidArgument for the calling thread itself or for a
// registered foreign thread; kSuccess when it had already been joined.
Status ThreadJoin(Thread* thread);
// Joins a started thread that has not been joined (unless it is the caller) and frees the
// descriptor. A registered foreign thread's descriptor is only marked unused.
Status ThreadDestroy(Thread* thread);
// proc's result once the thread has been joined, else 0.
int ThreadExitCode(const Thread* thread);
const char* ThreadGetName(const Thread* thread);

// Caller-provided storage for the descriptor of a registered foreign thread.
struct ThreadDesc {
    alignas(void*) unsigned char storage[128];
};

// Registers the calling thread, which the library did not start, under name (the system's name
// of the thread is left alone). The descriptor lives in desc, which must outlive the
// registration. kBusy when the thread is already registered.
Status ThreadRegister(const char* name, ThreadDesc* desc, Thread** out);
// Ends the calling thread's registration made by ThreadRegister.
void ThreadUnregister();
// Whether the calling thread was started by the library or registered.
bool IsThreadRegistered();
// The calling thread's descriptor, or null when it is not registered.
Thread* ThreadThis();

// Registers the calling thread for the object's lifetime (when it is not registered already).
class ThreadRegistration {
  public:
    explicit ThreadRegistration(const char* name);
    ~ThreadRegistration();
    ThreadRegistration(const ThreadRegistration&) = delete;
    ThreadRegistration& operator=(const ThreadRegistration&) = delete;
    Status status() const { return status_; }

  private:
    ThreadDesc desc_{};
    Status status_;
    bool registered_ = false;
};

// Sleeps the calling thread for the given milliseconds.
Status ThreadSleep(unsigned milliseconds);

}  // namespace netlib
