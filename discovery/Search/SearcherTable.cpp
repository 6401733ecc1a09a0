/*
 * Gives the engine one uniform way to drive six searchers whose functions and state types differ.
 * Each row wraps a searcher's own functions in lambdas that capture nothing and reach their state
 * through the SearchKey passed in. A searcher is initialised with the key's shared I/O queue and
 * timer heap, then started with a duration and mask, and its results are read through a
 * RecordTable.
 */
#include "discovery/Search/SearchEngine.h"

// The engine's table of searchers: how each is made, started, destroyed and read. A searcher
// joins the engine with its member in SearchKey and its row here.

namespace {

// Serves searchers that keep their records in their own table. The count is passed by address, so
// a reader sees its current value and not the one at the time of this call.
template <class Searcher>
RecordTable TableOfSearcher(Searcher& s) {
    return {s.records, &s.recordCount, s.name};
}

}  // namespace

// Rows follow the SearcherIndex order, and the index at the head of a row has to match the one in
// its init call. Each row sets either a destroy function or, for Sony and Vexa, a Frame_Release
// call, and leaves the other null, so a caller has to test both. Frame_Release frees only the
// lock; it neither stops timers nor closes a socket.
const SearcherEntry kSearcherTable[SEARCHER_COUNT] = {
    {SEARCHER_UPNP,
     [](SearchKey* key, netlib::Pool* pool) {
         // The key goes in as user data and comes back to OnSearcherDone, where the index tells
         // which searcher has finished.
         return SSDP_Init(pool, key->ioQueue, key->timerHeap, &key->ssdp, OnSearcherDone, key,
                          SEARCHER_UPNP);
     },
     [](SearchKey* key, std::uint32_t duration, DeviceTypeMask mask) {
         return SSDP_Start(&key->ssdp, duration, mask);
     },
     [](SearchKey* key) { SSDP_destroy(&key->ssdp); }, nullptr,
     // The UPnP records are the description fetches' results; they have no brand rule name.
     [](SearchKey* key) {
         return RecordTable{key->ssdp.fetchSet.results, &key->ssdp.fetchSet.resultCount, ""};
     }},
    {SEARCHER_AVTECH,
     [](SearchKey* key, netlib::Pool* pool) {
         return AVTech_Init(pool, key->ioQueue, key->timerHeap, &key->avtech, OnSearcherDone, key,
                            SEARCHER_AVTECH);
     },
     [](SearchKey* key, std::uint32_t duration, DeviceTypeMask mask) {
         return AVTech_Start(&key->avtech, duration, mask);
     },
     [](SearchKey* key) { AVTech_destroy(&key->avtech); }, nullptr,
     [](SearchKey* key) { return TableOfSearcher(key->avtech); }},
    {SEARCHER_PANASONIC,
     [](SearchKey* key, netlib::Pool* pool) {
         return PCC_Init(pool, key->ioQueue, key->timerHeap, &key->panasonic, OnSearcherDone, key,
                         SEARCHER_PANASONIC);
     },
     [](SearchKey* key, std::uint32_t duration, DeviceTypeMask mask) {
         return PCC_Start(&key->panasonic, duration, mask);
     },
     [](SearchKey* key) { PCC_destroy(&key->panasonic); }, nullptr,
     [](SearchKey* key) { return TableOfSearcher(key->panasonic); }},
    {SEARCHER_AXIS,
     [](SearchKey* key, netlib::Pool* pool) {
         return AXIS_Init(pool, key->ioQueue, key->timerHeap, &key->axis, OnSearcherDone, key,
                          SEARCHER_AXIS);
     },
     [](SearchKey* key, std::uint32_t duration, DeviceTypeMask mask) {
         return AXIS_Start(&key->axis, duration, mask);
     },
     [](SearchKey* key) { AXIS_destroy(&key->axis); }, nullptr,
     [](SearchKey* key) { return TableOfSearcher(key->axis); }},
    {SEARCHER_SONY,
     [](SearchKey* key, netlib::Pool* pool) {
         return SONY_Init(pool, key->ioQueue, key->timerHeap, &key->sony, OnSearcherDone, key,
                          SEARCHER_SONY);
     },
     [](SearchKey* key, std::uint32_t duration, DeviceTypeMask mask) {
         return SONY_Start(&key->sony, duration, mask);
     },
     nullptr, [](SearchKey* key) { Frame_Release(&key->sony); },
     [](SearchKey* key) { return TableOfSearcher(key->sony); }},
    {SEARCHER_VEXA,
     [](SearchKey* key, netlib::Pool* pool) {
         return VEXA_Init(pool, key->ioQueue, key->timerHeap, &key->ownBrand, OnSearcherDone, key,
                          SEARCHER_VEXA);
     },
     [](SearchKey* key, std::uint32_t duration, DeviceTypeMask mask) {
         return VEXA_Start(&key->ownBrand, duration, mask);
     },
     nullptr, [](SearchKey* key) { Frame_Release(&key->ownBrand); },
     [](SearchKey* key) { return TableOfSearcher(key->ownBrand); }},
};
