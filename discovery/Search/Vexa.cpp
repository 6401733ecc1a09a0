#include "discovery/Search/Vexa.h"

#include <sys/socket.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "discovery/Search/LogWriter.h"

using namespace netlib;

int VEXA_BuildQuery(std::uint8_t* buffer, std::uint32_t* length) {
    if (*length >= kVexaQueryLength) {
        std::memset(buffer, 0, kVexaQueryLength);
        std::memcpy(buffer, kVexaSignature, sizeof kVexaSignature - 1);
        buffer[kVexaAddressFlagOffset] = kVexaFlagQuery;
        buffer[kVexaReservedFlag2Offset] = kVexaFlagQuery;
    }
    *length = kVexaQueryLength;
    return 0;
}

std::uint32_t VEXA_ResendPeriod(std::uint32_t durationSeconds) {
    const std::uint32_t period = durationSeconds / 3;
    return period == 0 ? 1 : period;
}

int VEXA_Init(Pool* pool, IoQueue* ioQueue, TimerHeap* timerHeap, VexaSearcher* searcher,
              SearcherDoneCallback doneCallback, void* userData, std::uint16_t searcherIndex) {
    std::snprintf(searcher->name, sizeof searcher->name, "%s", "VEXA");
    OpKeyInit(&searcher->opKey);
    TimerEntryInit(&searcher->resendTimer, kResendTimerId, searcher, VEXA_OnTimer);
    TimerEntryInit(&searcher->endTimer, kEndTimerId, searcher, VEXA_OnTimer);
    MutexCreateRecursive(pool, "VEXA_SEARCH", &searcher->lock);
    searcher->pool = pool;
    searcher->ioQueue = ioQueue;
    searcher->timerHeap = timerHeap;
    searcher->searcherIndex = searcherIndex;
    searcher->userData = userData;
    searcher->doneCallback = doneCallback;
    searcher->errorFlag = 0;
    searcher->requestLength = kVexaBufferSize;
    VEXA_BuildQuery(searcher->requestBuffer, &searcher->requestLength);
    return 0;
}

int VEXA_Start(VexaSearcher* searcher, std::uint32_t durationSeconds, DeviceTypeMask mask) {
    if (searcher->lock == nullptr) return kInvalidArgument;
    MutexLock(searcher->lock);
    std::memset(searcher->records, 0, sizeof searcher->records);
    searcher->recordCount = 0;
    searcher->errorFlag = 0;

    int fd = -1;
    Status status = SockSocket(kAfInet, kSockDgram, 0, &fd);
    if (status != kSuccess) {
        ENGINE_LOG(4, "socket() ERROR:%d\n", status);
        MutexUnlock(searcher->lock);
        return status;
    }
    status = SockSetOptInt(fd, kSolSocket, kSoBroadcast, 1);
    if (status != kSuccess) {
        ENGINE_LOG(4, "setsockopt() SO_BROADCAST ERROR:%d\n", status);
        SockClose(fd);
        MutexUnlock(searcher->lock);
        return status;
    }
    status = SockBindIn(fd, 0, kVexaPort);
    if (status != kSuccess) {
        std::printf("[VEXA] bind() ERROR:%d\n", status);
        std::fflush(stdout);
        SockClose(fd);
        MutexUnlock(searcher->lock);
        return status;
    }
    const IoCallbacks callbacks{VEXA_OnRead, VEXA_OnWrite, nullptr};
    status = RegisterSock(searcher->ioQueue, fd, searcher, callbacks, &searcher->socketKey);
    if (status != kSuccess) {
        ENGINE_LOG(4, "[VEXA] register sock ERROR:%d\n", status);
        SockClose(fd);
        searcher->socketKey = nullptr;
        MutexUnlock(searcher->lock);
        return status;
    }
    searcher->durationSeconds = durationSeconds;
    searcher->deviceTypeMask = mask;
    searcher->searching = true;
    TimerHeapSchedule(searcher->timerHeap, &searcher->endTimer,
                      TimeVal{static_cast<long>(durationSeconds), 0});
    TimerHeapSchedule(searcher->timerHeap, &searcher->resendTimer,
                      TimeVal{static_cast<long>(VEXA_ResendPeriod(durationSeconds)), 0});
    VEXA_SendRequest(searcher);
    MutexUnlock(searcher->lock);
    return 0;
}

int VEXA_SendRequest(VexaSearcher* searcher) {
    SockAddrIn to{};
    SockAddrInInit(&to, "255.255.255.255", kVexaPort);
    ssize_t length = searcher->requestLength;
    const Status status = SendTo(searcher->socketKey, &searcher->opKey, searcher->requestBuffer,
                                 &length, 0, &to, sizeof to);
    if (status == kSuccess) {
        VEXA_PostRecv(searcher);
    } else if (status != kPending) {
        VEXA_OnWrite(searcher->socketKey, &searcher->opKey, -1);
    }
    return 0;
}

