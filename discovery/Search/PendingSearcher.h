#pragma once

// Stand-in for a protocol searcher that is not part of the engine yet: it has a name and an
// empty record table, and its Start fails, so a search counts it as finished at once.

#include <cstdint>

#include "discovery/Search/SearchTypes.h"
#include "netlib/status.h"

struct PendingSearcher {
    char name[16];
    std::uint16_t recordCount;
    DeviceRecord records[kSearcherRecordCapacity];
};

// Status of a start of a searcher that is not available.
constexpr int kSearcherUnavailable = netlib::kNotFound;

int PendingSearcher_Init(PendingSearcher* searcher, const char* name);
int PendingSearcher_Start(PendingSearcher* searcher, std::uint32_t durationSeconds,
                          DeviceTypeMask mask);

