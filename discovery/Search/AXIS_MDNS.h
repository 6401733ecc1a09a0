#pragma once

// The Axis searcher: multicast DNS on 224.0.0.251:5353, a PTR query for _axis-video._tcp.local
// every duration / 5 seconds, one memory pool per response. It never reports an error.

#include <cstdint>

#include "discovery/Search/AxisReply.h"
#include "discovery/Search/SearchTypes.h"
#include "discovery/Search/SearcherFrame.h"
#include "netlib/ioqueue.h"
#include "netlib/pool.h"
#include "netlib/timer.h"

// The frame, whose socketFd is the socket kept for leaving the group; errorFlag stays 0.
using AxisSearcher = SearcherFrame;

extern const SearcherProfile kAxisProfile;
// Cap of the response pools' factory.
constexpr std::size_t kAxisFactoryCapacity = 10000;

int AXIS_Init(netlib::Pool* pool, netlib::IoQueue* ioQueue, netlib::TimerHeap* timerHeap,
              AxisSearcher* searcher, SearcherDoneCallback doneCallback, void* userData,
              std::uint16_t searcherIndex);
int AXIS_Start(AxisSearcher* searcher, std::uint32_t durationSeconds, DeviceTypeMask mask);
// Sends the query once. 0.
int AXIS_SendQuery(AxisSearcher* searcher);
void AXIS_PostRecv(AxisSearcher* searcher);
void AXIS_OnRead(netlib::IoKey* key, netlib::OpKey* op, ssize_t bytesRead);
void AXIS_OnWrite(netlib::IoKey* key, netlib::OpKey* op, ssize_t bytesSent);
void AXIS_OnTimer(netlib::TimerHeap* heap, netlib::TimerEntry* entry);
// Frees the response pools' factory, the socket and the lock. 0; 1 when there is no lock.
int AXIS_destroy(AxisSearcher* searcher);
