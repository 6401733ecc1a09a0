/*
 * Keeps one reference-counted engine and runs timed searches on its single key. SearchEngineStart
 * builds the pools, the key and its worker; SearchStart moves the key from freeKeys to busyKeys
 * and starts the searchers of kSearcherTable, whose timers and sockets the worker serves through
 * PollEvents. Reports through OnSearcherDone and failed starts are both counted by CountFinish,
 * and the last one leads to FinishSearch, which merges the tables and calls the completion.
 * Callers then copy records with SearchGetDevice and return the key with SearchRelease.
 */
#include "discovery/Search/SearchEngine.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>

#include "discovery/Search/LocalAddress.h"
#include "discovery/Search/LogWriter.h"
#include "netlib/runtime.h"

using namespace netlib;

namespace {

constexpr std::size_t kEnginePoolSize = 4000;
constexpr std::size_t kMaxSockets = 128;
constexpr std::size_t kMaxTimers = 128;
constexpr std::size_t kWorkerStackSize = 94208;
// Also bounds how long a stop waits for an idle worker, which looks at engineState once per cycle.
constexpr unsigned kPollLimitMs = 1000;

// A list of keys, linked through SearchKey::prev and next.
struct KeyList {
    SearchKey* first = nullptr;
    SearchKey* last = nullptr;
};

// The links live in the key itself, so a key can be in one list at a time and must be erased from
// the old list before it is appended here.
void ListAppend(KeyList& list, SearchKey* key) {
    key->next = nullptr;
    key->prev = list.last;
    if (list.last != nullptr) {
        list.last->next = key;
    } else {
        list.first = key;
    }
    list.last = key;
}

// The key must be in this very list. A missing neighbour means the key is at that end, so erasing
// the only key sets both first and last to null.
void ListErase(KeyList& list, SearchKey* key) {
    if (key->prev != nullptr) {
        key->prev->next = key->next;
    } else {
        list.first = key->next;
    }
    if (key->next != nullptr) {
        key->next->prev = key->prev;
    } else {
        list.last = key->prev;
    }
    key->prev = key->next = nullptr;
}

// Compares addresses and never reads through the key passed in, so a pointer from a caller can be
// tested before it is used.
bool ListContains(const KeyList& list, const SearchKey* key) {
    for (const SearchKey* k = list.first; k != nullptr; k = k->next) {
        if (k == key) return true;
    }
    return false;
}

// Engine state. Start and stop run on the control's thread and are serialised by
// engineControlLock; engineState is shared with the worker; the key counters are guarded by
// reportLock, the lists by listLock and the brand table by filterLock.
std::mutex engineControlLock;
std::uint16_t engineRefCount = 0;
std::atomic<EngineState> engineState{ENGINE_STATE_STOPPED};
CachingPool* cachingPool = nullptr;
Pool* enginePool = nullptr;
KeyList busyKeys;
KeyList freeKeys;
Mutex* listLock = nullptr;
Mutex* filterLock = nullptr;
BrandFilterTable* brandFilter = nullptr;
std::int32_t runtimeRefCount = 0;
// Not recursive, so code holding it must not call anything that takes it again. Where filterLock
// is needed too, filterLock is taken first.
std::mutex reportLock;
// Atomic because SearchGetDevice reads it without engineControlLock.
std::atomic<SearchKey*> engineKey{nullptr};  // the key of the running engine, for validation

// Takes a mutex that may not exist (the engine is stopped).
class OptionalLock {
  public:
    // Keeps its own copy of the pointer, so the destructor unlocks the mutex that was locked even
    // if the global has changed since.
    explicit OptionalLock(Mutex* mutex) : mutex_(mutex) {
        if (mutex_ != nullptr) MutexLock(mutex_);
    }
    ~OptionalLock() {
        if (mutex_ != nullptr) MutexUnlock(mutex_);
    }
    OptionalLock(const OptionalLock&) = delete;
    OptionalLock& operator=(const OptionalLock&) = delete;

  private:
    Mutex* mutex_;
};

}  // namespace

int LoadBrandFilterText(const char* text) {
    OptionalLock guard(filterLock);
    // Checked before the text, so an empty text also gives -3 while a table is loaded.
    if (brandFilter != nullptr) return -3;
    Pool* pool = PoolCreate(cachingPool, "SearchFilter", kEnginePoolSize, kEnginePoolSize);
    if (pool == nullptr) return -2;
    if (text == nullptr || text[0] == '\0') {
        PoolRelease(pool);
        return -2;
    }
    // On success the pool lives on with the table and FreeBrandFilter releases it through
    // brandFilter->pool; the failure paths have to release it here.
    brandFilter = ParseBrandFilter(text, pool);
    if (brandFilter == nullptr) {
        PoolRelease(pool);
        return -2;
    }
    return 0;
}

