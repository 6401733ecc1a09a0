#pragma once

#include <cstdint>

// Types shared by the engine, the merge and every protocol searcher.

// One found device. Texts are NUL-terminated inside their fields; a field that a protocol does
// not supply stays zero.
struct DeviceRecord {
    char manufacturer[64];
    char model[64];
    char deviceName[128];
    char ipAddress[16];
    char subnetMask[16];
    std::uint8_t macAddress[6];
    std::uint16_t httpPort;
    std::uint32_t deviceType;  // DeviceType bits
};

// Bits of DeviceRecord::deviceType; 0 means the kind was not determined.
enum DeviceType : std::uint32_t {
    DEVICE_TYPE_CAMERA = 1,  // camera, video server or encoder
    DEVICE_TYPE_DVR = 2,
    DEVICE_TYPE_NVR = 4,
};

// 0: no filter; otherwise a record passes only when deviceType & mask is not 0.
using DeviceTypeMask = std::uint32_t;

// Number of each searcher: its place in the SearchKey and the order of init, start and the
// concatenation of the record tables.
enum SearcherIndex : std::uint16_t {
    SEARCHER_UPNP = 0,
    SEARCHER_AVTECH = 1,
    SEARCHER_PANASONIC = 2,
    SEARCHER_AXIS = 3,
    SEARCHER_SONY = 4,
    SEARCHER_VEXA = 5,
    SEARCHER_COUNT = 6,
};

constexpr int kSearcherRecordCapacity = 256;

struct SearchKey;

// Called once per search: (key, device count, failure count, error flag 0 or -1).
using SearchCompletion = int (*)(SearchKey* key, std::uint16_t deviceCount,
                                 std::uint16_t failureCount, std::int16_t errorFlag);

// How a searcher reports the end of its part of a search: (user data, searcher index, record
// count, failure count, error flag 0 or -1).
using SearcherDoneCallback = void (*)(void* userData, std::uint16_t searcherIndex,
                                      std::uint16_t recordCount, std::uint16_t failureCount,
                                      std::int16_t errorFlag);
