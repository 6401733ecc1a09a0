#include "discovery/Search/Search.h"

#include <algorithm>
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
constexpr unsigned kPollLimitMs = 1000;

// A list of keys, linked through SearchKey::prev and next.
struct KeyList {
    SearchKey* first = nullptr;
    SearchKey* last = nullptr;
};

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
std::mutex reportLock;
std::atomic<SearchKey*> engineKey{nullptr};  // the key of the running engine, for validation

// Takes a mutex that may not exist (the engine is stopped).
class OptionalLock {
  public:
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

namespace {

// One searcher's record table as the merge and the record access see it.
struct RecordTable {
    DeviceRecord* records;
    std::uint16_t* count;
    const char* name;  // brand rule name of the searcher
};

template <class Searcher>
RecordTable TableOfSearcher(Searcher& s) {
    return {s.records, &s.recordCount, s.name};
}

RecordTable TableOf(SearchKey* key, SearcherIndex index) {
    switch (index) {
        case SEARCHER_UPNP:
            return TableOfSearcher(key->ssdp);
        case SEARCHER_AVTECH:
            return TableOfSearcher(key->avtech);
        case SEARCHER_PANASONIC:
            return TableOfSearcher(key->panasonic);
        case SEARCHER_AXIS:
            return TableOfSearcher(key->axis);
        case SEARCHER_SONY:
            return TableOfSearcher(key->sony);
        default:
            return TableOfSearcher(key->ownBrand);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Brand table

const char brandFilterText[] =
    "6;AXIS;3;axis;Axis;AXIS;0;PANASONIC;4;panasonic;Panasonic;pcc;pss;0;SONY;3;SONY;sony;Sony;14;"
    "SNC-CS10;SNC-CS11;SNC-CS50;SNC-DF40;SNC-DF50;SNC-DF70;SNC-DF80;SNC-P1*;SNC-P5*;SNC-RZ25*;"
    "SNC-RZ50*;SNC-RX550*;SNC-RX530*;SNC-RX570*;AVTECH;2;avtech;Avtech;0;VEXA;4;Vexa;Orvane;VOEM;"
    "vexa;0;CORP;0;0;";

int MatchModelPattern(const char* model, const char* pattern) {
    if (model == nullptr) model = "";
    if (pattern == nullptr) pattern = "";
    if (std::strcmp(model, pattern) == 0) return 0;
    const std::size_t length = std::strlen(model);
    if (length != std::strlen(pattern)) return 1;
    for (std::size_t i = 0; i < length; ++i) {
        if (pattern[i] != '*' && pattern[i] != model[i]) return 1;
    }
    return 0;
}

int FindBrandRule(const char* name, const BrandFilterTable* table, const BrandRule** rule) {
    if (name == nullptr || table == nullptr) return 1;
    for (std::uint32_t i = 0; i < table->ruleCount; ++i) {
        const BrandRule& r = table->rules[i];
        if (r.name != nullptr && std::strcmp(r.name, name) == 0) {
            if (rule != nullptr) *rule = &r;
            return 0;
        }
    }
    return 1;
}

namespace {

// Reads the ";"-ended fields of the brand text one at a time.
class FieldReader {
  public:
    explicit FieldReader(const char* text) : text_(text), end_(text + std::strlen(text)) {}
    bool Next(std::string_view& field) {
        if (text_ >= end_) return false;
        const char* stop = static_cast<const char*>(std::memchr(text_, ';', end_ - text_));
        if (stop == nullptr) stop = end_;
        field = std::string_view(text_, stop - text_);
        text_ = stop < end_ ? stop + 1 : end_;
        return true;
    }
    // Fields still to come; no count in the text can ask for more entries than this.
    std::uint32_t Remaining() const {
        std::uint32_t n = 0;
        for (const char* p = text_; p < end_;) {
            const char* stop = static_cast<const char*>(std::memchr(p, ';', end_ - p));
            ++n;
            if (stop == nullptr) break;
            p = stop + 1;
        }
        return n;
    }

  private:
    const char* text_;
    const char* end_;
};

// Optional white space and sign, then digits up to the first other character; 0 without any.
long long DecimalValue(std::string_view field) {
    std::size_t i = 0;
    while (i < field.size() && std::isspace(static_cast<unsigned char>(field[i]))) ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
    long long value = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
        if (value < (1LL << 40)) value = value * 10 + (field[i] - '0');
    }
    return negative ? -value : value;
}

// A count of the text, bounded by the fields left to read (a negative count reads as none).
std::uint32_t CountValue(std::string_view field, const FieldReader& reader) {
    const long long value = DecimalValue(field);
    if (value <= 0) return 0;
    return static_cast<std::uint32_t>(std::min<long long>(value, reader.Remaining()));
}

}  // namespace

// Parses a brand text into a table in `pool`. Entries a short text leaves unread are dropped
// from the counts, so every name, alias and pattern of the table is a text.
BrandFilterTable* ParseBrandFilter(const char* text, Pool* pool) {
    auto* table = static_cast<BrandFilterTable*>(PoolCalloc(pool, 1, sizeof(BrandFilterTable)));
    if (table == nullptr) return nullptr;
    table->pool = pool;
    FieldReader reader(text);
    auto copy = [pool](std::string_view field) -> const char* {
        auto* out = static_cast<char*>(PoolCalloc(pool, 1, field.size() + 1));
        if (out != nullptr) std::memcpy(out, field.data(), field.size());
        return out;
    };
    std::string_view field;
    if (!reader.Next(field)) return table;
    const std::uint32_t ruleCount = CountValue(field, reader);
    table->rules = static_cast<BrandRule*>(PoolCalloc(pool, ruleCount, sizeof(BrandRule)));
    if (table->rules == nullptr) return table;
    for (std::uint32_t r = 0; r < ruleCount; ++r) {
        BrandRule& rule = table->rules[r];
        if (!reader.Next(field) || (rule.name = copy(field)) == nullptr) break;
        table->ruleCount = r + 1;
        if (!reader.Next(field)) break;
        const std::uint32_t aliases = CountValue(field, reader);
        rule.aliases = static_cast<const char**>(PoolCalloc(pool, aliases, sizeof(char*)));
        for (std::uint32_t a = 0; a < aliases && rule.aliases != nullptr; ++a) {
            if (!reader.Next(field) || (rule.aliases[a] = copy(field)) == nullptr) break;
            rule.aliasCount = a + 1;
        }
        if (rule.aliasCount < aliases || !reader.Next(field)) break;
        const std::uint32_t models = CountValue(field, reader);
        rule.modelPatterns = static_cast<const char**>(PoolCalloc(pool, models, sizeof(char*)));
        for (std::uint32_t m = 0; m < models && rule.modelPatterns != nullptr; ++m) {
            if (!reader.Next(field) || (rule.modelPatterns[m] = copy(field)) == nullptr) break;
            rule.modelCount = m + 1;
        }
        if (rule.modelCount < models) break;
    }
    return table;
}

int LoadBrandFilterText(const char* text) {
    OptionalLock guard(filterLock);
    if (brandFilter != nullptr) return -3;
    Pool* pool = PoolCreate(cachingPool, "SearchFilter", kEnginePoolSize, kEnginePoolSize);
    if (pool == nullptr) return -2;
    if (text == nullptr || text[0] == '\0') {
        PoolRelease(pool);
        return -2;
    }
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

const BrandFilterTable* CurrentBrandFilter() {
    OptionalLock guard(filterLock);
    return brandFilter;
}

// ---------------------------------------------------------------------------------------------
// Merge

namespace {

void CopyText(char* target, std::size_t size, const char* source) {
    std::memset(target, 0, size);
    std::memcpy(target, source, strnlen(source, size - 1));
}

// Moves the last record into position i; the vacated last slot is cleared when asked.
void RemoveRecord(RecordTable& table, std::uint16_t i, std::uint16_t& deviceTotal,
                  bool clearVacated) {
    const std::uint16_t last = static_cast<std::uint16_t>(*table.count - 1);
    if (i != last) table.records[i] = table.records[last];
    if (clearVacated) std::memset(&table.records[last], 0, sizeof(DeviceRecord));
    *table.count = last;
    if (deviceTotal > 0) --deviceTotal;
}

// The UPnP record with the lowest index whose address field equals the record's byte for byte.
int FindTwin(const RecordTable& upnp, const DeviceRecord& record) {
    for (std::uint16_t i = 0; i < *upnp.count; ++i) {
        if (std::memcmp(upnp.records[i].ipAddress, record.ipAddress, sizeof record.ipAddress) ==
            0) {
            return i;
        }
    }
    return -1;
}

bool TypeOutsideMask(std::uint32_t deviceType, DeviceTypeMask mask) {
    return mask != 0 && (deviceType & mask) == 0;
}

bool ModelAccepted(const BrandRule& rule, const char* model) {
    if (rule.modelCount == 0) return true;
    for (std::uint32_t m = 0; m < rule.modelCount; ++m) {
        if (MatchModelPattern(model, rule.modelPatterns[m]) == 0) return true;
    }
    return false;
}

bool UpnpRecordAccepted(const BrandFilterTable& filter, const DeviceRecord& record) {
    for (std::uint32_t r = 0; r < filter.ruleCount; ++r) {
        if (filter.rules[r].aliasCount == 0) return true;
    }
    for (std::uint32_t r = 0; r < filter.ruleCount; ++r) {
        const BrandRule& rule = filter.rules[r];
        for (std::uint32_t a = 0; a < rule.aliasCount; ++a) {
            const std::size_t length = strnlen(record.manufacturer, sizeof record.manufacturer);
            if (std::strlen(rule.aliases[a]) == length &&
                std::memcmp(rule.aliases[a], record.manufacturer, length) == 0 &&
                ModelAccepted(rule, record.model)) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

void MergeSearchKey(SearchKey* key, const BrandFilterTable* filter) {
    RecordTable upnp = TableOf(key, SEARCHER_UPNP);
    RecordTable avtech = TableOf(key, SEARCHER_AVTECH);
    RecordTable panasonic = TableOf(key, SEARCHER_PANASONIC);
    RecordTable axis = TableOf(key, SEARCHER_AXIS);
    RecordTable sony = TableOf(key, SEARCHER_SONY);
    RecordTable ownBrand = TableOf(key, SEARCHER_VEXA);
    std::uint16_t& total = key->deviceTotal;
    const DeviceTypeMask mask = key->deviceTypeMask;

    // Own brand: the twin's model and manufacturer replace the record's.
    for (std::uint16_t i = 0; i < *ownBrand.count; ++i) {
        DeviceRecord& record = ownBrand.records[i];
        const int twin = FindTwin(upnp, record);
        if (twin < 0) continue;
        CopyText(record.model, sizeof record.model, upnp.records[twin].model);
        CopyText(record.manufacturer, sizeof record.manufacturer, upnp.records[twin].manufacturer);
        RemoveRecord(upnp, static_cast<std::uint16_t>(twin), total, false);
    }
    // Panasonic: the twin goes, the record stays as it is.
    for (std::uint16_t i = 0; i < *panasonic.count; ++i) {
        const int twin = FindTwin(upnp, panasonic.records[i]);
        if (twin >= 0) RemoveRecord(upnp, static_cast<std::uint16_t>(twin), total, false);
    }
    // AVTECH: the twin's model; the manufacturer stays.
    for (std::uint16_t i = 0; i < *avtech.count; ++i) {
        DeviceRecord& record = avtech.records[i];
        const int twin = FindTwin(upnp, record);
        if (twin < 0) continue;
        CopyText(record.model, sizeof record.model, upnp.records[twin].model);
        RemoveRecord(upnp, static_cast<std::uint16_t>(twin), total, false);
    }
    // Axis: the twin's model and type, and the record leaves when its new type is masked out;
    // a record without a twin shows its model in parentheses.
    for (std::uint16_t i = 0; i < *axis.count;) {
        DeviceRecord& record = axis.records[i];
        const int twin = FindTwin(upnp, record);
        if (twin < 0) {
            // "(" + model + ")", cut to the field's 63 characters.
            char model[sizeof record.model + 3] = "(";  // "(", a full field, ")" and NUL
            const std::size_t length = strnlen(record.model, sizeof record.model);
            std::memcpy(model + 1, record.model, length);
            model[length + 1] = ')';
            model[length + 2] = '\0';
            CopyText(record.model, sizeof record.model, model);
            ++i;
            continue;
        }
        CopyText(record.model, sizeof record.model, upnp.records[twin].model);
        record.deviceType = upnp.records[twin].deviceType;
        RemoveRecord(upnp, static_cast<std::uint16_t>(twin), total, false);
        if (TypeOutsideMask(record.deviceType, mask)) {
            RemoveRecord(axis, i, total, true);
        } else {
            ++i;
        }
    }
    // UPnP records of a kind outside the mask.
    if (mask != 0) {
        for (std::uint16_t i = 0; i < *upnp.count;) {
            if (TypeOutsideMask(upnp.records[i].deviceType, mask)) {
                RemoveRecord(upnp, i, total, false);
            } else {
                ++i;
            }
        }
    }
    if (filter == nullptr) return;
    // Brand tables: a table without a rule empties; a rule with patterns keeps matching models.
    for (RecordTable* table : {&avtech, &axis, &ownBrand, &panasonic, &sony}) {
        const BrandRule* rule = nullptr;
        if (FindBrandRule(table->name, filter, &rule) != 0) {
            total = static_cast<std::uint16_t>(total > *table->count ? total - *table->count : 0);
            *table->count = 0;
            continue;
        }
        for (std::uint16_t i = 0; i < *table->count;) {
            if (ModelAccepted(*rule, table->records[i].model)) {
                ++i;
            } else {
                RemoveRecord(*table, i, total, true);
            }
        }
    }
    for (std::uint16_t i = 0; i < *upnp.count;) {
        if (UpnpRecordAccepted(*filter, upnp.records[i])) {
            ++i;
        } else {
            RemoveRecord(upnp, i, total, true);
        }
    }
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
        ReleaseEngineRuntime();
        return 0;
    }
    ListAppend(freeKeys, key);
    MutexCreateRecursive(enginePool, nullptr, &listLock);
    MutexCreateRecursive(enginePool, nullptr, &filterLock);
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
    engineState = ENGINE_STATE_STOPPING;
    engineKey = nullptr;
    for (SearchKey* k = busyKeys.first; k != nullptr; k = k->next) DestroySearchKey(k);
    for (SearchKey* k = freeKeys.first; k != nullptr; k = k->next) DestroySearchKey(k);
    MutexDestroy(listLock);
    listLock = nullptr;
    FreeBrandFilter();
    MutexDestroy(filterLock);
    filterLock = nullptr;
    busyKeys = KeyList{};
    freeKeys = KeyList{};
    ReleaseEngineRuntime();
    return 0;
}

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
    TimerHeapSetLock(key->timerHeap, key->timerLock, true);
    status =
        ThreadCreate(enginePool, "Search", SearchWorker, key, kWorkerStackSize, &key->workerThread);
    if (status != kSuccess) {
        undo();
        return status;
    }
    PendingSearcher_Init(&key->ssdp, "");
    PendingSearcher_Init(&key->avtech, "AVTECH");
    PendingSearcher_Init(&key->panasonic, "PANASONIC");
    PendingSearcher_Init(&key->axis, "AXIS");
    PendingSearcher_Init(&key->sony, "SONY");
    VEXA_Init(enginePool, key->ioQueue, key->timerHeap, &key->ownBrand, OnSearcherDone, key,
              SEARCHER_VEXA);
    return 0;
}

int DestroySearchKey(SearchKey* key) {
    // The worker leaves its loop within one cycle of the stop request.
    if (key->workerThread != nullptr) ThreadJoin(key->workerThread);
    // Searchers with a destroy operation go here, in index order (SSDP, AVTECH, Panasonic,
    // Axis); the stand-ins hold nothing to destroy.
    const Status status = IoQueueDestroy(key->ioQueue);
    if (status != kSuccess) return status;
    key->ioQueue = nullptr;
    TimerHeapDestroy(key->timerHeap);
    key->timerHeap = nullptr;
    key->timerLock = nullptr;
    ThreadDestroy(key->workerThread);
    key->workerThread = nullptr;
    // The own-brand searcher has no destroy operation; its lock goes with the key.
    MutexDestroy(key->ownBrand.lock);
    key->ownBrand.lock = nullptr;
    return 0;
}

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
        long limit = kPollLimitMs;
        if (PollEvents(key->ioQueue, key->timerHeap, &limit, nullptr) != 0) {
            // A failing poll must not spin: wait out the cycle before the next try.
            ThreadSleep(kPollLimitMs);
        }
    } while (engineState.load() != ENGINE_STATE_STOPPING);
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
    if (key->finishedCount >= SEARCHER_COUNT) return false;
    ++key->finishedCount;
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
    key->completion = completion;
    key->deviceTypeMask = mask;
    const auto duration = static_cast<std::uint32_t>(seconds);
    const int started[SEARCHER_COUNT] = {
        PendingSearcher_Start(&key->ssdp, duration, mask),
        PendingSearcher_Start(&key->avtech, duration, mask),
        PendingSearcher_Start(&key->panasonic, duration, mask),
        PendingSearcher_Start(&key->axis, duration, mask),
        PendingSearcher_Start(&key->sony, duration, mask),
        VEXA_Start(&key->ownBrand, duration, mask),
    };
    for (int status : started) {
        // A failed start counts as finished; when it is the sixth finish, no report will
        // follow, so the search completes here.
        if (status != 0 && CountFinish(key, false, 0, 0, 0)) FinishSearch(key);
    }
    return 0;
}

int SearchGetDevice(SearchKey* key, int index, DeviceRecord* out) {
    if (key == nullptr || key != engineKey.load()) return -1;
    std::lock_guard guard(reportLock);
    const std::uint16_t total = key->deviceTotal;
    if (index < 0 || index >= total) return -1;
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
    if (listLock == nullptr || !ListContains(busyKeys, key)) return -1;
    ListErase(busyKeys, key);
    ListAppend(freeKeys, key);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Searchers not built yet

int PendingSearcher_Init(PendingSearcher* searcher, const char* name) {
    std::snprintf(searcher->name, sizeof searcher->name, "%s", name);
    searcher->recordCount = 0;
    return 0;
}

int PendingSearcher_Start(PendingSearcher* searcher, std::uint32_t, DeviceTypeMask) {
    searcher->recordCount = 0;
    return kSearcherUnavailable;
}