int LoadBrandFilter() {
    return LoadBrandFilterText(brandFilterText);
}

int FreeBrandFilter() {
    OptionalLock guard(filterLock);
    if (brandFilter == nullptr) return -1;
    PoolRelease(brandFilter->pool);
    brandFilter = nullptr;
    return 0;
}

// The lock covers only the read of the pointer. The table stays valid until FreeBrandFilter
// releases its pool, so callers must not keep the pointer past that.
const BrandFilterTable* CurrentBrandFilter() {
    OptionalLock guard(filterLock);
    return brandFilter;
}

// ---------------------------------------------------------------------------------------------
// Engine

EngineState GetEngineState() {
    return engineState.load();
}

std::uint16_t EngineRefCount() {
    std::lock_guard guard(engineControlLock);
    return engineRefCount;
}

int RuntimeAcquire() {
    if (runtimeRefCount < 0) return kNotFound;
    if (runtimeRefCount > 0) {
        ++runtimeRefCount;
        return kSuccess;
    }
    const Status status = netlib::Init();
    // A failed Init leaves the count at 0, so the next acquire tries again.
    if (status == kSuccess) runtimeRefCount = 1;
    return status;
}

int RuntimeRelease() {
    if (runtimeRefCount <= 0) return kNotFound;
    if (--runtimeRefCount == 0) netlib::Shutdown();
    return kSuccess;
}

// Undoes what SearchEngineStart acquired before its first key: local addresses, the engine's
// pools and the runtime; the engine is stopped after it.
static void ReleaseEngineRuntime() {
    ReleaseLocalAddresses();
    PoolRelease(enginePool);
    enginePool = nullptr;
    CachingPoolDestroy(cachingPool);
    cachingPool = nullptr;
    RuntimeRelease();
    engineState = ENGINE_STATE_STOPPED;
    engineRefCount = 0;
}

int SearchEngineStart() {
    std::lock_guard guard(engineControlLock);
    if (engineRefCount != 0) {
        // Further references share the running engine; each needs its own SearchEngineStop.
        ++engineRefCount;
        return 0;
    }
    RuntimeAcquire();
    CachingPoolCreate(0, &cachingPool);
    enginePool = PoolCreate(cachingPool, "Test", kEnginePoolSize, kEnginePoolSize);
    busyKeys = KeyList{};
    freeKeys = KeyList{};
    RefreshLocalAddresses();
    void* memory = PoolCalloc(enginePool, 1, sizeof(SearchKey));
    SearchKey* key = memory != nullptr ? new (memory) SearchKey{} : nullptr;
    if (key == nullptr || InitSearchKey(key) != 0) {
        // The result is still 0, but the reference count stays at 0, so the next call builds
        // everything anew.
        ReleaseEngineRuntime();
        return 0;
    }
    // No list lock is needed yet: listLock is still null, and AcquireSearchKey refuses to hand out
    // a key until it exists.
    ListAppend(freeKeys, key);
    MutexCreateRecursive(enginePool, nullptr, &listLock);
    MutexCreateRecursive(enginePool, nullptr, &filterLock);
    // The result may be ignored: without a table, MergeSearchKey gets null and skips the brand
    // step.
    LoadBrandFilter();
    engineKey = key;
    engineState = ENGINE_STATE_RUNNING;
    ++engineRefCount;
    return 0;
}

int SearchEngineStop() {
    std::lock_guard guard(engineControlLock);
    if (engineRefCount == 0) return 1;
    if (engineRefCount > 1) {
        --engineRefCount;
        return 0;
    }
    // Must come before the keys are destroyed, because DestroySearchKey joins a worker that leaves
    // its loop only on this state.
    engineState = ENGINE_STATE_STOPPING;
    engineKey = nullptr;
    // Reading k->next after the destroy works because DestroySearchKey ends the key's resources
    // but leaves its memory and links alone.
    for (SearchKey* k = busyKeys.first; k != nullptr; k = k->next) DestroySearchKey(k);
    for (SearchKey* k = freeKeys.first; k != nullptr; k = k->next) DestroySearchKey(k);
    MutexDestroy(listLock);
    listLock = nullptr;
    // Runs before filterLock is destroyed, since it takes that lock, and before
    // ReleaseEngineRuntime, since the table's pool came from cachingPool.
    FreeBrandFilter();
    MutexDestroy(filterLock);
    filterLock = nullptr;
    busyKeys = KeyList{};
    freeKeys = KeyList{};
    ReleaseEngineRuntime();
    return 0;
}

