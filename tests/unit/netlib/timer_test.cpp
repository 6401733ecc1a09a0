// Timer heap: due order, cancel, the returned delay, callbacks that schedule and cancel.
#include "netlib/timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "netlib/ioqueue.h"
#include "netlib/mutex.h"
#include "netlib/pool.h"

namespace {

using namespace netlib;

class TimerHeapTest : public ::testing::Test {
  protected:
    void SetUp() override {
        pool_ = PoolCreate(nullptr, "timers", 4000, 4000);
        ASSERT_EQ(TimerHeapCreate(pool_, 8, &heap_), kSuccess);
        ASSERT_EQ(IoQueueCreate(pool_, 1, &idle_), kSuccess);
    }
    void TearDown() override {
        IoQueueDestroy(idle_);
        TimerHeapDestroy(heap_);
        PoolRelease(pool_);
    }

    // Polls the heap until `count` callbacks have run, waiting on an empty I/O queue for the
    // delay the heap reports, as the engine's worker does. Gives up after `cycles` polls.
    unsigned PollUntil(unsigned count, int cycles = 50) {
        unsigned ran = 0;
        for (int i = 0; i < cycles && ran < count; ++i) {
            TimeVal delay{};
            ran += TimerHeapPoll(heap_, &delay);
            if (ran >= count) break;
            if (TimeValCompare(delay, TimeVal{1, 0}) > 0) delay = TimeVal{1, 0};
            IoQueuePoll(idle_, &delay);
        }
        return ran;
    }

    Pool* pool_ = nullptr;
    TimerHeap* heap_ = nullptr;
    IoQueue* idle_ = nullptr;
};

std::vector<int> g_order;

void Record(TimerHeap*, TimerEntry* e) {
    g_order.push_back(e->id);
}

TEST_F(TimerHeapTest, RunsDueEntriesInDueOrderAndSkipsCancelledOnes) {
    g_order.clear();
    TimerEntry a, b, c, d, sameA, sameB;
    TimerEntryInit(&a, 1, nullptr, Record);
    TimerEntryInit(&b, 2, nullptr, Record);
    TimerEntryInit(&c, 3, nullptr, Record);
    TimerEntryInit(&d, 4, nullptr, Record);
    TimerEntryInit(&sameA, 5, nullptr, Record);
    TimerEntryInit(&sameB, 6, nullptr, Record);
    ASSERT_EQ(TimerHeapSchedule(heap_, &a, TimeVal{0, 60}), kSuccess);
    ASSERT_EQ(TimerHeapSchedule(heap_, &b, TimeVal{0, 20}), kSuccess);
    ASSERT_EQ(TimerHeapSchedule(heap_, &c, TimeVal{0, 40}), kSuccess);
    ASSERT_EQ(TimerHeapSchedule(heap_, &d, TimeVal{0, 30}), kSuccess);
    ASSERT_EQ(TimerHeapSchedule(heap_, &sameA, TimeVal{0, 0}), kSuccess);
    ASSERT_EQ(TimerHeapSchedule(heap_, &sameB, TimeVal{0, 0}), kSuccess);
    EXPECT_EQ(TimerHeapSchedule(heap_, &b, TimeVal{0, 10}), kBusy);
    EXPECT_TRUE(TimerEntryIsScheduled(&d));
    EXPECT_EQ(TimerHeapCancel(heap_, &d), 1);
    EXPECT_EQ(TimerHeapCancel(heap_, &d), 0);
    EXPECT_FALSE(TimerEntryIsScheduled(&d));
    EXPECT_EQ(TimerHeapCount(heap_), 5u);

    EXPECT_EQ(PollUntil(5), 5u);
    EXPECT_EQ(g_order, (std::vector<int>{5, 6, 2, 3, 1}));
    EXPECT_EQ(TimerHeapCount(heap_), 0u);
    EXPECT_EQ(TimerHeapCancel(heap_, &a), 0);  // has run
}

TEST_F(TimerHeapTest, ReportsTheDelayToTheNextEntryOrAVeryLargeOne) {
    TimeVal delay{};
    EXPECT_EQ(TimerHeapPoll(heap_, &delay), 0u);
    EXPECT_EQ(delay.sec, kTimerNoneDelaySec);
    EXPECT_EQ(delay.msec, 0);

    TimerEntry late, later;
    TimerEntryInit(&late, 2, nullptr, Record);
    TimerEntryInit(&later, 1, nullptr, Record);
    ASSERT_EQ(TimerHeapSchedule(heap_, &later, TimeVal{9, 0}), kSuccess);
    ASSERT_EQ(TimerHeapSchedule(heap_, &late, TimeVal{5, 0}), kSuccess);
    EXPECT_EQ(TimerHeapPoll(heap_, &delay), 0u);
    EXPECT_GT(TimeValToMsec(delay), 4000);
    EXPECT_LE(TimeValToMsec(delay), 5000);
    EXPECT_GE(delay.msec, 0);
    EXPECT_LT(delay.msec, 1000);
    EXPECT_EQ(TimerHeapCancel(heap_, &late), 1);
    TimerHeapPoll(heap_, &delay);
    EXPECT_GT(TimeValToMsec(delay), 8000);
    EXPECT_EQ(TimerHeapCancel(heap_, &later), 1);
    TimerHeapPoll(heap_, &delay);
    EXPECT_EQ(delay.sec, kTimerNoneDelaySec);
}

TEST_F(TimerHeapTest, RejectsBadEntriesAndSchedulesBeyondCapacity) {
    TimerEntry entries[9];
    for (int i = 0; i < 9; ++i) TimerEntryInit(&entries[i], i, nullptr, Record);
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(TimerHeapSchedule(heap_, &entries[i], TimeVal{60, 0}), kSuccess) << i;
    }
    EXPECT_EQ(TimerHeapSchedule(heap_, &entries[8], TimeVal{60, 0}), kTooMany);
    EXPECT_FALSE(TimerEntryIsScheduled(&entries[8]));
    EXPECT_EQ(TimerHeapCancel(heap_, &entries[3]), 1);
    EXPECT_EQ(TimerHeapSchedule(heap_, &entries[8], TimeVal{60, 0}), kSuccess);

