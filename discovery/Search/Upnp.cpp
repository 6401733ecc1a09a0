/*
 * Runs one timed UPnP search on two UDP sockets, driven by an I/O queue and a timer heap.
 * SSDP_Start opens the sockets, arms the end and resend timers, sends both requests and posts the
 * receives; each read callback then handles its datagram and posts the next receive. Answers on
 * the multicast socket feed description URLs to the fetch set, while descriptions arriving on the
 * push socket are parsed straight into pushedRecords. The flag fetchSet.phaseOver is shared by all
 * paths: once it is set, nothing more is sent or received. SSDP_Init comes before SSDP_Start, and
 * SSDP_destroy comes last.
 */
#include "discovery/Search/Upnp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "discovery/Search/LocalAddress.h"
#include "discovery/Search/LogWriter.h"
#include "discovery/Search/SearcherFrame.h"
#include "discovery/Search/XmlQuery.h"

using namespace netlib;

namespace {

// A search of 9 seconds repeats its requests every 3 seconds.
constexpr std::uint32_t kResendDivisor = 3;
// Every device answers each request at once: both sockets ask for room for a burst of a few
// hundred datagrams (the kernel may grant less; a failure only leaves the default).
constexpr int kSsdpSocketBufferBytes = 1 << 20;

SsdpSearcher* SearcherOf(IoKey* key) {
    return static_cast<SsdpSearcher*>(GetUserData(key));
}

// Completes a pending operation with -kCancelled, the value on which the read and write callbacks
// return at once, so a cancelled receive does not post itself again. The key is null when its
// socket was never registered or is already closed.
void CancelIfPending(IoKey* key, OpKey* op) {
    if (key != nullptr && IsPending(key, op)) PostCompletion(key, op, -kCancelled);
}

// Joining and leaving build the same request, so the leave names exactly the group and interface
// that were joined.
Status Membership(Socket sock, int option) {
    IpMreq request{};
    InetAton(kSsdpGroup, &request.imr_multiaddr);
    request.imr_interface.s_addr = Htonl(INADDR_ANY);
    return SockSetOpt(sock, kSolIp, option, &request, sizeof request);
}

// Cancels what is pending on both sockets, leaves the group and unregisters (so closes) both.
void CloseSockets(SsdpSearcher* s) {
    CancelIfPending(s->multicastKey, &s->firstSendOpKey);
    CancelIfPending(s->multicastKey, &s->secondSendOpKey);
    CancelIfPending(s->multicastKey, &s->multicastRecvOpKey);
    CancelIfPending(s->pushKey, &s->pushRecvOpKey);
    if (s->multicastKey != nullptr) {
        // The group must be left while the socket is still open; Unregister below closes it.
        if (s->joined) {
            const Status status = Membership(s->multicastSocket, kIpDropMembership);
            if (status != kSuccess) ENGINE_LOG(4, "Leave Group Fail:%d\n", status);
            s->joined = false;
        }
        Unregister(s->multicastKey);
        // With the key nulled a second call does nothing, as when SSDP_destroy follows a search
        // that has already ended.
        s->multicastKey = nullptr;
        s->multicastSocket = kInvalidSocket;
    }
    if (s->pushKey != nullptr) {
        Unregister(s->pushKey);
        s->pushKey = nullptr;
    }
}

// A start that fails closes what it opened: sockets registered or not, and its timers.
Status FailStart(SsdpSearcher* s, Socket pushSocket, Socket multicastSocket, Status status) {
    // An early failure comes here before either timer has been scheduled, a late one with one of
    // them running.
    TimerHeapCancel(s->timerHeap, &s->endTimer);
    TimerHeapCancel(s->timerHeap, &s->resendTimer);
    // Only a socket without a key is closed here. One with a key is closed by Unregister in
    // CloseSockets, and closing it here too would close it twice.
    if (s->pushKey == nullptr && pushSocket != kInvalidSocket) SockClose(pushSocket);
    if (s->multicastKey == nullptr && multicastSocket != kInvalidSocket) {
        SockClose(multicastSocket);
    }
    CloseSockets(s);
    s->fetchSet.phaseOver = 1;
    s->fetchSet.reported = true;  // a failed start never reports
    return status;
}

// The phase ends with the error of a failed send: nothing is sent or posted any more.
void EndPhaseWithError(SsdpSearcher* s) {
    // Set before the teardown, so that a further failing send finds the phase over in SSDP_OnWrite
    // and the error is handled once.
    s->fetchSet.phaseOver = 1;
    CloseSockets(s);
    TimerHeapCancel(s->timerHeap, &s->resendTimer);
    TimerHeapCancel(s->timerHeap, &s->endTimer);
    Device_FailSsdpSearch(&s->fetchSet);
}

// Sends one request; false when the phase has ended on its failure.
bool SendRequest(SsdpSearcher* s, OpKey* op, const char* text, std::uint32_t length) {
    // The first request of a pair may have ended the phase and closed the socket.
    if (s->fetchSet.phaseOver != 0 || s->multicastKey == nullptr) return false;
    SockAddrIn to{};
    SockAddrInInit(&to, kSsdpGroup, kSsdpPort);
    ssize_t bytes = length;
    const Status status = SendTo(s->multicastKey, op, text, &bytes, 0, &to, sizeof to);
    // An immediate result goes through SSDP_OnWrite just as a queued completion does, so a failed
    // send ends the phase in one place. The failure is passed as -1 because SSDP_OnWrite takes
    // counts of 0 and above as sent.
    if (status == kSuccess) {
        SSDP_OnWrite(s->multicastKey, op, bytes);
    } else if (status != kPending) {
        ENGINE_LOG(4, "ERROR: SSDP_MSearch():%d\n", status);
        SSDP_OnWrite(s->multicastKey, op, -1);
    }
    // SSDP_OnWrite may have ended the phase, so the flag decides and not the status; a pending
    // send counts as success.
    return s->fetchSet.phaseOver == 0;
}

}  // namespace

