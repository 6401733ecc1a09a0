/*
 * Runs one search over one UDP socket: Frame_Start opens it and sends the request, replies fill
 * the record table, and the end timer or a failed send closes the socket and reports. Finished
 * sends and reads post the next receive, until a cancelled completion or a closed socket breaks
 * the chain. The frame's recursive lock guards the table, the flags and the socket. Frame_Init has
 * to come before Frame_Start, and Frame_Release after the search has ended.
 */
#include "discovery/Search/SearcherFrame.h"

#include <sys/socket.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "discovery/Search/LogWriter.h"
#include "netlib/sock.h"

using namespace netlib;

namespace {

SearcherFrame* FrameOf(IoKey* key) {
    return static_cast<SearcherFrame*>(GetUserData(key));
}

// Closes a socket that was never registered and returns the status of the failed step.
int FailStart(SearcherFrame* frame, int fd, Status status) {
    SockClose(fd);
    frame->socketFd = -1;
    frame->socketKey = nullptr;
    return status;
}

}  // namespace

// With 10 seconds and divisor 3 the integer division gives 3; with 2 seconds and divisor 5 it
// gives 0, which is raised to 1 so that the resend timer keeps a real delay. Divisor 0 makes the
// period the whole duration.
std::uint32_t Frame_ResendPeriod(std::uint32_t durationSeconds, std::uint32_t divisor) {
    const std::uint32_t period = divisor == 0 ? durationSeconds : durationSeconds / divisor;
    return period == 0 ? 1 : period;
}

void Frame_Log(const SearcherFrame* frame, int line, const char* format, ...) {
    char message[kLogMessageBuffer];
    va_list args;
    va_start(args, format);
    // The text is expanded here, cut if it exceeds the buffer, and handed to the log as a "%s"
    // argument, so a percent sign inside it is not read as a format again.
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    if (frame->profile->diagnosticsToStdout) {
        std::fputs(message, stdout);
        std::fflush(stdout);
    } else {
        LogSelect(0, 4, frame->profile->sourceFile, line)("%s", message);
    }
}

int Frame_Init(SearcherFrame* frame, const SearcherProfile* profile, Pool* pool,
               IoQueue* ioQueue, TimerHeap* timerHeap, SearcherDoneCallback doneCallback,
               void* userData, std::uint16_t searcherIndex) {
    frame->profile = profile;
    std::snprintf(frame->name, sizeof frame->name, "%s", profile->name);
    OpKeyInit(&frame->opKey);
    TimerEntryInit(&frame->resendTimer, kResendTimerId, frame, profile->onTimer);
    TimerEntryInit(&frame->endTimer, kEndTimerId, frame, profile->onTimer);
    MutexCreateRecursive(pool, profile->lockName, &frame->lock);
    frame->pool = pool;
    frame->ioQueue = ioQueue;
    frame->timerHeap = timerHeap;
    frame->searcherIndex = searcherIndex;
    frame->userData = userData;
    frame->doneCallback = doneCallback;
    frame->errorFlag = 0;
    frame->socketKey = nullptr;
    frame->socketFd = -1;
    frame->searching = false;
    frame->recordCount = 0;
    frame->requestLength = kSearcherBufferSize;
    return 0;
}

