#pragma once

// The UPnP description fetch: for every new pair of description URL and answering address, one
// TCP fetch of the description from the answering address, mapped to a DeviceRecord. The fetch
// set reports the SSDP searcher's completion once the SSDP phase is over and every fetch has
// ended.

#include <cstdint>

#include "discovery/Search/DeviceInfoReply.h"
#include "discovery/Search/SearchTypes.h"
#include "discovery/Search/SsdpMessage.h"
#include "netlib/ioqueue.h"
#include "netlib/pool.h"
#include "netlib/timer.h"

struct SsdpSearcher;
struct DescriptionFetchSet;

constexpr int kDeviceFetchCapacity = 256;
constexpr long kDeviceFetchLimitSeconds = 3;
constexpr int kDeviceTimeoutTimerId = 0;
// Fetch statuses given to Device_FinishFetch.
constexpr int kDeviceFetchDone = 0;
constexpr int kDeviceFetchFailed = -1;
constexpr int kDeviceFetchTimedOut = -10;

struct DeviceLocation {
    char url[kSsdpUrlSize];
    char senderIp[16];
};

// One TCP description fetch.
struct FetchSlot {
    netlib::IoKey* socketKey;  // null when the slot holds no socket
    netlib::OpKey readOpKey;
    netlib::OpKey writeOpKey;
    netlib::TimerEntry timeoutTimer;  // id 0: the 3-second limit
    char senderIp[16];
    char urlHost[kDeviceHostSize];
    std::uint16_t urlPort;
    std::uint16_t hostFlag;  // 1 when urlHost equals senderIp, 2 otherwise
    char urlPath[kDevicePathSize];
    // The reply; one byte more than the longest reply taken tells a longer one, and one more
    // holds the terminator.
    char reply[kDeviceReplySize + 2];
    std::uint32_t writePosition;  // bytes of the reply received
    char request[kDeviceRequestSize];
    std::uint32_t requestLength;
    std::uint32_t requestSent;
    std::uint32_t localAddress;  // held from the local address manager; 0 when none
    bool finished;               // Device_FinishFetch has run for this slot
    DescriptionFetchSet* fetchSet;
};

struct DescriptionFetchSet {
    DeviceLocation locations[kDeviceFetchCapacity];
    FetchSlot fetchSlots[kDeviceFetchCapacity];  // slot i serves location i
    std::uint32_t phaseOver;  // 1 once the SSDP phase has ended
    std::uint16_t startedCount;
    std::uint16_t completedCount;
    std::uint16_t resultCount;
    std::uint16_t timeoutCount;
    DeviceRecord results[kSearcherRecordCapacity];  // the SSDP searcher's records
    bool reported;  // the completion of this search has been made
    SsdpSearcher* owner;
    netlib::Pool* pool;
    netlib::IoQueue* ioQueue;
    netlib::TimerHeap* timerHeap;
};

// 0; the set zeroed and the engine objects and the owner stored.
int Device_InitFetchSet(netlib::Pool* pool, netlib::IoQueue* ioQueue,
                        netlib::TimerHeap* timerHeap, DescriptionFetchSet* set,
                        SsdpSearcher* owner);
// Zeroes the set for a new search, keeping the owner and the engine objects.
void Device_ResetFetchSet(DescriptionFetchSet* set);
// Starts a fetch for a URL and answering address not seen in this search.
void Device_AddLocation(const char* url, const char* senderIp, DescriptionFetchSet* set);
// Reports the completion when the phase is over and every started fetch has ended; once per
// search. 0.
int Device_CheckFetchesDone(DescriptionFetchSet* set);
// The owner's errorFlag := -1, then Device_CheckFetchesDone. 0.
int Device_FailSsdpSearch(DescriptionFetchSet* set);
// Unregisters the socket of every started slot that still holds one. 0.
int Device_CloseFetchSlots(DescriptionFetchSet* set);

// Internal steps, named for the tests.
int Device_Connect(const char* url, const char* senderIp, int slotIndex, DescriptionFetchSet* set);
void Device_FinishFetch(FetchSlot* slot, std::uint32_t deviceType, int status);
