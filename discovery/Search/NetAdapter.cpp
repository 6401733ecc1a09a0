/*
 * Implements memory pools, mutexes, timers, a poll-based socket queue and threads. Work is driven
 * by a caller's loop: TimerHeapPoll runs due timers and reports the next delay, which can serve as
 * the timeout of IoQueuePoll. An operation that cannot finish at once is parked on its IoKey, and
 * an eventfd wakes the poller to watch that socket. The timer heap and the I/O queue each guard
 * their lists with a lock that is released before a callback runs. Unregistered keys wait in a
 * retired list until polling or destruction frees them.
 */
#include "discovery/Search/NetAdapter.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

namespace netadapter {

// Carries whole seconds out of msec, then makes both parts agree in sign without changing the
// total: {1, 1500} becomes {2, 500}, {2, -300} becomes {1, 700} and {-1, 200} becomes {0, -800}.
void Normalize(TimeVal& t) {
    if (t.msec >= 1000 || t.msec <= -1000) {
        t.sec += t.msec / 1000;
        t.msec %= 1000;
    }
    if (t.sec > 0 && t.msec < 0) {
        --t.sec;
        t.msec += 1000;
    } else if (t.sec < 0 && t.msec > 0) {
        ++t.sec;
        t.msec -= 1000;
    }
}

namespace {

// Timers use this clock rather than wall time, so setting the system date neither fires nor delays
// them.
std::int64_t MonotonicMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Pools

struct PoolBlock {
    PoolBlock* next;
    std::size_t size;
    std::size_t used;
    // Allocated together with the header by NewBlock.
    alignas(16) unsigned char data[];
};

struct Pool {
    char name[32];
    std::size_t increment;
    PoolBlock* blocks;
};

namespace {

PoolBlock* NewBlock(std::size_t size) {
    auto* block = static_cast<PoolBlock*>(std::calloc(1, sizeof(PoolBlock) + size));
    if (block != nullptr) block->size = size;
    return block;
}

}  // namespace

void CachingPoolInit(CachingPool* factory, std::size_t maxCapacity) {
    factory->maxCapacity = maxCapacity;
}

void CachingPoolDestroy(CachingPool* factory) {
    factory->maxCapacity = 0;
}

// A zero increment becomes 4000, and a zero initialSize takes the increment. Names longer than 31
// characters are cut.
Pool* PoolCreate(CachingPool* /*factory*/, const char* name, std::size_t initialSize,
                 std::size_t increment) {
    auto* pool = static_cast<Pool*>(std::calloc(1, sizeof(Pool)));
    if (pool == nullptr) return nullptr;
    std::snprintf(pool->name, sizeof pool->name, "%s", name ? name : "");
    pool->increment = increment ? increment : 4000;
    pool->blocks = NewBlock(initialSize ? initialSize : pool->increment);
    if (pool->blocks == nullptr) {
        std::free(pool);
        return nullptr;
    }
    return pool;
}

// Takes the next free bytes of the newest block. The pool has no lock, so callers sharing one must
// serialise their calls.
void* PoolCalloc(Pool* pool, std::size_t size) {
    if (pool == nullptr) return nullptr;
    // Rounds up to a multiple of 16 and turns a zero size into 16, so each result is a distinct
    // pointer; 20 becomes 35 & ~15 = 32.
    const std::size_t rounded = (std::max<std::size_t>(size, 1) + 15) & ~std::size_t{15};
    PoolBlock* block = pool->blocks;
    if (block == nullptr || block->size - block->used < rounded) {
        // A request larger than the increment gets a block of its own size. Space left in the old
        // head is not used again, as only the head is checked.
        block = NewBlock(std::max(rounded, pool->increment));
        if (block == nullptr) return nullptr;
        block->next = pool->blocks;
        pool->blocks = block;
    }
    void* out = block->data + block->used;
    block->used += rounded;
    return out;  // blocks come zero-filled and are never reused
}

// Runs no destructors, so an object built in pool memory, such as a Mutex, needs its own destroy
// call first.
void PoolRelease(Pool* pool) {
    if (pool == nullptr) return;
    for (PoolBlock* b = pool->blocks; b != nullptr;) {
        PoolBlock* next = b->next;
        std::free(b);
        b = next;
    }
    std::free(pool);
}

// ---------------------------------------------------------------------------------------------
// Mutexes

Mutex::Mutex(const char* name) {
    std::snprintf(name_, sizeof name_, "%s", name ? name : "");
}

int MutexCreateRecursive(Pool* pool, const char* name, Mutex** out) {
    void* memory = PoolCalloc(pool, sizeof(Mutex));
    if (memory == nullptr) return SystemStatus(ENOMEM);
    *out = new (memory) Mutex(name);
    return kSuccess;
}

// Ends the object only; its bytes belong to the pool and go with PoolRelease.
void MutexDestroy(Mutex* mutex) {
    if (mutex != nullptr) mutex->~Mutex();
}

// ---------------------------------------------------------------------------------------------
// Timer heap

struct TimerHeap {
    std::mutex lock;
    // Unsorted: scheduling appends, and TimerHeapPoll searches for the earliest. The entries
    // belong to the callers.
    std::vector<TimerEntry*> entries;
    std::size_t capacity = 0;
    std::uint64_t nextSequence = 0;
};

// Not for an entry still in a heap: clearing the flag would let TimerHeapSchedule add the same
// pointer twice.
void TimerEntryInit(TimerEntry* entry, int id, void* userData, TimerCallback callback) {
    entry->id = id;
    entry->userData = userData;
    entry->callback = callback;
    entry->scheduled = false;
}

int TimerHeapCreate(Pool* /*pool*/, std::size_t capacity, TimerHeap** out) {
    auto* heap = new (std::nothrow) TimerHeap;
    if (heap == nullptr) return SystemStatus(ENOMEM);
    heap->capacity = capacity;
    heap->entries.reserve(capacity);
    *out = heap;
    return kSuccess;
}

void TimerHeapDestroy(TimerHeap* heap) {
    if (heap == nullptr) return;
    for (TimerEntry* e : heap->entries) e->scheduled = false;
    delete heap;
}

// The entry must stay alive until it runs or is cancelled. One already scheduled is refused and
// keeps its due time, so moving a timer takes TimerHeapCancel first.
int TimerHeapSchedule(TimerHeap* heap, TimerEntry* entry, const TimeVal& delay) {
    std::lock_guard guard(heap->lock);
    if (entry->scheduled) return kInvalidArgument;
    if (heap->entries.size() >= heap->capacity) return SystemStatus(ENOMEM);
    // A delay of {2, 500} falls due 2500 ms from now; a zero or negative one is due at the next
    // poll.
    entry->dueMs = MonotonicMs() + delay.sec * 1000 + delay.msec;
    entry->sequence = heap->nextSequence++;
    entry->scheduled = true;
    heap->entries.push_back(entry);
    return kSuccess;
}

// Searches the list by pointer. Returns 0 once TimerHeapPoll has taken the entry out, even if its
// callback is still running.
int TimerHeapCancel(TimerHeap* heap, TimerEntry* entry) {
    std::lock_guard guard(heap->lock);
    auto it = std::find(heap->entries.begin(), heap->entries.end(), entry);
    if (it == heap->entries.end()) return 0;
    heap->entries.erase(it);
    entry->scheduled = false;
    return 1;
}

// Takes one due entry per round and searches again after its callback, which may have changed the
// list. An entry that a callback schedules with zero delay is therefore run by this same call.
int TimerHeapPoll(TimerHeap* heap, TimeVal* nextDelay) {
    int count = 0;
    for (;;) {
        TimerEntry* due = nullptr;
        {
            std::lock_guard guard(heap->lock);
            auto first = std::min_element(
                heap->entries.begin(), heap->entries.end(), [](TimerEntry* a, TimerEntry* b) {
                    // Entries due in the same millisecond run in the order they were scheduled.
                    return a->dueMs != b->dueMs ? a->dueMs < b->dueMs : a->sequence < b->sequence;
                });
            const std::int64_t now = MonotonicMs();
            if (first == heap->entries.end() || (*first)->dueMs > now) {
                if (nextDelay != nullptr) {
                    if (first == heap->entries.end()) {
                        *nextDelay = {INT_MAX, 0};
                    } else {
                        const std::int64_t wait = (*first)->dueMs - now;
                        *nextDelay = {static_cast<long>(wait / 1000),
                                      static_cast<long>(wait % 1000)};
                    }
                }
                return count;
            }
            due = *first;
            // Removed and unmarked before the callback, so that the callback can schedule the same
            // entry again.
            heap->entries.erase(first);
            due->scheduled = false;
        }
        if (due->callback != nullptr) due->callback(heap, due);
        ++count;
    }
}

// ---------------------------------------------------------------------------------------------
// I/O queue

struct IoKey {
    IoQueue* queue = nullptr;
    int fd = -1;
    void* userData = nullptr;
    IoCallbacks callbacks;
    bool closed = false;
    // Pending read.
    OpKey* readOp = nullptr;
    // The caller's memory, not a copy; it must stay valid while the read is pending.
    void* readBuffer = nullptr;
    long readSize = 0;
    // Pending write.
    OpKey* writeOp = nullptr;
    // A copy of the datagram, so the sender may reuse its buffer once IoQueueSendTo returns.
    std::vector<unsigned char> writeData;
    sockaddr_in writeTo{};
};

struct IoQueue {
    std::mutex lock;
    std::vector<IoKey*> keys;
    std::vector<IoKey*> retired;  // unregistered, freed by the poller or at destroy
    std::size_t capacity = 0;
    int wakeFd = -1;
};

namespace {

// The eventfd counter stays readable until the poller reads it, so a wake sent before the wait
// begins is not lost, and several merge into one. A write refused because the counter is full does
// no harm: it is readable already.
void Wake(IoQueue* queue) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(queue->wakeFd, &one, sizeof one);
}

// Deletes outside the lock. Only one thread may poll a queue at a time, since this would free keys
// that another poll still holds in its snapshot.
void FreeRetired(IoQueue* queue) {
    std::vector<IoKey*> retired;
    {
        std::lock_guard guard(queue->lock);
        retired.swap(queue->retired);
    }
    for (IoKey* k : retired) delete k;
}

}  // namespace

int IoQueueCreate(Pool* /*pool*/, std::size_t maxSockets, IoQueue** out) {
    auto* queue = new (std::nothrow) IoQueue;
    if (queue == nullptr) return SystemStatus(ENOMEM);
    queue->capacity = maxSockets;
    queue->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (queue->wakeFd < 0) {
        const int status = SystemStatus(errno);
        delete queue;
        return status;
    }
    *out = queue;
    return kSuccess;
}

// Walks the key list without the lock, so no other thread may still use the queue. Pending
// operation keys must still exist, because they are marked idle here.
int IoQueueDestroy(IoQueue* queue) {
    if (queue == nullptr) return kInvalidArgument;
    for (IoKey* k : queue->keys) {
        ::close(k->fd);
        if (k->readOp != nullptr) k->readOp->pendingOn = nullptr;
        if (k->writeOp != nullptr) k->writeOp->pendingOn = nullptr;
        delete k;
    }
    queue->keys.clear();
    FreeRetired(queue);
    ::close(queue->wakeFd);
    delete queue;
    return kSuccess;
}

// On success the queue owns fd and closes it in IoQueueUnregister or IoQueueDestroy; on failure it
// stays with the caller. Retired keys do not count against the capacity.
int IoQueueRegisterSock(IoQueue* queue, int fd, void* userData, const IoCallbacks& callbacks,
                        IoKey** out) {
    std::lock_guard guard(queue->lock);
    if (queue->keys.size() >= queue->capacity) return SystemStatus(ENOBUFS);
    const int flags = ::fcntl(fd, F_GETFL);
    // Socket calls are made with the queue lock held, so a blocking socket would stall the queue's
    // other users.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return SystemStatus(errno);
    auto* key = new (std::nothrow) IoKey;
    if (key == nullptr) return SystemStatus(ENOMEM);
    key->queue = queue;
    key->fd = fd;
    key->userData = userData;
    key->callbacks = callbacks;
    queue->keys.push_back(key);
    *out = key;
    return kSuccess;
}

// Leaves deletion to FreeRetired, because a poll may still hold the pointer. The caller must not
// use the key afterwards.
int IoQueueUnregister(IoKey* key) {
    if (key == nullptr) return kInvalidArgument;
    IoQueue* queue = key->queue;
    {
        std::lock_guard guard(queue->lock);
        if (key->closed) return kInvalidArgument;
        key->closed = true;
        ::close(key->fd);
        if (key->readOp != nullptr) key->readOp->pendingOn = nullptr;
        if (key->writeOp != nullptr) key->writeOp->pendingOn = nullptr;
        key->readOp = key->writeOp = nullptr;
        queue->keys.erase(std::find(queue->keys.begin(), queue->keys.end(), key));
        queue->retired.push_back(key);
    }
    // A poll already waiting still lists the closed descriptor; waking it makes it return, and the
    // next call builds a new list.
    Wake(queue);
    return kSuccess;
}

void* IoQueueGetUserData(IoKey* key) {
    return key ? key->userData : nullptr;
}

void OpKeyInit(OpKey* op) {
    op->pendingOn = nullptr;
}

// Returns kSuccess with the byte count in length when a datagram is already there, and no callback
// follows. Otherwise it returns kPending and the result comes through onReadComplete. With
// kAlwaysAsync the immediate attempt is skipped.
int IoQueueRecv(IoKey* key, OpKey* op, void* buffer, long* length, unsigned flags) {
    if (key == nullptr || op == nullptr) return kInvalidArgument;
    std::unique_lock guard(key->queue->lock);
    if (key->closed || op->pendingOn != nullptr || key->readOp != nullptr) return kInvalidArgument;
    if ((flags & kAlwaysAsync) == 0) {
        const ssize_t n = ::recv(key->fd, buffer, static_cast<std::size_t>(*length), 0);
        if (n >= 0) {
            *length = static_cast<long>(n);
            return kSuccess;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) return SystemStatus(errno);
    }
    key->readOp = op;
    key->readBuffer = buffer;
    key->readSize = *length;
    op->pendingOn = key;
    guard.unlock();
    Wake(key->queue);
    return kPending;
}

// Tries the send at once, even when op is busy; op matters only if the socket would block. Then
// one datagram is parked per key, and a second gets SystemStatus(EAGAIN).
int IoQueueSendTo(IoKey* key, OpKey* op, const void* data, long* length, unsigned /*flags*/,
                  const sockaddr_in& to) {
    if (key == nullptr || op == nullptr) return kInvalidArgument;
    std::unique_lock guard(key->queue->lock);
    if (key->closed) return kInvalidArgument;
    const ssize_t n = ::sendto(key->fd, data, static_cast<std::size_t>(*length), 0,
                               reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (n >= 0) {
        *length = static_cast<long>(n);
        return kSuccess;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) return SystemStatus(errno);
    if (op->pendingOn != nullptr || key->writeOp != nullptr) return SystemStatus(EAGAIN);
    key->writeOp = op;
    const auto* bytes = static_cast<const unsigned char*>(data);
    key->writeData.assign(bytes, bytes + *length);
    key->writeTo = to;
    op->pendingOn = key;
    guard.unlock();
    Wake(key->queue);
    return kPending;
}

bool IoQueueIsPending(IoKey* key, OpKey* op) {
    if (key == nullptr || op == nullptr) return false;
    std::lock_guard guard(key->queue->lock);
    return op->pendingOn == key;
}

// Runs the callback on the calling thread. Clearing pendingOn under the lock settles a race with
// IoQueuePoll: whichever takes the operation first completes it, and a late call here gets
// kNotFound. A cancelled operation would pass -kCancelled, that is -70014.
int IoQueuePostCompletion(IoKey* key, OpKey* op, long status) {
    if (key == nullptr || op == nullptr) return kInvalidArgument;
    bool isRead = false;
    {
        std::lock_guard guard(key->queue->lock);
        if (op->pendingOn != key) return kNotFound;
        op->pendingOn = nullptr;
        if (key->readOp == op) {
            key->readOp = nullptr;
            isRead = true;
        } else {
            key->writeOp = nullptr;
        }
    }
    if (isRead) {
        if (key->callbacks.onReadComplete) key->callbacks.onReadComplete(key, op, status);
    } else if (key->callbacks.onWriteComplete) {
        key->callbacks.onWriteComplete(key, op, status);
    }
    return kSuccess;
}

// Snapshots the sockets with pending operations, waits without the lock, then retries the
// operations of those that reported something. A socket that gains its first operation during the
// wait is left for the next call; Wake ends this one early, possibly with a count of 0.
int IoQueuePoll(IoQueue* queue, const TimeVal& timeout) {
    FreeRetired(queue);
    std::vector<pollfd> fds;
    std::vector<IoKey*> owners;
    {
        std::lock_guard guard(queue->lock);
        fds.push_back({queue->wakeFd, POLLIN, 0});
        owners.push_back(nullptr);
        for (IoKey* k : queue->keys) {
            short events = 0;
            if (k->readOp != nullptr) events |= POLLIN;
            if (k->writeOp != nullptr) events |= POLLOUT;
            // Idle sockets are left out, since poll reports errors even for an empty event mask.
            if (events == 0) continue;
            fds.push_back({k->fd, events, 0});
            owners.push_back(k);
        }
    }
    const long ms = std::max(0L, timeout.sec * 1000 + timeout.msec);
    // The cap of 2^30 ms, about 12 days, lets the {INT_MAX, 0} of an empty timer heap fit into
    // poll's int.
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::min(ms, 1L << 30)));
    if (ready < 0) return errno == EINTR ? 0 : -1;
    if (fds[0].revents != 0) {
        std::uint64_t value = 0;
        [[maybe_unused]] const ssize_t n = ::read(queue->wakeFd, &value, sizeof value);
    }
    int count = 0;
    for (std::size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        IoKey* key = owners[i];
        // Tries both directions whatever the event bits say; the pending operations may have
        // changed since the snapshot, so they are read again under the lock.
        for (bool read : {true, false}) {
            std::unique_lock guard(queue->lock);
            // The read callback or another thread may have unregistered the key, and its
            // descriptor number may already be in use elsewhere.
            if (key->closed) break;
            OpKey* op = read ? key->readOp : key->writeOp;
            if (op == nullptr) continue;
            long result = 0;
            if (read) {
                const ssize_t n =
                    ::recv(key->fd, key->readBuffer, static_cast<std::size_t>(key->readSize), 0);
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
                // Failures arrive as negative counts, for example errno 111 as -120111, while 0 is
                // an empty datagram.
                result = n >= 0 ? static_cast<long>(n) : -SystemStatus(errno);
                key->readOp = nullptr;
            } else {
                const ssize_t n =
                    ::sendto(key->fd, key->writeData.data(), key->writeData.size(), 0,
                             reinterpret_cast<const sockaddr*>(&key->writeTo), sizeof key->writeTo);
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
                result = n >= 0 ? static_cast<long>(n) : -SystemStatus(errno);
                key->writeOp = nullptr;
            }
            // Cleared before the callback, so that it can start its next operation with the same
            // operation key.
            op->pendingOn = nullptr;
            const IoCallbacks callbacks = key->callbacks;
            guard.unlock();
            if (read && callbacks.onReadComplete) callbacks.onReadComplete(key, op, result);
            if (!read && callbacks.onWriteComplete) callbacks.onWriteComplete(key, op, result);
            ++count;
        }
    }
    FreeRetired(queue);
    return count;
}

