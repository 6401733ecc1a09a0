/*
 * Runs socket operations on top of poll(2) and hands queued results to callbacks. A start call
 * tries the system call at once when nothing is ahead of it; otherwise it appends the operation to
 * its key's read or write list and signals an eventfd. The polling thread builds its descriptor
 * set under the queue's mutex, waits without it, then takes completions one at a time under the
 * mutex and runs the callbacks after releasing it. Keys sit in a fixed table and are reused, so a
 * generation number tells a polled registration from a later one in the same slot.
 */
#include "netlib/ioqueue.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

namespace netlib {

namespace {

enum class OpKind { kRecv, kRecvFrom, kSend, kSendTo };

// One queued call with its arguments. buffer, from and fromLength are the caller's pointers and
// are used again when the poller makes the call, so they must stay valid until completion; the
// destination in to is a copy.
struct PendingOp {
    OpKey* op;
    OpKind kind;
    void* buffer;
    std::size_t length;
    SockAddrIn* from;
    int* fromLength;
    SockAddrIn to;
    int toLength;
};

// A fixed FIFO of pending operations in one direction.
struct OpList {
    PendingOp items[kIoMaxPendingPerDirection];
    std::size_t count;

    int Find(const OpKey* op) const {
        for (std::size_t i = 0; i < count; ++i) {
            if (items[i].op == op) return static_cast<int>(i);
        }
        return -1;
    }
    // Shifts later entries down, which keeps their order: A, B, C becomes B, C after RemoveAt(0).
    // A reference to items[i] then names the next operation.
    void RemoveAt(std::size_t i) {
        for (std::size_t j = i + 1; j < count; ++j) items[j - 1] = items[j];
        --count;
    }
};

}  // namespace

// One slot of the queue's table. Unregister frees the slot but not its memory, so an old pointer
// stays readable until the queue is destroyed, though it may by then describe another socket.
struct IoKey {
    IoQueue* queue;
    Socket sock;
    void* userData;
    IoCallbacks callbacks;
    bool inUse;
    // True from a connect that is in progress until its completion is taken. Holds back writes,
    // but not reads.
    bool connecting;
    // Raised by Unregister and not reset by RegisterSock, so each use of the slot has its own
    // number until the counter wraps.
    std::uint32_t generation;
    OpList reads;
    OpList writes;
};

// Sits at the front of one memory block, with its tables behind it. fds, fdSlot and fdGen are
// parallel arrays that the poller reads without the mutex, which is why just one thread may poll
// at a time.
struct IoQueue {
    std::mutex mutex;
    std::size_t maxSockets;
    std::size_t registered;
    IoKey* keys;
    pollfd* fds;           // maxSockets + 1 (the wake-up descriptor first)
    std::size_t* fdSlot;   // key index of fds[i]
    std::uint32_t* fdGen;  // key generation when fds[i] was filled
    int wakeFd;
    bool fromPool;
};

namespace {

// Raises the eventfd counter, which makes a poll in progress return; the following IoQueuePoll
// then sees the changed keys. Several wakes before the next read merge into one.
void Wake(IoQueue* q) {
    std::uint64_t one = 1;
    ssize_t rc = ::write(q->wakeFd, &one, sizeof one);
    (void)rc;  // a full counter already wakes the poller
}

// Whether op is pending on key; the caller holds the queue's lock.
bool PendingOnLocked(const IoKey* key, const OpKey* op) {
    return key->inUse && (key->reads.Find(op) >= 0 || key->writes.Find(op) >= 0);
}

// Whether op is pending anywhere it was last queued, or on key.
bool OpBusyLocked(IoKey* key, const OpKey* op) {
    if (PendingOnLocked(key, op)) return true;
    // The key this operation was last queued on. Completion clears it but Unregister does not, so
    // it is a hint that PendingOnLocked has to confirm.
    auto* last = static_cast<IoKey*>(op->reserved_);
    if (last == nullptr || last == key) return false;
    // Only trust the hint when it points into this queue's key table.
    IoQueue* q = key->queue;
    if (last < q->keys || last >= q->keys + q->maxSockets) return false;
    return PendingOnLocked(last, op);
}

// One attempt of a read; returns bytes, or -1 with errno.
ssize_t DoRead(IoKey* key, PendingOp& p) {
    // An empty read finishes without a system call, so it consumes no datagram, and its 0 does not
    // mean that the peer closed.
    if (p.length == 0) return 0;
    if (p.kind == OpKind::kRecvFrom && p.from != nullptr) {
        // Without a positive *fromLength, the address is given room for one SockAddrIn. recvfrom
        // replaces len with the size used, which is passed back only on success.
        socklen_t len = p.fromLength != nullptr && *p.fromLength > 0
                            ? static_cast<socklen_t>(*p.fromLength)
                            : static_cast<socklen_t>(sizeof(SockAddrIn));
        ssize_t n = ::recvfrom(key->sock, p.buffer, p.length, MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(p.from), &len);
        if (n >= 0 && p.fromLength != nullptr) *p.fromLength = static_cast<int>(len);
        return n;
    }
    return ::recv(key->sock, p.buffer, p.length, MSG_DONTWAIT);
}

// MSG_NOSIGNAL turns a write to a closed stream into an EPIPE error; without it SIGPIPE would by
// default end the process.
ssize_t DoWrite(IoKey* key, const PendingOp& p) {
    if (p.kind == OpKind::kSendTo) {
        return ::sendto(key->sock, p.buffer, p.length, MSG_DONTWAIT | MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr*>(&p.to),
                        static_cast<socklen_t>(p.toLength));
    }
    return ::send(key->sock, p.buffer, p.length, MSG_DONTWAIT | MSG_NOSIGNAL);
}

// EINTR counts as not ready, so an interrupted call is queued, or stays queued, instead of being
// reported as a failure.
bool WouldBlock(int err) {
    return err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
}

// Common path of reads and writes. The lock is held from the busy check to the append, so two
// threads can't both queue the same op on this queue. *length is written only when the call
// completes at once.
Status StartOp(IoKey* key, const PendingOp& p, ssize_t* length, unsigned flags, bool read) {
    IoQueue* q = key->queue;
    std::unique_lock<std::mutex> guard(q->mutex);
    if (!key->inUse) return kInvalidArgument;
    if (OpBusyLocked(key, p.op)) return kBusy;
    OpList& list = read ? key->reads : key->writes;
    // An operation may run at once only if none waits in its direction, or its data would overtake
    // earlier data. Writes also wait for a connect in progress.
    bool idle = list.count == 0 && !(!read && key->connecting);
    if ((flags & kIoQueueAlwaysAsync) == 0 && idle) {
        PendingOp attempt = p;
        ssize_t n = read ? DoRead(key, attempt) : DoWrite(key, attempt);
        if (n >= 0) {
            *length = n;
            return kSuccess;
        }
        if (!WouldBlock(errno)) return LastSystemStatus();
    }
    // With eight operations waiting, the ninth is refused and gets no callback.
    if (list.count >= kIoMaxPendingPerDirection) return kTooMany;
    list.items[list.count++] = p;
    // Set before unlocking: once the lock is free the poller may complete the operation and clear
    // this field, and a later store would leave a stale key behind.
    p.op->reserved_ = key;
    guard.unlock();
    Wake(q);
    return kPending;
}

// A completion taken out of a key, to run without the lock.
struct Ready {
    enum { kNone, kRead, kWrite, kConnect } what = kNone;
    OpKey* op = nullptr;
    ssize_t result = 0;
    Status status = kSuccess;
};

// Takes the next completion of key given the poll events; the caller holds the lock. Each
// direction completes at most once per poll (doneRead / doneWrite) so that a callback that
// starts a new operation does not starve the other sockets.
Ready TakeReady(IoKey* key, short revents, bool& doneConnect, bool& doneRead, bool& doneWrite) {
    Ready r;
    // poll reports these without being asked. They count as readiness, so that the system call
    // runs and gives its error to the waiting operation.
    const short anyEvent = POLLERR | POLLHUP | POLLNVAL;
    // The connect goes first. Taking it clears connecting, so writes queued meanwhile can go out
    // later in the same round.
    if (!doneConnect && key->connecting && (revents & (POLLOUT | anyEvent)) != 0) {
        doneConnect = true;
        key->connecting = false;
        int err = 0;
        socklen_t len = sizeof err;
        // The poll event tells only that the attempt has ended; SO_ERROR tells how.
        if (::getsockopt(key->sock, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        r.what = Ready::kConnect;
        r.status = err == 0 ? kSuccess : SystemStatus(err);
        return r;
    }
    if (!doneRead && key->reads.count > 0 &&
        ((revents & (POLLIN | anyEvent)) != 0 || key->reads.items[0].length == 0)) {
        doneRead = true;
        PendingOp& p = key->reads.items[0];
        ssize_t n = DoRead(key, p);
        // If the socket was not ready after all, the operation keeps its place at the head and
        // control goes on to the write check.
        if (n >= 0 || !WouldBlock(errno)) {
            r.what = Ready::kRead;
            r.op = p.op;
            r.result = n >= 0 ? n : -static_cast<ssize_t>(LastSystemStatus());
            // Must come before RemoveAt, which moves the next operation into the place p refers
            // to.
            p.op->reserved_ = nullptr;
            key->reads.RemoveAt(0);
            return r;
        }
    }
    if (!doneWrite && !key->connecting && key->writes.count > 0 &&
        (revents & (POLLOUT | anyEvent)) != 0) {
        doneWrite = true;
        PendingOp& p = key->writes.items[0];
        ssize_t n = DoWrite(key, p);
        // A partial send completes the operation too: if 600 of 1000 bytes went out, the callback
        // gets 600 and the caller has to send the rest.
        if (n >= 0 || !WouldBlock(errno)) {
            r.what = Ready::kWrite;
            r.op = p.op;
            r.result = n >= 0 ? n : -static_cast<ssize_t>(LastSystemStatus());
            p.op->reserved_ = nullptr;
            key->writes.RemoveAt(0);
            return r;
        }
    }
    return r;
}

// A null timeout becomes -1, which poll takes as no limit. A negative time must therefore become
// 0, or it would wait forever; large values are cut to INT_MAX.
int TimeoutMsec(const TimeVal* timeout) {
    if (timeout == nullptr) return -1;
    TimeVal t = *timeout;
    TimeValNormalize(&t);
    long ms = TimeValToMsec(t);
    if (ms < 0) return 0;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

// Needed before an op key's first use, because OpBusyLocked reads reserved_.
void OpKeyInit(OpKey* op) {
    if (op == nullptr) return;
    op->userData = nullptr;
    op->reserved_ = nullptr;
}

Status IoQueueCreate(Pool* pool, std::size_t maxSockets, IoQueue** out) {
    if (out == nullptr || maxSockets == 0) return kInvalidArgument;
    std::size_t bytes =
        sizeof(IoQueue) + maxSockets * sizeof(IoKey) +
        (maxSockets + 1) * (sizeof(pollfd) + sizeof(std::size_t) + sizeof(std::uint32_t));
    // Each of the four align calls below skips at most the alignment less one byte. With an
    // alignment of 16 that is 60 bytes, within the 64 added here.
    bytes += 4 * alignof(std::max_align_t);
    void* mem = pool != nullptr ? PoolCalloc(pool, 1, bytes) : ::operator new(bytes, std::nothrow);
    if (mem == nullptr) return SystemStatus(ENOMEM);
    if (pool == nullptr) std::memset(mem, 0, bytes);
    // Non-blocking, so neither a full counter in Wake nor an empty one in IoQueuePoll can stall
    // the thread.
    int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) {
        Status st = LastSystemStatus();
        if (pool == nullptr) ::operator delete(mem);
        return st;
    }
    auto* q = new (mem) IoQueue{};
    auto align = [](unsigned char* p) {
        auto v = reinterpret_cast<std::uintptr_t>(p);
        v = (v + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
        return reinterpret_cast<unsigned char*>(v);
    };
    unsigned char* p = align(reinterpret_cast<unsigned char*>(q + 1));
    q->keys = reinterpret_cast<IoKey*>(p);
    for (std::size_t i = 0; i < maxSockets; ++i) new (&q->keys[i]) IoKey{};
    p = align(p + maxSockets * sizeof(IoKey));
    q->fds = reinterpret_cast<pollfd*>(p);
    p = align(p + (maxSockets + 1) * sizeof(pollfd));
    q->fdSlot = reinterpret_cast<std::size_t*>(p);
    p = align(p + (maxSockets + 1) * sizeof(std::size_t));
    q->fdGen = reinterpret_cast<std::uint32_t*>(p);
    q->maxSockets = maxSockets;
    q->wakeFd = wakeFd;
    q->fromPool = pool != nullptr;
    // The back pointer outlasts Unregister, so a call with a freed key can still lock the mutex
    // and be refused by the inUse test.
    for (std::size_t i = 0; i < maxSockets; ++i) {
        q->keys[i].queue = q;
        q->keys[i].sock = kInvalidSocket;
    }
    *out = q;
    return kSuccess;
}

// Pending callbacks are not run. No other thread may still be using the queue or its keys, since
// the mutex goes away too.
Status IoQueueDestroy(IoQueue* queue) {
    if (queue == nullptr) return kInvalidArgument;
    {
        std::lock_guard<std::mutex> guard(queue->mutex);
        for (std::size_t i = 0; i < queue->maxSockets; ++i) {
            IoKey& k = queue->keys[i];
            if (k.inUse) {
                ::close(k.sock);
                k.inUse = false;
            }
        }
        ::close(queue->wakeFd);
    }
    // Read before the destructor ends the object's life. Memory from a pool is left to the pool.
    bool fromPool = queue->fromPool;
    queue->~IoQueue();
    if (!fromPool) ::operator delete(queue);
    return kSuccess;
}

// Takes the first free slot. On success the queue owns the socket and closes it; on failure it
// remains the caller's.
Status RegisterSock(IoQueue* queue, Socket sock, void* userData, const IoCallbacks& callbacks,
                    IoKey** out) {
    if (queue == nullptr || sock < 0 || out == nullptr) return kInvalidArgument;
    std::lock_guard<std::mutex> guard(queue->mutex);
    IoKey* key = nullptr;
    for (std::size_t i = 0; i < queue->maxSockets; ++i) {
        if (!queue->keys[i].inUse) {
            key = &queue->keys[i];
            break;
        }
    }
    if (key == nullptr) return kTooMany;
    // Done before the slot is filled, so a failure leaves it free. The other file status flags are
    // kept.
    int fl = ::fcntl(sock, F_GETFL, 0);
    if (fl < 0 || ::fcntl(sock, F_SETFL, fl | O_NONBLOCK) != 0) return LastSystemStatus();
    key->sock = sock;
    key->userData = userData;
    key->callbacks = callbacks;
    key->connecting = false;
    key->reads.count = 0;
    key->writes.count = 0;
    key->inUse = true;
    ++queue->registered;
    *out = key;
    return kSuccess;
}

Status Unregister(IoKey* key) {
    if (key == nullptr) return kInvalidArgument;
    IoQueue* q = key->queue;
    {
        std::lock_guard<std::mutex> guard(q->mutex);
        if (!key->inUse) return kInvalidArgument;
        ::close(key->sock);
        key->sock = kInvalidSocket;
        key->inUse = false;
        key->connecting = false;
        key->reads.count = 0;
        key->writes.count = 0;
        // Makes a poll already under way ignore its result for the old socket, even if the slot is
        // registered again before it returns.
        ++key->generation;
        --q->registered;
    }
    Wake(q);
    return kSuccess;
}

void* GetUserData(IoKey* key) {
    return key != nullptr ? key->userData : nullptr;
}

Socket GetSocket(IoKey* key) {
    return key != nullptr ? key->sock : kInvalidSocket;
}

Status Recv(IoKey* key, OpKey* op, void* buffer, ssize_t* length, unsigned flags) {
    return RecvFrom(key, op, buffer, length, flags, nullptr, nullptr);
}

Status RecvFrom(IoKey* key, OpKey* op, void* buffer, ssize_t* length, unsigned flags,
                SockAddrIn* from, int* fromLength) {
    if (key == nullptr || op == nullptr || length == nullptr || *length < 0 ||
        (buffer == nullptr && *length > 0)) {
        return kInvalidArgument;
    }
    PendingOp p{};
    p.op = op;
    // Without from this is a plain receive, and fromLength is ignored.
    p.kind = from != nullptr ? OpKind::kRecvFrom : OpKind::kRecv;
    p.buffer = buffer;
    p.length = static_cast<std::size_t>(*length);
    p.from = from;
    p.fromLength = fromLength;
    return StartOp(key, p, length, flags, true);
}

Status Send(IoKey* key, OpKey* op, const void* data, ssize_t* length, unsigned flags) {
    return SendTo(key, op, data, length, flags, nullptr, 0);
}

Status SendTo(IoKey* key, OpKey* op, const void* data, ssize_t* length, unsigned flags,
              const SockAddrIn* to, int toLength) {
    if (key == nullptr || op == nullptr || length == nullptr || *length < 0 ||
        (data == nullptr && *length > 0)) {
        return kInvalidArgument;
    }
    PendingOp p{};
    p.op = op;
    p.kind = to != nullptr ? OpKind::kSendTo : OpKind::kSend;
    p.buffer = const_cast<void*>(data);
    p.length = static_cast<std::size_t>(*length);
    if (to != nullptr) {
        if (toLength < static_cast<int>(sizeof(SockAddrIn))) return kInvalidArgument;
        p.to = *to;
        p.toLength = static_cast<int>(sizeof(SockAddrIn));
    }
    return StartOp(key, p, length, flags, false);
}

Status Connect(IoKey* key, const SockAddrIn* addr, int addrLength) {
    if (key == nullptr || addr == nullptr || addrLength < static_cast<int>(sizeof(SockAddrIn))) {
        return kInvalidArgument;
    }
    IoQueue* q = key->queue;
    {
        std::lock_guard<std::mutex> guard(q->mutex);
        if (!key->inUse) return kInvalidArgument;
        if (key->connecting) return kBusy;
        if (::connect(key->sock, reinterpret_cast<const sockaddr*>(addr), sizeof(SockAddrIn)) ==
            0) {
            // An immediate connection is reported by the return value alone; onConnect is not
            // called.
            return kSuccess;
        }
        if (errno != EINPROGRESS) return LastSystemStatus();
        // From here on writes are queued, until the poller sees the socket become writable or
        // fail.
        key->connecting = true;
    }
    Wake(q);
    return kPending;
}

bool IsPending(IoKey* key, OpKey* op) {
    if (key == nullptr || op == nullptr) return false;
    std::lock_guard<std::mutex> guard(key->queue->mutex);
    return PendingOnLocked(key, op);
}

// This call and the poller both remove an operation under the lock, and whichever removes it runs
// the callback, so it runs once. If the poller was first, the result is kNotFound.
Status PostCompletion(IoKey* key, OpKey* op, ssize_t bytesStatus) {
    if (key == nullptr || op == nullptr) return kInvalidArgument;
    IoQueue* q = key->queue;
    ReadCompletion onRead = nullptr;
    WriteCompletion onWrite = nullptr;
    {
        std::lock_guard<std::mutex> guard(q->mutex);
        if (!key->inUse) return kNotFound;
        int i = key->reads.Find(op);
        if (i >= 0) {
            key->reads.RemoveAt(static_cast<std::size_t>(i));
            onRead = key->callbacks.onRead;
        } else if ((i = key->writes.Find(op)) >= 0) {
            key->writes.RemoveAt(static_cast<std::size_t>(i));
            onWrite = key->callbacks.onWrite;
        } else {
            return kNotFound;
        }
        op->reserved_ = nullptr;
    }
    // Runs after the lock is released, because std::mutex is not recursive and the callback may
    // call back into the queue.
    if (onRead != nullptr) onRead(key, op, bytesStatus);
    if (onWrite != nullptr) onWrite(key, op, bytesStatus);
    return kSuccess;
}

int IoQueuePoll(IoQueue* queue, const TimeVal* timeout) {
    if (queue == nullptr) return -kInvalidArgument;
    int waitMsec = TimeoutMsec(timeout);
    nfds_t n = 0;
    {
        std::lock_guard<std::mutex> guard(queue->mutex);
        // The wake-up descriptor takes entry 0, so sockets start at 1, as does the completion loop
        // below.
        queue->fds[n++] = pollfd{queue->wakeFd, POLLIN, 0};
        for (std::size_t i = 0; i < queue->maxSockets; ++i) {
            IoKey& k = queue->keys[i];
            if (!k.inUse) continue;
            short events = 0;
            if (k.reads.count > 0) {
                events |= POLLIN;
                if (k.reads.items[0].length == 0) waitMsec = 0;  // completes without data
            }
            if (k.writes.count > 0 || k.connecting) events |= POLLOUT;
            // An idle key is left out, since poll would report a hang-up on it even with no events
            // requested and return at once every time.
            if (events == 0) continue;
            queue->fds[n] = pollfd{k.sock, events, 0};
            queue->fdSlot[n] = i;
            queue->fdGen[n] = k.generation;
            ++n;
        }
    }
    int rc = ::poll(queue->fds, n, waitMsec);
    if (rc < 0) {
        // A signal ends the round early with no completions; it is not an error.
        if (errno == EINTR) return 0;
        return -LastSystemStatus();
    }
    if ((queue->fds[0].revents & POLLIN) != 0) {
        // One read sets the counter back to zero. Without it, each later poll would return at
        // once.
        std::uint64_t drained;
        ssize_t r = ::read(queue->wakeFd, &drained, sizeof drained);
        (void)r;
    }
    int completions = 0;
    for (nfds_t j = 1; j < n; ++j) {
        IoKey* key = &queue->keys[queue->fdSlot[j]];
        std::uint32_t gen = queue->fdGen[j];
        short revents = queue->fds[j].revents;
        bool doneConnect = false, doneRead = false, doneWrite = false;
        // At most four passes: connect, read, write, and one that finds nothing.
        for (;;) {
            Ready r;
            IoCallbacks cb;
            {
                std::lock_guard<std::mutex> guard(queue->mutex);
                // Tested on each pass, since a callback or another thread may have unregistered
                // the key. An entry polled with generation 3 is dropped once the slot is at 4.
                if (!key->inUse || key->generation != gen) break;
                r = TakeReady(key, revents, doneConnect, doneRead, doneWrite);
                // Copied under the lock, so the slot being registered again can't swap the
                // callbacks before the call below.
                cb = key->callbacks;
            }
            if (r.what == Ready::kNone) break;
            // Counts a completion even if its callback is null.
            ++completions;
            if (r.what == Ready::kConnect) {
                if (cb.onConnect != nullptr) cb.onConnect(key, r.status);
            } else if (r.what == Ready::kRead) {
                if (cb.onRead != nullptr) cb.onRead(key, r.op, r.result);
            } else if (cb.onWrite != nullptr) {
                cb.onWrite(key, r.op, r.result);
            }
        }
    }
    return completions;
}

}  // namespace netlib