int Frame_Start(SearcherFrame* frame, std::uint32_t durationSeconds, DeviceTypeMask mask) {
    // Frame_Release leaves a null lock, so a start after it is refused before anything in the
    // frame changes.
    if (frame->lock == nullptr) return kInvalidArgument;
    const SearcherProfile& p = *frame->profile;
    MutexLock(frame->lock);
    std::memset(frame->records, 0, sizeof frame->records);
    frame->recordCount = 0;
    frame->errorFlag = 0;

    int fd = -1;
    Status status = SockSocket(kAfInet, kSockDgram, 0, &fd);
    if (status != kSuccess) {
        if (p.texts.socketError) Frame_Log(frame, __LINE__, p.texts.socketError, status);
        MutexUnlock(frame->lock);
        return status;
    }
    frame->socketFd = fd;
    status = SockSetOptInt(fd, kSolSocket, kSoBroadcast, 1);
    if (status != kSuccess) {
        if (p.texts.broadcastError) Frame_Log(frame, __LINE__, p.texts.broadcastError, status);
        MutexUnlock(frame->lock);
        return FailStart(frame, fd, status);
    }
    // The option has to be set before the bind, since it has no effect on a bind already made.
    if (p.reuseAddress) {
        status = SockSetOptInt(fd, kSolSocket, SO_REUSEADDR, 1);
        if (status != kSuccess && p.texts.reuseError) {
            Frame_Log(frame, __LINE__, p.texts.reuseError, status);
        }
    }
    if (p.bind) {
        status = SockBindIn(fd, 0, p.bindPort);
        if (status != kSuccess) {
            if (p.texts.bindError) {
                if (p.bindErrorToStdout) {
                    std::printf(p.texts.bindError, status);
                    std::fflush(stdout);
                } else {
                    Frame_Log(frame, __LINE__, p.texts.bindError, status);
                }
            }
            MutexUnlock(frame->lock);
            return FailStart(frame, fd, status);
        }
    }
    if (p.afterOpen != nullptr) {
        status = p.afterOpen(frame, fd);
        if (status != kSuccess) {
            MutexUnlock(frame->lock);
            return FailStart(frame, fd, status);
        }
    }
    const IoCallbacks callbacks{p.onRead, p.onWrite, nullptr};
    status = RegisterSock(frame->ioQueue, fd, frame, callbacks, &frame->socketKey);
    if (status != kSuccess) {
        if (p.texts.registerError) Frame_Log(frame, __LINE__, p.texts.registerError, status);
        MutexUnlock(frame->lock);
        return FailStart(frame, fd, status);
    }
    frame->durationSeconds = durationSeconds;
    frame->deviceTypeMask = mask;
    // The flag and both timers are set before the first send because that send can fail at once
    // and run Frame_Fail, which does nothing while the flag is false and which cancels both
    // timers. In the other order the timers would run on after the report.
    frame->searching = true;
    TimerHeapSchedule(frame->timerHeap, &frame->endTimer,
                      TimeVal{static_cast<long>(durationSeconds), 0});
    TimerHeapSchedule(
        frame->timerHeap, &frame->resendTimer,
        TimeVal{static_cast<long>(Frame_ResendPeriod(durationSeconds, p.resendDivisor)), 0});
    // A first send that ends the search does not change the result: the start still returns 0, and
    // the done callback has then already run with error flag -1.
    Frame_SendRequest(frame);
    MutexUnlock(frame->lock);
    return 0;
}

int Frame_SendRequest(SearcherFrame* frame) {
    const SearcherProfile& p = *frame->profile;
    SockAddrIn to{};
    SockAddrInInit(&to, p.destination, p.destinationPort);
    ssize_t length = frame->requestLength;
    const Status status = SendTo(frame->socketKey, &frame->opKey, frame->requestBuffer, &length,
                                 0, &to, sizeof to);
    if (status == kSuccess) {
        Frame_PostRecv(frame);
    } else if (status != kPending) {
        if (p.sendFailureEndsSearch) {
            // An immediate failure takes the path of a later one, through the write callback to
            // Frame_Fail. That locks again while the caller holds the lock, so the mutex has to be
            // recursive.
            p.onWrite(frame->socketKey, &frame->opKey, -1);
        } else {
            if (p.texts.sendError) Frame_Log(frame, __LINE__, p.texts.sendError, status);
            Frame_PostRecv(frame);
        }
    }
    return 0;
}

void Frame_PostRecv(SearcherFrame* frame) {
    if (frame->socketKey == nullptr) return;
    const SearcherProfile& p = *frame->profile;
    // Clearing leaves a zero after a datagram shorter than 1500 bytes; one that fills the buffer
    // has none after it, so a parse has to keep to bytesRead.
    std::memset(frame->receiveBuffer, 0, sizeof frame->receiveBuffer);
    ssize_t length = sizeof frame->receiveBuffer;
    // The flag asks for completion through the read callback even when a datagram is already
    // waiting, so an immediate success is only logged here and not parsed.
    const Status status = Recv(frame->socketKey, &frame->opKey, frame->receiveBuffer, &length,
                               kIoQueueAlwaysAsync);
    if (status == kSuccess) {
        if (p.texts.recvNotPending) Frame_Log(frame, __LINE__, "%s", p.texts.recvNotPending);
    } else if (status != kPending) {
        if (p.texts.recvError) Frame_Log(frame, __LINE__, p.texts.recvError, status);
    }
}

void Frame_CancelReceive(SearcherFrame* frame) {
    if (frame->socketKey != nullptr && IsPending(frame->socketKey, &frame->opKey)) {
        // Frame_OnRead and Frame_OnWrite return on -kCancelled without posting again, which breaks
        // the chain of receives.
        PostCompletion(frame->socketKey, &frame->opKey, -kCancelled);
    }
}

