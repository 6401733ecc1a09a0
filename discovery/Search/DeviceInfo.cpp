/*
 * Fetches UPnP description documents over HTTP, several at a time, and reports the devices found
 * to the SSDP searcher that owns the fetch set. Device_AddLocation starts a fetch in a slot of its
 * own; the callbacks then carry it from connect through write and receive to the parsed record,
 * with a timer limiting the whole exchange. A started fetch ends in Device_FinishFetch, whether it
 * succeeded, failed or timed out. The set's counters tie the slots together: once the search phase
 * is over and as many fetches have completed as were started, the owner's callback runs once.
 */
#include "discovery/Search/DeviceInfo.h"

#include <cstring>

#include "discovery/Search/LocalAddress.h"
#include "discovery/Search/LogWriter.h"
#include "discovery/Search/Upnp.h"

using namespace netlib;

namespace {

void Device_Timeout_Callback(TimerHeap* heap, TimerEntry* entry);
void Device_Connect_Callback(IoKey* key, Status status);
void Device_Write_Callback(IoKey* key, OpKey* op, ssize_t bytesSent);
void Device_Recv_Callback(IoKey* key, OpKey* op, ssize_t bytesRead);

// The user data is the slot that Device_Connect passed to RegisterSock.
FetchSlot* SlotOf(IoKey* key) {
    return static_cast<FetchSlot*>(GetUserData(key));
}

// Sends what is left of the request.
void Device_Write(FetchSlot* slot);

// Posts the next receive into the reply, for the room left (one byte beyond the longest reply
// taken, so that a longer one shows).
void Device_Recv(FetchSlot* slot) {
    // The room is at least 1 here, because Device_Recv_Callback stops once writePosition exceeds
    // kDeviceReplySize. A receive with no room could return 0 and be taken for the end of the
    // reply.
    ssize_t room = static_cast<ssize_t>(kDeviceReplySize + 1 - slot->writePosition);
    // The flag asks for completion through the callback even when data is waiting, so kPending is
    // the expected result.
    const Status status = Recv(slot->socketKey, &slot->readOpKey, slot->reply + slot->writePosition,
                               &room, kIoQueueAlwaysAsync);
    if (status == kSuccess) {
        ENGINE_LOG(4, "ERROR: recvform is not pending\n");
    } else if (status != kPending) {
        ENGINE_LOG(4, "ERROR: Device_Recv()\n");
        Device_FinishFetch(slot, 0, kDeviceFetchFailed);
    }
}

void Device_OnDescriptionBody(const char* body, std::size_t length, FetchSlot* slot) {
    DescriptionFetchSet* set = slot->fetchSet;
    if (set->resultCount >= kSearcherRecordCapacity) {
        ENGINE_LOG(4, "ERROR: result table full, description dropped\n");
        Device_FinishFetch(slot, 0, kDeviceFetchFailed);
        return;
    }
    // The record is built in place in the first uncounted entry. Device_FinishFetch raises
    // resultCount only if the type passes the mask, so the entry of a refused record is cleared
    // and used again by the next description.
    DeviceRecord* target = &set->results[set->resultCount];
    std::memset(target, 0, sizeof *target);
    if (Device_MapDescription(body, length, target, set->owner->deviceTypeMask) == 0) {
        // The address is the one the answer came from, unless the description URL named that
        // very address and the description gives one of its own.
        if (slot->hostFlag == 2 || target->ipAddress[0] == '\0') {
            // Clearing the whole field matters beyond the ending zero: Device_CheckFetchesDone
            // compares records byte by byte, so leftovers of a longer address would make equal
            // records differ.
            std::memset(target->ipAddress, 0, sizeof target->ipAddress);
            std::memcpy(target->ipAddress, slot->senderIp, sizeof target->ipAddress - 1);
        }
    }
    Device_FinishFetch(slot, target->deviceType, kDeviceFetchDone);
}

void Device_OnReplyComplete(FetchSlot* slot) {
    // writePosition can reach kDeviceReplySize + 1, so the reply buffer needs kDeviceReplySize + 2
    // bytes for this zero to fit.
    slot->reply[slot->writePosition] = '\0';
    std::size_t body = 0;
    switch (Device_CheckReply(slot->reply, slot->writePosition, &body)) {
        case DEVICE_REPLY_OK:
            Device_OnDescriptionBody(slot->reply + body, slot->writePosition - body, slot);
            return;
        case DEVICE_REPLY_NO_HEADER_END:
            ENGINE_LOG(4, "ERROR:Find no End of Http Header\n");
            break;
        case DEVICE_REPLY_NOT_OK:
            ENGINE_LOG(4, "ERROR: HTTP STATUS is NOT OK\n");
            break;
        case DEVICE_REPLY_TOO_LONG:
            ENGINE_LOG(4, "ERROR: description longer than %u bytes\n",
                       static_cast<unsigned>(kDeviceReplySize));
            break;
    }
    Device_FinishFetch(slot, 0, kDeviceFetchFailed);
}

void Device_Write(FetchSlot* slot) {
    ssize_t length = static_cast<ssize_t>(slot->requestLength - slot->requestSent);
    const Status status =
        Send(slot->socketKey, &slot->writeOpKey, slot->request + slot->requestSent, &length, 0);
    // A send that completes at once is passed to the write callback by hand, so both outcomes
    // share the same accounting. If 120 of 200 bytes went out, the callback returns here to send
    // the other 80 from offset 120.
    if (status == kSuccess) {
        Device_Write_Callback(slot->socketKey, &slot->writeOpKey, length);
    } else if (status != kPending) {
        Device_FinishFetch(slot, 0, kDeviceFetchFailed);
    }
}

void Device_Connect_Callback(IoKey* key, Status status) {
    FetchSlot* slot = SlotOf(key);
    // A completion can still arrive after the fetch has ended, for instance by timeout; it must
    // not restart work on the slot.
    if (slot == nullptr || slot->finished) return;
    if (status != kSuccess) {
        ENGINE_LOG(4, "ERROR: Device_Connect_Callback():%d\n", status);
        Device_FinishFetch(slot, 0, kDeviceFetchFailed);
        return;
    }
    Device_Write(slot);
}

void Device_Write_Callback(IoKey* key, OpKey* /*op*/, ssize_t bytesSent) {
    // CloseSlot posts this value for operations it calls off. The fetch is being closed then, so
    // the callback must neither end it again nor post anything new.
    if (bytesSent == -kCancelled) return;
    FetchSlot* slot = SlotOf(key);
    if (slot == nullptr || slot->finished) return;
    if (bytesSent < 0) {
        ENGINE_LOG(4, "ERROR: Device_Write_Callback():%d\n", static_cast<int>(bytesSent));
        Device_FinishFetch(slot, 0, kDeviceFetchFailed);
        return;
    }
    slot->requestSent += static_cast<std::uint32_t>(bytesSent);
    if (slot->requestSent < slot->requestLength) {
        Device_Write(slot);
        return;
    }
    // The receive starts only after the last byte of the request has gone out.
    Device_Recv(slot);
}

void Device_Recv_Callback(IoKey* key, OpKey* /*op*/, ssize_t bytesRead) {
    if (bytesRead == -kCancelled) return;
    FetchSlot* slot = SlotOf(key);
    if (slot == nullptr || slot->finished) return;
    if (bytesRead < 0) {
        ENGINE_LOG(4, "ERROR: Device_Recv_Callback()\n");
        Device_FinishFetch(slot, 0, kDeviceFetchFailed);
        return;
    }
    if (bytesRead == 0) {  // the device closed the connection: the reply is complete
        Device_OnReplyComplete(slot);
        return;
    }
    slot->writePosition += static_cast<std::uint32_t>(bytesRead);
    // Going on would leave no room for the next receive. The length above the limit is passed on
    // as it is, so that Device_CheckReply can tell this reply from a complete one.
    if (slot->writePosition > kDeviceReplySize) {  // longer than any reply taken
        Device_OnReplyComplete(slot);
        return;
    }
    Device_Recv(slot);
}

void Device_Timeout_Callback(TimerHeap* /*heap*/, TimerEntry* entry) {
    auto* slot = static_cast<FetchSlot*>(entry->userData);
    if (slot->finished) return;
    Device_FinishFetch(slot, 0, kDeviceFetchTimedOut);
}

// Unregisters the slot's socket after cancelling what is pending on it, and stops its timer.
void CloseSlot(FetchSlot* slot, TimerHeap* heap) {
    TimerHeapCancel(heap, &slot->timeoutTimer);
    if (slot->socketKey == nullptr) return;
    IoKey* key = slot->socketKey;
    // Pending operations are completed as cancelled while the key is still registered, since the
    // key is given up right after.
    if (IsPending(key, &slot->readOpKey)) PostCompletion(key, &slot->readOpKey, -kCancelled);
    if (IsPending(key, &slot->writeOpKey)) PostCompletion(key, &slot->writeOpKey, -kCancelled);
    Unregister(key);
    // The null key makes a second call harmless: Device_CloseFetchSlots also visits slots that
    // Device_FinishFetch has closed already.
    slot->socketKey = nullptr;
}

}  // namespace

