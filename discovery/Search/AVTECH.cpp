/*
 * Finds AVTECH devices by broadcasting a prepared request and collecting the replies on a second
 * socket. AVTech_Init builds the request; AVTech_Start clears the table, opens both sockets, arms
 * a resend timer and an end timer, and sends. Replies go from AVTech_OnRead through the parser
 * into the next free record. Socket and timer callbacks share the table, the flags and the keys,
 * so they work on them under the searcher's lock. Init has to come before Start, and
 * AVTech_destroy last.
 */
#include "discovery/Search/AVTECH.h"

#include <algorithm>
#include <cstring>

#include "common/settings.h"
#include "discovery/Search/LogWriter.h"
#include "netlib/sock.h"

// The AVTECH searcher: two sockets, the request from the send socket, replies on the other.

using namespace netlib;

namespace {

constexpr char kDefaultLogin[] = "vobel";

// The cast holds because OpenSocket registers the AvtechSearcher pointer itself as user data, not
// a pointer to its base.
AvtechSearcher* SearcherOf(IoKey* key) {
    return static_cast<AvtechSearcher*>(GetUserData(key));
}

// The texts of one socket's set-up failures.
struct SocketTexts {
    const char* bindError;
};

// Opens, configures, binds and registers one socket; 0 or the status of the failed step (the
// socket is then closed).
Status OpenSocket(AvtechSearcher* searcher, std::uint16_t port, const SocketTexts& texts,
                  IoKey** key) {
    *key = nullptr;
    int fd = -1;
    Status status = SockSocket(kAfInet, kSockDgram, 0, &fd);
    if (status != kSuccess) {
        Frame_Log(searcher, __LINE__, "socket() ERROR:%d\n", status);
        return status;
    }
    status = SockSetOptInt(fd, kSolSocket, kSoBroadcast, 1);
    if (status != kSuccess) {
        Frame_Log(searcher, __LINE__, "setsockopt() SO_BROADCAST ERROR:%d\n", status);
        SockClose(fd);
        return status;
    }
    // A failure here is only logged: the bind may still succeed, and its status decides.
    status = SockSetOptInt(fd, kSolSocket, kSoReuseAddr, 1);
    if (status != kSuccess) {
        LogSelect(0, 5, kAvtechProfile.sourceFile, __LINE__)("setsockopt() SO_REUSEADDR ERROR:%d\n",
                                                             status);
    }
    // Address 0 binds to all local interfaces.
    status = SockBindIn(fd, 0, port);
    if (status != kSuccess) {
        Frame_Log(searcher, __LINE__, texts.bindError, status);
        SockClose(fd);
        return status;
    }
    const IoCallbacks callbacks{AVTech_OnRead, AVTech_OnWrite, nullptr};
    status = RegisterSock(searcher->ioQueue, fd, searcher, callbacks, key);
    // Until registration succeeds the descriptor belongs to this function, which is why each fatal
    // path closes it. Afterwards it is given up through its key, in CloseSockets.
    if (status != kSuccess) {
        Frame_Log(searcher, __LINE__, "[AVTECH] register sock ERROR:%d\n", status);
        SockClose(fd);
        *key = nullptr;
        return status;
    }
    return kSuccess;
}

void CloseSockets(AvtechSearcher* searcher) {
    // Clearing the key lets a later call skip this socket, as when AVTech_destroy follows a search
    // that already closed it.
    if (searcher->sendKey != nullptr) {
        Unregister(searcher->sendKey);
        searcher->sendKey = nullptr;
    }
    Frame_CloseSocket(searcher);
}

void CancelPending(IoKey* key, OpKey* op) {
    // The operation completes with -kCancelled, on which AVTech_OnRead and AVTech_OnWrite return
    // at once, so a cancelled operation posts no new receive.
    if (key != nullptr && IsPending(key, op)) PostCompletion(key, op, -kCancelled);
}

void ScheduleResend(AvtechSearcher* searcher) {
    TimerHeapSchedule(searcher->timerHeap, &searcher->resendTimer,
                      TimeVal{static_cast<long>(Frame_ResendPeriod(searcher->durationSeconds,
                                                                   kAvtechProfile.resendDivisor)),
                              0});
}

// A failed send ends the search: the error flag, both sockets gone at once (the next Start
// binds them again), both timers stopped, one report.
void FailSearch(AvtechSearcher* searcher) {
    // AVTech_SendRequest can lead here while AVTech_Start or AVTech_OnTimer already holds the
    // lock, so this relies on a lock that one thread may take again.
    MutexLock(searcher->lock);
    if (searcher->searching) {
        searcher->errorFlag = -1;
        // Cancelling has to come before CloseSockets, which clears sendKey; with a null key
        // CancelPending does nothing.
        CancelPending(searcher->sendKey, &searcher->sendOpKey);
        Frame_CancelReceive(searcher);
        TimerHeapCancel(searcher->timerHeap, &searcher->resendTimer);
        TimerHeapCancel(searcher->timerHeap, &searcher->endTimer);
        CloseSockets(searcher);
        Frame_Report(searcher, 0);
    }
    MutexUnlock(searcher->lock);
}

int ParseAvtechDatagram(SearcherFrame* frame, ssize_t bytesRead) {
    // Parses straight into the first free slot without raising the count. With 3 records held, the
    // reply goes to records[3] and the parser also gets the table and the count 3. If it is
    // rejected, the next reply reuses the slot.
    return AVTech_ParseReply(frame->receiveBuffer, bytesRead, frame->deviceTypeMask,
                             &frame->records[frame->recordCount], frame->records,
                             frame->recordCount);
}

}  // namespace