// ---------------------------------------------------------------------------------------------
// Sockets

int SockSocketUdp(int* fd) {
    *fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return *fd < 0 ? SystemStatus(errno) : kSuccess;
}

int SockSetOption(int fd, int level, int name, int value) {
    return ::setsockopt(fd, level, name, &value, sizeof value) < 0 ? SystemStatus(errno) : kSuccess;
}

int SockBind(int fd, std::uint32_t address, std::uint16_t port) {
    const sockaddr_in a = SockAddr(address, port);
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) < 0 ? SystemStatus(errno)
                                                                           : kSuccess;
}

int SockClose(int fd) {
    return ::close(fd) < 0 ? SystemStatus(errno) : kSuccess;
}

// Takes both values in host byte order and stores them in network order; port 80 becomes the bytes
// 0x00 0x50.
sockaddr_in SockAddr(std::uint32_t hostOrderAddress, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(hostOrderAddress);
    a.sin_port = htons(port);
    return a;
}

// ---------------------------------------------------------------------------------------------
// Threads

struct Thread {
    pthread_t handle{};
    char name[16];
    ThreadBody body = nullptr;
    void* arg = nullptr;
    bool joined = false;
};

namespace {

// Adapts ThreadBody to the pthread signature and drops its int result. The name is set through
// pthread_self because thread->handle may not be stored yet when the thread starts.
void* ThreadMain(void* p) {
    auto* thread = static_cast<Thread*>(p);
    ::pthread_setname_np(::pthread_self(), thread->name);
    thread->body(thread->arg);
    return nullptr;
}

}  // namespace

