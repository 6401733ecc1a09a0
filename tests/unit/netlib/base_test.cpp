// Status texts, run-time references, pools, mutexes, threads and time values.
#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "netlib/mutex.h"
#include "netlib/pool.h"
#include "netlib/runtime.h"
#include "netlib/status.h"
#include "netlib/thread.h"
#include "netlib/timeval.h"

namespace {

using namespace netlib;

// The literal next to each constant makes the test fail if a status is renumbered. A negated
// status has the same text as the positive one, so -70014 reads "Operation cancelled" too.
TEST(Status, ValuesAndTexts) {
    struct Case {
        Status status;
        Status value;
        const char* text;
    };
    const Case cases[] = {
        {kSuccess, 0, "Success"},
        {kPending, 70002, "Pending operation"},
        {kInvalidArgument, 70004, "Invalid argument"},
        {kNotFound, 70006, "Not found"},
        {kCancelled, 70014, "Operation cancelled"},
        {-kCancelled, -70014, "Operation cancelled"},
        {kDnsBadSize, 320041, "DNS: bad size"},
        {kDnsBadClass, 320042, "DNS: bad class"},
        {kDnsBadName, 320043, "DNS: bad name"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.status, c.value);
        EXPECT_EQ(StatusText(c.status), c.text) << c.value;
    }
    // System errors are moved up by 120000, which keeps them apart from the library's own codes.
    // ECONNREFUSED is 111 on x86 Linux and becomes 120111.
    EXPECT_EQ(SystemStatus(ECONNREFUSED), 120000 + ECONNREFUSED);
    EXPECT_EQ(StatusText(SystemStatus(ECONNREFUSED)), std::strerror(ECONNREFUSED));
    // LastSystemStatus takes its value from errno, so nothing that may change errno can stand
    // between the failure and the call.
    errno = EADDRINUSE;
    EXPECT_EQ(LastSystemStatus(), 120000 + EADDRINUSE);
    EXPECT_NE(SystemStatus(0), kSuccess);  // a failure never reads as success
    EXPECT_NE(StatusText(123), "");
}

TEST(Runtime, CountsReferences) {
    // Something else in the process may already hold references, so the counts are compared with
    // this base and not with zero.
    int base = InitCount();
    EXPECT_EQ(Init(), kSuccess);
    EXPECT_EQ(Init(), kSuccess);
    EXPECT_EQ(InitCount(), base + 2);
    Shutdown();
    Shutdown();
    EXPECT_EQ(InitCount(), base);
    // The surplus call is tried only at zero; otherwise it would take away a reference that
    // belongs to someone else.
    if (base == 0) {
        Shutdown();  // without a reference: nothing
        EXPECT_EQ(InitCount(), 0);
    }
}

TEST(Pool, AllocationsAreAlignedZeroFilledAndGrowTheBlocks) {
    Pool* pool = PoolCreate(nullptr, "Test", 4000, 4000);
    ASSERT_NE(pool, nullptr);
    EXPECT_STREQ(PoolName(pool), "Test");
    // 9000 bytes fit neither the first block nor one of the usual increment, so the pool has to
    // add a block made to measure.
    auto* big = static_cast<unsigned char*>(PoolCalloc(pool, 1, 9000));  // above the increment
    ASSERT_NE(big, nullptr);
    for (int i = 0; i < 9000; ++i) ASSERT_EQ(big[i], 0) << i;
    for (int i = 0; i < 100; ++i) {
        // Sizes run 1, 8, 15 and so on up to 694, so the alignment has to come from the pool's own
        // rounding.
        void* p = PoolAlloc(pool, 1 + i * 7);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignof(std::max_align_t), 0u);
    }
    EXPECT_GE(PoolCapacity(pool), 4000u + 9000u);
    EXPECT_LE(PoolUsedSize(pool), PoolCapacity(pool));
    // Four times SIZE_MAX / 2 does not fit in size_t. The product must be refused, since a wrapped
    // size would not match what the caller asked for.
    EXPECT_EQ(PoolCalloc(pool, SIZE_MAX / 2, 4), nullptr);  // size overflow
    PoolRelease(pool);

    Pool* fixed = PoolCreate(nullptr, "fixed", 64, 0);
    ASSERT_NE(fixed, nullptr);
    // The first 48 of 64 bytes leave at most 16, too few for the second request.
    EXPECT_NE(PoolAlloc(fixed, 48), nullptr);
    EXPECT_EQ(PoolAlloc(fixed, 48), nullptr);  // no increment: the pool cannot grow
    PoolRelease(fixed);
    // An initial size of 0 is refused even though an increment is given.
    EXPECT_EQ(PoolCreate(nullptr, "empty", 0, 100), nullptr);
}