// This file reads the destination, port, divisor and texts from here too. bindPort covers the
// reply socket alone; the send port is passed directly in AVTech_Start.
const SearcherProfile kAvtechProfile = {
    .name = "AVTECH",
    .lockName = "AVTECH_SEARCH",
    .sourceFile = "AVTECH.cpp",
    .reuseAddress = true,
    .bind = true,
    .bindPort = kAvtechReplyPort,
    .destination = "255.255.255.255",
    .destinationPort = kAvtechPort,
    .resendDivisor = 3,
    .diagnosticsToStdout = false,
    .bindErrorToStdout = false,
    .texts =
        {
            .socketError = "socket() ERROR:%d\n",
            .broadcastError = "setsockopt() SO_BROADCAST ERROR:%d\n",
            .reuseError = "setsockopt() SO_REUSEADDR ERROR:%d\n",
            .bindError = "[AVTECH]bind() ERROR:%d\n",
            .registerError = "[AVTECH] register sock ERROR:%d\n",
            .recvNotPending = "ERROR: recvform is not pending\n",
            .recvError = "ERROR: SSDP_Recv():%d\n",
            .sendError = nullptr,
        },
    .sendFailureEndsSearch = true,
    .parseMask = DEVICE_TYPE_CAMERA | DEVICE_TYPE_DVR,
    .onRead = AVTech_OnRead,
    .onWrite = AVTech_OnWrite,
    .onTimer = AVTech_OnTimer,
    .parse = ParseAvtechDatagram,
    .afterOpen = nullptr,
    .atEnd = nullptr,
};

AvtechLogin AVTech_ReadLogin() {
    AvtechLogin login{vantrel::ReadSetting("avtech", "user", kDefaultLogin),
                      vantrel::ReadSetting("avtech", "password", kDefaultLogin)};
    // One place of the field is kept for the terminating zero: with a field of 16, a 20-character
    // name is cut to 15.
    if (login.user.size() > kAvtechLoginFieldSize - 1) login.user.resize(kAvtechLoginFieldSize - 1);
    if (login.password.size() > kAvtechLoginFieldSize - 1) {
        login.password.resize(kAvtechLoginFieldSize - 1);
    }
    return login;
}

int AVTech_Init(Pool* pool, IoQueue* ioQueue, TimerHeap* timerHeap, AvtechSearcher* searcher,
                SearcherDoneCallback doneCallback, void* userData, std::uint16_t searcherIndex) {
    Frame_Init(searcher, &kAvtechProfile, pool, ioQueue, timerHeap, doneCallback, userData,
               searcherIndex);
    OpKeyInit(&searcher->sendOpKey);
    searcher->sendKey = nullptr;
    // The settings are read here and not at each search, so a changed login takes effect at the
    // next Init.
    AvtechLogin login = AVTech_ReadLogin();
    AVTech_BuildRequest(searcher->requestBuffer, login.user.c_str(), login.password.c_str());
    // The login lives on only in the request.
    std::fill(login.user.begin(), login.user.end(), '\0');
    std::fill(login.password.begin(), login.password.end(), '\0');
    searcher->requestLength = kAvtechPacketSize;
    return 0;
}

int AVTech_Start(AvtechSearcher* searcher, std::uint32_t durationSeconds, DeviceTypeMask mask) {
    if (searcher->lock == nullptr) return kInvalidArgument;
    MutexLock(searcher->lock);
    // Earlier results are dropped before the sockets are opened, so they are gone even when this
    // start fails.
    std::memset(searcher->records, 0, sizeof searcher->records);
    searcher->errorFlag = 0;
    searcher->recordCount = 0;

    Status status =
        OpenSocket(searcher, kAvtechSendPort, {"[AVTECH] bind() ERROR:%d\n"}, &searcher->sendKey);
    if (status == kSuccess) {
        status = OpenSocket(searcher, kAvtechReplyPort, {kAvtechProfile.texts.bindError},
                            &searcher->socketKey);
        // Nothing of a failed start stays registered.
        if (status != kSuccess) CloseSockets(searcher);
    }
    if (status != kSuccess) {
        MutexUnlock(searcher->lock);
        return status;
    }
    searcher->deviceTypeMask = mask;
    searcher->durationSeconds = durationSeconds;
    // Has to be set before the first send, because FailSearch ignores a failure while it is false.
    searcher->searching = true;
    TimerHeapSchedule(searcher->timerHeap, &searcher->endTimer,
                      TimeVal{static_cast<long>(durationSeconds), 0});
    ScheduleResend(searcher);
    // Comes after both timers are armed, so that a send failing at once can cancel them. Start
    // still returns 0 then; the failure shows in errorFlag and the report.
    AVTech_SendRequest(searcher);
    MutexUnlock(searcher->lock);
    return 0;
}