// Prepares the searcher without opening a socket. This body does not set multicastKey and pushKey,
// which must be null before the first start or destroy because CloseSockets tests them. Each call
// takes one XML pool reference, which SSDP_destroy gives back.
int SSDP_Init(Pool* pool, IoQueue* ioQueue, TimerHeap* timerHeap, SsdpSearcher* searcher,
              SearcherDoneCallback doneCallback, void* userData, std::uint16_t searcherIndex) {
    OpKeyInit(&searcher->firstSendOpKey);
    OpKeyInit(&searcher->secondSendOpKey);
    OpKeyInit(&searcher->multicastRecvOpKey);
    OpKeyInit(&searcher->pushRecvOpKey);
    searcher->multicastSocket = kInvalidSocket;
    TimerEntryInit(&searcher->resendTimer, kResendTimerId, searcher, SSDP_OnTimer);
    TimerEntryInit(&searcher->endTimer, kEndTimerId, searcher, SSDP_OnTimer);
    // The lock must be recursive: SSDP_OnTimer holds it while calling SSDP_MSearch, which locks it
    // again and calls SSDP_Recv, which locks it a third time.
    MutexCreateRecursive(pool, "SSDP", &searcher->lock);
    searcher->doneCallback = doneCallback;
    searcher->searcherIndex = searcherIndex;
    searcher->pool = pool;
    searcher->ioQueue = ioQueue;
    searcher->timerHeap = timerHeap;
    searcher->userData = userData;
    searcher->errorFlag = 0;
    Device_InitFetchSet(pool, ioQueue, timerHeap, &searcher->fetchSet, searcher);
    XmlPoolAcquire();
    return 0;
}

int SSDP_BindRandomPort(SsdpSearcher* /*searcher*/, Socket sock, const char* targetIp,
                        const char* targetMask) {
    std::uint32_t address = 0;  // host order
    // With both arguments null the address stays 0, which binds to all interfaces.
    if (targetIp != nullptr || targetMask != nullptr) {
        std::uint32_t local = 0;  // network order
        if (AcquireLocalAddress(targetIp, targetMask, &local) != 0) return kNotFound;
        address = Ntohl(local);
    }
    Status status = kNotFound;
    for (int draw = 0; draw < kSsdpBindDraws; ++draw) {
        // The remainder keeps the port in range: a draw of 10000 leaves 1808 and gives port 5904.
        // Draws are independent, so a port that is in use may be tried again.
        const auto port = static_cast<std::uint16_t>(kSsdpPortBase + std::rand() % kSsdpPortSpan);
        status = SockBindIn(sock, address, port);
        if (status == kSuccess) return kSuccess;
    }
    return status;
}

