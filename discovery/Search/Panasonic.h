#pragma once

// The Panasonic searcher: the 70-byte request broadcast to UDP port 10670 from 0.0.0.0:10669
// (SO_REUSEADDR), on the plain frame; every diagnostic goes to standard output.

#include <cstdint>

#include "discovery/Search/PCCReply.h"
#include "discovery/Search/SearchTypes.h"
#include "discovery/Search/SearcherFrame.h"
#include "netlib/ioqueue.h"
#include "netlib/pool.h"
#include "netlib/timer.h"

using PanasonicSearcher = SearcherFrame;

extern const SearcherProfile kPanasonicProfile;

int PCC_Init(netlib::Pool* pool, netlib::IoQueue* ioQueue, netlib::TimerHeap* timerHeap,
             PanasonicSearcher* searcher, SearcherDoneCallback doneCallback, void* userData,
             std::uint16_t searcherIndex);
int PCC_Start(PanasonicSearcher* searcher, std::uint32_t durationSeconds, DeviceTypeMask mask);
int PCC_SendRequest(PanasonicSearcher* searcher);
void PCC_PostRecv(PanasonicSearcher* searcher);
void PCC_OnRead(netlib::IoKey* key, netlib::OpKey* op, ssize_t bytesRead);
void PCC_OnWrite(netlib::IoKey* key, netlib::OpKey* op, ssize_t bytesSent);
void PCC_OnTimer(netlib::TimerHeap* heap, netlib::TimerEntry* entry);
// Unregisters the socket when one is registered and destroys the lock: 0; 1 without a lock.
int PCC_destroy(PanasonicSearcher* searcher);
