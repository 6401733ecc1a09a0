// Timer heap: entries run their callback once their delay has passed, when the heap is polled.
#pragma once

#include <cstddef>
#include <cstdint>

#include "netlib/mutex.h"
#include "netlib/pool.h"
#include "netlib/status.h"
#include "netlib/timeval.h"

namespace netlib {

struct TimerHeap;
struct TimerEntry;
using TimerCallback = void (*)(TimerHeap* heap, TimerEntry* entry);

// Seconds reported by TimerHeapPoll as the delay when no entry is scheduled.
inline constexpr long kTimerNoneDelaySec = 0x7fffffff;

// A timer the caller owns (embed it anywhere; zero-filled memory is a valid unscheduled entry
// once TimerEntryInit has run). Fields ending in _ belong to the heap.
struct TimerEntry {
    void* userData;
    int id;
    TimerCallback callback;
    std::int64_t dueMsec_;
    std::uint64_t sequence_;
    int heapIndex_;  // >= 0 in the heap, -1 otherwise
    int state_;
};

void TimerEntryInit(TimerEntry* entry, int id, void* userData, TimerCallback callback);
// Whether the entry is scheduled and has not run or been cancelled.
bool TimerEntryIsScheduled(const TimerEntry* entry);

// A heap for at most capacity scheduled entries. Its memory comes from the pool (or the heap
// when the pool is null).
Status TimerHeapCreate(Pool* pool, std::size_t capacity, TimerHeap** out);
// Drops all scheduled entries without running them; deletes the lock when the heap owns it.
Status TimerHeapDestroy(TimerHeap* heap);
// Guards the heap with lock instead of its own mutex; with autoDelete the heap deletes the
// lock when it is destroyed or given another lock.
Status TimerHeapSetLock(TimerHeap* heap, Lock* lock, bool autoDelete);

// Schedules entry to run delay after now (the delay is normalised; negative is invalid).
// kBusy when the entry is already scheduled, kTooMany when the heap is full.
Status TimerHeapSchedule(TimerHeap* heap, TimerEntry* entry, const TimeVal& delay);
// Unschedules the entry; returns 1 when it was scheduled, 0 when it was not.
int TimerHeapCancel(TimerHeap* heap, TimerEntry* entry);
// Entries scheduled now.
std::size_t TimerHeapCount(TimerHeap* heap);

// Runs every entry that is due, earliest first (entries due at the same time in the order they
// were scheduled), without holding the heap's lock, so callbacks may schedule and cancel entries.
// An entry scheduled by a callback runs at the next poll at the earliest. Returns the number of
// callbacks run and, when nextDelay is given, the delay until the earliest remaining entry
// ({kTimerNoneDelaySec, 0} when none is scheduled). Poll from one thread at a time and not from
// inside a callback.
unsigned TimerHeapPoll(TimerHeap* heap, TimeVal* nextDelay);

}  // namespace netlib
