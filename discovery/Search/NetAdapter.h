#pragma once

// Minimal networking facilities of the engine: status codes, pools, recursive mutexes, a
// timer heap, a poll-based I/O queue for UDP sockets with operation keys, and named threads.
// Kept small and local to the engine; it gives way to the shared networking library.

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace netadapter {

// Status values: 0 success, the library's own codes, 120000 + errno for system failures.
constexpr int kSuccess = 0;
constexpr int kPending = 70002;
constexpr int kInvalidArgument = 70004;
constexpr int kNotFound = 70006;
constexpr int kCancelled = 70014;  // completions carry it negated
constexpr int kSystemBase = 120000;
inline int SystemStatus(int error) {
    return kSystemBase + error;
}

// Time values.
struct TimeVal {
    long sec = 0;
    long msec = 0;
};
void Normalize(TimeVal& t);

// Memory pools: zero-filled allocation; release frees every block at once.
struct Pool;
struct CachingPool {
    std::size_t maxCapacity = 0;
};
void CachingPoolInit(CachingPool* factory, std::size_t maxCapacity);
void CachingPoolDestroy(CachingPool* factory);
Pool* PoolCreate(CachingPool* factory, const char* name, std::size_t initialSize,
                 std::size_t increment);
void* PoolCalloc(Pool* pool, std::size_t size);
void PoolRelease(Pool* pool);

// Recursive mutex with a name.
class Mutex {
  public:
    explicit Mutex(const char* name);
    void Lock() { mutex_.lock(); }
    void Unlock() { mutex_.unlock(); }

  private:
    std::recursive_mutex mutex_;
    char name_[32];
};
int MutexCreateRecursive(Pool* pool, const char* name, Mutex** out);
void MutexDestroy(Mutex* mutex);

// Timer heap. Callbacks run on the polling thread without the heap's lock held and may
// schedule or cancel entries.
struct TimerHeap;
struct TimerEntry;
using TimerCallback = void (*)(TimerHeap* heap, TimerEntry* entry);
struct TimerEntry {
    int id = 0;
    void* userData = nullptr;
    TimerCallback callback = nullptr;
    // Heap bookkeeping.
    bool scheduled = false;
    std::int64_t dueMs = 0;
    std::uint64_t sequence = 0;
};
void TimerEntryInit(TimerEntry* entry, int id, void* userData, TimerCallback callback);
int TimerHeapCreate(Pool* pool, std::size_t capacity, TimerHeap** out);
void TimerHeapDestroy(TimerHeap* heap);
int TimerHeapSchedule(TimerHeap* heap, TimerEntry* entry, const TimeVal& delay);
// 1 when the entry was scheduled and is now cancelled, else 0.
int TimerHeapCancel(TimerHeap* heap, TimerEntry* entry);
// Runs the due entries in due order; `nextDelay` gets the delay to the next scheduled entry
// (a very large value when none is scheduled). Returns the number run.
int TimerHeapPoll(TimerHeap* heap, TimeVal* nextDelay);

// I/O queue: sockets registered with read and write completions; one pending operation per
// operation key.
struct IoQueue;
struct IoKey;
struct OpKey {
    IoKey* pendingOn = nullptr;  // key of the pending operation, or none
};
using ReadCompletion = void (*)(IoKey* key, OpKey* op, long bytesRead);
using WriteCompletion = void (*)(IoKey* key, OpKey* op, long bytesSent);
struct IoCallbacks {
    ReadCompletion onReadComplete = nullptr;
    WriteCompletion onWriteComplete = nullptr;
};
constexpr unsigned kAlwaysAsync = 1;

int IoQueueCreate(Pool* pool, std::size_t maxSockets, IoQueue** out);
// Closes every socket still registered.
int IoQueueDestroy(IoQueue* queue);
int IoQueueRegisterSock(IoQueue* queue, int fd, void* userData, const IoCallbacks& callbacks,
                        IoKey** out);
// Closes the socket and drops its pending operations without completing them. Safe inside a
// completion of the key.
int IoQueueUnregister(IoKey* key);
void* IoQueueGetUserData(IoKey* key);
void OpKeyInit(OpKey* op);
int IoQueueRecv(IoKey* key, OpKey* op, void* buffer, long* length, unsigned flags);
int IoQueueSendTo(IoKey* key, OpKey* op, const void* data, long* length, unsigned flags,
                  const sockaddr_in& to);
bool IoQueueIsPending(IoKey* key, OpKey* op);
// Completes the pending operation of `op` at once with `status` as its byte count.
int IoQueuePostCompletion(IoKey* key, OpKey* op, long status);
// Waits at most `timeout` and runs the ready completions; returns their number or -1.
int IoQueuePoll(IoQueue* queue, const TimeVal& timeout);

// Sockets.
int SockSocketUdp(int* fd);
int SockSetOption(int fd, int level, int name, int value);
int SockBind(int fd, std::uint32_t address, std::uint16_t port);
int SockClose(int fd);
sockaddr_in SockAddr(std::uint32_t hostOrderAddress, std::uint16_t port);

// Threads with a name the system shows.
struct Thread;
using ThreadBody = int (*)(void* arg);
int ThreadCreate(Pool* pool, const char* name, ThreadBody body, void* arg, std::size_t stackSize,
                 Thread** out);
int ThreadJoin(Thread* thread);
int ThreadDestroy(Thread* thread);

}  // namespace netadapter