int Device_InitFetchSet(Pool* pool, IoQueue* ioQueue, TimerHeap* timerHeap,
                        DescriptionFetchSet* set, SsdpSearcher* owner) {
    // This wipes the slots with their socket keys and timers, so no fetch may be under way;
    // Device_CloseFetchSlots closes those that are.
    std::memset(set, 0, sizeof *set);
    set->pool = pool;
    set->ioQueue = ioQueue;
    set->timerHeap = timerHeap;
    set->owner = owner;
    return 0;
}

void Device_ResetFetchSet(DescriptionFetchSet* set) {
    // The arguments are read before the call clears the set, so the pool, queue, heap and owner
    // survive the reset.
    Device_InitFetchSet(set->pool, set->ioQueue, set->timerHeap, set, set->owner);
}

void Device_AddLocation(const char* url, const char* senderIp, DescriptionFetchSet* set) {
    // Only the pair counts as a repeat: the same URL announced by two addresses is fetched once
    // from each.
    for (std::uint16_t i = 0; i < set->startedCount; ++i) {
        if (std::strcmp(set->locations[i].url, url) == 0 &&
            std::strcmp(set->locations[i].senderIp, senderIp) == 0) {
            return;  // being fetched or fetched already
        }
    }
    if (set->startedCount >= kDeviceFetchCapacity) {
        ENGINE_LOG(4, "ERROR: location table full, %s from %s dropped\n", url, senderIp);
        return;
    }
    const std::uint16_t index = set->startedCount;
    DeviceLocation& location = set->locations[index];
    std::memset(&location, 0, sizeof location);
    std::strncpy(location.url, url, sizeof location.url - 1);
    std::strncpy(location.senderIp, senderIp, sizeof location.senderIp - 1);
    // Counted before the connect, since a connect that completes at once can end the fetch
    // inside it; a failed connect takes the count back and the next location reuses the entry.
    ++set->startedCount;
    if (Device_Connect(location.url, location.senderIp, index, set) != 0) --set->startedCount;
}