    TimerEntry noCallback;
    TimerEntryInit(&noCallback, 0, nullptr, nullptr);
    EXPECT_EQ(TimerHeapSchedule(heap_, &noCallback, TimeVal{0, 0}), kInvalidArgument);
    EXPECT_EQ(TimerHeapSchedule(heap_, &entries[3], TimeVal{0, -1}), kInvalidArgument);
    // Normalised before use: 2 s - 500 ms is a valid delay.
    TimerHeapCancel(heap_, &entries[0]);
    EXPECT_EQ(TimerHeapSchedule(heap_, &entries[0], TimeVal{2, -500}), kSuccess);
    // Destroying the heap with entries scheduled leaves them unscheduled.
    TimerHeapDestroy(heap_);
    EXPECT_FALSE(TimerEntryIsScheduled(&entries[1]));
    ASSERT_EQ(TimerHeapCreate(pool_, 8, &heap_), kSuccess);
}

// A resend timer that reschedules itself and, on its third run, cancels the end timer, as the
// searchers' timer callbacks do.
struct Searcher {
    TimerEntry resend;
    TimerEntry end;
    int resends = 0;
    int ends = 0;
    Status rescheduleStatus = kSuccess;
};

void SearcherTimer(TimerHeap* heap, TimerEntry* e) {
    auto* s = static_cast<Searcher*>(e->userData);
    if (e->id == 1) {
        ++s->resends;
        if (s->resends == 3) {
            EXPECT_EQ(TimerHeapCancel(heap, &s->end), 1);
        } else {
            s->rescheduleStatus = TimerHeapSchedule(heap, &s->resend, TimeVal{0, 0});
        }
    } else {
        ++s->ends;
    }
}

