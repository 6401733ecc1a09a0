#pragma once

// The discovery engine's internals: the search context with its six searchers, the key lists,
// the worker, the merge and the loaded brand table. Used by the engine, its searchers and the
// tests; callers use Search.h.

#include <cstdint>

#include "discovery/Search/AVTECH.h"
#include "discovery/Search/AXIS_MDNS.h"
#include "discovery/Search/BrandFilter.h"
#include "discovery/Search/Panasonic.h"
#include "discovery/Search/PendingSearcher.h"
#include "discovery/Search/Search.h"
#include "discovery/Search/SONY.h"
#include "discovery/Search/SearchTypes.h"
#include "discovery/Search/Upnp.h"
#include "discovery/Search/Vexa.h"
#include "netlib/ioqueue.h"
#include "netlib/mutex.h"
#include "netlib/pool.h"
#include "netlib/thread.h"
#include "netlib/timer.h"

// The search context. One exists while the engine runs.
struct SearchKey {
    SearchKey* prev;  // links in busyKeys or freeKeys
    SearchKey* next;
    SsdpSearcher ssdp;
    AvtechSearcher avtech;
    PanasonicSearcher panasonic;
    AxisSearcher axis;
    SonySearcher sony;
    VexaSearcher ownBrand;
    SearchCompletion completion;
    std::uint16_t finishedCount;
    std::uint16_t deviceTotal;
    std::uint16_t failureCount;
    std::int16_t errorFlag;
    DeviceTypeMask deviceTypeMask;
    netlib::IoQueue* ioQueue;
    netlib::TimerHeap* timerHeap;
    netlib::Lock* timerLock;  // "CGI_TimerHeap", owned by the timer heap
    netlib::Thread* workerThread;
};

enum EngineState : std::uint8_t {
    ENGINE_STATE_STOPPED = 0,
    ENGINE_STATE_RUNNING = 1,
    ENGINE_STATE_STOPPING = 2,
};

// --- engine internals, also used by the local address manager and the tests ---

EngineState GetEngineState();
std::uint16_t EngineRefCount();
int RuntimeAcquire();
int RuntimeRelease();
SearchKey* AcquireSearchKey();
int InitSearchKey(SearchKey* key);
int DestroySearchKey(SearchKey* key);
int SearchWorker(void* key);
// One worker cycle: due timers, then the I/O queue for at most *limitMs (in: the limit, out:
// the wait used). 0, or -1 when a poll failed.
int PollEvents(netlib::IoQueue* ioQueue, netlib::TimerHeap* timerHeap, long* limitMs,
               unsigned* eventCount);

// --- merge and brand table ---

// One searcher's record table as the merge and the record access see it.
struct RecordTable {
    DeviceRecord* records;
    std::uint16_t* count;
    const char* name;  // brand rule name of the searcher
};

// One row of the engine's table of searchers, in SearcherIndex order.
struct SearcherEntry {
    SearcherIndex index;
    // Init with the engine's pool, queue and heap; 0 or a status.
    int (*init)(SearchKey* key, netlib::Pool* pool);
    // Start of one search; 0, or a status (the searcher then counts as finished).
    int (*start)(SearchKey* key, std::uint32_t durationSeconds, DeviceTypeMask mask);
    // The searcher's destroy operation, or none.
    void (*destroy)(SearchKey* key);
    // What the key's end frees of the searcher (its lock); none for a searcher without one.
    void (*release)(SearchKey* key);
    RecordTable (*table)(SearchKey* key);
};

extern const SearcherEntry kSearcherTable[SEARCHER_COUNT];

inline RecordTable TableOf(SearchKey* key, SearcherIndex index) {
    return kSearcherTable[index].table(key);
}

// The SearcherDoneCallback of every searcher; `userData` is the SearchKey.
void OnSearcherDone(void* userData, std::uint16_t searcherIndex, std::uint16_t recordCount,
                    std::uint16_t failureCount, std::int16_t errorFlag);
// Steps of the merge after the sixth report: twins, masks and the brand table (none: skipped).
void MergeSearchKey(SearchKey* key, const BrandFilterTable* filter);
// 0 parsed; -2 empty text (nothing kept); -3 a table is already loaded.
int LoadBrandFilter();
int LoadBrandFilterText(const char* text);
// 0 freed; -1 none loaded.
int FreeBrandFilter();
// The loaded table, or none.
const BrandFilterTable* CurrentBrandFilter();