// A zero stackSize keeps the system default. pthread_create returns its error instead of setting
// errno, hence SystemStatus(rc).
int ThreadCreate(Pool* /*pool*/, const char* name, ThreadBody body, void* arg,
                 std::size_t stackSize, Thread** out) {
    auto* thread = new (std::nothrow) Thread;
    if (thread == nullptr) return SystemStatus(ENOMEM);
    std::snprintf(thread->name, sizeof thread->name, "%s", name ? name : "");
    thread->body = body;
    thread->arg = arg;
    pthread_attr_t attr;
    ::pthread_attr_init(&attr);
    if (stackSize != 0) ::pthread_attr_setstacksize(&attr, stackSize);
    const int rc = ::pthread_create(&thread->handle, &attr, ThreadMain, thread);
    ::pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete thread;
        return SystemStatus(rc);
    }
    ::pthread_setname_np(thread->handle, thread->name);  // visible as soon as we return
    *out = thread;
    return kSuccess;
}

int ThreadJoin(Thread* thread) {
    if (thread == nullptr || thread->joined) return kInvalidArgument;
    const int rc = ::pthread_join(thread->handle, nullptr);
    thread->joined = true;
    return rc == 0 ? kSuccess : SystemStatus(rc);
}

// A thread that was not joined is detached, so the system reclaims it when it ends; this does not
// wait for it.
int ThreadDestroy(Thread* thread) {
    if (thread == nullptr) return kInvalidArgument;
    if (!thread->joined) ::pthread_detach(thread->handle);
    delete thread;
    return kSuccess;
}

}  // namespace netadapter
