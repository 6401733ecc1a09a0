#pragma once

// The SSDP searcher: multicasts two M-SEARCH requests to 239.255.255.250:1900 while the search
// runs, hands every answer's description URL with the answering address to the description
// fetch, and maps descriptions that devices push to its own port. Its records are the fetch
// set's results; the fetch set reports its completion.

#include <cstdint>

#include "discovery/Search/DeviceInfo.h"
#include "discovery/Search/SearchTypes.h"
#include "discovery/Search/SsdpMessage.h"
#include "netlib/ioqueue.h"
#include "netlib/mutex.h"
#include "netlib/pool.h"
#include "netlib/sock.h"
#include "netlib/timer.h"

constexpr int kSsdpBindDraws = 64;  // random ports tried before a start fails
constexpr std::uint16_t kSsdpPortBase = 4096;
constexpr std::uint16_t kSsdpPortSpan = 4096;

// Receive buffers: the datagram, one byte more to tell a cut datagram, and a terminator.
constexpr std::size_t kSsdpReceiveSize = kSsdpDatagramSize + 1;

struct SsdpSearcher {
    char multicastBuffer[kSsdpReceiveSize + 1];
    netlib::IoKey* multicastKey;  // null when not registered
    netlib::OpKey firstSendOpKey;
    netlib::OpKey secondSendOpKey;
    netlib::OpKey multicastRecvOpKey;
    netlib::Socket multicastSocket;
    bool joined;  // the multicast socket holds the group membership
    char firstRequest[kSsdpDatagramSize];
    std::uint32_t firstRequestLength;
    netlib::TimerEntry endTimer;
    netlib::TimerEntry resendTimer;
    netlib::IoKey* pushKey;  // null when not registered
    netlib::OpKey pushRecvOpKey;
    char pushBuffer[kSsdpReceiveSize + 1];
    char secondRequest[kSsdpDatagramSize];
    std::uint32_t secondRequestLength;
    netlib::SockAddrIn pushSender;
    int pushSenderLength;
    netlib::SockAddrIn multicastSender;
    int multicastSenderLength;
    netlib::Mutex* lock;  // "SSDP"
    netlib::Pool* pool;
    netlib::IoQueue* ioQueue;
    netlib::TimerHeap* timerHeap;
    DescriptionFetchSet fetchSet;
    DeviceRecord pushedRecords[kSearcherRecordCapacity];
    std::uint16_t pushedCount;
    DeviceTypeMask deviceTypeMask;
    std::uint16_t searcherIndex;
    std::int16_t errorFlag;
    void* userData;
    SearcherDoneCallback doneCallback;
    std::uint32_t durationSeconds;
};

int SSDP_Init(netlib::Pool* pool, netlib::IoQueue* ioQueue, netlib::TimerHeap* timerHeap,
              SsdpSearcher* searcher, SearcherDoneCallback doneCallback, void* userData,
              std::uint16_t searcherIndex);
// 0, or the status of the failing step (every socket it opened is closed again).
int SSDP_Start(SsdpSearcher* searcher, std::uint32_t durationSeconds, DeviceTypeMask mask);
// 0; 1 when the searcher has no lock.
int SSDP_destroy(SsdpSearcher* searcher);

// Binds `sock` to a random port from 4096 to 8191 (at most 64 draws) on 0.0.0.0, or, with a
// target address, on a local address in the target's subnet. 0 or the last failing status.
int SSDP_BindRandomPort(SsdpSearcher* searcher, netlib::Socket sock, const char* targetIp,
                        const char* targetMask);
void SSDP_MSearch(SsdpSearcher* searcher);
void SSDP_Recv(SsdpSearcher* searcher);
void SSDP_BroadCastRecv(SsdpSearcher* searcher);
void SSDP_OnRead(netlib::IoKey* key, netlib::OpKey* op, ssize_t bytesRead);
void SSDP_OnPushRead(netlib::IoKey* key, netlib::OpKey* op, ssize_t bytesRead);
void SSDP_OnWrite(netlib::IoKey* key, netlib::OpKey* op, ssize_t bytesSent);
void SSDP_OnTimer(netlib::TimerHeap* heap, netlib::TimerEntry* entry);