void Frame_CloseSocket(SearcherFrame* frame) {
    if (frame->socketKey != nullptr) {
        Unregister(frame->socketKey);
        frame->socketKey = nullptr;
        frame->socketFd = -1;
    }
}

void Frame_Report(SearcherFrame* frame, std::uint16_t failureCount) {
    if (!frame->searching) return;
    // The flag falls before the callback runs, so a call from there back into the frame cannot
    // report the same search twice.
    frame->searching = false;
    frame->doneCallback(frame->userData, frame->searcherIndex, frame->recordCount, failureCount,
                        frame->errorFlag);
}

void Frame_Fail(SearcherFrame* frame) {
    MutexLock(frame->lock);
    if (frame->searching) {
        frame->errorFlag = -1;
        // Cancelling needs the socket key, so it comes before the close; the report comes last,
        // with the socket and timers already dealt with.
        Frame_CancelReceive(frame);
        TimerHeapCancel(frame->timerHeap, &frame->resendTimer);
        TimerHeapCancel(frame->timerHeap, &frame->endTimer);
        Frame_CloseSocket(frame);
        Frame_Report(frame, 0);
    }
    MutexUnlock(frame->lock);
}

DeviceRecord* Frame_NextRecord(SearcherFrame* frame) {
    if (frame->recordCount >= kSearcherRecordCapacity) return nullptr;
    return &frame->records[frame->recordCount];
}

void Frame_OnRead(IoKey* key, OpKey* /*op*/, ssize_t bytesRead) {
    if (bytesRead == -kCancelled) return;
    SearcherFrame* frame = FrameOf(key);
    if (frame == nullptr) return;
    MutexLock(frame->lock);
    const DeviceTypeMask mask = frame->deviceTypeMask;
    // With parseMask 1, a search mask of 4 gives 4 & 1 = 0 and the datagram is dropped, while 5
    // gives 1 and it is parsed. Either way the next receive is posted below.
    if ((mask == 0 || (mask & frame->profile->parseMask) != 0) &&
        Frame_NextRecord(frame) != nullptr) {
        if (frame->profile->parse(frame, bytesRead < 0 ? 0 : bytesRead) == 0) {
            // The count moves only for a stored record, so the next reply reuses the slot of a
            // rejected one.
            ++frame->recordCount;
        }
    }
    Frame_PostRecv(frame);
    MutexUnlock(frame->lock);
}

void Frame_OnWrite(IoKey* key, OpKey* /*op*/, ssize_t bytesSent) {
    if (bytesSent == -kCancelled) return;
    SearcherFrame* frame = FrameOf(key);
    if (frame == nullptr) return;
    if (bytesSent < 0 && frame->profile->sendFailureEndsSearch) {
        Frame_Fail(frame);
        return;
    }
    MutexLock(frame->lock);
    Frame_PostRecv(frame);
    MutexUnlock(frame->lock);
}

void Frame_OnTimer(TimerHeap* /*heap*/, TimerEntry* entry) {
    auto* frame = static_cast<SearcherFrame*>(entry->userData);
    MutexLock(frame->lock);
    if (entry->id == kResendTimerId) {
        if (frame->searching) {
            // Receive and send share one operation key, so the receive has to give it up first.
            Frame_CancelReceive(frame);
            Frame_SendRequest(frame);
            // The send may have ended the search through Frame_Fail; scheduling again would then
            // leave a timer running after the report.
            if (frame->searching) {
                TimerHeapSchedule(frame->timerHeap, &frame->resendTimer,
                                  TimeVal{static_cast<long>(Frame_ResendPeriod(
                                              frame->durationSeconds, frame->profile->resendDivisor)),
                                          0});
            }
        }
    } else if (entry->id == kEndTimerId) {
        Frame_CancelReceive(frame);
        if (frame->profile->atEnd != nullptr) frame->profile->atEnd(frame);
        Frame_CloseSocket(frame);
        TimerHeapCancel(frame->timerHeap, &frame->resendTimer);
        Frame_Report(frame, 0);
    }
    MutexUnlock(frame->lock);
}

void Frame_Release(SearcherFrame* frame) {
    if (frame->lock != nullptr) {
        MutexDestroy(frame->lock);
        // The null keeps a second release from destroying the mutex twice.
        frame->lock = nullptr;
    }
}
