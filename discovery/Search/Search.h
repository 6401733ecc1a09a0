#pragma once

// The discovery engine: a reference-counted set of functions over process-wide state that runs
// timed searches with six protocol searchers on one worker thread "Search", merges and filters
// their records and hands them out by index.

#include <atomic>
#include <cstdint>

#include "discovery/Search/PendingSearcher.h"
#include "discovery/Search/SearchTypes.h"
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

// One rule of the brand table.
struct BrandRule {
    const char* name;
    std::uint32_t aliasCount;
    const char** aliases;  // manufacturer texts of UPnP records
    std::uint32_t modelCount;
    const char** modelPatterns;  // none: every model is accepted
};

struct BrandFilterTable {
    netlib::Pool* pool;  // holds the table, its rules and their texts
    std::uint32_t ruleCount;
    BrandRule* rules;
};

extern const char brandFilterText[];

// --- operations for the discovery control (its thread) ---

// 0 always; the first reference starts the engine.
int SearchEngineStart();
// 0 when a reference was given back; 1 when the engine holds none.
int SearchEngineStop();
// 0 and the key in *key when the search runs; -1 when no key is free (*key not written).
int SearchStart(SearchKey** key, int seconds, SearchCompletion completion, DeviceTypeMask mask);
// 0 and a copy of record `index` of the six tables in searcher order; -1 out of range.
int SearchGetDevice(SearchKey* key, int index, DeviceRecord* out);
// 0 when the key was busy and is now free; -1 otherwise.
int SearchRelease(SearchKey* key);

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
// The table in a pool of its own, parsed from any text.
BrandFilterTable* ParseBrandFilter(const char* text, netlib::Pool* pool);
// 0 and the first rule named exactly `name`; 1 when there is none.
int FindBrandRule(const char* name, const BrandFilterTable* table, const BrandRule** rule);
// 0 when the model matches the pattern ("*" is exactly one character); 1 otherwise.
int MatchModelPattern(const char* model, const char* pattern);
// The loaded table, or none.
const BrandFilterTable* CurrentBrandFilter();
