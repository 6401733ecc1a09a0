// I/O queue: sockets registered with completion callbacks, driven by IoQueuePoll (poll(2)).
//
// An operation (Recv, RecvFrom, Send, SendTo) is started with an operation key. Without
// kIoQueueAlwaysAsync it is tried at once: kSuccess with the byte count in *length when it
// completed, kPending when it was queued (its completion callback reports the result from a
// later IoQueuePoll), or the failure status. With kIoQueueAlwaysAsync it is always queued.
// Completion callbacks get the byte count, or a negated status on failure (-kCancelled after
// PostCompletion with that value). Operations may be started from any thread; IoQueuePoll runs on
// one thread at a time. Callbacks run without the queue's lock: they may start new operations,
// post completions and unregister keys, their own included.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "netlib/pool.h"
#include "netlib/sock.h"
#include "netlib/status.h"
#include "netlib/timeval.h"

namespace netlib {

struct IoQueue;
struct IoKey;

// Identifies one operation; at most one operation is pending on a key at a time. The queue keeps
// the operation's state itself, so an op key is just an identity plus user data.
struct OpKey {
    void* userData;
    void* reserved_;
};
void OpKeyInit(OpKey* op);

using ReadCompletion = void (*)(IoKey* key, OpKey* op, ssize_t bytesRead);
using WriteCompletion = void (*)(IoKey* key, OpKey* op, ssize_t bytesSent);
// status is kSuccess when connected, else the failure status (not negated).
using ConnectCompletion = void (*)(IoKey* key, Status status);

struct IoCallbacks {
    ReadCompletion onRead;
    WriteCompletion onWrite;
    ConnectCompletion onConnect;
};

inline constexpr unsigned kIoQueueAlwaysAsync = 1u;

// Pending reads and pending writes a registered socket can hold at once (each its own op key).
inline constexpr std::size_t kIoMaxPendingPerDirection = 8;

// A queue for at most maxSockets registered sockets; memory from the pool (or the heap).
Status IoQueueCreate(Pool* pool, std::size_t maxSockets, IoQueue** out);
// Closes every socket still registered, drops pending operations and frees the queue.
Status IoQueueDestroy(IoQueue* queue);
// Waits at most timeout (null: no limit) for ready sockets and runs their completions.
// Returns the number of completions run, or a negated status when polling failed.
int IoQueuePoll(IoQueue* queue, const TimeVal* timeout);

// Registers sock (made non-blocking) with userData and the callbacks (missing ones are allowed
// when no such operation is started). kTooMany when maxSockets are registered.
Status RegisterSock(IoQueue* queue, Socket sock, void* userData, const IoCallbacks& callbacks,
                    IoKey** out);
// Closes the socket and frees the key; pending operations are dropped without their callbacks.
Status Unregister(IoKey* key);
void* GetUserData(IoKey* key);
Socket GetSocket(IoKey* key);

// Reads up to *length bytes. kBusy when op is already pending.
Status Recv(IoKey* key, OpKey* op, void* buffer, ssize_t* length, unsigned flags);
// As Recv, recording the sender in *from (*fromLength in: room, out: used; may both be null).
Status RecvFrom(IoKey* key, OpKey* op, void* buffer, ssize_t* length, unsigned flags,
                SockAddrIn* from, int* fromLength);
Status Send(IoKey* key, OpKey* op, const void* data, ssize_t* length, unsigned flags);
// The destination is copied; the data must stay valid until the operation completes.
Status SendTo(IoKey* key, OpKey* op, const void* data, ssize_t* length, unsigned flags,
              const SockAddrIn* to, int toLength);
// Starts connecting a stream socket: kSuccess when connected at once, kPending when the connect
// completion follows, or the failure status.
Status Connect(IoKey* key, const SockAddrIn* addr, int addrLength);

// Whether an operation is pending on op (for this key).
bool IsPending(IoKey* key, OpKey* op);
// Completes the pending operation on op at once, on the calling thread: it is removed and its
// callback runs with bytesStatus (-kCancelled to cancel). kNotFound when op is not pending.
Status PostCompletion(IoKey* key, OpKey* op, ssize_t bytesStatus);

}  // namespace netlib
