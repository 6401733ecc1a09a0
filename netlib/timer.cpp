/*
 * Keeps timers in a binary min-heap ordered by due time, with a second array for entries that a
 * poll has taken out but not yet run. Scheduling stamps an entry with its due time and a sequence
 * number, and polling moves due entries into the batch and runs their callbacks with the lock
 * released. The heap and its entries hold pointers to each other: every move within the array also
 * updates the entry's heapIndex_, so cancelling needs no search. An entry's state_ decides whether
 * a poll still runs it, and it changes under the heap's lock while timers are in use.
 */
#include "netlib/timer.h"

#include <cerrno>
#include <ctime>
#include <new>

namespace netlib {

namespace {

enum EntryState : int {
    kIdle = 0,
    kScheduled = 1,  // in the heap
    kDue = 2,        // taken out by a running poll, about to run
};

// The monotonic clock keeps due times unaffected by changes to the wall clock. Fractions of a
// millisecond are cut off: 12 s and 345678901 ns give 12345.
std::int64_t NowMsec() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The sequence number breaks ties, so entries due in the same millisecond keep the order in which
// they were scheduled.
bool Earlier(const TimerEntry* a, const TimerEntry* b) {
    if (a->dueMsec_ != b->dueMsec_) return a->dueMsec_ < b->dueMsec_;
    return a->sequence_ < b->sequence_;
}

}  // namespace

struct TimerHeap {
    std::size_t capacity;
    std::size_t count;
    TimerEntry** heap;  // binary min-heap by (due, sequence)
    TimerEntry** due;   // batch taken out by TimerHeapPoll
    std::uint64_t nextSequence;
    Mutex* ownMutex;
    Lock* lock;
    bool autoDeleteLock;
    bool fromPool;
};

namespace {

// The lock is chosen at each call, so Acquire and Release must see the same h->lock for the pair
// to match.
void Acquire(TimerHeap* h) {
    if (h->lock != nullptr) {
        LockAcquire(h->lock);
    } else {
        MutexLock(h->ownMutex);
    }
}

void Release(TimerHeap* h) {
    if (h->lock != nullptr) {
        LockRelease(h->lock);
    } else {
        MutexUnlock(h->ownMutex);
    }
}

// Slots are written through here so that heapIndex_ stays equal to the entry's position.
void Place(TimerHeap* h, std::size_t i, TimerEntry* e) {
    h->heap[i] = e;
    e->heapIndex_ = static_cast<int>(i);
}

// Holds e aside while later parents move down into the gap, then writes it once at the end. From
// slot 4 the path is 4, 1, 0.
void SiftUp(TimerHeap* h, std::size_t i) {
    TimerEntry* e = h->heap[i];
    while (i > 0) {
        std::size_t parent = (i - 1) / 2;
        if (!Earlier(e, h->heap[parent])) break;
        Place(h, i, h->heap[parent]);
        i = parent;
    }
    Place(h, i, e);
}

void SiftDown(TimerHeap* h, std::size_t i) {
    TimerEntry* e = h->heap[i];
    for (;;) {
        std::size_t child = 2 * i + 1;
        if (child >= h->count) break;
        // Picks the earlier of the two children, since the one moved up becomes the parent of the
        // other.
        if (child + 1 < h->count && Earlier(h->heap[child + 1], h->heap[child])) ++child;
        if (!Earlier(h->heap[child], e)) break;
        Place(h, i, h->heap[child]);
        i = child;
    }
    Place(h, i, e);
}

// Fills the gap with the last entry and restores the order; the caller sets the removed entry's
// state_.
void RemoveAt(TimerHeap* h, std::size_t i) {
    TimerEntry* e = h->heap[i];
    e->heapIndex_ = -1;
    --h->count;
    if (i == h->count) return;
    Place(h, i, h->heap[h->count]);
    SiftDown(h, i);
    // The last entry may come from another branch and be earlier than the gap's parent. With due
    // times 1, 10, 2, 11, 12, 3, 4, removing slot 3 puts 4 below 10, so it has to move up to slot
    // 1. If SiftDown moved a child into the gap instead, this call changes nothing.
    SiftUp(h, static_cast<std::size_t>(h->heap[i]->heapIndex_));
}

void DropLock(TimerHeap* h) {
    if (h->lock != nullptr && h->autoDeleteLock) LockDestroy(h->lock);
    h->lock = nullptr;
    h->autoDeleteLock = false;
}

}  // namespace

// Must not be used on an entry that is still scheduled: it would look idle while the heap kept its
// pointer, and could then be inserted twice.
void TimerEntryInit(TimerEntry* entry, int id, void* userData, TimerCallback callback) {
    if (entry == nullptr) return;
    entry->userData = userData;
    entry->id = id;
    entry->callback = callback;
    entry->dueMsec_ = 0;
    entry->sequence_ = 0;
    entry->heapIndex_ = -1;
    entry->state_ = kIdle;
}

// An entry that a poll has taken out but not yet run is kDue and already reports false here.
bool TimerEntryIsScheduled(const TimerEntry* entry) {
    return entry != nullptr && entry->state_ == kScheduled;
}

Status TimerHeapCreate(Pool* pool, std::size_t capacity, TimerHeap** out) {
    if (out == nullptr || capacity == 0) return kInvalidArgument;
    // One block holds the struct and both pointer arrays; a capacity of 8 adds 16 pointers. The
    // batch array can be no smaller than the heap, because every entry may be due at once.
    std::size_t bytes = sizeof(TimerHeap) + 2 * capacity * sizeof(TimerEntry*);
    void* mem = pool != nullptr ? PoolCalloc(pool, 1, bytes) : ::operator new(bytes, std::nothrow);
    if (mem == nullptr) return SystemStatus(ENOMEM);
    auto* h = new (mem) TimerHeap{};
    h->capacity = capacity;
    h->heap = reinterpret_cast<TimerEntry**>(h + 1);
    h->due = h->heap + capacity;
    h->fromPool = pool != nullptr;
    Status st = MutexCreate(nullptr, "timerheap", MutexType::kRecursive, &h->ownMutex);
    if (st != kSuccess) {
        // Pool memory is not released singly here; it stays with the pool.
        if (!h->fromPool) ::operator delete(h);
        return st;
    }
    *out = h;
    return kSuccess;
}

Status TimerHeapDestroy(TimerHeap* heap) {
    if (heap == nullptr) return kInvalidArgument;
    // Resets the entries, which belong to the callers, so that they can be scheduled again in
    // another heap.
    for (std::size_t i = 0; i < heap->count; ++i) {
        heap->heap[i]->heapIndex_ = -1;
        heap->heap[i]->state_ = kIdle;
    }
    heap->count = 0;
    DropLock(heap);
    MutexDestroy(heap->ownMutex);
    if (!heap->fromPool) ::operator delete(heap);
    return kSuccess;
}

Status TimerHeapSetLock(TimerHeap* heap, Lock* lock, bool autoDelete) {
    if (heap == nullptr) return kInvalidArgument;
    // The previous lock is dropped first, which destroys it if the heap owned it. A null lock puts
    // the heap back on its own mutex.
    DropLock(heap);
    heap->lock = lock;
    heap->autoDeleteLock = lock != nullptr && autoDelete;
    return kSuccess;
}

Status TimerHeapSchedule(TimerHeap* heap, TimerEntry* entry, const TimeVal& delay) {
    if (heap == nullptr || entry == nullptr || entry->callback == nullptr) {
        return kInvalidArgument;
    }
    // Works on a copy so the caller's delay is untouched: {1, 2500} becomes {3, 500}, or 3500 ms.
    // The sign is checked before the lock is taken, so the early return has nothing to release.
    TimeVal d = delay;
    TimeValNormalize(&d);
    long ms = TimeValToMsec(d);
    if (ms < 0) return kInvalidArgument;
    Acquire(heap);
    Status st = kSuccess;
    if (entry->state_ == kScheduled) {
        st = kBusy;
    } else if (heap->count >= heap->capacity) {
        st = kTooMany;
    } else {
        // An entry taken out by a running poll and scheduled again before it ran is replaced:
        // the poll sees it scheduled and leaves it to run at its new time.
        entry->dueMsec_ = NowMsec() + ms;
        entry->sequence_ = heap->nextSequence++;
        entry->state_ = kScheduled;
        // Appends at the end, where the heap's shape stays complete, then lets the entry rise to
        // its place.
        Place(heap, heap->count, entry);
        ++heap->count;
        SiftUp(heap, heap->count - 1);
    }
    Release(heap);
    return st;
}

int TimerHeapCancel(TimerHeap* heap, TimerEntry* entry) {
    if (heap == nullptr || entry == nullptr) return 0;
    Acquire(heap);
    int cancelled = 0;
    // The slot must really hold this entry, so one that is scheduled in a different heap is left
    // alone and 0 is returned.
    if (entry->state_ == kScheduled && entry->heapIndex_ >= 0 &&
        static_cast<std::size_t>(entry->heapIndex_) < heap->count &&
        heap->heap[entry->heapIndex_] == entry) {
        RemoveAt(heap, static_cast<std::size_t>(entry->heapIndex_));
        entry->state_ = kIdle;
        cancelled = 1;
    } else if (entry->state_ == kDue) {
        // Taken out by a poll that has not run it yet: it will not run.
        entry->state_ = kIdle;
        cancelled = 1;
    }
    Release(heap);
    return cancelled;
}

std::size_t TimerHeapCount(TimerHeap* heap) {
    if (heap == nullptr) return 0;
    Acquire(heap);
    std::size_t n = heap->count;
    Release(heap);
    return n;
}

unsigned TimerHeapPoll(TimerHeap* heap, TimeVal* nextDelay) {
    if (heap == nullptr) return 0;
    Acquire(heap);
    // Take out everything due now, in due order; entries scheduled by the callbacks wait for the
    // next poll.
    std::int64_t now = NowMsec();
    std::size_t batch = 0;
    // Compares against a single reading of the clock and empties the due part before any callback
    // runs, so a callback that schedules itself with zero delay cannot keep this loop going.
    while (heap->count > 0 && heap->heap[0]->dueMsec_ <= now) {
        TimerEntry* e = heap->heap[0];
        RemoveAt(heap, 0);
        e->state_ = kDue;
        heap->due[batch++] = e;
    }
    unsigned ran = 0;
    for (std::size_t i = 0; i < batch; ++i) {
        TimerEntry* e = heap->due[i];
        if (e->state_ != kDue) continue;  // cancelled or scheduled again meanwhile
        // Becomes idle before the callback, so the callback can schedule the same entry again. The
        // entry is not touched after the callback returns, but the heap is, so a callback must not
        // destroy the heap.
        e->state_ = kIdle;
        TimerCallback cb = e->callback;
        Release(heap);
        cb(heap, e);
        ++ran;
        Acquire(heap);
    }
    if (nextDelay != nullptr) {
        if (heap->count == 0) {
            *nextDelay = TimeVal{kTimerNoneDelaySec, 0};
        } else {
            // Reads the clock again because the callbacks took time. An entry due at 5300 gives
            // 300 ms when it is now 5000, and one already overdue gives 0.
            std::int64_t wait = heap->heap[0]->dueMsec_ - NowMsec();
            if (wait < 0) wait = 0;
            *nextDelay = TimeValFromMsec(static_cast<long>(wait));
        }
    }
    Release(heap);
    return ran;
}

}  // namespace netlib