int SSDP_Start(SsdpSearcher* s, std::uint32_t durationSeconds, DeviceTypeMask mask) {
    if (s->lock == nullptr) return kInvalidArgument;
    Device_ResetFetchSet(&s->fetchSet);
    // Old entries in pushedRecords need no clearing, since pushedCount limits what is compared and
    // where the next one goes.
    s->pushedCount = 0;
    s->errorFlag = 0;
    s->joined = false;
    std::memset(s->pushBuffer, 0, sizeof s->pushBuffer);
    s->deviceTypeMask = mask;

    Socket pushSocket = kInvalidSocket;
    Status status = SockSocket(kAfInet, kSockDgram, 0, &pushSocket);
    if (status != kSuccess) {
        ENGINE_LOG(4, "Socket Error:%d\n", status);
        return FailStart(s, kInvalidSocket, kInvalidSocket, status);
    }
    // The push socket is bound before the requests are formatted, because the second request
    // carries its port.
    status = SSDP_BindRandomPort(s, pushSocket, nullptr, nullptr);
    if (status != kSuccess) {
        ENGINE_LOG(4, "Bind Error:%d\n", status);
        return FailStart(s, pushSocket, kInvalidSocket, status);
    }
    SockSetOptInt(pushSocket, kSolSocket, SO_RCVBUF, kSsdpSocketBufferBytes);
    SockAddrIn bound{};
    SockGetName(pushSocket, &bound);
    const IoCallbacks pushCallbacks{SSDP_OnPushRead, nullptr, nullptr};
    status = RegisterSock(s->ioQueue, pushSocket, s, pushCallbacks, &s->pushKey);
    if (status != kSuccess) {
        ENGINE_LOG(4, "IOQueue Register Fail:%d\n", status);
        s->pushKey = nullptr;
        SockClose(pushSocket);  // the search goes on without pushed descriptions
        // Its key is null, so without this a later FailStart would close the same socket again.
        pushSocket = kInvalidSocket;
    }
    // The bound port was read back in network byte order, hence the conversion before it is
    // written as text.
    s->secondRequestLength = static_cast<std::uint32_t>(
        SSDP_FormatSecondRequest(s->secondRequest, sizeof s->secondRequest, Ntohs(bound.sin_port)));
    std::memset(s->firstRequest, 0, sizeof s->firstRequest);
    s->firstRequestLength =
        static_cast<std::uint32_t>(SSDP_FormatFirstRequest(s->firstRequest, sizeof s->firstRequest));

    Socket multicastSocket = kInvalidSocket;
    status = SockSocket(kAfInet, kSockDgram, 0, &multicastSocket);
    if (status != kSuccess) return FailStart(s, pushSocket, kInvalidSocket, status);
    status = SSDP_BindRandomPort(s, multicastSocket, nullptr, nullptr);
    if (status != kSuccess) {
        ENGINE_LOG(4, "Bind Error:%d\n", status);
        return FailStart(s, pushSocket, multicastSocket, status);
    }
    SockSetOptInt(multicastSocket, kSolSocket, SO_RCVBUF, kSsdpSocketBufferBytes);
    status = Membership(multicastSocket, kIpAddMembership);
    // A failed join does not stop the search, as answers to M-SEARCH are sent directly to the
    // asking socket. With `joined` left false, CloseSockets does not try to leave the group.
    if (status != kSuccess) {
        ENGINE_LOG(4, "Join Group Fail:%d\n", status);
    } else {
        s->joined = true;
    }
    s->multicastSocket = multicastSocket;
    const IoCallbacks multicastCallbacks{SSDP_OnRead, SSDP_OnWrite, nullptr};
    status = RegisterSock(s->ioQueue, multicastSocket, s, multicastCallbacks, &s->multicastKey);
    if (status != kSuccess) {
        // The null key tells FailStart to close the socket itself, which also ends any group
        // membership.
        s->multicastKey = nullptr;
        s->joined = false;
        return FailStart(s, pushSocket, multicastSocket, status);
    }

    s->durationSeconds = durationSeconds;
    // Both timers are armed before the first send, so that a send failure can cancel them in
    // EndPhaseWithError. Armed afterwards, they would run on past the end of the phase.
    status = TimerHeapSchedule(s->timerHeap, &s->endTimer,
                               TimeVal{static_cast<long>(durationSeconds), 0});
    if (status != kSuccess) return FailStart(s, pushSocket, multicastSocket, status);
    status = TimerHeapSchedule(
        s->timerHeap, &s->resendTimer,
        TimeVal{static_cast<long>(Frame_ResendPeriod(durationSeconds, kResendDivisor)), 0});
    if (status != kSuccess) return FailStart(s, pushSocket, multicastSocket, status);

    // A send that fails here does not change the return value: the start still returns 0 and the
    // failure goes to Device_FailSsdpSearch.
    SSDP_MSearch(s);
    SSDP_BroadCastRecv(s);
    return 0;
}

