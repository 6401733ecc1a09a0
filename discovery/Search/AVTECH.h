#pragma once

// The AVTECH searcher: the 76-byte "AV_SEARCH" request sent to 255.255.255.255:7777 from a send
// socket bound to 7388, replies received on a socket bound to 3332. It uses the frame's lock,
// timers, table and report; the two sockets are its own.

#include <cstdint>
#include <string>

#include "discovery/Search/AVTechReply.h"
#include "discovery/Search/SearchTypes.h"
#include "discovery/Search/SearcherFrame.h"
#include "netlib/ioqueue.h"
#include "netlib/pool.h"
#include "netlib/timer.h"

// The frame's socketKey and opKey are the reply socket (3332) and its receives.
struct AvtechSearcher : SearcherFrame {
    netlib::IoKey* sendKey;  // the send socket (7388); null when not registered
    netlib::OpKey sendOpKey;
};

extern const SearcherProfile kAvtechProfile;

// The login the request carries: section "avtech", keys "user" and "password" of the settings
// file, each cut to 15 characters; "vobel" for a missing key.
struct AvtechLogin {
    std::string user;
    std::string password;
};
AvtechLogin AVTech_ReadLogin();

int AVTech_Init(netlib::Pool* pool, netlib::IoQueue* ioQueue, netlib::TimerHeap* timerHeap,
                AvtechSearcher* searcher, SearcherDoneCallback doneCallback, void* userData,
                std::uint16_t searcherIndex);
// 0, or the status of the socket call that failed (then neither socket stays registered).
int AVTech_Start(AvtechSearcher* searcher, std::uint32_t durationSeconds, DeviceTypeMask mask);
int AVTech_SendRequest(AvtechSearcher* searcher);
void AVTech_PostRecv(AvtechSearcher* searcher);
void AVTech_OnRead(netlib::IoKey* key, netlib::OpKey* op, ssize_t bytesRead);
void AVTech_OnWrite(netlib::IoKey* key, netlib::OpKey* op, ssize_t bytesSent);
void AVTech_OnTimer(netlib::TimerHeap* heap, netlib::TimerEntry* entry);
// Unregisters both sockets when registered and destroys the lock: 0; 1 without a lock.
int AVTech_destroy(AvtechSearcher* searcher);