// Builds the queue, the timer heap and its lock before the thread that uses them, and undoes the
// earlier steps when a later one fails, so a non-zero status leaves no worker behind.
int InitSearchKey(SearchKey* key) {
    Status status = IoQueueCreate(enginePool, kMaxSockets, &key->ioQueue);
    if (status != kSuccess) return status;
    status = TimerHeapCreate(enginePool, kMaxTimers, &key->timerHeap);
    if (status != kSuccess) {
        IoQueueDestroy(key->ioQueue);
        key->ioQueue = nullptr;
        return status;
    }
    auto undo = [key] {
        IoQueueDestroy(key->ioQueue);
        TimerHeapDestroy(key->timerHeap);  // deletes the lock it owns
        key->ioQueue = nullptr;
        key->timerHeap = nullptr;
        key->timerLock = nullptr;
    };
    status = LockCreateRecursiveMutex(enginePool, "CGI_TimerHeap", &key->timerLock);
    if (status != kSuccess) {
        undo();
        return status;
    }
    // The true hands the lock to the heap, so undo and DestroySearchKey only clear key->timerLock;
    // destroying it there would free it twice.
    TimerHeapSetLock(key->timerHeap, key->timerLock, true);
    // The worker may start polling at once, before the searchers are initialised. That works
    // because it reads only the queue and heap, and because its loop ends on STOPPING rather than
    // waiting for RUNNING.
    status =
        ThreadCreate(enginePool, "Search", SearchWorker, key, kWorkerStackSize, &key->workerThread);
    if (status != kSuccess) {
        undo();
        return status;
    }
    for (const SearcherEntry& searcher : kSearcherTable) searcher.init(key, enginePool);
    return 0;
}

// Joining first means no worker callback can run while the searchers are taken down. The
// searchers' destroy operations follow while the queue and heap still exist, and their remaining
// locks are released after both.
int DestroySearchKey(SearchKey* key) {
    // The worker leaves its loop within one cycle of the stop request.
    if (key->workerThread != nullptr) ThreadJoin(key->workerThread);
    // Searchers with a destroy operation, in index order (SSDP, AVTECH, Panasonic, Axis).
    for (const SearcherEntry& searcher : kSearcherTable) {
        if (searcher.destroy != nullptr) searcher.destroy(key);
    }
    const Status status = IoQueueDestroy(key->ioQueue);
    if (status != kSuccess) return status;
    key->ioQueue = nullptr;
    TimerHeapDestroy(key->timerHeap);
    key->timerHeap = nullptr;
    key->timerLock = nullptr;
    ThreadDestroy(key->workerThread);
    key->workerThread = nullptr;
    // Searchers without a destroy operation keep a lock that goes with the key.
    for (const SearcherEntry& searcher : kSearcherTable) {
        if (searcher.release != nullptr) searcher.release(key);
    }
    return 0;
}

// Runs due timers first, then waits for I/O no longer than the next timer allows. With a limit of
// 1000 ms and the next timer due in 250 ms, the wait is 250 ms and *limitMs becomes 250. On
// failure neither output is written.
int PollEvents(IoQueue* ioQueue, TimerHeap* timerHeap, long* limitMs, unsigned* eventCount) {
    TimeVal limit = TimeValFromMsec(*limitMs);
    TimeValNormalize(&limit);
    TimeVal next{};
    const unsigned timers = TimerHeapPoll(timerHeap, &next);
    const TimeVal wait = TimeValCompare(next, limit) < 0 ? next : limit;
    const int events = IoQueuePoll(ioQueue, &wait);
    if (events < 0) return -1;
    if (eventCount != nullptr) *eventCount = timers + static_cast<unsigned>(events);
    *limitMs = TimeValToMsec(wait);
    return 0;
}

int SearchWorker(void* arg) {
    auto* key = static_cast<SearchKey*>(arg);
    do {
        // Set afresh in each cycle because PollEvents overwrites it with the wait used; otherwise
        // one short wait would cap all later ones.
        long limit = kPollLimitMs;
        if (PollEvents(key->ioQueue, key->timerHeap, &limit, nullptr) != 0) {
            // A failing poll must not spin: wait out the cycle before the next try.
            ThreadSleep(kPollLimitMs);
        }
    } while (engineState.load() != ENGINE_STATE_STOPPING);
    // Suits an engine with one worker: another one would no longer see STOPPING after this store.
    engineState = ENGINE_STATE_STOPPED;
    return 0;
}

SearchKey* AcquireSearchKey() {
    SearchKey* key = nullptr;
    {
        OptionalLock guard(listLock);
        if (listLock == nullptr || freeKeys.first == nullptr) return nullptr;
        key = freeKeys.first;
        ListErase(freeKeys, key);
        ListAppend(busyKeys, key);
    }
    // Counters are cleared before the key is returned, so no searcher of the new search can report
    // into old values.
    std::lock_guard guard(reportLock);
    key->errorFlag = 0;
    key->deviceTotal = 0;
    key->finishedCount = 0;
    key->failureCount = 0;
    return key;
}

