#pragma once

// The discovery engine as its callers see it: a reference-counted engine that runs timed
// searches with six protocol searchers on one worker thread "Search", merges and filters their
// records and hands them out by index. The search context is opaque here.

#include "discovery/Search/SearchTypes.h"

struct SearchKey;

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