// Returns 0 once the fetch has been started, even if it has already ended by then. A nonzero
// result means that nothing was counted as completed and that whatever was opened or scheduled on
// the way has been undone.
int Device_Connect(const char* url, const char* senderIp, int slotIndex, DescriptionFetchSet* set) {
    FetchSlot* slot = &set->fetchSlots[slotIndex];
    std::memset(slot, 0, sizeof *slot);
    slot->fetchSet = set;
    OpKeyInit(&slot->readOpKey);
    OpKeyInit(&slot->writeOpKey);
    TimerEntryInit(&slot->timeoutTimer, kDeviceTimeoutTimerId, slot, Device_Timeout_Callback);
    // A URL without a usable port or with a host or path too long for its field names no
    // resource that can be fetched.
    if (Device_ParseHttpUrl(url, slot->urlHost, &slot->urlPort, slot->urlPath) != 0) {
        return kInvalidArgument;
    }
    std::strncpy(slot->senderIp, senderIp, sizeof slot->senderIp - 1);
    slot->hostFlag = std::strcmp(slot->urlHost, slot->senderIp) == 0 ? 1 : 2;
    slot->writePosition = 0;
    slot->localAddress = 0;
    // The request goes to the address connected to, never to the URL's host.
    slot->requestLength = static_cast<std::uint32_t>(Device_FormatRequest(
        slot->request, sizeof slot->request, slot->urlPath, slot->senderIp, slot->urlPort));
    SockAddrIn to{};
    if (slot->requestLength == 0 || SockAddrInInit(&to, slot->senderIp, slot->urlPort) != kSuccess) {
        return kInvalidArgument;
    }

    Socket fd = kInvalidSocket;
    Status status = SockSocket(kAfInet, kSockStream, 0, &fd);
    if (status != kSuccess) {
        ENGINE_LOG(4, "ERROR: socket():%d\n", status);
        return status;
    }
    const IoCallbacks callbacks{Device_Recv_Callback, Device_Write_Callback,
                                Device_Connect_Callback};
    status = RegisterSock(set->ioQueue, fd, slot, callbacks, &slot->socketKey);
    if (status != kSuccess) {
        ENGINE_LOG(4, "ERROR: register socket:%d\n", status);
        // Only an unregistered socket is closed directly; after registration it is given up
        // through Unregister.
        SockClose(fd);
        slot->socketKey = nullptr;
        return status;
    }
    // Without its time limit a silent device would hold the completion for ever: a fetch whose
    // timer cannot be scheduled is not started.
    status = TimerHeapSchedule(set->timerHeap, &slot->timeoutTimer,
                               TimeVal{kDeviceFetchLimitSeconds, 0});
    if (status != kSuccess) {
        ENGINE_LOG(4, "ERROR: no timer for a fetch:%d\n", status);
        Unregister(slot->socketKey);
        slot->socketKey = nullptr;
        return status;
    }
    status = Connect(slot->socketKey, &to, sizeof to);
    if (status != kSuccess && status != kPending) {
        TimerHeapCancel(set->timerHeap, &slot->timeoutTimer);
        Unregister(slot->socketKey);
        slot->socketKey = nullptr;
        return status;
    }
    // No connect callback is relied on after immediate success, so the request is sent from here.
    // If that send fails, Device_FinishFetch has already counted the fetch as completed; returning
    // an error as well would make Device_AddLocation lower startedCount, and the two counts would
    // no longer agree.
    if (status == kSuccess) Device_Write(slot);
    return 0;
}