TEST(CachingPool, KeepsReleasedBlocksUpToItsCapAndReusesThemZeroFilled) {
    CachingPool* factory = nullptr;
    ASSERT_EQ(CachingPoolCreate(10000, &factory), kSuccess);
    Pool* pool = PoolCreate(factory, "AxisMdnsParser", 1000, 1000);
    ASSERT_NE(pool, nullptr);
    // Thirty blocks of about 1000 bytes come to roughly three times the cap, so the release has to
    // free some and keep others.
    for (int i = 0; i < 30; ++i) {
        auto* p = static_cast<unsigned char*>(PoolAlloc(pool, 900));  // one block each
        ASSERT_NE(p, nullptr);
        // Marks the memory so that a reused block that was not cleared would show up in the zero
        // check below.
        std::memset(p, 0xAB, 900);
    }
    // Blocks count as kept once their pool is released, not while it uses them.
    EXPECT_EQ(CachingPoolKeptBytes(factory), 0u);
    PoolRelease(pool);
    std::size_t kept = CachingPoolKeptBytes(factory);
    EXPECT_GT(kept, 0u);
    EXPECT_LE(kept, 10000u);
    // Less than 1024 bytes may stay unused below the cap, so kept must be above 8976.
    EXPECT_GT(kept, 10000u - 1024u);  // fills the cap, not just one block

    // A new pool takes kept blocks and still hands out zero-filled memory.
    Pool* again = PoolCreate(factory, "again", 1000, 1000);
    ASSERT_NE(again, nullptr);
    // Creating the pool already takes a block out of the kept ones.
    EXPECT_LT(CachingPoolKeptBytes(factory), kept);
    auto* z = static_cast<unsigned char*>(PoolCalloc(again, 1, 900));
    ASSERT_NE(z, nullptr);
    for (int i = 0; i < 900; ++i) ASSERT_EQ(z[i], 0) << i;
    // Destroying the factory frees a pool still made from it (checked by the leak sanitizer).
    CachingPoolDestroy(factory);

    CachingPool* none = nullptr;
    ASSERT_EQ(CachingPoolCreate(0, &none), kSuccess);
    Pool* p = PoolCreate(none, "Test", 4000, 4000);
    ASSERT_NE(PoolAlloc(p, 5000), nullptr);
    PoolRelease(p);
    EXPECT_EQ(CachingPoolKeptBytes(none), 0u);  // cap 0 keeps nothing
    CachingPoolDestroy(none);
}

TEST(Mutex, RecursiveMutexReentersAndIsFreeOnlyAfterAsManyUnlocks) {
    Pool* pool = PoolCreate(nullptr, "m", 1000, 1000);
    Mutex* m = nullptr;
    ASSERT_EQ(MutexCreateRecursive(pool, "VEXA_SEARCH", &m), kSuccess);
    EXPECT_STREQ(MutexName(m), "VEXA_SEARCH");
    // The probe runs in a thread of its own because the owner of a recursive mutex would always
    // get it again. It unlocks after a success, so the mutex is left as it was found.
    auto otherThreadTry = [m] {
        Status st = kInvalidArgument;
        std::thread t([&] {
            st = MutexTryLock(m);
            if (st == kSuccess) MutexUnlock(m);
        });
        t.join();
        return st;
    };
    ASSERT_EQ(MutexLock(m), kSuccess);
    ASSERT_EQ(MutexLock(m), kSuccess);
    EXPECT_EQ(MutexTryLock(m), kSuccess);  // third level from the owner
    EXPECT_EQ(otherThreadTry(), kBusy);
    MutexUnlock(m);
    MutexUnlock(m);
    // Two locks and one try made three levels, so after two unlocks one is still held.
    EXPECT_EQ(otherThreadTry(), kBusy);
    MutexUnlock(m);
    EXPECT_EQ(otherThreadTry(), kSuccess);
    EXPECT_EQ(MutexDestroy(m), kSuccess);

    Mutex* plain = nullptr;
    // Pool and name may both be null; the name then reads as an empty string.
    ASSERT_EQ(MutexCreateSimple(nullptr, nullptr, &plain), kSuccess);
    EXPECT_STREQ(MutexName(plain), "");
    {
        MutexGuard guard(plain);
        EXPECT_EQ(MutexTryLock(plain), kBusy);  // not re-entrant
    }
    // Succeeds because the guard released the mutex at the end of its block.
    EXPECT_EQ(MutexTryLock(plain), kSuccess);
    MutexUnlock(plain);
    EXPECT_EQ(MutexDestroy(plain), kSuccess);
    // The recursive mutex was made from this pool, so the pool goes after the mutex has been
    // destroyed.
    PoolRelease(pool);

    Lock* lock = nullptr;
    ASSERT_EQ(LockCreateRecursiveMutex(nullptr, "CGI_TimerHeap", &lock), kSuccess);
    EXPECT_EQ(LockAcquire(lock), kSuccess);
    // With a lock that is not recursive, this second acquire from the same thread could not
    // succeed.
    EXPECT_EQ(LockAcquire(lock), kSuccess);
    EXPECT_EQ(LockRelease(lock), kSuccess);
    EXPECT_EQ(LockRelease(lock), kSuccess);
    EXPECT_EQ(LockDestroy(lock), kSuccess);
}