void VEXA_PostRecv(VexaSearcher* searcher) {
    std::memset(searcher->receiveBuffer, 0, sizeof searcher->receiveBuffer);
    ssize_t length = sizeof searcher->receiveBuffer;
    const Status status = Recv(searcher->socketKey, &searcher->opKey, searcher->receiveBuffer,
                               &length, kIoQueueAlwaysAsync);
    if (status == kSuccess) {
        ENGINE_LOG(4, "ERROR: recvform is not pending\n");
    } else if (status != kPending) {
        ENGINE_LOG(4, "ERROR: SSDP_Recv():%d\n", status);
    }
}

namespace {

void CancelPendingReceive(VexaSearcher* searcher) {
    if (IsPending(searcher->socketKey, &searcher->opKey)) {
        PostCompletion(searcher->socketKey, &searcher->opKey, -kCancelled);
    }
}

// Ends the search after a failed send: both timers stop and the searcher reports at once.
// Only the first failure of a search reports.
void FailSearch(VexaSearcher* searcher) {
    MutexLock(searcher->lock);
    if (!searcher->searching) {
        MutexUnlock(searcher->lock);
        return;
    }
    searcher->searching = false;
    searcher->errorFlag = -1;
    CancelPendingReceive(searcher);
    TimerHeapCancel(searcher->timerHeap, &searcher->resendTimer);
    TimerHeapCancel(searcher->timerHeap, &searcher->endTimer);
    // The socket goes now, so that the next Start can bind the port again.
    if (searcher->socketKey != nullptr) {
        Unregister(searcher->socketKey);
        searcher->socketKey = nullptr;
    }
    searcher->doneCallback(searcher->userData, searcher->searcherIndex, searcher->recordCount, 0,
                           searcher->errorFlag);
    MutexUnlock(searcher->lock);
}

VexaSearcher* SearcherOf(IoKey* key) {
    return static_cast<VexaSearcher*>(GetUserData(key));
}

}  // namespace

void VEXA_OnRead(IoKey* key, OpKey* /*op*/, ssize_t bytesRead) {
    if (bytesRead == -kCancelled) return;
    VexaSearcher* searcher = SearcherOf(key);
    if (searcher == nullptr) return;
    MutexLock(searcher->lock);
    const DeviceTypeMask mask = searcher->deviceTypeMask;
    if ((mask == 0 || (mask & DEVICE_TYPE_CAMERA) != 0) &&
        searcher->recordCount < kSearcherRecordCapacity) {
        DeviceRecord* record = &searcher->records[searcher->recordCount];
        if (VEXA_ParseReply(searcher->receiveBuffer, bytesRead, record, searcher->records,
                            searcher->recordCount) == 0) {
            ++searcher->recordCount;
        }
    }
    VEXA_PostRecv(searcher);
    MutexUnlock(searcher->lock);
}

void VEXA_OnWrite(IoKey* key, OpKey* /*op*/, ssize_t bytesSent) {
    if (bytesSent == -kCancelled) return;
    VexaSearcher* searcher = SearcherOf(key);
    if (searcher == nullptr) return;
    if (bytesSent < 0) {
        FailSearch(searcher);
        return;
    }
    MutexLock(searcher->lock);
    VEXA_PostRecv(searcher);
    MutexUnlock(searcher->lock);
}

void VEXA_OnTimer(TimerHeap* /*heap*/, TimerEntry* entry) {
    auto* searcher = static_cast<VexaSearcher*>(entry->userData);
    MutexLock(searcher->lock);
    if (entry->id == kResendTimerId) {
        if (searcher->searching) {
            CancelPendingReceive(searcher);
            VEXA_SendRequest(searcher);
            if (searcher->searching) {
                TimerHeapSchedule(
                    searcher->timerHeap, &searcher->resendTimer,
                    TimeVal{static_cast<long>(VEXA_ResendPeriod(searcher->durationSeconds)), 0});
            }
        }
    } else if (entry->id == kEndTimerId) {
        CancelPendingReceive(searcher);
        if (searcher->socketKey != nullptr) {
            Unregister(searcher->socketKey);
            searcher->socketKey = nullptr;
        }
        TimerHeapCancel(searcher->timerHeap, &searcher->resendTimer);
        if (searcher->searching) {
            searcher->searching = false;
            searcher->doneCallback(searcher->userData, searcher->searcherIndex,
                                   searcher->recordCount, 0, searcher->errorFlag);
        }
    }
    MutexUnlock(searcher->lock);
}
