/*
 * Fills a searcher's place with a name cut to 15 characters, no records and a start that fails.
 */
#include "discovery/Search/PendingSearcher.h"

#include <cstdio>

int PendingSearcher_Init(PendingSearcher* searcher, const char* name) {
    std::snprintf(searcher->name, sizeof searcher->name, "%s", name);
    searcher->recordCount = 0;
    return 0;
}

int PendingSearcher_Start(PendingSearcher* searcher, std::uint32_t, DeviceTypeMask) {
    searcher->recordCount = 0;
    return kSearcherUnavailable;
}