// Names of this process's threads as the system shows them.
std::vector<std::string> ThreadNames() {
    std::vector<std::string> names;
    // Linux keeps one entry per thread in this directory, and its comm file holds the thread's
    // name.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    return names;
}

bool HasThreadNamed(const std::string& name) {
    for (const std::string& n : ThreadNames()) {
        if (n == name) return true;
    }
    return false;
}

// Lets a started thread run until the test has looked at it.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool started = false;
    bool release = false;
    bool registered = false;
    Thread* self = nullptr;
};

int GatedBody(void* arg) {
    auto* g = static_cast<Gate*>(arg);
    std::unique_lock<std::mutex> lock(g->mutex);
    // Recorded before started is set, so a test that has seen started also sees these values.
    g->registered = IsThreadRegistered();
    g->self = ThreadThis();
    g->started = true;
    g->cv.notify_all();
    // Waiting gives up the mutex, which lets the test read the flags and set release. The thread
    // stays alive and visible in the system until then.
    g->cv.wait(lock, [g] { return g->release; });
    return 42;
}

void RunGated(const char* name, std::size_t stack, const char* expectedName) {
    Gate gate;
    Thread* t = nullptr;
    ASSERT_EQ(ThreadCreate(nullptr, name, GatedBody, &gate, stack, &t), kSuccess);
    EXPECT_TRUE(HasThreadNamed(expectedName)) << name << " shows as soon as the call returns";
    {
        std::unique_lock<std::mutex> lock(gate.mutex);
        // The predicate covers the case where the body signalled before this wait began. After it,
        // registered and self can be read without the lock, as the body does not change them
        // again.
        gate.cv.wait(lock, [&] { return gate.started; });
    }
    EXPECT_TRUE(HasThreadNamed(expectedName)) << name;
    EXPECT_STREQ(ThreadGetName(t), expectedName);
    EXPECT_TRUE(gate.registered);
    EXPECT_EQ(gate.self, t);
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        gate.release = true;
    }
    gate.cv.notify_all();
    EXPECT_EQ(ThreadJoin(t), kSuccess);
    // The body's return value becomes the exit code and can still be read after the join.
    EXPECT_EQ(ThreadExitCode(t), 42);
    EXPECT_EQ(ThreadJoin(t), kSuccess);  // joined already
    EXPECT_EQ(ThreadDestroy(t), kSuccess);
}

TEST(Thread, StartsAtOnceUnderItsNameAndJoins) {
    RunGated("Search", 94208, "Search");
    // Linux thread names have room for 15 characters and a terminator.
    RunGated("AVeryLongThreadNameIndeed", 0, "AVeryLongThread");  // cut to 15 characters
}

TEST(Thread, DestroyJoinsAThreadNotYetJoined) {
    Pool* pool = PoolCreate(nullptr, "threads", 1000, 1000);
    Thread* t = nullptr;
    int ran = 0;
    ASSERT_EQ(ThreadCreate(
                  pool, "quick",
                  [](void* arg) {
                      ++*static_cast<int*>(arg);
                      return 0;
                  },
                  &ran, 0, &t),
              kSuccess);
    EXPECT_EQ(ThreadDestroy(t), kSuccess);
    EXPECT_EQ(ran, 1);  // the body finished before destroy returned
    PoolRelease(pool);
    // A missing thread body is reported as an invalid argument.
    EXPECT_EQ(ThreadCreate(nullptr, "x", nullptr, nullptr, 0, &t), kInvalidArgument);
}

