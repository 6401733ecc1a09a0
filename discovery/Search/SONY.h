#pragma once

// The Sony ENQ searcher: the 14-byte enquiry broadcast to UDP port 2380 from an unbound socket
// (the system picks its port at the first send), on the plain frame.

#include <cstdint>

#include "discovery/Search/SearchTypes.h"
#include "discovery/Search/SearcherFrame.h"
#include "discovery/Search/SonyReply.h"
#include "netlib/ioqueue.h"
#include "netlib/pool.h"
#include "netlib/timer.h"

using SonySearcher = SearcherFrame;

extern const SearcherProfile kSonyProfile;

int SONY_Init(netlib::Pool* pool, netlib::IoQueue* ioQueue, netlib::TimerHeap* timerHeap,
              SonySearcher* searcher, SearcherDoneCallback doneCallback, void* userData,
              std::uint16_t searcherIndex);
int SONY_Start(SonySearcher* searcher, std::uint32_t durationSeconds, DeviceTypeMask mask);
int SONY_SendRequest(SonySearcher* searcher);
void SONY_PostRecv(SonySearcher* searcher);
void SONY_OnRead(netlib::IoKey* key, netlib::OpKey* op, ssize_t bytesRead);
void SONY_OnWrite(netlib::IoKey* key, netlib::OpKey* op, ssize_t bytesSent);
void SONY_OnTimer(netlib::TimerHeap* heap, netlib::TimerEntry* entry);