TEST_F(TimerHeapTest, CallbacksRescheduleAndCancelEntries) {
    Searcher s;
    TimerEntryInit(&s.resend, 1, &s, SearcherTimer);
    TimerEntryInit(&s.end, 2, &s, SearcherTimer);
    ASSERT_EQ(TimerHeapSchedule(heap_, &s.resend, TimeVal{0, 0}), kSuccess);
    ASSERT_EQ(TimerHeapSchedule(heap_, &s.end, TimeVal{60, 0}), kSuccess);
    // An entry scheduled by its own callback waits for the next poll.
    EXPECT_EQ(TimerHeapPoll(heap_, nullptr), 1u);
    EXPECT_EQ(s.resends, 1);
    EXPECT_EQ(s.rescheduleStatus, kSuccess);
    EXPECT_TRUE(TimerEntryIsScheduled(&s.resend));
    EXPECT_EQ(PollUntil(2), 2u);
    EXPECT_EQ(s.resends, 3);
    EXPECT_EQ(s.ends, 0);
    EXPECT_EQ(TimerHeapCount(heap_), 0u);
}

// Two entries due in the same poll: the first cancels the second, which then does not run.
struct Pair {
    TimerEntry first;
    TimerEntry second;
    int secondRuns = 0;
};

TEST_F(TimerHeapTest, EntryCancelledByAnEarlierCallbackOfTheSamePollDoesNotRun) {
    Pair p;
    TimerEntryInit(&p.first, 1, &p, [](TimerHeap* heap, TimerEntry* e) {
        auto* pair = static_cast<Pair*>(e->userData);
        EXPECT_EQ(TimerHeapCancel(heap, &pair->second), 1);
    });
    TimerEntryInit(&p.second, 2, &p, [](TimerHeap*, TimerEntry* e) {
        ++static_cast<Pair*>(e->userData)->secondRuns;
    });
    ASSERT_EQ(TimerHeapSchedule(heap_, &p.first, TimeVal{0, 0}), kSuccess);
    ASSERT_EQ(TimerHeapSchedule(heap_, &p.second, TimeVal{0, 0}), kSuccess);
    EXPECT_EQ(TimerHeapPoll(heap_, nullptr), 1u);
    EXPECT_EQ(p.secondRuns, 0);
    EXPECT_EQ(TimerHeapCount(heap_), 0u);
}

// The heap's lock is not held while a callback runs: another thread can schedule meanwhile
// (a searcher's start on the caller's thread holds its own lock and schedules, while the
// worker's timer callback waits for that lock).
struct CrossThread {
    TimerEntry trigger;
    TimerEntry other;
    bool scheduledInTime = false;
    Status otherStatus = kInvalidArgument;
};

TEST_F(TimerHeapTest, OwnedLockIsFreeWhileCallbacksRun) {
    Lock* lock = nullptr;
    ASSERT_EQ(LockCreateRecursiveMutex(pool_, "CGI_TimerHeap", &lock), kSuccess);
    ASSERT_EQ(TimerHeapSetLock(heap_, lock, true), kSuccess);
    CrossThread ct;
    TimerEntryInit(&ct.other, 2, &ct, Record);
    TimerEntryInit(&ct.trigger, 1, &ct, [](TimerHeap* heap, TimerEntry* e) {
        auto* x = static_cast<CrossThread*>(e->userData);
        auto done = std::async(std::launch::async, [heap, x] {
            x->otherStatus = TimerHeapSchedule(heap, &x->other, TimeVal{30, 0});
        });
        x->scheduledInTime = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    });
    ASSERT_EQ(TimerHeapSchedule(heap_, &ct.trigger, TimeVal{0, 0}), kSuccess);
    EXPECT_EQ(TimerHeapPoll(heap_, nullptr), 1u);
    ASSERT_TRUE(ct.scheduledInTime);
    EXPECT_EQ(ct.otherStatus, kSuccess);
    EXPECT_TRUE(TimerEntryIsScheduled(&ct.other));
    // TearDown destroys the heap, which deletes the lock it owns (the leak checker would see a
    // lock left behind).
}

}  // namespace