void SSDP_MSearch(SsdpSearcher* s) {
    MutexLock(s->lock);
    // If the first request fails, the second is not sent and no receive is posted.
    if (SendRequest(s, &s->firstSendOpKey, s->firstRequest, s->firstRequestLength) &&
        SendRequest(s, &s->secondSendOpKey, s->secondRequest, s->secondRequestLength)) {
        SSDP_Recv(s);
    }
    MutexUnlock(s->lock);
}

void SSDP_Recv(SsdpSearcher* s) {
    MutexLock(s->lock);
    if (s->fetchSet.phaseOver == 0 && s->multicastKey != nullptr) {
        // The receive overwrites this length with the size of the sender's address, so it is set
        // again each time.
        s->multicastSenderLength = sizeof s->multicastSender;
        std::memset(s->multicastBuffer, 0, sizeof s->multicastBuffer);
        // Asks for 1461 bytes of a 1462-byte buffer, which leaves room for the terminator
        // SSDP_OnRead writes.
        ssize_t length = kSsdpReceiveSize;
        const Status status =
            RecvFrom(s->multicastKey, &s->multicastRecvOpKey, s->multicastBuffer, &length,
                     kIoQueueAlwaysAsync, &s->multicastSender, &s->multicastSenderLength);
        // The flag asks for completion through the callback, so pending is the expected status.
        // After a failure this socket has no receive until the resend timer calls SSDP_MSearch
        // again.
        if (status == kSuccess) {
            ENGINE_LOG(4, "ERROR: recvform is not pending\n");
        } else if (status != kPending) {
            ENGINE_LOG(4, "ERROR: SSDP_Recv():%d\n", status);
        }
    }
    MutexUnlock(s->lock);
}

void SSDP_BroadCastRecv(SsdpSearcher* s) {
    MutexLock(s->lock);
    // The key is null when registering the push socket failed; the search then runs on answers
    // alone.
    if (s->fetchSet.phaseOver == 0 && s->pushKey != nullptr) {
        std::memset(s->pushBuffer, 0, sizeof s->pushBuffer);
        s->pushSenderLength = sizeof s->pushSender;
        ssize_t length = kSsdpReceiveSize;
        const Status status = RecvFrom(s->pushKey, &s->pushRecvOpKey, s->pushBuffer, &length,
                                       kIoQueueAlwaysAsync, &s->pushSender, &s->pushSenderLength);
        if (status == kSuccess) {
            ENGINE_LOG(4, "ERROR: recvform is not pending\n");
        } else if (status != kPending) {
            ENGINE_LOG(4, "ERROR: SSDP_BroadCastRecv()\n");
        }
    }
    MutexUnlock(s->lock);
}

void SSDP_OnRead(IoKey* key, OpKey* /*op*/, ssize_t bytesRead) {
    // Returns without posting: whoever cancelled is either closing the socket or about to post a
    // new receive.
    if (bytesRead == -kCancelled) return;
    SsdpSearcher* s = SearcherOf(key);
    if (s == nullptr) return;
    // A datagram longer than the buffer arrives cut: it is not read.
    if (bytesRead > 0 && bytesRead <= static_cast<ssize_t>(kSsdpDatagramSize)) {
        s->multicastBuffer[bytesRead] = '\0';
        char url[kSsdpUrlSize];
        if (SSDP_ParseLocation(s->multicastBuffer, static_cast<std::size_t>(bytesRead), url) == 0) {
            char sender[16];
            InetNtoa(s->multicastSender.sin_addr, sender);
            Device_AddLocation(url, sender, &s->fetchSet);
        }
    }
    // The next receive is posted whatever this datagram held, even after a read error; otherwise
    // further answers would wait for the resend timer.
    SSDP_Recv(s);
}

