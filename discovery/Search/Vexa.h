#pragma once

// The own-brand searcher: the maker's short broadcast protocol on UDP port 4022.

#include <cstdint>

#include "common/short_packet.h"
#include "discovery/Search/SearchTypes.h"
#include "discovery/Search/SearcherFrame.h"
#include "netlib/ioqueue.h"
#include "netlib/mutex.h"
#include "netlib/pool.h"
#include "netlib/timer.h"

constexpr std::uint32_t kVexaBufferSize = kSearcherBufferSize;
constexpr std::uint32_t kVexaQueryLength = ShortPacket::kSize;
constexpr std::uint16_t kVexaPort = ShortPacket::kPort;
constexpr char kVexaManufacturer[] = "Orvane";

// The own-brand searcher is the plain frame.
using VexaSearcher = SearcherFrame;

extern const SearcherProfile kVexaProfile;

int VEXA_Init(netlib::Pool* pool, netlib::IoQueue* ioQueue, netlib::TimerHeap* timerHeap,
              VexaSearcher* searcher, SearcherDoneCallback doneCallback, void* userData,
              std::uint16_t searcherIndex);
int VEXA_Start(VexaSearcher* searcher, std::uint32_t durationSeconds, DeviceTypeMask mask);
// Writes the 74-byte query when `*length` (the capacity) is at least 74; sets `*length` to 74.
int VEXA_BuildQuery(std::uint8_t* buffer, std::uint32_t* length);
int VEXA_SendRequest(VexaSearcher* searcher);
void VEXA_PostRecv(VexaSearcher* searcher);
void VEXA_OnRead(netlib::IoKey* key, netlib::OpKey* op, ssize_t bytesRead);
void VEXA_OnWrite(netlib::IoKey* key, netlib::OpKey* op, ssize_t bytesSent);
void VEXA_OnTimer(netlib::TimerHeap* heap, netlib::TimerEntry* entry);
// Turns a reply (a buffer of at least 71 bytes, zero beyond the datagram) into `*record`.
// 0: stored; 1: rejected (not a reply, or an address already in table[0..count-1]).
int VEXA_ParseReply(const std::uint8_t* buffer, ssize_t bytesRead, DeviceRecord* record,
                    const DeviceRecord* table, std::uint16_t count);
// Resend period of a search: duration / 3, at least 1 second.
std::uint32_t VEXA_ResendPeriod(std::uint32_t durationSeconds);