int AVTech_SendRequest(AvtechSearcher* searcher) {
    SockAddrIn to{};
    SockAddrInInit(&to, kAvtechProfile.destination, kAvtechProfile.destinationPort);
    ssize_t length = kAvtechPacketSize;
    // Three outcomes: sent at once, and the receive is posted here; pending, and AVTech_OnWrite
    // posts it later; any other status is handed to AVTech_OnWrite as -1, so both kinds of failure
    // end in FailSearch.
    const Status status = SendTo(searcher->sendKey, &searcher->sendOpKey, searcher->requestBuffer,
                                 &length, 0, &to, sizeof to);
    if (status == kSuccess) {
        AVTech_PostRecv(searcher);
    } else if (status != kPending) {
        AVTech_OnWrite(searcher->sendKey, &searcher->sendOpKey, -1);
    }
    return 0;
}

void AVTech_PostRecv(AvtechSearcher* searcher) {
    // The key is null once the reply socket is closed, so a late callback starts nothing.
    if (searcher->socketKey == nullptr) return;
    // Cleared so that a short reply is not followed by leftover bytes of a longer one.
    std::memset(searcher->receiveBuffer, 0, sizeof searcher->receiveBuffer);
    ssize_t length = kAvtechPacketSize;
    // The flag asks for delivery through AVTech_OnRead even when data is waiting. Pending is
    // therefore the normal result, and immediate success is logged as an error.
    const Status status = Recv(searcher->socketKey, &searcher->opKey, searcher->receiveBuffer,
                               &length, kIoQueueAlwaysAsync);
    if (status == kSuccess) {
        Frame_Log(searcher, __LINE__, "%s", kAvtechProfile.texts.recvNotPending);
    } else if (status != kPending) {
        Frame_Log(searcher, __LINE__, kAvtechProfile.texts.recvError, status);
    }
}

void AVTech_OnRead(IoKey* key, OpKey* /*op*/, ssize_t bytesRead) {
    if (bytesRead == -kCancelled) return;
    AvtechSearcher* searcher = SearcherOf(key);
    if (searcher == nullptr) return;
    MutexLock(searcher->lock);
    // The mask is applied by the parse, on the kind each reply carries.
    if (Frame_NextRecord(searcher) != nullptr &&
        ParseAvtechDatagram(searcher, bytesRead < 0 ? 0 : bytesRead) == 0) {
        // Counted only when the parse returned 0. With a full table the parse is skipped, and a
        // read error reaches it as length 0.
        ++searcher->recordCount;
    }
    // Posted whatever became of this datagram, so a rejected reply does not stop the listening.
    AVTech_PostRecv(searcher);
    MutexUnlock(searcher->lock);
}

void AVTech_OnWrite(IoKey* key, OpKey* /*op*/, ssize_t bytesSent) {
    if (bytesSent == -kCancelled) return;
    AvtechSearcher* searcher = SearcherOf(key);
    if (searcher == nullptr) return;
    if (bytesSent < 0) {
        // Called without the lock, which FailSearch takes itself.
        FailSearch(searcher);
        return;
    }
    MutexLock(searcher->lock);
    AVTech_PostRecv(searcher);
    MutexUnlock(searcher->lock);
}

void AVTech_OnTimer(TimerHeap* /*heap*/, TimerEntry* entry) {
    // Goes through SearcherFrame because the timer entry's user data is read as a frame pointer;
    // the second cast then steps down to the full searcher.
    auto* searcher = static_cast<AvtechSearcher*>(static_cast<SearcherFrame*>(entry->userData));
    MutexLock(searcher->lock);
    if (entry->id == kResendTimerId) {
        if (searcher->searching) {
            // The send posts a fresh receive on the same opKey, so the old one has to be withdrawn
            // first.
            Frame_CancelReceive(searcher);
            AVTech_SendRequest(searcher);
            // Tested again because a failed send may just have ended the search; re-arming then
            // would leave a timer running after the report.
            if (searcher->searching) ScheduleResend(searcher);
        }
    } else if (entry->id == kEndTimerId) {
        // The report comes last, when both operations are cancelled, the sockets closed and the
        // resend timer stopped.
        CancelPending(searcher->sendKey, &searcher->sendOpKey);
        Frame_CancelReceive(searcher);
        CloseSockets(searcher);
        TimerHeapCancel(searcher->timerHeap, &searcher->resendTimer);
        Frame_Report(searcher, 0);
    }
    MutexUnlock(searcher->lock);
}

int AVTech_destroy(AvtechSearcher* searcher) {
    if (searcher->lock == nullptr) {
        LogSelect(0, 4, kAvtechProfile.sourceFile,
                  __LINE__)("[AVTech_destroy]ERROR:mutex is NULL\n");
        return 1;
    }
    // The sockets go first, since their callbacks take the lock that Frame_Release destroys.
    CloseSockets(searcher);
    Frame_Release(searcher);
    return 0;
}