void Device_FinishFetch(FetchSlot* slot, std::uint32_t deviceType, int status) {
    // A timeout and a socket event may both try to end the same fetch; the flag lets the first one
    // win, so completedCount rises once per fetch.
    if (slot->finished) return;
    slot->finished = true;
    DescriptionFetchSet* set = slot->fetchSet;
    ++set->completedCount;
    if (slot->localAddress != 0) {
        ReleaseLocalAddress(slot->localAddress);
        slot->localAddress = 0;
    }
    const DeviceTypeMask mask = set->owner->deviceTypeMask;
    // Mask 0 accepts any type; otherwise one shared bit is enough, as with type 2 and mask 6. A
    // failed fetch raises neither resultCount nor timeoutCount, only completedCount.
    if (status == kDeviceFetchDone && ((deviceType & mask) != 0 || mask == 0)) {
        ++set->resultCount;
    } else if (status == kDeviceFetchTimedOut) {
        ++set->timeoutCount;
    }
    CloseSlot(slot, set->timerHeap);
    // This stays last because it may run the owner's callback, and by then the slot must be closed
    // and counted.
    Device_CheckFetchesDone(set);
}

int Device_CheckFetchesDone(DescriptionFetchSet* set) {
    // Before any location arrives both counts are 0 and already equal, so phaseOver is what holds
    // the report back. Whoever sets it has to call this function afterwards, since all fetches may
    // have ended by then.
    if (set->phaseOver != 1 || set->completedCount != set->startedCount || set->reported) {
        return 0;
    }
    // Set ahead of the callback, so that a call made from inside it cannot report a second time.
    set->reported = true;
    SsdpSearcher* owner = set->owner;
    // The count is fixed here because the loop appends to the same table: pushed records are
    // compared with fetched ones, not with each other.
    const std::uint16_t fetched = set->resultCount;
    for (std::uint16_t p = 0; p < owner->pushedCount; ++p) {
        const DeviceRecord& pushed = owner->pushedRecords[p];
        bool described = false;
        for (std::uint16_t r = 0; r < fetched && !described; ++r) {
            // All bytes of the record take part, including those after the end of each text, so
            // both sides must be built in zeroed memory.
            described = std::memcmp(&set->results[r], &pushed, sizeof pushed) == 0;
        }
        if (described) continue;
        if (set->resultCount >= kSearcherRecordCapacity) {
            ENGINE_LOG(4, "ERROR: result table full, pushed record %s dropped\n",
                       pushed.ipAddress);
            continue;
        }
        set->results[set->resultCount++] = pushed;
    }
    owner->doneCallback(owner->userData, owner->searcherIndex, set->resultCount,
                        set->timeoutCount, owner->errorFlag);
    return 0;
}

int Device_FailSsdpSearch(DescriptionFetchSet* set) {
    // The flag is stored first because the report may go out within the next call. If fetches are
    // still running, the report waits for them and carries the flag then.
    set->owner->errorFlag = -1;
    return Device_CheckFetchesDone(set);
}

int Device_CloseFetchSlots(DescriptionFetchSet* set) {
    // Slots are closed without being counted as completed, so this neither triggers the report nor
    // runs the owner's callback.
    for (std::uint16_t i = 0; i < set->startedCount; ++i) CloseSlot(&set->fetchSlots[i], set->timerHeap);
    return 0;
}