TEST(Thread, ForeignThreadRegistration) {
    // A plain std::thread was not started by ThreadCreate, so it begins without a registration and
    // ThreadThis gives null.
    std::thread foreign([] {
        EXPECT_FALSE(IsThreadRegistered());
        EXPECT_EQ(ThreadThis(), nullptr);
        // The caller supplies the storage; desc stays in scope until after ThreadUnregister.
        ThreadDesc desc{};
        Thread* t = nullptr;
        ASSERT_EQ(ThreadRegister("gui", &desc, &t), kSuccess);
        EXPECT_TRUE(IsThreadRegistered());
        EXPECT_EQ(ThreadThis(), t);
        EXPECT_STREQ(ThreadGetName(t), "gui");
        EXPECT_EQ(ThreadJoin(t), kInvalidArgument);  // not a started thread
        Thread* again = nullptr;
        ThreadDesc desc2{};
        // A thread holds one registration at a time: a second one is refused and does not replace
        // the first.
        EXPECT_EQ(ThreadRegister("gui2", &desc2, &again), kBusy);
        ThreadUnregister();
        EXPECT_FALSE(IsThreadRegistered());
        {
            // Registers for the length of this block; the check after the block shows that the
            // destructor undoes it.
            ThreadRegistration reg("scoped");
            EXPECT_EQ(reg.status(), kSuccess);
            EXPECT_TRUE(IsThreadRegistered());
            EXPECT_STREQ(ThreadGetName(ThreadThis()), "scoped");
        }
        EXPECT_FALSE(IsThreadRegistered());
    });
    foreign.join();
}

TEST(TimeVal, Normalise) {
    struct Case {
        TimeVal in;
        TimeVal out;
    };
    const Case cases[] = {
        {{1, 1500}, {2, 500}},    {{0, 1000}, {1, 0}},    {{2, -500}, {1, 500}},
        {{0, -1500}, {-1, -500}}, {{-1, 200}, {0, -800}}, {{3, 999}, {3, 999}},
    };
    // Normal form keeps msec between -999 and 999 with the same sign as sec. {-1, 200} is -1000 +
    // 200 = -800 ms and becomes {0, -800}; {0, -1500} becomes {-1, -500}.
    for (const Case& c : cases) {
        TimeVal t = c.in;
        TimeValNormalize(&t);
        EXPECT_EQ(t.sec, c.out.sec) << c.in.sec << "," << c.in.msec;
        EXPECT_EQ(t.msec, c.out.msec) << c.in.sec << "," << c.in.msec;
    }
    EXPECT_EQ(TimeValToMsec(TimeVal{1, 500}), 1500);
    EXPECT_LT(TimeValCompare(TimeVal{0, 999}, TimeVal{1, 0}), 0);
    // Values are compared by the time they stand for, so 0 s and 1000 ms equal 1 s without
    // normalising first.
    EXPECT_EQ(TimeValCompare(TimeVal{0, 1000}, TimeVal{1, 0}), 0);
}

TEST(TimeVal, DecodesLocalCalendarFieldsWithMilliseconds) {
    const char* oldTz = std::getenv("TZ");
    // Copied because setenv may invalidate the pointer that getenv returned. Later oldTz is only
    // compared with null, to tell an unset TZ from an empty one.
    std::string saved = oldTz != nullptr ? oldTz : "";
    setenv("TZ", "UTC", 1);
    // Makes the C library read TZ again, so local time is UTC and the expected fields do not
    // depend on the machine.
    tzset();
    ParsedTime pt{};
    // 2009-03-05 06:57:04.123 UTC, a Thursday.
    ASSERT_EQ(TimeDecodeLocal(TimeVal{1236236224, 123}, &pt), kSuccess);
    EXPECT_EQ(pt.year, 2009);
    // Months count from 1, unlike tm_mon in the C library, and the year above is the full number.
    EXPECT_EQ(pt.mon, 3);
    EXPECT_EQ(pt.day, 5);
    EXPECT_EQ(pt.hour, 6);
    EXPECT_EQ(pt.min, 57);
    EXPECT_EQ(pt.sec, 4);
    EXPECT_EQ(pt.msec, 123);
    // Weekdays count from Sunday as 0, so Thursday is 4.
    EXPECT_EQ(pt.wday, 4);
    // An unnormalised value decodes like its normal form.
    ASSERT_EQ(TimeDecodeLocal(TimeVal{1236236223, 1123}, &pt), kSuccess);
    EXPECT_EQ(pt.sec, 4);
    EXPECT_EQ(pt.msec, 123);
    if (oldTz != nullptr) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    // Puts the time zone back into effect for tests that run later in this process.
    tzset();

    TimeVal now{};
    ASSERT_EQ(GetTimeOfDay(&now), kSuccess);
    EXPECT_GT(now.sec, 1236236224);
    EXPECT_GE(now.msec, 0);
    EXPECT_LT(now.msec, 1000);
}

}  // namespace