namespace {

// Merge, filter and completion, once per search, by whoever made the sixth finish.
void FinishSearch(SearchKey* key) {
    {
        // The merge moves records and sets the total; readers by index hold the same lock.
        OptionalLock guard(filterLock);
        std::lock_guard records(reportLock);
        MergeSearchKey(key, brandFilter);
    }
    std::uint16_t total = 0;
    std::uint16_t failures = 0;
    std::int16_t error = 0;
    {
        std::lock_guard guard(reportLock);
        total = key->deviceTotal;
        failures = key->failureCount;
        error = key->errorFlag;
    }
    // Both locks are free by now, so the completion may call SearchGetDevice, which takes
    // reportLock. After an error it gets zero counts and -1, whatever the tables hold.
    if (key->completion == nullptr) return;
    if (error != 0) {
        key->completion(key, 0, 0, -1);
    } else {
        key->completion(key, total, failures, 0);
    }
}

// Counts one finish of the current search; true when it was the sixth.
bool CountFinish(SearchKey* key, bool reported, std::uint16_t recordCount,
                 std::uint16_t failureCount, std::int16_t errorFlag) {
    std::lock_guard guard(reportLock);
    // Extra reports after the last finish are ignored, so true is returned once per search and the
    // completion cannot run twice.
    if (key->finishedCount >= SEARCHER_COUNT) return false;
    ++key->finishedCount;
    // A failed start only counts as finished. An error report marks the whole search and its
    // counts are dropped: reports of 2 and 3 records plus one error give a total of 5 with
    // errorFlag -1.
    if (reported) {
        if (errorFlag != 0) {
            key->errorFlag = -1;
        } else {
            key->deviceTotal = static_cast<std::uint16_t>(key->deviceTotal + recordCount);
            key->failureCount = static_cast<std::uint16_t>(key->failureCount + failureCount);
        }
    }
    return key->finishedCount == SEARCHER_COUNT;
}

}  // namespace

void OnSearcherDone(void* userData, std::uint16_t /*searcherIndex*/, std::uint16_t recordCount,
                    std::uint16_t failureCount, std::int16_t errorFlag) {
    auto* key = static_cast<SearchKey*>(userData);
    if (CountFinish(key, true, recordCount, failureCount, errorFlag)) FinishSearch(key);
}

int SearchStart(SearchKey** out, int seconds, SearchCompletion completion, DeviceTypeMask mask) {
    SearchKey* key = AcquireSearchKey();
    if (key == nullptr) {
        ENGINE_LOG(4, "Error:NO Free pSearchKey\n");
        return -1;
    }
    *out = key;
    // The completion and mask are stored before any searcher starts, since a finish can come while
    // this function is still running.
    key->completion = completion;
    key->deviceTypeMask = mask;
    const auto duration = static_cast<std::uint32_t>(seconds);
    int started[SEARCHER_COUNT];
    for (const SearcherEntry& searcher : kSearcherTable) {
        started[searcher.index] = searcher.start(key, duration, mask);
    }
    // Failures are counted only after every searcher has had its start. If all of them fail, the
    // completion runs on the caller's thread before SearchStart returns.
    for (int status : started) {
        // A failed start counts as finished; when it is the sixth finish, no report will
        // follow, so the search completes here.
        if (status != 0 && CountFinish(key, false, 0, 0, 0)) FinishSearch(key);
    }
    return 0;
}

int SearchGetDevice(SearchKey* key, int index, DeviceRecord* out) {
    // The null test is needed on its own because engineKey is null too while the engine is
    // stopped. Comparing addresses rejects a stale key without reading it.
    if (key == nullptr || key != engineKey.load()) return -1;
    std::lock_guard guard(reportLock);
    const std::uint16_t total = key->deviceTotal;
    if (index < 0 || index >= total) return -1;
    // Treats the tables as one long list by taking off each table's count. With counts 2, 0 and 3,
    // index 3 becomes 1 after the first table, stays 1 after the empty one and picks record 1 of
    // the third.
    for (int s = 0; s < SEARCHER_COUNT; ++s) {
        const RecordTable table = TableOf(key, static_cast<SearcherIndex>(s));
        if (index < *table.count) {
            *out = table.records[index];
            return 0;
        }
        index -= *table.count;
    }
    return -1;  // the tables hold fewer records than the total (a search with an error)
}

int SearchRelease(SearchKey* key) {
    if (key == nullptr) return -1;
    OptionalLock guard(listLock);
    // Only a busy key passes, so releasing the same key twice gives -1 and cannot link it into
    // freeKeys a second time.
    if (listLock == nullptr || !ListContains(busyKeys, key)) return -1;
    ListErase(busyKeys, key);
    ListAppend(freeKeys, key);
    return 0;
}