void SSDP_OnPushRead(IoKey* key, OpKey* /*op*/, ssize_t bytesRead) {
    if (bytesRead == -kCancelled) return;
    SsdpSearcher* s = SearcherOf(key);
    if (s == nullptr) return;
    // A full read of 1461 bytes means that the datagram exceeded 1460 and may have been cut, so it
    // is not parsed.
    if (bytesRead > static_cast<ssize_t>(kSsdpDatagramSize)) {
        ENGINE_LOG(4, "ERROR: pushed description longer than %u bytes\n",
                   static_cast<unsigned>(kSsdpDatagramSize));
    } else if (bytesRead > 0) {
        const auto length = static_cast<std::size_t>(bytesRead);
        s->pushBuffer[length] = '\0';
        const long body = SSDP_FindHeaderEnd(s->pushBuffer, length);
        DeviceRecord record;
        // SSDP_FindPushed compares whole records byte by byte, so padding and the space behind
        // short strings must be zero for equal devices to match.
        std::memset(&record, 0, sizeof record);
        if (body < 0) {
            // Only the part after the header is mapped: with 300 bytes received and the body at
            // offset 120, 180 bytes are passed on.
            ENGINE_LOG(4, "ERROR:Find no End of Http Header\n");
        } else if (Device_MapDescription(s->pushBuffer + body, length - static_cast<std::size_t>(body),
                                         &record, s->deviceTypeMask) == 0) {
            // Filled in before the duplicate check, so that two devices pushing identical
            // descriptions without an address still give two records.
            if (record.ipAddress[0] == '\0') InetNtoa(s->pushSender.sin_addr, record.ipAddress);
            // A nonzero result means the record is new. A device that answers every resend is
            // therefore stored once, and repeats do not reach the full-table message.
            if (SSDP_FindPushed(s->pushedRecords, s->pushedCount, &record) != 0) {
                if (s->pushedCount < kSearcherRecordCapacity) {
                    s->pushedRecords[s->pushedCount++] = record;
                } else {
                    ENGINE_LOG(4, "ERROR: pushed table full, %s dropped\n", record.ipAddress);
                }
            }
        }
    }
    SSDP_BroadCastRecv(s);
}

void SSDP_OnWrite(IoKey* key, OpKey* /*op*/, ssize_t bytesSent) {
    // A cancelled send is no failure; it comes from closing the sockets.
    if (bytesSent == -kCancelled || bytesSent >= 0) return;
    SsdpSearcher* s = SearcherOf(key);
    if (s == nullptr || s->fetchSet.phaseOver != 0) return;
    EndPhaseWithError(s);
}

void SSDP_OnTimer(TimerHeap* /*heap*/, TimerEntry* entry) {
    auto* s = static_cast<SsdpSearcher*>(entry->userData);
    MutexLock(s->lock);
    // Checked under the lock, since a timer may already be firing while the phase ends elsewhere.
    if (s->fetchSet.phaseOver == 0) {
        if (entry->id == kResendTimerId) {
            // Both receives are about to be posted again with the same operation keys and buffers,
            // so the pending ones must end first.
            CancelIfPending(s->multicastKey, &s->multicastRecvOpKey);
            CancelIfPending(s->pushKey, &s->pushRecvOpKey);
            SSDP_MSearch(s);
            SSDP_BroadCastRecv(s);
            // A failed send has ended the phase and cancelled this timer; scheduling it again
            // would undo that. Otherwise each firing arms the next.
            if (s->fetchSet.phaseOver == 0) {
                TimerHeapSchedule(s->timerHeap, &s->resendTimer,
                                  TimeVal{static_cast<long>(Frame_ResendPeriod(
                                              s->durationSeconds, kResendDivisor)),
                                          0});
            }
        } else if (entry->id == kEndTimerId) {
            // The phase flag is still 0 here, but the cancelled receives post nothing because
            // their callbacks return on -kCancelled.
            CloseSockets(s);
            TimerHeapCancel(s->timerHeap, &s->resendTimer);
            s->fetchSet.phaseOver = 1;
            // Description fetches may still be running, so completion is left to the fetch set
            // instead of being reported here.
            Device_CheckFetchesDone(&s->fetchSet);
        }
    }
    MutexUnlock(s->lock);
}

int SSDP_destroy(SsdpSearcher* s) {
    // A second destroy stops here, so the XML pool reference is not given back twice.
    if (s->lock == nullptr) {
        std::printf("\nERROR:mutex is NULL");
        std::fflush(stdout);
        return 1;
    }
    Device_CloseFetchSlots(&s->fetchSet);
    XmlPoolRelease();
    TimerHeapCancel(s->timerHeap, &s->endTimer);
    TimerHeapCancel(s->timerHeap, &s->resendTimer);
    CloseSockets(s);
    // Timers and sockets go first, because their callbacks take this lock. The null afterwards
    // makes SSDP_Start refuse the searcher until SSDP_Init has run again.
    MutexDestroy(s->lock);
    s->lock = nullptr;
    return 0;
}
